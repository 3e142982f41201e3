/*
 * Opens a font from bytes in memory, renders text as white surfaces at whole pixel sizes and
 * reports the block's size scaled to the one asked for. Copies of a Font share one Shared, which
 * owns the file's bytes and a cache of opened sizes. from_bytes opens one size as a test before it
 * gives out a Font, and layout takes its sizes from the same cache. Colour and texture come later,
 * when the canvas draws the block.
 */
#include "platform/window/font.hpp"

#include <cmath>
#include <map>
#include <string>

#include "platform/window/sdl_native.hpp"

namespace orvane::platform::window {

namespace {

// Text is rasterised at whole pixel sizes in this range; other sizes are drawn scaled, so
// that measurements at tiny sizes (a label measures its text at size 1) stay proportional.
constexpr int kMinRasterSize = 4;
constexpr int kSmallMeasureSize = 32;
constexpr int kMaxRasterSize = 1024;
// Sizes kept open at once; a label resized continuously asks for many.
constexpr std::size_t kMaxOpenSizes = 32;

} // namespace

struct Font::Shared {
    // SDL reads this memory in place without copying it, so the bytes must outlive every font in
    // `open`.
    std::shared_ptr<const load::Bytes> bytes;
    std::map<int, UniqueFont> open;

    Shared() = default;
    // A copy would call TTF_Quit a second time for a single TTF_Init.
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    ~Shared() {
        open.clear(); // the fonts close before the library does
        TTF_Quit();
    }

    UniqueFont open_size(int px) const {
        SDL_RWops* rw = SDL_RWFromConstMem(bytes->data(), static_cast<int>(bytes->size()));
        if (!rw)
            return nullptr;
        // The 1 hands the stream over to SDL_ttf, which closes it along with the font and also
        // when opening fails.
        return UniqueFont(TTF_OpenFontRW(rw, 1, px));
    }

    // The pointer belongs to the cache and may be closed by a later call that opens another size,
    // so it must not be kept.
    TTF_Font* at(int px) {
        auto it = open.find(px);
        if (it != open.end())
            return it->second.get();
        // The map is ordered by size, so the smallest open size goes, not the one unused the
        // longest.
        if (open.size() >= kMaxOpenSizes)
            open.erase(open.begin());
        UniqueFont font = open_size(px);
        if (!font)
            return nullptr;
        return open.emplace(px, std::move(font)).first->second.get();
    }
};

TextLayout::TextLayout(float width, float height, std::unique_ptr<Native> native)
    : width_(width), height_(height), native_(std::move(native)) {}
TextLayout::~TextLayout() = default;

Result<Font> Font::from_bytes(load::Bytes bytes) {
    // The upper bound keeps the cast to int in open_size within range.
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX))
        return Error{ErrorKind::InvalidData, "not a font file", 0};
    if (TTF_Init() != 0)
        return sdl_error("couldn't initialise the font library");
    auto shared = std::make_shared<Shared>(); // from here on ~Shared balances TTF_Init
    shared->bytes = std::make_shared<const load::Bytes>(std::move(bytes));
    UniqueFont probe = shared->open_size(16);
    if (!probe)
        return Error{ErrorKind::InvalidData, std::string("not a font: ") + TTF_GetError(), 0};
    // The test font is kept, so the first layout at 16 pixels needs no second opening.
    shared->open.emplace(16, std::move(probe));
    return Font(std::move(shared));
}

Result<Font> Font::load_file(const std::string& path) {
    ORVANE_TRY_ASSIGN(load::Bytes bytes, load::read_file(path));
    return from_bytes(std::move(bytes));
}

SharedTextLayout Font::layout(std::string_view text, float size) const {
    if (!std::isfinite(size) || size <= 0)
        return std::make_shared<TextLayout>(0.0f, 0.0f, nullptr);
    // Size 1 is below the minimum, so it is rendered at 32 with scale 1/32, and a surface 320 wide
    // reports width 10. Size 15.4 is rendered at 15 and scaled up slightly.
    int px = static_cast<int>(std::lround(size));
    if (px < kMinRasterSize)
        px = kSmallMeasureSize;
    else if (px > kMaxRasterSize)
        px = kMaxRasterSize;
    const float scale = size / static_cast<float>(px);
    TTF_Font* font = shared_->at(px);
    if (!font)
        return std::make_shared<TextLayout>(0.0f, 0.0f, nullptr);
    // Empty text has no width but keeps the height of a line.
    if (text.empty())
        return std::make_shared<TextLayout>(0.0f, static_cast<float>(TTF_FontHeight(font)) * scale,
                                            nullptr);
    // A string_view need not end in a null character, which the C functions require.
    const std::string owned(text);
    const SDL_Color white{255, 255, 255, 255};
    // The wrapping variant with width 0 breaks only at line feeds; the plain one does not break
    // lines at all.
    SDL_Surface* surface = owned.find('\n') == std::string::npos
                               ? TTF_RenderUTF8_Blended(font, owned.c_str(), white)
                               : TTF_RenderUTF8_Blended_Wrapped(font, owned.c_str(), white, 0);
    if (!surface)
        return std::make_shared<TextLayout>(0.0f, 0.0f, nullptr);
    auto native = std::make_unique<TextLayout::Native>();
    native->surface.reset(surface);
    const float w = static_cast<float>(surface->w) * scale;
    const float h = static_cast<float>(surface->h) * scale;
    return std::make_shared<TextLayout>(w, h, std::move(native));
}

} // namespace orvane::platform::window
