/*
 * Turns the nodes of the queue tree into rows that show a song or block, start drags, accept drops
 * and send queue commands. A press is kept on the row; the next draw after the pointer has left
 * hands the node to a drag, while a release without leaving asks the server to go to that node.
 * Drops take a second route: the row picks a place in the tree, often from the pointer half noted
 * by its last draw, and passes it to drop_on_queue with the move tracker the rows share. Rows
 * outlive queue changes, so their place methods give them a new path, indent and current mark
 * instead of building them again.
 */
#include "gui_queue_rows.hpp"

#include <algorithm>

#include "gui.hpp"
#include "gui_advanced_label.hpp"

namespace orvane::client {

using data::IndexPath;
using data::Queue;
using data::QueueContent;

namespace {

// Takes channels from 0 to 255 and scales them to the 0 to 1 range of Color, fully opaque: 51
// becomes 0.2.
constexpr Color rgb(int r, int g, int b) {
    return Color{static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f,
                 static_cast<float>(b) / 255.0f, 1.0f};
}

const Color kFolderColor = rgb(52, 132, 50);
const Color kLoopColor = rgb(217, 197, 65);
const Color kRandomColor = rgb(32, 27, 179);
const Color kShuffleColor = rgb(92, 52, 194);
const Color kTitleColor = rgb(120, 76, 194);
const Color kTitleCurrentColor = rgb(194, 76, 178);
const Color kDurationColor{0.25f, 0.25f, 0.25f, 1.0f};
const Color kDurationCurrentColor{0.5f, 0.5f, 0.5f, 1.0f};
const Color kArtistColor = rgb(60, 38, 97);
const Color kArtistCurrentColor = rgb(97, 38, 89);
// Translucent white, painted over the part of a row that shows where a drop would land.
const Color kBand{1, 1, 1, 0.25f};

// Pads to at least two digits and never cuts: 5 gives "05", 42 gives "42", 125 gives "125".
std::string two_digits(std::uint64_t n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

Label row_label(std::string text, Color color) {
    return Label(GuiElemConfig(Rect{0, 0, 1, 1}), std::move(text), color, std::nullopt,
                 Vec2{0.0f, 0.5f});
}

// Rows that stand for a node of the tree take clicks; template rows always do.
GuiElemConfig node_row_config(GuiElemConfig c, const QueueRowPath& path, bool template_row) {
    c = c.with_drag_target();
    // A root row that is not a template gets no mouse events, so a click cannot send a goto or
    // remove with an empty path. It still takes drops.
    if (template_row || !path.is_root())
        c = c.with_mouse_events();
    return c;
}

// The place of a drop before or after a row, in the row's parent.
QueueDrop insert_at(const QueueRowPath& path, bool after) {
    // Needs a path with a parent, so callers deal with the root first. For a row at index 3,
    // before gives 3 and after gives 4, which is the index the dropped node takes among its
    // siblings.
    return QueueDrop{QueueDrop::Insert{path.parent->path(), path.index + (after ? 1 : 0)}};
}

// The path of the first child. A Loop or Shuffle at [2] gives [2, 0], the Folder inside it, which
// has no row of its own.
IndexPath inner_of(const QueueRowPath& path) {
    IndexPath p = path.full();
    p.push_back(0);
    return p;
}

} // namespace

// ===== paths and texts =====

IndexPath QueuePathNode::path() const {
    // Climbs from this node to the root, collecting indices innermost first, then reverses them.
    // The root has no parent and adds nothing, so the root itself gives an empty path, and child 0
    // of child 2 is collected as 0, 2 and returned as [2, 0].
    IndexPath p;
    for (const QueuePathNode* n = this; n->parent; n = n->parent.get())
        p.push_back(n->index);
    std::reverse(p.begin(), p.end());
    return p;
}

// A row stores its parent's node and its own index, so siblings can share one parent node. The
// whole path is put together only when asked for; without a parent it is the empty path of the
// root.
IndexPath QueueRowPath::full() const {
    if (!parent)
        return {};
    IndexPath p = parent->path();
    p.push_back(index);
    return p;
}

Rect queue_row_rect(std::size_t level) {
    return Rect{kQueueIndentPerLevel * static_cast<float>(level), 0, 1, 1};
}

void place_in_row(GuiElemConfig& config, std::size_t level, bool full_width) {
    // The top and bottom are the scroll box's, which places the rows in view.
    config.pos.left = queue_row_rect(level).left;
    // Without full_width the right edge stays as the config had it.
    if (full_width)
        config.pos.right = 1;
}

// The number is that of direct children; songs inside nested blocks are not counted.
std::string queue_folder_text(const QueueContent::Folder& folder) {
    return folder.name + "  (" + std::to_string(folder.content.size()) + ")";
}

// A total of 0 means no limit, not zero rounds.
std::string queue_loop_text(std::uint64_t total) {
    if (total == 0)
        return "repeat forever";
    if (total == 1)
        return "repeat 1 time";
    return "repeat " + std::to_string(total) + " times";
}

// Whole seconds, rounded down, with minutes that do not roll over into hours: 185999 ms gives
// "3:05" and 3600000 ms gives "60:00", each after two spaces that set it off from the title.
std::string queue_song_duration_text(std::uint64_t millis) {
    return "  " + std::to_string(millis / 60000) + ":" + two_digits((millis / 1000) % 60);
}

// Either id may be missing from the database, and the text shrinks to what is known. The song's
// own artist wins; the album's artist is named only when the song's cannot be found. With neither
// artist nor album the line is empty.
std::string queue_song_artist_album_text(data::ArtistId artist_id,
                                         std::optional<data::AlbumId> album_id,
                                         const data::Database& db) {
    const data::Artist* artist = db.artists.get(artist_id);
    const data::Album* album = album_id ? db.albums.get(*album_id) : nullptr;
    if (artist)
        return album ? "by " + artist->name + " on " + album->name : "by " + artist->name;
    if (!album)
        return {};
    const data::Artist* album_artist = db.artists.get(album->artist);
    return album_artist ? "on " + album->name + " by " + album_artist->name : "on " + album->name;
}

// ===== QueueNodeRow =====

QueueNodeRow::QueueNodeRow(GuiElemConfig config, QueueRowPath where, bool is_current,
                           bool is_removable, bool template_row, SharedQueueMoveTracker moves)
    : path(std::move(where)), current(is_current), removable(is_removable),
      is_template(template_row), config_(config), moves_(std::move(moves)) {}

void QueueNodeRow::place(QueueRowPath where, bool is_current, std::size_t level, bool is_removable,
                         bool full_width) {
    if (!(path == where))
        path = std::move(where);
    removable = is_removable;
    place_in_row(config_, level, full_width);
    // The flag is set before the hook runs, because the hook picks its colours from it. An
    // unchanged mark skips the hook, so moving a row does not touch its texts.
    if (current != is_current) {
        current = is_current;
        current_changed();
    }
}

GuiActions QueueNodeRow::mouse_down(MouseButton button) {
    if (button.kind != MouseButton::Kind::Left)
        return {};
    mouse_pressed = true;
    // The returned press state is kept and read later by draw and mouse_up, to learn whether the
    // pointer left the row and whether Ctrl was held. The tracking action has to be returned for
    // the GUI to run it.
    auto [press, track] = track_pointer_press(config_.pixel_pos);
    press_ = std::move(press);
    GuiActions out;
    out.push_back(std::move(track));
    return out;
}

// Fills node with what the drag will carry and returns the actions that must run ahead of the drag
// or drop. Both ways of starting a drag, from draw and from mouse_up, go through here. For a copy
// the list is empty and the tracker is cleared, so that an earlier move is not taken for this one.
GuiActions QueueNodeRow::take_out(Queue& node) {
    // Ctrl counts as it was at the press: the rows are rebuilt at every queue change, and a
    // key event that came before the press may have reached an older row.
    const bool copy = is_template || (press_ && press_->modifiers.ctrl);
    node = drag_node();
    GuiActions out;
    if (copy) {
        moves_->clear();
        return out;
    }
    if (removable)
        moves_->start(path.full(), node);
    else
        moves_->clear(); // the server cannot take it out; the drop adds a copy
    out.emplace_back(GuiAction::SendCommand{proto::Command::QueueRemove{path.full()}});
    return out;
}

bool QueueNodeRow::generic_queue_draw(DrawInfo& info) {
    if (!mouse_pressed)
        return false;
    // Waits while the pointer is inside and has not been out since the press. Once it has left,
    // the drag starts even if the pointer is back inside by this frame.
    if (info.pos.contains(info.mouse_pos) && !(press_ && press_->left))
        return false;
    // Cleared first, so later frames do not start the drag again and the release that ends it is
    // not taken for a click in mouse_up.
    mouse_pressed = false;
    Queue node;
    append_actions(info.actions, take_out(node));
    info.actions.emplace_back(GuiAction::SetDragging{
        DragState{Dragging{Dragging::Queue{std::move(node)}}, std::nullopt}});
    return true;
}

GuiActions QueueNodeRow::mouse_up(MouseButton button) {
    if (button.kind != MouseButton::Kind::Left || !mouse_pressed)
        return {};
    mouse_pressed = false;
    if (press_ && press_->left) {
        // Pressed, moved out and released before a frame could start the drag: it was a drag
        // all the same, so the node goes where the pointer is now.
        Queue node;
        GuiActions out = take_out(node);
        // The drop needs the Gui, which is not at hand here, so it is queued as a deferred action
        // behind those of take_out. The lambda is mutable because it moves the node out.
        out.emplace_back(GuiAction::Do{[node = std::move(node)](Gui& gui) mutable {
            std::optional<Dragging> value(Dragging{Dragging::Queue{std::move(node)}});
            if (auto actions = gui.screen._release_drag(value, gui.mouse_pos))
                gui.exec_gui_actions(std::move(*actions));
        }});
        return out;
    }
    if (is_template)
        return {};
    GuiActions out;
    out.emplace_back(GuiAction::SendCommand{proto::Command::QueueGoto{path.full()}});
    return out;
}

// Template rows stand outside the queue tree, so there is no place in it that a drop on them could
// mean.
GuiActions QueueNodeRow::drop(Dragging dragging, const QueueDrop& place) const {
    if (is_template)
        return {};
    return drop_on_queue(std::move(dragging), place, *moves_);
}

// ===== QueueSong =====

QueueSong::QueueSong(GuiElemConfig config, QueueRowPath where, const data::Song& song,
                     bool is_current, bool is_removable, SharedQueueMoveTracker moves)
    : QueueNodeRow(node_row_config(config, where, false), where, is_current, is_removable, false,
                   std::move(moves)),
      id_(song.id), title_(song.title), duration_millis_(song.duration_millis),
      artist_(song.artist), album_(song.album) {}

// Later code relies on this order: lines_[0] is the AdvancedLabel with the title as item 0 and the
// duration as item 1, and lines_[1] is the plain Label for artist and album. current_changed casts
// and indexes by it, so change both together.
void QueueSong::make_lines(const data::Database& db) {
    AdvancedLabel::Lines lines(1);
    lines[0].push_back(AdvancedItem{AdvancedContent{AdvancedContent::Text{Content(
                                        title_, current ? kTitleCurrentColor : kTitleColor)}},
                                    1.0f, 1.0f});
    lines[0].push_back(AdvancedItem{AdvancedContent{AdvancedContent::Text{
                                        Content(queue_song_duration_text(duration_millis_),
                                                current ? kDurationCurrentColor : kDurationColor)}},
                                    0.6f, 1.0f});
    lines_.push_back(std::make_unique<AdvancedLabel>(GuiElemConfig(Rect{0, 0, 1, 0.57f}),
                                                     Vec2{0.0f, 0.5f}, std::move(lines)));
    lines_.push_back(std::make_unique<Label>(GuiElemConfig(Rect{0.0066f, 0.57f, 1, 1}),
                                             queue_song_artist_album_text(artist_, album_, db),
                                             current ? kArtistCurrentColor : kArtistColor,
                                             std::nullopt, Vec2{0.0f, 0.5f}));
}

void QueueSong::current_changed() {
    // Not drawn yet: make_lines will read the current mark itself when it builds the texts.
    if (lines_.empty())
        return;
    auto& line = static_cast<AdvancedLabel&>(*lines_[0]).content[0];
    std::get<AdvancedContent::Text>(line[0].content.v).content.color =
        current ? kTitleCurrentColor : kTitleColor;
    std::get<AdvancedContent::Text>(line[1].content.v).content.color =
        current ? kDurationCurrentColor : kDurationColor;
    static_cast<Label&>(*lines_[1]).content.color = current ? kArtistCurrentColor : kArtistColor;
}

void QueueSong::draw(DrawInfo& info, Canvas& canvas) {
    const Rect& r = info.pos;
    // Noted at every draw, dragging or not, since dragged has no pointer position and reads this
    // flag to choose between before and after.
    insert_below = info.mouse_pos.y > r.top + 0.5f * r.height();
    if (info.dragging && r.contains(info.mouse_pos)) {
        if (insert_below)
            canvas.fill_rect({r.left, r.top + 0.75f * r.height(), r.right, r.bottom}, kBand);
        else
            canvas.fill_rect({r.left, r.top, r.right, r.top + 0.25f * r.height()}, kBand);
    }
    // The texts need the database, which a row first gets when drawn. Building them here also
    // means that a row of a long queue that is never drawn costs no labels.
    if (lines_.empty())
        make_lines(info.database);
    generic_queue_draw(info);
}

GuiActions QueueSong::dragged(Dragging dragging) {
    // A song that is itself the root has no siblings to go between, so the drop is an append with
    // no path given.
    if (path.is_root())
        return drop(std::move(dragging), QueueDrop{QueueDrop::Append{}});
    return drop(std::move(dragging), insert_at(path, insert_below));
}

// ===== block rows =====

QueueBlockRow::QueueBlockRow(GuiElemConfig config, QueueRowPath where, Queue node, bool is_current,
                             bool is_removable, bool template_row, SharedQueueMoveTracker moves,
                             std::string label_text, Color color)
    : QueueNodeRow(node_row_config(config, where, template_row), where, is_current, is_removable,
                   template_row, std::move(moves)),
      node_(std::move(node)), label_(row_label(std::move(label_text), color)) {}

// Lets a row that is taken over show a changed node. The node is stored before text() reads it,
// and the label is set only if its words differ: a folder that swapped one song for another keeps
// its name and count, and so its label.
void QueueBlockRow::set_node(const Queue& node) {
    if (node_ == node)
        return;
    node_ = node;
    std::string t = text();
    if (t != label().content.text)
        label().content.set_text(std::move(t));
}

QueueFolder::QueueFolder(GuiElemConfig config, QueueRowPath where, Queue node, bool is_current,
                         bool is_removable, SharedQueueMoveTracker moves)
    : QueueBlockRow(config, std::move(where), std::move(node), is_current, is_removable, false,
                    std::move(moves), {}, kFolderColor) {
    // The base is given an empty label because text() reads node_, which is ready only once the
    // base has been built.
    label().content.set_text(text());
}

std::string QueueFolder::text() const {
    const auto* f = node_.as<QueueContent::Folder>();
    return f ? queue_folder_text(*f) : std::string();
}

void QueueFolder::draw(DrawInfo& info, Canvas& canvas) {
    const Rect& r = info.pos;
    const float middle = r.top + 0.5f * r.height();
    // The lower half means into the folder, at its end; the upper half means before it. The band
    // follows this: the whole lower half, or just a thin strip at the top edge.
    insert_below = info.mouse_pos.y > middle;
    if (info.dragging && r.contains(info.mouse_pos)) {
        if (insert_below)
            canvas.fill_rect({r.left, middle, r.right, r.bottom}, kBand);
        else
            canvas.fill_rect({r.left, r.top, r.right, r.top + 0.25f * r.height()}, kBand);
    }
    generic_queue_draw(info);
}

GuiActions QueueFolder::dragged(Dragging dragging) {
    if (insert_below)
        return drop(std::move(dragging), QueueDrop{QueueDrop::Append{path.full()}});
    // Nothing can go before the root, so the upper half of its row puts the node first inside it,
    // at index 0 of the empty path.
    if (path.is_root())
        return drop(std::move(dragging), QueueDrop{QueueDrop::Insert{{}, 0}});
    return drop(std::move(dragging), insert_at(path, false));
}

void QueueLoopLike::draw(DrawInfo& info, Canvas&) {
    generic_queue_draw(info);
}

// The pointer's height in the row does not matter here: a drop goes to the end of the node that
// drop_path names.
GuiActions QueueLoopLike::dragged(Dragging dragging) {
    return drop(std::move(dragging), QueueDrop{QueueDrop::Append{drop_path()}});
}

QueueLoop::QueueLoop(GuiElemConfig config, QueueRowPath where, Queue node, bool is_current,
                     bool is_removable, SharedQueueMoveTracker moves, bool template_row)
    : QueueLoopLike(template_row ? config.with_scroll_events() : config, std::move(where),
                    std::move(node), is_current, is_removable, template_row, std::move(moves), {},
                    kLoopColor) {
    label().content.set_text(text());
}

std::string QueueLoop::text() const {
    const auto* l = node_.as<QueueContent::Loop>();
    return queue_loop_text(l ? l->total : 0);
}

IndexPath QueueLoop::drop_path() const {
    return inner_of(path);
}

// Edits the total in the row's own node and sends nothing to the server. The total is unsigned, so
// the check for 0 keeps it from wrapping round. From 0, "repeat forever", one step up gives
// "repeat 1 time" and one step down changes nothing.
GuiActions QueueLoop::mouse_wheel(float distance) {
    auto* l = node_.as<QueueContent::Loop>();
    if (!is_template || !l)
        return {};
    if (distance > 0)
        l->total += 1;
    else if (distance < 0 && l->total > 0)
        l->total -= 1;
    label().content.set_text(text());
    return {};
}

QueueRandom::QueueRandom(GuiElemConfig config, QueueRowPath where, Queue node, bool is_current,
                         bool is_removable, SharedQueueMoveTracker moves, bool template_row)
    : QueueLoopLike(config, std::move(where), std::move(node), is_current, is_removable,
                    template_row, std::move(moves), "random", kRandomColor) {}

QueueShuffle::QueueShuffle(GuiElemConfig config, QueueRowPath where, Queue node, bool is_current,
                           bool is_removable, SharedQueueMoveTracker moves, bool template_row)
    : QueueLoopLike(config, std::move(where), std::move(node), is_current, is_removable,
                    template_row, std::move(moves), "shuffle", kShuffleColor) {}

IndexPath QueueShuffle::drop_path() const {
    return inner_of(path);
}

// ===== end rows and the empty space =====

QueueIndentEnd::QueueIndentEnd(GuiElemConfig config, QueuePathPtr parent_path, std::size_t position,
                               SharedQueueMoveTracker moves)
    : path(std::move(parent_path)), index(position), config_(config.with_drag_target()),
      moves_(std::move(moves)) {}

void QueueIndentEnd::place(QueuePathPtr parent_path, std::size_t position, std::size_t level,
                           bool full_width) {
    // Compares pointers, not paths: rows of one block share the parent node, so an unchanged one
    // needs no new reference.
    if (path != parent_path)
        path = std::move(parent_path);
    index = position;
    place_in_row(config_, level, full_width);
}

// Visible only while something is dragged, and brighter under the pointer, to show that a drop is
// possible here.
void QueueIndentEnd::draw(DrawInfo& info, Canvas& canvas) {
    if (!info.dragging)
        return;
    const float alpha = info.pos.contains(info.mouse_pos) ? 0.3f : 0.2f;
    canvas.fill_rect(info.pos, Color{1, 1, 1, alpha});
}

// Inserts into the parent at the index given by the last place call, so that index must be kept up
// to date when siblings are added or removed.
GuiActions QueueIndentEnd::dragged(Dragging dragging) {
    return drop_on_queue(std::move(dragging), QueueDrop{QueueDrop::Insert{parent_path(), index}},
                         *moves_);
}

QueueEmptySpaceDragHandler::QueueEmptySpaceDragHandler(GuiElemConfig config,
                                                       SharedQueueMoveTracker moves)
    : config_(config.with_drag_target()), moves_(std::move(moves)) {}

// An append without a path, the same place that a drop on a root song uses.
GuiActions QueueEmptySpaceDragHandler::dragged(Dragging dragging) {
    return drop_on_queue(std::move(dragging), QueueDrop{QueueDrop::Append{}}, *moves_);
}

} // namespace orvane::client
