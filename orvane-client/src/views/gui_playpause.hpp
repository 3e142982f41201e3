// PlayPause: the row of four playback buttons (favourite, stop, play/pause, next song) shown in
// the status bar and on the idle display. The buttons change nothing themselves: they send
// commands to the server, and their symbols follow the client's database (the playing flag)
// and the owner's favourite flag.
#pragma once

#include <memory>

#include "toolkit/gui_base.hpp"
#include "toolkit/gui_button.hpp"

namespace orvane::client {

// A heart: red when the owner's favourite flag is set, a dull brown when not.
class FavIcon final : public GuiElem {
public:
    FavIcon(GuiElemConfig config, std::shared_ptr<const bool> is_fav_)
        : is_fav(std::move(is_fav_)), config_(config) {}

    const GuiElemConfig& config() const override { return config_; }
    GuiElemConfig& config_mut() override { return config_; }
    ChildRange children() override { return {}; }
    void draw(DrawInfo& info, Canvas& canvas) override;

    // Written by the owner, only read here.
    std::shared_ptr<const bool> is_fav;

private:
    GuiElemConfig config_;
};

// Pause bars while playing, a play triangle while not.
class PlayPauseDisplay final : public GuiElem {
public:
    explicit PlayPauseDisplay(GuiElemConfig config) : config_(config) {}

    const GuiElemConfig& config() const override { return config_; }
    GuiElemConfig& config_mut() override { return config_; }
    ChildRange children() override { return {}; }
    void draw(DrawInfo& info, Canvas& canvas) override;

    // The database's playing flag at the last draw: what the symbol shows.
    bool is_playing = false;

private:
    GuiElemConfig config_;
};

// A play triangle with a bar at its right edge.
class NextSongShape final : public GuiElem {
public:
    explicit NextSongShape(GuiElemConfig config) : config_(config) {}

    const GuiElemConfig& config() const override { return config_; }
    GuiElemConfig& config_mut() override { return config_; }
    ChildRange children() override { return {}; }
    void draw(DrawInfo& info, Canvas& canvas) override;

private:
    GuiElemConfig config_;
};

// What the favourite button asks for, given the database: unset the "Fav" tag of the current
// song when it carries it, set it when not; nothing without a current song the database knows.
GuiActions favourite_toggle(const data::Database& db);

class PlayPause final : public GuiElem, private GuiElemChildren {
public:
    using FavButton = Button<ElemTuple<FavIcon>>;
    using StopButton = Button<ElemTuple<Panel<ElemList>>>;
    using PlayPauseButton = Button<ElemTuple<PlayPauseDisplay>>;
    using NextButton = Button<ElemTuple<NextSongShape>>;

    // `is_fav`: the owner's favourite flag, shown by the heart.
    PlayPause(GuiElemConfig config, std::shared_ptr<const bool> is_fav);

    const GuiElemConfig& config() const override { return config_; }
    GuiElemConfig& config_mut() override { return config_; }
    ChildRange children() override { return iter(); }

    FavButton fav_button;
    StopButton stop_button;
    PlayPauseButton play_pause_button;
    NextButton next_button;

private:
    std::size_t len() override { return 4; }
    GuiElem& at(std::size_t i) override;

    GuiElemConfig config_;
};

} // namespace orvane::client
