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
class FavIcon final : public Element {
public:
    FavIcon(GuiElemConfig config, std::shared_ptr<const bool> is_fav_)
        : Element(config), is_fav(std::move(is_fav_)) {}

    ChildRange children() override { return {}; }
    void draw(DrawInfo& info, Canvas& canvas) override;

    // Written by the owner, only read here.
    std::shared_ptr<const bool> is_fav;
};

// Pause bars while playing, a play triangle while not.
class PlayPauseDisplay final : public Element {
public:
    explicit PlayPauseDisplay(GuiElemConfig config) : Element(config) {}

    ChildRange children() override { return {}; }
    void draw(DrawInfo& info, Canvas& canvas) override;

    // The database's playing flag at the last draw: what the symbol shows.
    bool is_playing = false;
};

// A play triangle with a bar at its right edge.
class NextSongShape final : public Element {
public:
    explicit NextSongShape(GuiElemConfig config) : Element(config) {}

    ChildRange children() override { return {}; }
    void draw(DrawInfo& info, Canvas& canvas) override;
};

// What the favourite button asks for, given the database: unset the "Fav" tag of the current
// song when it carries it, set it when not; nothing without a current song the database knows.
GuiActions favourite_toggle(const data::Database& db);

class PlayPause final : public ContainerElement {
public:
    using FavButton = Button<ElemTuple<FavIcon>>;
    using StopButton = Button<ElemTuple<Panel<ElemList>>>;
    using PlayPauseButton = Button<ElemTuple<PlayPauseDisplay>>;
    using NextButton = Button<ElemTuple<NextSongShape>>;

    // `is_fav`: the owner's favourite flag, shown by the heart.
    PlayPause(GuiElemConfig config, std::shared_ptr<const bool> is_fav);

    FavButton fav_button;
    StopButton stop_button;
    PlayPauseButton play_pause_button;
    NextButton next_button;

private:
    std::size_t len() override { return 4; }
    GuiElem& at(std::size_t i) override;
};

} // namespace orvane::client
