// The song editor: a full-screen panel that slides in from below over the main view, with a
// title field, an artist chooser that filters the mirrored artists as the user types, and the
// buttons "Close" and "Apply".
//
// The editor's parts talk to it over a channel of edit_song::Event values that the editor
// drains at every draw, so the buttons' actions (run during input dispatch) never touch the
// editor's state themselves. What the editor needs from the root screen (hiding the views it
// covers, removing itself) it asks for with GuiAction::Do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "data/ids.hpp"
#include "data/song.hpp"
#include "toolkit/gui_anim.hpp"
#include "toolkit/gui_base.hpp"
#include "toolkit/gui_button.hpp"
#include "toolkit/gui_text.hpp"
#include "toolkit/gui_text_field.hpp"
#include "util/channel.hpp"

namespace orvane::client {

namespace edit_song {

struct Event {
    // Sent by a button of the artist list, always with the artist's id.
    struct SetArtist {
        std::string name;
        std::optional<data::ArtistId> id;
    };
    struct Close {};
    struct Apply {};
    std::variant<SetArtist, Close, Apply> v;
};

using EventChannel = Channel<Event>;

} // namespace edit_song

// A text field for an artist's name over a list of the artists whose names contain the typed
// text, ignoring case. The chooser grows to seven rows while the list is wanted and shrinks back
// to the field's one row when an artist is chosen or the text is emptied.
class EditorForSongArtistChooser final : public ContainerElement {
public:
    using ArtistButton = Button<ElemTuple<Label>>;

    EditorForSongArtistChooser(GuiElemConfig config, edit_song::EventChannel::Sender sender,
                               Clock::time_point now);

    void draw(DrawInfo& info, Canvas& canvas) override;
    // The list shows the artists of the library: build it again at the next draw.
    void updated_library() override { config_.redraw = true; }

    // Event::SetArtist: shows the chosen artist's name in the field and collapses the chooser.
    void set_artist(std::string name, std::optional<data::ArtistId> id);

    // The artist's name on one button of the list.
    static const std::string& button_text(const ArtistButton& button);

    std::optional<data::ArtistId> chosen;
    edit_song::EventChannel::Sender event_sender;
    TextField input;
    // The chooser's height in rows.
    AnimationController expand;
    ScrollBox<ElemList> list;
    // The case-folded text the list was last built from. It starts as a line feed, which no
    // typed text equals, so that the first draw builds the list.
    std::string last_search = "\n";
    float expanded_size = 7.0f;

private:
    std::size_t len() override { return 2; }
    GuiElem& at(std::size_t i) override { return i == 0 ? static_cast<GuiElem&>(input) : list; }
    void rebuild_list(const data::Database& db, const std::string& search);
};

// The rows of the editor's scroll box: the title field, the artist chooser, a placeholder.
class EditorForSongElems final : public GuiElemChildren {
public:
    EditorForSongElems(const std::vector<data::Song>& songs, edit_song::EventChannel::Sender sender,
                       Clock::time_point now);

    std::size_t len() override { return 3; }
    GuiElem& at(std::size_t i) override;

    TextField title;
    EditorForSongArtistChooser artist;
    Label placeholder;
};

class EditorForSongs final : public ContainerElement {
public:
    using EditorButton = Button<ElemTuple<Label>>;

    // Starts one screen height below its place and rises into it in half a second from `now`.
    explicit EditorForSongs(std::vector<data::Song> songs, Clock::time_point now = Clock::now());

    // heading, content, buttons, background: drawn last to first, so the background lies
    // below everything.
    void draw(DrawInfo& info, Canvas& canvas) override;

    EditorForSongArtistChooser& artist_chooser() { return content.inner().artist; }
    EditorButton& close_button() { return std::get<0>(buttons.inner().items); }
    EditorButton& apply_button() { return std::get<1>(buttons.inner().items); }

    // Whether `screen_editor` (what the root screen holds) is the editor with this serial.
    static bool holds(const ElemBox& screen_editor, std::uint64_t serial);
    std::uint64_t serial() const { return serial_; }

    edit_song::EventChannel::Sender event_sender;
    edit_song::EventChannel::Receiver event_receiver;
    ScrollBox<EditorForSongElems> content;
    Panel<ElemList> background;
    Label heading;
    Panel<ElemTuple<EditorButton, EditorButton>> buttons;
    // Set until the slide-in has ended.
    std::optional<Clock::time_point> opening;
    std::vector<data::Song> songs;

private:
    EditorForSongs(
        std::vector<data::Song> songs, Clock::time_point now,
        std::pair<edit_song::EventChannel::Sender, edit_song::EventChannel::Receiver> channel);
    std::size_t len() override { return 4; }
    GuiElem& at(std::size_t i) override;
    void handle(edit_song::Event event, DrawInfo& info);

    // Tells the closures this editor leaves in the frame's actions whether it is still the
    // open editor when they run: a Close in the frame where the slide-in ends drops the editor
    // before its hiding step runs.
    std::uint64_t serial_;
};

} // namespace orvane::client
