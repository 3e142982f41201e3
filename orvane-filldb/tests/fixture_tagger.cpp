/*
 * Builds test files on disk: ID3v2 tags through TagLib, and images that consist of a signature and
 * zero padding. The tag functions open an existing file afresh on each call, so nothing is shared
 * between them but the file itself.
 */
#include "fixture_tagger.hpp"

#include <fstream>
#include <stdexcept>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

namespace orvane::filldb::test {

void write_id3v2(const fs::path& path, const std::vector<TextFrame>& frames, Id3Version version) {
    // `false` skips reading the audio properties, which the fixtures don't need.
    TagLib::MPEG::File file(path.c_str(), false);
    if (!file.isOpen())
        throw std::runtime_error("can't open " + path.string());
    file.strip(TagLib::MPEG::File::AllTags);
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    for (const TextFrame& f : frames) {
        auto* frame = new TagLib::ID3v2::TextIdentificationFrame(
            TagLib::ByteVector(f.id.data(), static_cast<unsigned>(f.id.size())),
            TagLib::String::UTF8);
        // The encoding is named because TagLib takes a plain std::string as Latin-1.
        frame->setText(TagLib::String(f.text, TagLib::String::UTF8));
        tag->addFrame(frame); // the tag owns it
    }
    auto v = version == Id3Version::v23 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
    if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, v))
        throw std::runtime_error("can't save tag of " + path.string());
}

bool has_id3v2(const fs::path& path) {
    TagLib::MPEG::File file(path.c_str(), false);
    return file.isOpen() && file.hasID3v2Tag();
}

void write_image(const fs::path& path, std::size_t size, ImageKind kind) {
    std::string bytes = kind == ImageKind::png ? std::string("\x89PNG\r\n\x1a\n", 8)
                                               : std::string("\xff\xd8\xff\xe0", 4);
    // Size 10 gives a PNG 8 signature bytes and 2 zeros; a size below the signature's length would
    // cut it short.
    bytes.resize(size, '\0');
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace orvane::filldb::test
