/*
 * Paints the playing song's view and derives its whole layout from two animated widths, the
 * cover's and the artist image's. Each draw lets `current` catch up with the queue, then refreshes
 * texts, favourite flag and artist image if the song or the library changed. It paints the images,
 * which sets the animations' targets, and only then advances the animations and places the labels
 * and playback buttons. The favourite flag lives behind a shared pointer, so the heart inside
 * `play_pause` sees each write without being told.
 */
#include "views/gui_idle_display.hpp"

#include <algorithm>
#include <string_view>

#include "db/database.hpp"
#include "views/view_config.hpp"

namespace orvane::client {

namespace {

using platform::window::SharedTexture;

constexpr std::string_view kImageExt = "ImageExt=";

// Fractions of the display's height.
constexpr float kCoverMargin = 0.01f;
constexpr float kCoverTop = 0.21f;
constexpr float kCoverBottom = 0.79f;
// 0.58 of the height: on a display 1000 pixels high a square cover is 580 pixels wide.
constexpr float kCoverBand = kCoverBottom - kCoverTop;
constexpr float kArtistImageTop = 0.5f;
constexpr float kGap = 0.01f;
constexpr float kPlayPauseTop = 0.86f;
constexpr float kPlayPauseHeight = 0.08f;

} // namespace

// ===== IdleDisplay =====

IdleDisplay::IdleDisplay(GuiElemConfig config, Clock::time_point now)
    : ContainerElement(config),
      back_button(
          GuiElemConfig(Rect{0, 0, 0.15f, 0.05f}).disabled(),
          [](const Button<ElemTuple<Label>>&) {
              GuiActions out;
              out.emplace_back(GuiAction::EndIdle{true});
              return out;
          },
          ElemTuple<Label>(Label(GuiElemConfig(Rect{0, 0, 1, 1}), "Back",
                                 Color{0.5f, 0.5f, 0.5f, 1}, std::nullopt, Vec2{0.5f, 0.5f}))),
      // From zero width, as the artist image: a song without any cover then leaves no empty
      // square before the texts.
      cover_anim(0.0f, 1.0f, 0.0f, 0.8f, 0.6f, 0.01f, now),
      artist_image_anim(0.0f, 1.0f, 0.0f, 0.8f, 0.6f, 0.01f, now),
      top_label(GuiElemConfig(Rect{0.05f, 0.02f, 0.95f, 0.18f}), Vec2{0.5f, 0.5f}, {}),
      side1_label(GuiElemConfig(Rect{}), Vec2{0.0f, 0.5f}, {}),
      side2_label(GuiElemConfig(Rect{}), Vec2{0.0f, 0.5f}, {}),
      play_pause(GuiElemConfig(Rect{}), fav_flag) {}

// The indices must match len(): it promises five children, and the default case answers for index
// 4.
GuiElem& IdleDisplay::at(std::size_t i) {
    switch (i) {
    case 0:
        return back_button;
    case 1:
        return top_label;
    case 2:
        return side1_label;
    case 3:
        return side2_label;
    default:
        return play_pause;
    }
}

// An artist "X" tagged "ImageExt=" and then "ImageExt=png" gives "X.png": the bare tag is passed
// over and the search goes on.
std::optional<std::string> IdleDisplay::artist_image_path(const data::Artist& artist) {
    for (std::string_view tag : artist.general.tags)
        // A bare "ImageExt=" names no file type: it would ask for "<name>.".
        if (tag.size() > kImageExt.size() && tag.compare(0, kImageExt.size(), kImageExt) == 0)
            return artist.name + "." + std::string(tag.substr(kImageExt.size()));
    return std::nullopt;
}

void IdleDisplay::song_changed(DrawInfo& info) {
    const data::Database& db = info.database;
    const data::Song* song = current.current_song ? db.get_song(*current.current_song) : nullptr;

    bool fav = false;
    if (song) {
        const auto& tags = song->general.tags;
        fav = std::find(tags.begin(), tags.end(), "Fav") != tags.end();
    }
    // Write through the pointer and never replace it: the heart holds the same pointer and would
    // keep reading the old flag.
    if (fav != is_fav) {
        is_fav = fav;
        *fav_flag = fav;
    }

    const GuiConfig* config = info.gui_config;
    const std::pair<AdvancedLabel*, const TextBuilder*> texts[] = {
        {&top_label, config ? &config->idle_top : nullptr},
        {&side1_label, config ? &config->idle_side1 : nullptr},
        {&side2_label, config ? &config->idle_side2 : nullptr},
    };
    for (auto [label, builder] : texts) {
        // The test is on the id, not on `song`: a queued song the database doesn't know still goes
        // through gen, with a null song.
        if (current.current_song && builder)
            label->content = template_lines(builder->gen(db, song));
        else
            label->content.clear();
        label->config_mut().redraw = true;
    }

    follow_artist(info, song);
}

// `artist_image` has four states: empty without a song, no `file` when the artist has no image,
// `file` without `image` while loading, and an `image` that holds a texture or nothing after a
// failure.
void IdleDisplay::follow_artist(DrawInfo& info, const data::Song* song) {
    if (!song) {
        if (artist_image) {
            artist_image.reset();
            artist_image_anim.target = 0;
        }
        return;
    }
    const data::ArtistId a = song->artist;
    // Consecutive songs of one artist keep the loaded texture and its width, so nothing flickers
    // between them.
    if (artist_image && artist_image->artist == a)
        return;
    // Stored before the lookups that may return early, so an artist without an image is remembered
    // too. The target stays 0 until image_display has a texture to aim at.
    artist_image = ArtistImage{a, std::nullopt};
    artist_image_anim.target = 0;
    const data::Artist* artist = info.database.artists.get(a);
    if (!artist)
        return;
    std::optional<std::string> path = artist_image_path(*artist);
    if (!path)
        return;
    if (!info.custom_images.contains(*path))
        info.custom_images.emplace(*path, GuiServerImage::new_custom_file(*path, info.get_con));
    artist_image->file = ArtistImageFile{std::move(*path), std::nullopt};
}

void IdleDisplay::resolve_artist_image(DrawInfo& info, Canvas& canvas) {
    if (!artist_image || !artist_image->file || artist_image->file->image)
        return;
    ArtistImageFile& file = *artist_image->file;
    auto it = info.custom_images.find(file.path);
    if (it == info.custom_images.end()) // dropped from the cache meanwhile: fetch it again
        it = info.custom_images
                 .emplace(file.path, GuiServerImage::new_custom_file(file.path, info.get_con))
                 .first;
    // The outer optional records that loading ended. Emplacing nullopt fills it with an empty
    // inner one, which stops the polling; assigning nullopt would leave the state at "loading".
    if (auto texture = it->second.get_init(canvas))
        file.image.emplace(std::move(*texture));
    else if (std::holds_alternative<GuiServerImage::Error>(it->second.v))
        file.image.emplace(std::nullopt);
}

void IdleDisplay::draw(DrawInfo& info, Canvas& canvas) {
    const Rect frame = info.pos;
    const float x0 = frame.left, y0 = frame.top;
    const float W = frame.width(), H = frame.height();

    // Opacity runs from 0.5 at idle_mode 0 to 1 at idle_mode 1; halfway it is 0.75.
    canvas.fill_rect(frame, Color{0, 0, 0, 0.5f + 0.5f * idle_mode});

    current.update(info, canvas);
    if (current.new_song || texts_changed) {
        current.new_song = false;
        texts_changed = false;
        song_changed(info);
    }
    // Without an image image_display isn't called, so the width is sent to 0 here. While the next
    // cover loads the target is left alone, and the texts don't slide in and back between two
    // songs.
    if (current.new_cover) {
        current.new_cover = false;
        if (!std::holds_alternative<CurrentInfo::CoverLoading>(current.current_cover) &&
            !current.image())
            cover_anim.target = 0;
    }
    resolve_artist_image(info, canvas);

    if (const SharedTexture* cover = current.image())
        image_display(canvas, cover, cover_anim, x0 + kCoverMargin * H, y0 + kCoverTop * H,
                      y0 + kCoverBottom * H);
    if (artist_image && artist_image->file && artist_image->file->image &&
        *artist_image->file->image) {
        // Uses the same animated width the cover was just drawn with, so the two never overlap.
        // With height 1000, x0 0 and a square cover: 10 + 580 + 10 = 600.
        const float left = x0 + kCoverMargin * H + cover_anim.value * kCoverBand * H + kGap * H;
        image_display(canvas, &**artist_image->file->image, artist_image_anim, left,
                      y0 + kArtistImageTop * H, y0 + kCoverBottom * H);
    }

    // Both updates run before the test below; calling them inside the condition would let a moving
    // cover skip the artist image's step.
    const bool cover_moved = cover_anim.update(info.time, info.low_performance).first;
    const bool artist_moved = artist_image_anim.update(info.time, info.low_performance).first;
    if (!cover_moved && !artist_moved && W == config_.pixel_pos.width() &&
        H == config_.pixel_pos.height())
        return;
    if (info.window)
        info.window->request_redraw();
    // Height over width; a window minimised to no width has nothing to lay out.
    const float h_per_w = W > 0 ? H / W : 0.0f;
    // Child rectangles are fractions of the display on both axes, so lengths measured in heights
    // are scaled by height over width. At 1920x1080 the factor is 0.5625, and a square cover puts
    // the texts at (0.58 + 0.02) * 0.5625 = 0.3375.
    const float x = (cover_anim.value * kCoverBand + kCoverMargin + kGap) * h_per_w;
    const float right = 1 - kCoverMargin * h_per_w;
    side1_label.config_mut().pos = Rect{x, kCoverTop, right, kArtistImageTop};
    const float artist_band = (kCoverBottom - kArtistImageTop) * h_per_w;
    side2_label.config_mut().pos =
        Rect{x + artist_band * artist_image_anim.value, kArtistImageTop, right, kCoverBottom};
    // 8% of the display high, four times as wide, against the right edge.
    const float f = std::min(0.5f, 4 * kPlayPauseHeight * h_per_w);
    // At 1920x1080 `f` is 0.32 * 0.5625 = 0.18, so the row spans 0.82 to 1. The cap of 0.5 takes
    // effect on displays taller than about 1.56 times their width.
    play_pause.config_mut().pos = Rect{1 - f, kPlayPauseTop, 1, kPlayPauseTop + kPlayPauseHeight};
}

} // namespace orvane::client
