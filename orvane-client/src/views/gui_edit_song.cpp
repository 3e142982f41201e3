/*
 * Runs the song editor panel: its slide-in, its artist search and its closing. Buttons only put
 * events into a channel; EditorForSongs::draw empties it first, then advances the slide and the
 * chooser's height. A chosen artist comes back through set_artist, while typed text is noticed in
 * the chooser's own draw by comparing the field with last_search. Closing the editor and hiding
 * the views below it are left as actions on the Gui, tied to this editor by its serial number.
 */
#include "views/gui_edit_song.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "app/gui.hpp" // upward: the editor closes itself and covers the views of the Gui's screen
#include "db/database.hpp"
#include "util/log.hpp"
#include "util/overload.hpp"
#include "views/unicode_case.hpp"

namespace orvane::client {

namespace {

using edit_song::Event;

const Color kWhite{1, 1, 1, 1};
const Color kGreen{0, 1, 0, 1};
const Color kUnchosen{0.75f, 0.75f, 0.75f, 1};
const Vec2 kCentre{0.5f, 0.5f};
const Vec2 kLeftMiddle{0, 0.5f};
const Rect kFill{0, 0, 1, 1};
constexpr float kRowHeight = 32.0f;
constexpr double kSlideSeconds = 0.5;

// Gives each editor its own number. An address would not do, since a new editor can be placed
// where a deleted one was.
std::atomic<std::uint64_t> next_serial{0};

std::string title_hint(const std::vector<data::Song>& songs) {
    std::string hint = "Title (";
    for (std::size_t i = 0; i < songs.size(); ++i) {
        if (i > 0)
            hint += ", ";
        hint += songs[i].title;
    }
    return hint + ")";
}

// The button's action sends a copy of `event`, so it works for repeated presses;
// EditorForSongs::handle acts on it at a later draw.
EditorForSongs::EditorButton event_button(Rect pos, std::string text,
                                          const edit_song::EventChannel::Sender& sender,
                                          Event event) {
    return EditorForSongs::EditorButton(
        GuiElemConfig(pos),
        [sender, event](const EditorForSongs::EditorButton&) {
            (void)sender.send(event);
            return GuiActions{};
        },
        ElemTuple<Label>(
            Label(GuiElemConfig(kFill), std::move(text), kWhite, std::nullopt, kCentre)));
}

void request_frame(DrawInfo& info) {
    if (info.window)
        info.window->request_redraw();
}

} // namespace

// ===== artist chooser =====

EditorForSongArtistChooser::EditorForSongArtistChooser(GuiElemConfig config,
                                                       edit_song::EventChannel::Sender sender,
                                                       Clock::time_point now)
    : ContainerElement(config), event_sender(std::move(sender)),
      input(GuiElemConfig(kFill), "artist", Color{0.25f, 0.25f, 0.25f, 1}, kWhite),
      expand(1.0f, 8.0f, 1.0f, 0.5f, 0.6f, 0.3f, now),
      list(GuiElemConfig(kFill).disabled(), true, ElemList(), {}, kRowHeight) {}

const std::string& EditorForSongArtistChooser::button_text(const ArtistButton& button) {
    return std::get<0>(button.inner().items).content.text;
}

void EditorForSongArtistChooser::set_artist(std::string name, std::optional<data::ArtistId> id) {
    chosen = id;
    // Makes draw see the name as already searched. Otherwise it would take the change for typing,
    // clear `chosen` and open the list again.
    last_search = fold_case(name);
    // The hint would otherwise stay under the name when the field was empty before.
    input.label_hint.config_mut().enabled = name.empty();
    input.label_input.content.set_text(std::move(name));
    expand.target = 1.0f;
    // As last_search now equals the field's folded text, it takes this flag to make draw rebuild
    // the list and recolour the text.
    config_.redraw = true;
}

void EditorForSongArtistChooser::draw(DrawInfo& info, Canvas&) {
    const float v = expand.value;
    // The height in rows. At 4, the field keeps the top quarter, which is one row, and the list
    // gets the other three.
    if (v > 1) {
        list.config_mut().enabled = true;
        list.config_mut().pos = Rect{0, 1 / v, 1, 1};
        input.config_mut().pos = Rect{0, 0, 1, 1 / v};
    } else {
        list.config_mut().enabled = false;
        input.config_mut().pos = kFill;
    }

    std::string search = fold_case(input.text());
    if (search == last_search && !config_.redraw)
        return;
    if (search != last_search) {
        // Editing the text drops the choice, even when the new text spells an artist's name in
        // full.
        chosen.reset();
        expand.target = search.empty() ? 1.0f : expanded_size;
    }
    input.label_input.content.color = chosen ? kGreen : kWhite;
    // Comes after `chosen` is settled, because the rows' colours depend on it.
    rebuild_list(info.database, search);
    // Cleared here, or every later frame would build the list again and replace the button
    // that a press went down on before its release.
    config_.redraw = false;
    last_search = std::move(search);
}

// `search` must be case-folded already. Matching artists get new buttons in the order of
// db.artists, and the old buttons are destroyed.
void EditorForSongArtistChooser::rebuild_list(const data::Database& db, const std::string& search) {
    std::vector<ElemBox> buttons;
    for (const auto& [id, artist] : db.artists) {
        if (!contains_folded(artist.name, search))
            continue;
        const Color color = chosen == id ? kWhite : kUnchosen;
        // The action owns copies of the sender, name and id, so it needs neither the database nor
        // this chooser when it runs.
        buttons.push_back(std::make_unique<ArtistButton>(
            GuiElemConfig(kFill),
            [sender = event_sender, name = artist.name, id = id](const ArtistButton&) {
                (void)sender.send(Event{Event::SetArtist{name, id}});
                return GuiActions{};
            },
            ElemTuple<Label>(
                Label(GuiElemConfig(kFill), artist.name, color, std::nullopt, kLeftMiddle))));
    }
    list.inner().elems = std::move(buttons);
    list.config_mut().redraw = true;
}

// ===== rows =====

EditorForSongElems::EditorForSongElems(const std::vector<data::Song>& songs,
                                       edit_song::EventChannel::Sender sender,
                                       Clock::time_point now)
    : title(GuiElemConfig(kFill), title_hint(songs), Color{0.6f, 0, 0.6f, 0.75f},
            Color{1, 0, 1, 1}),
      artist(GuiElemConfig(kFill), std::move(sender), now),
      placeholder(GuiElemConfig(kFill), "(todo...)", Color{0.5f, 0.5f, 0.5f, 1}, std::nullopt,
                  kLeftMiddle) {}

// The order fixes the row indices: EditorForSongs::draw sets the chooser's height at index 1.
GuiElem& EditorForSongElems::at(std::size_t i) {
    switch (i) {
    case 0:
        return title;
    case 1:
        return artist;
    default:
        return placeholder;
    }
}

// ===== editor =====

EditorForSongs::EditorForSongs(std::vector<data::Song> songs_, Clock::time_point now)
    : EditorForSongs(std::move(songs_), now, edit_song::EventChannel::make()) {}

// Members are initialised in declaration order. event_sender must precede content and buttons,
// which copy it, and songs must follow content and heading, which read songs_ before it is moved
// from.
EditorForSongs::EditorForSongs(
    std::vector<data::Song> songs_, Clock::time_point now,
    std::pair<edit_song::EventChannel::Sender, edit_song::EventChannel::Receiver> channel)
    : ContainerElement(GuiElemConfig(Rect{0, 1, 1, 2})), event_sender(std::move(channel.first)),
      event_receiver(std::move(channel.second)),
      content(GuiElemConfig(Rect{0, 0.05f, 1, 0.95f}), true,
              EditorForSongElems(songs_, event_sender, now), {}, kRowHeight),
      background(GuiElemConfig(kFill), ElemList(), Color{0, 0, 0, 1}),
      heading(GuiElemConfig(Rect{0, 0, 1, 0.05f}),
              "Editing " + std::to_string(songs_.size()) + " songs", kUnchosen, std::nullopt,
              kCentre),
      buttons(GuiElemConfig(Rect{0, 0.95f, 1, 1}),
              ElemTuple<EditorButton, EditorButton>(
                  event_button(Rect{0, 0, 0.5f, 1}, "Close", event_sender, Event{Event::Close{}}),
                  event_button(Rect{0.5f, 0, 1, 1}, "Apply", event_sender, Event{Event::Apply{}}))),
      opening(now), songs(std::move(songs_)), serial_(next_serial.fetch_add(1)) {}

GuiElem& EditorForSongs::at(std::size_t i) {
    switch (i) {
    case 0:
        return heading;
    case 1:
        return content;
    case 2:
        return buttons;
    default:
        return background;
    }
}

// An empty slot gives false, so a closure can ask this after the editor has been removed.
bool EditorForSongs::holds(const ElemBox& screen_editor, std::uint64_t serial) {
    const auto* editor = screen_editor ? screen_editor->any<EditorForSongs>() : nullptr;
    return editor && editor->serial_ == serial;
}

void EditorForSongs::handle(Event event, DrawInfo& info) {
    // Copied because the Close action outlives this call and may run when the editor is already
    // gone, so it must not capture `this`.
    const std::uint64_t serial = serial_;
    std::visit(
        Overload{
            [&](Event::SetArtist& e) { artist_chooser().set_artist(std::move(e.name), e.id); },
            [&](Event::Close&) {
                info.actions.emplace_back(GuiAction::Do{[serial](Gui& gui) {
                    // A second Close of the same frame, or one of an editor already replaced,
                    // must not drop the editor that is open now.
                    if (!holds(gui.screen.edit_song, serial))
                        return;
                    gui.screen.edit_song.reset();
                    gui.screen.set_covered_views_enabled(true);
                }});
            },
            [](Event::Apply&) { log::raw("TODO: Apply\n"); },
        },
        event.v);
}

void EditorForSongs::draw(DrawInfo& info, Canvas&) {
    // Done before the steps below, so that a new expand target counts in this frame and a Close
    // queues its action ahead of the slide's.
    while (auto event = event_receiver.try_recv())
        handle(std::move(*event), info);

    if (opening) {
        request_frame(info);
        // Clamped because `opening` may be later than the frame's start; a negative t would put
        // the panel more than one screen down.
        const double t = std::max(0.0, std::chrono::duration<double>(info.time - *opening).count());
        if (t >= kSlideSeconds) {
            opening.reset();
            config_.pos = kFill;
            const std::uint64_t serial = serial_;
            info.actions.emplace_back(GuiAction::Do{[serial](Gui& gui) {
                // Only while this editor is still open: a Close of the same frame ran first and
                // the views must stay visible.
                if (holds(gui.screen.edit_song, serial))
                    gui.screen.set_covered_views_enabled(false);
            }});
        } else {
            // p falls from 1 to 0, and squaring it slows the panel towards the end: at t = 0.25, p
            // is 0.5 and the top edge is at 0.25, three quarters of the way up.
            const float p = static_cast<float>(1 - t / kSlideSeconds);
            config_.pos = Rect{0, p * p, 1, 1 + p * p};
        }
    }

    EditorForSongArtistChooser& chooser = artist_chooser();
    const auto [changed, value] = chooser.expand.update(info.time, false);
    // Written only once the scroll box has an entry for the chooser's row. Fully expanded, that
    // row is 7 * 32 = 224 high; the redraw flag and the new frame carry the animation on.
    if (changed && content.children_heights.size() >= 2) {
        content.children_heights[1] = value * kRowHeight;
        content.config_mut().redraw = true;
        request_frame(info);
    }
}

} // namespace orvane::client
