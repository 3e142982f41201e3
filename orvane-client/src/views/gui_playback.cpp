/*
 * Keeps a view's song and cover in step with the queue and paints the cover at an animated width.
 * CurrentInfo::update does nothing unless `update_pending` is set; it clears the flag and sets it
 * again itself while a cover loads, so loading is polled once per draw. Changes are reported
 * through `new_song` and `new_cover`, which stay set until the owner clears them. Images come from
 * the cache in `info.covers`, and the texture held in `current_cover` outlives its cache entry.
 */
#include "views/gui_playback.hpp"

#include <chrono>
#include <utility>

#include "db/database.hpp"
#include "toolkit/gui_notif.hpp"
#include "toolkit/gui_text.hpp"
#include "util/overload.hpp"

namespace orvane::client {

namespace {

// The song's own cover, else its album's, else its artist's.
std::optional<data::CoverId> cover_of(const data::Database& db, const data::Song& song) {
    if (song.cover)
        return song.cover;
    // An album that is unknown or has no cover falls through to the artist, whose own cover may be
    // empty as well.
    if (song.album)
        if (const data::Album* album = db.albums.get(*song.album); album && album->cover)
            return album->cover;
    if (const data::Artist* artist = db.artists.get(song.artist))
        return artist->cover;
    return std::nullopt;
}

} // namespace

// The pointer leads into `current_cover`, so it must not be kept across an update, which may
// replace the variant.
const SharedTexture* CurrentInfo::image() const {
    const auto* done = std::get_if<CoverDone>(&current_cover);
    return done && done->image ? &*done->image : nullptr;
}

void CurrentInfo::set_cover(Cover cover) {
    current_cover = std::move(cover); // releases an image held before
    new_cover = true;
}

// Going from no cover to no cover raises no flag, so a library update during a coverless song
// doesn't look like a change.
void CurrentInfo::no_cover() {
    if (!std::holds_alternative<NoCover>(current_cover))
        set_cover(NoCover{});
}

void CurrentInfo::update(DrawInfo& info, Canvas& canvas) {
    if (!update_pending)
        return;
    // Cleared before the work, because `loading` below may set it again.
    update_pending = false;
    const data::Database& db = info.database;
    const auto song_id = db.queue.get_current_song();
    if (!song_id) {
        if (current_song) {
            current_song.reset();
            new_song = true;
        }
        no_cover();
        return;
    }
    if (current_song != song_id) {
        current_song = song_id;
        new_song = true;
    }
    const data::Song* song = db.get_song(*song_id);
    // A song id the database doesn't know is treated like a song without a cover.
    const auto cover = song ? cover_of(db, *song) : std::nullopt;
    if (!cover) {
        no_cover();
        return;
    }
    const data::CoverId c = *cover;

    auto loading = [&] {
        update_pending = true; // look again next frame, until fetching ends
        const auto* already = std::get_if<CoverLoading>(&current_cover);
        // Polling the same cover again leaves the state alone; otherwise `new_cover` would be
        // raised on every frame of the wait.
        if (!already || already->id != c)
            set_cover(CoverLoading{c});
    };
    // `done` points into `current_cover` and is valid only until the next set_cover; each path
    // below that calls it returns without using `done` again.
    auto* done = std::get_if<CoverDone>(&current_cover);
    const bool done_with_image = done && done->id == c && done->image;

    auto entry = info.covers.find(c);
    if (entry == info.covers.end()) {
        if (done_with_image) {
            // The image cache freed the entry while this cover was still shown: the texture is
            // still here, so it goes back instead of being fetched again.
            info.covers.emplace(c, GuiServerImage{GuiServerImage::Loaded{*done->image}});
            return;
        }
        info.covers.emplace(c, GuiServerImage::new_cover(c, info.get_con));
        loading();
        return;
    }
    if (auto texture = entry->second.get_init(canvas)) {
        // If this cover's texture is already held it is kept, and the owner sees no change.
        if (!done_with_image)
            set_cover(CoverDone{c, std::move(*texture)});
        return;
    }
    if (std::holds_alternative<GuiServerImage::Error>(entry->second.v)) {
        // The failure is remembered as CoverDone without an image, so later updates for the same
        // cover add no second notification.
        if (done && done->id == c && !done->image)
            return; // reported once
        set_cover(CoverDone{c, std::nullopt});
        info.actions.emplace_back(GuiAction::ShowNotification{cover_notification()});
        return;
    }
    loading();
}

// Returns a recipe, not an element: the panel and its label are created when the builder is
// called, and the notification's duration is one second.
NotifBuilder cover_notification() {
    return [](const NotifOverlay&) {
        std::vector<ElemBox> content;
        content.push_back(std::make_unique<Label>(GuiElemConfig(Rect{0, 0, 1, 1}),
                                                  "Couldn't load cover", Color{1, 1, 1, 1},
                                                  std::nullopt, Vec2{0.5f, 0.5f}));
        ElemBox panel = std::make_unique<Panel<>>(
            GuiElemConfig(Rect{0, 0, 1, 1}), ElemList(std::move(content)), Color{0, 0, 0, 0.8f});
        return std::pair<ElemBox, NotifInfo>(std::move(panel), NotifInfo(std::chrono::seconds(1)));
    };
}

namespace {

// Folds a null pointer, an empty shared pointer and a texture with a zero side into null, which
// also keeps aim_at_image from dividing by zero.
const platform::window::Texture* drawable(const SharedTexture* image) {
    const platform::window::Texture* texture = image ? image->get() : nullptr;
    if (!texture || texture->width() == 0 || texture->height() == 0)
        return nullptr;
    return texture;
}

} // namespace

void aim_at_image(AnimationController& anim, const SharedTexture* image) {
    const platform::window::Texture* texture = drawable(image);
    // A 400x200 texture gives 2, a 200x400 one 0.5.
    anim.target = texture
                      ? static_cast<float>(texture->width()) / static_cast<float>(texture->height())
                      : 0.0f;
}

void image_display(Canvas& canvas, const SharedTexture* image, AnimationController& anim,
                   float left, float top, float bottom) {
    const platform::window::Texture* texture = drawable(image);
    // Aims before the early return, so a missing image still makes the width shrink to 0.
    aim_at_image(anim, image);
    if (!texture)
        return;
    // Uses the current value, not the target: in a band 580 high a square image at value 0.5 is
    // 290 wide.
    const float right = left + (bottom - top) * anim.value;
    const Color white{1, 1, 1, 1};
    // Texture coordinates span the whole image at any width, so a growing cover is squeezed, not
    // cropped.
    const platform::window::TexVertex quad[6] = {
        {{left, top}, {0, 0}, white},     {{right, top}, {1, 0}, white},
        {{right, bottom}, {1, 1}, white}, {{right, bottom}, {1, 1}, white},
        {{left, bottom}, {0, 1}, white},  {{left, top}, {0, 0}, white},
    };
    canvas.textured_triangles(*texture, quad);
}

AdvancedLabel::Lines template_lines(const textcfg::AdvancedLines& lines) {
    using Image = AdvancedContent::Image;
    AdvancedLabel::Lines out;
    out.reserve(lines.size());
    for (const auto& line : lines) {
        // Each template line yields one label line, even when it has no items, so the line count
        // is preserved.
        auto& items = out.emplace_back();
        items.reserve(line.size());
        for (const textcfg::TextItem& item : line) {
            // std::visit needs a lambda for each kind of item; a kind added to the template type
            // won't compile until it is handled here.
            AdvancedContent content = std::visit(
                Overload{
                    [](const textcfg::TextItem::Text& part) -> AdvancedContent {
                        return {AdvancedContent::Text{Content(part.text, part.color)}};
                    },
                    [](const textcfg::TextItem::Cover& part) -> AdvancedContent {
                        return {Image{Image::Cover{part.id}, Image::Unresolved{}}};
                    },
                    [](const textcfg::TextItem::CustomFile& part) -> AdvancedContent {
                        return {Image{Image::CustomFile{part.path}, Image::Unresolved{}}};
                    },
                },
                item.content);
            items.push_back({std::move(content), item.scale, item.height_align});
        }
    }
    return out;
}

} // namespace orvane::client
