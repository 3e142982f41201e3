/*
 * Draws the playback symbols from circles and triangles and turns clicks into commands.
 * PlayPauseDisplay copies the playing flag when it is drawn, and the click handler reads that
 * copy, so a click acts on what the user saw. The favourite button instead defers its choice to an
 * action that receives the database. A click alters no symbol directly; a symbol changes when a
 * later draw finds its flag changed.
 */
#include "views/gui_playpause.hpp"

#include <algorithm>
#include <string>

#include "db/database.hpp"
#include "views/gui_actions.hpp"

namespace orvane::client {

namespace {

using proto::Command;

// Must stay equal to the tag IdleDisplay::song_changed looks for, or the heart and the toggle
// would disagree.
constexpr const char* kFavTag = "Fav";

GuiActions send(Command command) {
    GuiActions out;
    out.emplace_back(send_command(std::move(command)));
    return out;
}

// Where every symbol sits inside its button.
GuiElemConfig symbol_config() {
    return GuiElemConfig(Rect{0.2f, 0.2f, 0.8f, 0.8f});
}

// A filled rectangle as the two triangles (a, top), (b, top), (b, bottom) and
// (b, bottom), (a, bottom), (a, top).
void fill_bar(Canvas& canvas, float a, float b, float top, float bottom, Color color) {
    canvas.fill_triangle({a, top}, {b, top}, {b, bottom}, color);
    canvas.fill_triangle({b, bottom}, {a, bottom}, {a, top}, color);
}

void play_triangle(Canvas& canvas, const Rect& r, Color color) {
    canvas.fill_triangle({r.left, r.top}, {r.right, (r.top + r.bottom) * 0.5f}, {r.left, r.bottom},
                         color);
}

} // namespace

void FavIcon::draw(DrawInfo& info, Canvas& canvas) {
    const Rect& r = info.pos;
    const float W = r.width(), H = r.height();
    // A null flag pointer counts as not favourite.
    const Color color = is_fav && *is_fav ? Color{0.7f, 0.1f, 0.1f, 1} : Color{0.3f, 0.2f, 0.2f, 1};
    // The heart fills the largest centred square.
    float L = r.left, R = r.right, T = r.top, B = r.bottom;
    // In a 200x100 area the square runs from 50 to 150 across; equal sides need no adjustment.
    if (W > H) {
        L = r.left + 0.5f * W - 0.5f * H;
        R = r.left + 0.5f * W + 0.5f * H;
    } else if (H > W) {
        T = r.top + 0.5f * H - 0.5f * W;
        B = r.top + 0.5f * H + 0.5f * W;
    }
    const float S = R - L, V = B - T;
    const float c = L + 0.5f * S;
    const float q = 0.25f * V;
    // `d` is the radius times half the square root of 2, the offset of a circle's point at 45
    // degrees. The bar's lower corners therefore lie on the circles' outlines, where the triangle
    // takes over. For a side of 100: radius 25, `d` about 17.7, triangle from about 42.7 down to
    // the tip at 100.
    const float d = q * 1.4142135f * 0.5f;
    const float m = T + q;
    canvas.fill_circle({L + 0.25f * S, m}, q, color);
    canvas.fill_circle({R - 0.25f * S, m}, q, color);
    fill_bar(canvas, c - q - d, c + q + d, m, m + d, color);
    canvas.fill_triangle({c - q - d, m + d}, {c + q + d, m + d}, {c, B}, color);
}

void PlayPauseDisplay::draw(DrawInfo& info, Canvas& canvas) {
    // Stored for the click handler, which gets the button but no database.
    is_playing = info.database.playing;
    const Rect& r = info.pos;
    const float W = r.width();
    if (is_playing) {
        const Color blue{0, 0, 1, 1};
        // The bars cover 20 to 40 and 60 to 80 percent of the width, leaving equal gaps.
        fill_bar(canvas, r.left + 0.2f * W, r.left + 0.4f * W, r.top, r.bottom, blue);
        fill_bar(canvas, r.right - 0.4f * W, r.right - 0.2f * W, r.top, r.bottom, blue);
    } else {
        play_triangle(canvas, r, Color{0, 1, 0, 1});
    }
}

void NextSongShape::draw(DrawInfo& info, Canvas& canvas) {
    const Rect& r = info.pos;
    const Color cyan{0, 1, 1, 1};
    // The triangle's tip touches the right edge, so the bar overlaps it: at width 100 the bar runs
    // from 92 to 100.
    play_triangle(canvas, r, cyan);
    // The bar is a line along the right edge; a line of no length is not drawn.
    if (r.height() != 0)
        fill_bar(canvas, r.right - 0.08f * r.width(), r.right, r.top, r.bottom, cyan);
}

GuiActions favourite_toggle(const data::Database& db) {
    const auto current = db.queue.get_current_song();
    if (!current)
        return {};
    const data::Song* song = db.get_song(*current);
    if (!song)
        return {};
    const auto& tags = song->general.tags;
    // The command names the wanted state, set or unset, judged from the client's copy of the tags.
    if (std::find(tags.begin(), tags.end(), kFavTag) != tags.end())
        return send(Command::TagSongFlagUnset{song->id, kFavTag});
    return send(Command::TagSongFlagSet{song->id, kFavTag});
}

// The four buttons are each 0.23 wide with gaps of 0.02, so a change to one rectangle affects its
// neighbours' spacing.
PlayPause::PlayPause(GuiElemConfig config, std::shared_ptr<const bool> is_fav)
    : ContainerElement(config),
      fav_button(
          GuiElemConfig(Rect{0.01f, 0.01f, 0.24f, 0.99f}),
          [](const FavButton&) {
              // The handler isn't given a database, so it wraps the decision in a Build action
              // that runs once one is at hand.
              GuiActions out;
              out.emplace_back(
                  GuiAction::Build{[](data::Database& db) { return favourite_toggle(db); }});
              return out;
          },
          ElemTuple<FavIcon>(FavIcon(symbol_config(), std::move(is_fav)))),
      stop_button(
          GuiElemConfig(Rect{0.26f, 0.01f, 0.49f, 0.99f}),
          [](const StopButton&) { return send(Command::Stop{}); },
          ElemTuple<Panel<ElemList>>(
              Panel<ElemList>(symbol_config(), ElemList(), Color{1, 0, 1, 1}))),
      play_pause_button(
          GuiElemConfig(Rect{0.51f, 0.01f, 0.74f, 0.99f}),
          [](const PlayPauseButton& button) {
              // The opposite of the symbol last shown.
              if (std::get<0>(button.inner().items).is_playing)
                  return send(Command::Pause{});
              return send(Command::Resume{});
          },
          ElemTuple<PlayPauseDisplay>(PlayPauseDisplay(symbol_config()))),
      next_button(
          GuiElemConfig(Rect{0.76f, 0.01f, 0.99f, 0.99f}),
          [](const NextButton&) { return send(Command::NextSong{}); },
          ElemTuple<NextSongShape>(NextSongShape(symbol_config()))) {}

// Follows len(), which is 4; the default case answers for index 3.
GuiElem& PlayPause::at(std::size_t i) {
    switch (i) {
    case 0:
        return fav_button;
    case 1:
        return stop_button;
    case 2:
        return play_pause_button;
    default:
        return next_button;
    }
}

} // namespace orvane::client
