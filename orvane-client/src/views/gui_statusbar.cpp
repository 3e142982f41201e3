#include "views/gui_statusbar.hpp"

#include <algorithm>
#include <cmath>

#include "db/database.hpp"
#include "views/view_config.hpp"

namespace orvane::client {

namespace {

bool carries_fav(const data::Song& song) {
    const auto& tags = song.general.tags;
    return std::find(tags.begin(), tags.end(), "Fav") != tags.end();
}

} // namespace

StatusBar::StatusBar(GuiElemConfig config, Clock::time_point now)
    : StatusBar(config, now, std::make_shared<bool>(false)) {}

StatusBar::StatusBar(GuiElemConfig config, Clock::time_point now, std::shared_ptr<bool> fav_flag)
    : ContainerElement(config), play_pause(GuiElemConfig(Rect{0, 0, 1, 1}), fav_flag),
      cover_anim(0.0f, 1.0f, 0.0f, 0.8f, 0.6f, 0.01f, now),
      label(GuiElemConfig(Rect{0, 0, 1, 1}), Vec2{0.0f, 0.5f}, {}), fav_flag_(std::move(fav_flag)) {
}

GuiElem& StatusBar::at(std::size_t i) {
    if (i == 0)
        return label;
    return play_pause;
}

void StatusBar::rebuild_texts(DrawInfo& info) {
    const data::Database& db = info.database;
    const data::Song* song = current.current_song ? db.get_song(*current.current_song) : nullptr;
    const bool fav = song && carries_fav(*song);
    if (fav != is_fav) {
        is_fav = fav;
        *fav_flag_ = fav;
    }
    // A song the database does not know still gets the template, evaluated without it.
    if (current.current_song && info.gui_config)
        label.content = template_lines(info.gui_config->status_bar.gen(db, song));
    else
        label.content.clear();
    label.config_mut().redraw = true;
}

void StatusBar::layout(const Rect& frame) {
    const float W = frame.width(), H = frame.height();
    // A minimised window can be 0 pixels wide: the fractions then fall back to what keeps
    // every rectangle finite and the right way round.
    float f = W > 0 ? std::min(0.2f, H * 0.7f * 4.0f / W) : 0.2f;
    if (!std::isfinite(f) || f < 0)
        f = 0.2f;
    play_pause.config_mut().pos = Rect{0.99f - f, 0.15f, 0.99f, 0.85f};
    // The text starts right of the cover and ends at the buttons; a cover wider than the room
    // left leaves the text no width rather than a rectangle turned inside out.
    const float text_right = 0.99f - f;
    float text_left = W > 0 ? H * cover_anim.value / W : 0.0f;
    if (!std::isfinite(text_left) || text_left < 0)
        text_left = 0;
    text_left = std::min(text_left, text_right);
    label.config_mut().pos = Rect{text_left, 0, text_right, 1};
}

void StatusBar::draw(DrawInfo& info, Canvas& canvas) {
    current.update(info, canvas);
    if (current.new_song || texts_changed) {
        current.new_song = false;
        texts_changed = false;
        rebuild_texts(info);
    }
    if (current.new_cover) {
        current.new_cover = false;
        // A loaded image's proportions are aimed at here already, so the cover grows from
        // this frame on (and in low-performance mode is drawn at its final width in this very
        // frame) rather than after the drawing below, past this frame's update, with no
        // frame asked for.
        if (!std::holds_alternative<CurrentInfo::CoverLoading>(current.current_cover))
            aim_at_image(cover_anim, current.image());
    }
    const bool changed = cover_anim.update(info.time, info.low_performance).first;
    const Rect& frame = info.pos;
    if (changed || frame.size() != config_.pixel_pos.size()) {
        if (info.window)
            info.window->request_redraw();
        layout(frame);
    }
    if (std::holds_alternative<CurrentInfo::CoverDone>(current.current_cover)) {
        const float H = frame.height();
        image_display(canvas, current.image(), cover_anim, frame.left + 0.05f * H,
                      frame.top + 0.05f * H, frame.top + 0.95f * H);
    }
}

} // namespace orvane::client
