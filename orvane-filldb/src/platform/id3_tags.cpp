#include "platform/id3_tags.hpp"

#include <algorithm>
#include <limits>

#include <taglib/id3v2frame.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tdebuglistener.h>
#include <taglib/textidentificationframe.h>

#include "load/fd_io.hpp"
#include "platform/id3_frames.hpp"
#include "util/parse.hpp"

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

bool skipped(const TextTag& tag, std::initializer_list<std::string_view> ids) {
    return std::any_of(tag.skipped.begin(), tag.skipped.end(), [&](const SkippedFrame& f) {
        return std::find(ids.begin(), ids.end(), f.id) != ids.end();
    });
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
    ORVANE_TRY_ASSIGN(UniqueFd fd, load::open_regular_file(path));
    // TagLib sees only the text frames, from memory: it never reads the file itself.
    ORVANE_TRY_ASSIGN(TextTag text_tag, read_text_tag(fd.get()));
    fd.reset();
    TagLib::ByteVector bytes(text_tag.bytes.data(), static_cast<unsigned>(text_tag.bytes.size()));
    TagLib::ByteVectorStream stream(bytes);
    // No audio properties: there is no audio in the stream.
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    TagLib::ID3v2::Tag* id3 = file.isOpen() && file.hasID3v2Tag() ? file.ID3v2Tag(false) : nullptr;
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
            // ID3v1 genre names. A skipped frame's empty stand-in gives no genre.
            if (f.text && !(f.text->empty() && skipped(text_tag, {"TCON", "TCO"})))
                tag.genre = utf8(id3->genre());
        }
        tag.frames.push_back(std::move(f));
    }
    tag.skipped = std::move(text_tag.skipped);
    return tag;
}

} // namespace orvane::platform::id3
