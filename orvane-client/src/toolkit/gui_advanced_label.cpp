/*
 * Scales rows of texts and images to fit an element's rectangle, keeping their proportions, and
 * draws them. draw first runs layout if needs_layout asks for it; layout measures the rows, picks
 * one factor for the whole label, formats the texts and looks up images that are still unresolved.
 * item_rects then derives the positions from the formatted texts and the stored offset, so it
 * depends on layout having run before. An image takes no room until its texture is loaded.
 */
#include "toolkit/gui_advanced_label.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "util/overload.hpp"

namespace orvane::client {

namespace {

using Image = AdvancedContent::Image;

// A scale that can be used as a factor: templates may give 0 ("\s0;"); anything negative or
// not a number counts as 0 too, so an item can vanish but never make a size negative or NaN.
float usable_scale(float s) {
    return std::isfinite(s) && s > 0 ? s : 0.0f;
}

// Width of an image shown `height` pixels high, keeping its proportions.
float image_width(const Image::Loaded& img, float height) {
    // Written as a negation so that a NaN height gives 0 as well. An image of 300 by 200 shown 50
    // high is 300 * 50 / 200 = 75 wide.
    if (img.height == 0 || !(height > 0))
        return 0;
    return static_cast<float>(img.width) * height / static_cast<float>(img.height);
}

// Resolves an image from the frame's tables, starting its fetch when nobody has asked yet.
void resolve(Image& image, DrawInfo& info, Canvas& canvas) {
    // The first request for an id or path only creates the table entry and leaves the image
    // unresolved; a later layout finds the entry. Items naming the same source share that entry
    // and so a single fetch.
    GuiServerImage* entry = std::visit(
        Overload{
            [&](const Image::Cover& source) -> GuiServerImage* {
                auto it = info.covers.find(source.id);
                if (it == info.covers.end()) {
                    info.covers.emplace(source.id,
                                        GuiServerImage::new_cover(source.id, info.get_con));
                    return nullptr;
                }
                return &it->second;
            },
            [&](const Image::CustomFile& source) -> GuiServerImage* {
                auto it = info.custom_images.find(source.path);
                if (it == info.custom_images.end()) {
                    info.custom_images.emplace(
                        source.path, GuiServerImage::new_custom_file(source.path, info.get_con));
                    return nullptr;
                }
                return &it->second;
            },
        },
        image.source);
    if (!entry)
        return;
    // With neither a texture nor an error the state stays Unresolved, which makes needs_layout ask
    // again on the next draw.
    if (auto texture = entry->get_init(canvas)) {
        // The size has to be read before the texture is moved into the new state.
        const auto w = (*texture)->width(), h = (*texture)->height();
        image.state = Image::Loaded{std::move(*texture), w, h};
    } else if (std::holds_alternative<GuiServerImage::Error>(entry->v)) {
        // Final for this item: layout resolves nothing but unresolved images, so a failed one is
        // not tried again and takes no width.
        image.state = Image::Failed{};
    }
}

} // namespace

AdvancedLabel::AdvancedLabel(GuiElemConfig config, Vec2 alignment_, Lines lines)
    : Element(config), alignment(alignment_), content(std::move(lines)) {}

bool AdvancedLabel::needs_layout(const Rect& pos) const {
    // Compares sizes, not positions: a label that has merely moved needs no new layout, since
    // item_rects adds the position on each call.
    if (config_.redraw || pos.size() != config_.pixel_pos.size())
        return true;
    for (const auto& line : content)
        for (const auto& item : line) {
            if (const auto* text = std::get_if<AdvancedContent::Text>(&item.content.v)) {
                // While there is no font the texts stay unformatted, so layout is tried again on
                // every draw until one is there.
                if (!text->content.formatted)
                    return true;
            } else if (std::holds_alternative<Image::Unresolved>(
                           std::get<Image>(item.content.v).state)) {
                return true;
            }
        }
    return false;
}

void AdvancedLabel::layout(DrawInfo& info, Canvas& canvas) {
    config_.redraw = false;
    const float W = info.pos.width(), H = info.pos.height();

    // Measure at unit scale.
    float bw = 0, bh = 0;
    for (const auto& line : content) {
        // A line is as wide as its items together and as high as its tallest text; the block is as
        // wide as its widest line and as high as all lines together.
        float lw = 0, lh = 0;
        for (const auto& item : line)
            if (const auto* text = std::get_if<AdvancedContent::Text>(&item.content.v)) {
                if (!info.font)
                    continue;
                const auto unit = info.font->layout(text->content.text, 1.0f);
                const float s = usable_scale(item.scale);
                lw += unit->width() * s;
                lh = std::max(lh, unit->height() * s);
            }
        // A second pass, because an image's width follows from the line's height, which is known
        // only after all its texts are measured. In a line without text that height is 0, and so
        // are the widths of its images.
        for (const auto& item : line)
            if (const auto* image = std::get_if<Image>(&item.content.v))
                if (const auto* loaded = std::get_if<Image::Loaded>(&image->state))
                    lw += image_width(*loaded, lh);
        bw = std::max(bw, lw);
        bh += lh;
    }
    // Also guards the divisions below; the negated comparison catches NaN too.
    if (!(bw > 0 && bh > 0) || !std::isfinite(bw) || !std::isfinite(bh))
        return; // nothing to show; the old offsets stay

    // The smaller ratio wins, so the block fits both ways, and alignment shares out what is left
    // on the other axis. With W = 200, H = 100, bw = 50 and bh = 10 the ratios are 4 and 10; the
    // scale is 4, the block 40 high, and alignment.y = 0.5 puts it 30 down.
    const float sx = W / bw, sy = H / bh;
    float scale;
    if (sy > sx) {
        scale = sx;
        offset = {0, (H - bh * sx) * alignment.y};
    } else {
        scale = sy;
        offset = {(W - bw * sy) * alignment.x, 0};
    }
    for (auto& line : content)
        for (auto& item : line) {
            if (auto* text = std::get_if<AdvancedContent::Text>(&item.content.v)) {
                if (info.font)
                    text->content.formatted =
                        info.font->layout(text->content.text, usable_scale(item.scale) * scale);
            } else {
                auto& image = std::get<Image>(item.content.v);
                if (std::holds_alternative<Image::Unresolved>(image.state))
                    resolve(image, info, canvas);
            }
        }
}

// The result has the shape of `content`, one rectangle per item, including those that show
// nothing; draw indexes both with the same pair.
std::vector<std::vector<Rect>> AdvancedLabel::item_rects(const Rect& pos) const {
    std::vector<std::vector<Rect>> rects;
    rects.reserve(content.size());
    const float x0 = pos.left + offset.x;
    float y = pos.top + offset.y;
    for (const auto& line : content) {
        float m = 0, L = 0;
        for (const auto& item : line) {
            m = std::max(m, usable_scale(item.scale));
            if (const auto* text = std::get_if<AdvancedContent::Text>(&item.content.v))
                if (text->content.formatted)
                    L = std::max(L, text->content.formatted->height());
        }
        auto& out = rects.emplace_back();
        out.reserve(line.size());
        // All lines start at the same x: alignment moves the block as a whole and does not centre
        // a shorter line within it.
        float x = x0;
        for (const auto& item : line) {
            // An item that is not ready keeps this rectangle of no size, so the next one starts in
            // its place.
            Rect r{x, y, x, y};
            if (const auto* text = std::get_if<AdvancedContent::Text>(&item.content.v)) {
                if (const auto& block = text->content.formatted) {
                    const float top = y + (L - block->height()) * item.height_align;
                    r = Rect{x, top, x + block->width(), top + block->height()};
                }
            } else if (const auto* loaded =
                           std::get_if<Image::Loaded>(&std::get<Image>(item.content.v).state)) {
                // An image is as high as the text beside it, less for a smaller scale.
                const float ih = m > 0 ? std::min(usable_scale(item.scale) / m, 1.0f) * L : 0;
                // With L = 40, an image of scale 0.5 beside a largest scale of 1 is 20 high;
                // height_align 1 puts its top 20 down, on the line's lower edge.
                const float top = y + (L - ih) * item.height_align;
                r = Rect{x, top, x + image_width(*loaded, ih), top + ih};
            }
            out.push_back(r);
            x = r.right;
        }
        // A line without formatted text has L = 0 and takes no height, so an empty line leaves no
        // gap.
        y += L;
    }
    return rects;
}

void AdvancedLabel::draw(DrawInfo& info, Canvas& canvas) {
    // Has to come before item_rects, which reads the offset and the formatted texts that layout
    // sets.
    if (needs_layout(info.pos))
        layout(info, canvas);
    const auto rects = item_rects(info.pos);
    for (std::size_t i = 0; i < content.size(); ++i)
        for (std::size_t k = 0; k < content[i].size(); ++k) {
            const Rect& r = rects[i][k];
            if (const auto* text = std::get_if<AdvancedContent::Text>(&content[i][k].content.v)) {
                if (text->content.formatted)
                    canvas.draw_text(*text->content.formatted, {r.left, r.top},
                                     text->content.color);
            } else if (const auto* loaded = std::get_if<Image::Loaded>(
                           &std::get<Image>(content[i][k].content.v).state)) {
                // Skips images with no width, such as those of scale 0.
                if (loaded->texture && r.width() > 0)
                    canvas.draw_texture(*loaded->texture, r, Color{1, 1, 1, 1});
            }
        }
}

} // namespace orvane::client
