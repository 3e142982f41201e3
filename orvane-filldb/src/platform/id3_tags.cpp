#include "platform/id3_tags.hpp"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

#include <taglib/id3v2frame.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>

#include "util/parse.hpp"
#include "util/unique_fd.hpp"

namespace orvane::platform::id3 {

namespace {

// TagLib reports oddities of damaged files on standard error; the tool's own lines are the
// only ones its users should see there.
class SilentListener : public TagLib::DebugListener {
public:
    void printMessage(const TagLib::String&) override {}
};

void silence_taglib() {
    static SilentListener listener;
    static const bool installed = [] {
        TagLib::setDebugListener(&listener);
        return true;
    }();
    (void)installed;
}

std::string utf8(const TagLib::String& s) {
    return s.to8Bit(true);
}

// TagLib opens files without telling why it could not; ask the system first so the error
// names the cause.
Status check_readable(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        return Error::from_errno(errno);
    return {};
}

} // namespace

const Frame* Tag::first(std::string_view id) const {
    for (const Frame& f : frames)
        if (f.id == id)
            return &f;
    return nullptr;
}

std::optional<std::int32_t> parse_year(std::string_view text) {
    // A sign, then the leading digits; what follows them ("-05-06T10:00") is ignored.
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    const auto value = parse_digits_u64(text.substr(0, digits));
    if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    const auto year = static_cast<std::int32_t>(*value);
    return negative ? -year : year;
}

Result<Tag> read_tag(const std::filesystem::path& path) {
    silence_taglib();
    ORVANE_TRY(check_readable(path));
    // Read-only: TagLib would otherwise open the file for writing too. No audio properties:
    // they would make TagLib look for the first MPEG frame.
    TagLib::FileStream stream(path.c_str(), true);
    if (!stream.isOpen())
        return Error::other("can't open the file");
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!file.isOpen())
        return Error::other("can't open the file");
    if (!file.hasID3v2Tag())
        return Error::other("no ID3v2 tag found");
    TagLib::ID3v2::Tag* id3 = file.ID3v2Tag(false);
    if (id3 == nullptr)
        return Error::other("no ID3v2 tag found");

    Tag tag;
    bool seen_date = false;
    bool seen_genre = false;
    for (const TagLib::ID3v2::Frame* frame : id3->frameList()) {
        Frame f;
        f.id = std::string(frame->frameID().data(), frame->frameID().size());
        auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame);
        if (text != nullptr)
            f.text = utf8(text->toString());
        // TagLib presents a v2.3 TYER as TDRC, so the recorded year is read there for both
        // versions. Only the first frame of an id counts.
        if (f.id == "TDRC" && !seen_date) {
            seen_date = true;
            if (f.text)
                tag.year = parse_year(*f.text);
        }
        if (f.id == "TCON" && !seen_genre) {
            seen_genre = true;
            // Tag::genre() interprets the first TCON frame: numeric references become
            // ID3v1 genre names.
            if (f.text)
                tag.genre = utf8(id3->genre());
        }
        tag.frames.push_back(std::move(f));
    }
    return tag;
}

} // namespace orvane::platform::id3
