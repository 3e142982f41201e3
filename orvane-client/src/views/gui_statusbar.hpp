// StatusBar: the strip along the bottom of the window. The current song's cover at its left,
// the configured status-bar text beside it, and the playback buttons at its right.
#pragma once

#include <memory>

#include "toolkit/gui_advanced_label.hpp"
#include "toolkit/gui_anim.hpp"
#include "toolkit/gui_base.hpp"
#include "views/gui_playback.hpp"
#include "views/gui_playpause.hpp"

namespace orvane::client {

class StatusBar final : public ContainerElement {
public:
    explicit StatusBar(GuiElemConfig config, Clock::time_point now = Clock::now());

    // Draws the cover, below the children.
    void draw(DrawInfo& info, Canvas& canvas) override;
    void updated_library() override {
        current.update_pending = true;
        texts_changed = true;
    }
    void updated_queue() override { current.update_pending = true; }

    CurrentInfo current;
    PlayPause play_pause;
    // The cover's width as a multiple of its height.
    AnimationController cover_anim;
    // The current song carries the tag "Fav"; mirrored in the flag the heart reads.
    bool is_fav = false;
    AdvancedLabel label;
    // The idle animation's value, stored by the root screen; not read here.
    float idle_mode = 0;
    // The library changed: the text and the favourite state are rebuilt at the next draw.
    bool texts_changed = false;

private:
    StatusBar(GuiElemConfig config, Clock::time_point now, std::shared_ptr<bool> fav_flag);

    std::size_t len() override { return 2; }
    GuiElem& at(std::size_t i) override;
    void rebuild_texts(DrawInfo& info);
    void layout(const Rect& frame);

    std::shared_ptr<bool> fav_flag_;
};

} // namespace orvane::client
