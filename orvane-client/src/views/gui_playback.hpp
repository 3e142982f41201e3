// What the views that show the playing song share: CurrentInfo follows the queue's current song
// and finds and loads its cover; image_display draws a cover whose width follows an animation
// toward the image's proportions; template_lines turns an evaluated text template into the
// lines of an advanced label.
#pragma once

#include <optional>
#include <variant>

#include "data/ids.hpp"
#include "textcfg/textcfg.hpp"
#include "toolkit/gui_advanced_label.hpp"
#include "toolkit/gui_anim.hpp"
#include "toolkit/gui_base.hpp"

namespace orvane::client {

using platform::window::SharedTexture;

struct CurrentInfo {
    // The current song has no cover, or there is no current song.
    struct NoCover {};
    // The cover's image is still being fetched.
    struct CoverLoading {
        data::CoverId id = 0;
    };
    // Fetching ended; no image when it failed.
    struct CoverDone {
        data::CoverId id = 0;
        std::optional<SharedTexture> image;
    };
    using Cover = std::variant<NoCover, CoverLoading, CoverDone>;

    // The song at the queue's current position as last seen.
    std::optional<data::SongId> current_song;
    Cover current_cover = NoCover{};
    // The next update must look at the queue again.
    bool update_pending = true;
    // Set by update when the song or the cover changed; the owner clears them.
    bool new_song = false;
    bool new_cover = false;

    // Brings the song and the cover up to date; called at the start of every draw of the
    // owner. Requests no frame itself.
    void update(DrawInfo& info, Canvas& canvas);

    // The image to show, once fetching has ended with one.
    const SharedTexture* image() const;

private:
    void set_cover(Cover cover);
    void no_cover();
};

// The notification shown when a cover cannot be loaded.
NotifBuilder cover_notification();

// Draws `image` from (left, top) to bottom, as wide as the height times the animation's value,
// and steers the animation toward the image's proportions (toward 0 without an image). The
// caller advances the animation.
void image_display(Canvas& canvas, const SharedTexture* image, AnimationController& anim,
                   float left, float top, float bottom);

// Sets the animation's target to the image's width ÷ height; to 0 without an image (or one of
// no pixels).
void aim_at_image(AnimationController& anim, const SharedTexture* image);

// The lines of an advanced label showing an evaluated template; images start unresolved.
AdvancedLabel::Lines template_lines(const textcfg::AdvancedLines& lines);

} // namespace orvane::client
