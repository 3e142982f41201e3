// Fonts and text layout. A Font is loaded once from the bytes of a TrueType or OpenType file
// and lays text out at any pixel size. Everything here runs on the GUI thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "load/bytes.hpp"
#include "util/result.hpp"

namespace orvane::platform::window {

// A laid-out block of text whose pixel size is known before it is drawn. Lines are broken
// only at line feeds.
class TextLayout {
public:
    struct Native;
    TextLayout(float width, float height, std::unique_ptr<Native> native);
    ~TextLayout();
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    float width() const { return width_; }
    float height() const { return height_; }
    // Absent for blocks that show nothing (empty text, a size that cannot be drawn).
    Native* native() const { return native_.get(); }

private:
    float width_;
    float height_;
    std::unique_ptr<Native> native_;
};

using SharedTextLayout = std::shared_ptr<const TextLayout>;

class Font {
public:
    // Loads a font from the bytes of a font file; an InvalidData error when they are no font.
    static Result<Font> from_bytes(load::Bytes bytes);
    // Reads the file at `path` and loads it; the error tells a failed read from a bad font by
    // its kind (InvalidData for a bad font).
    static Result<Font> load_file(const std::string& path);

    // Lays `text` out at `size` pixels (the font's em size). Never fails: text that cannot be
    // rendered gives an empty block of width 0.
    SharedTextLayout layout(std::string_view text, float size) const;

    struct Shared;

private:
    explicit Font(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

} // namespace orvane::platform::window
