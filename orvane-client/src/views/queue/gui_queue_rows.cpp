/*
 * Turns presses and drops on the rows of the queue view into queue commands, and draws the bands
 * that show where a drop would land. A press stays in mouse_pressed until the first of three
 * things ends it: a release makes it a click, the pointer leaving starts a drag, or a draw that
 * finds the pointer outside starts the drag instead. The drag reads its node from the mirror or
 * from the template and updates the move tracker in the shared QueueRowContext, which later drops
 * are given too. Song and folder rows choose the drop place from insert_below, as their last draw
 * left it.
 */
#include "views/queue/gui_queue_rows.hpp"

#include <algorithm>

#include "toolkit/gui_advanced_label.hpp"
#include "views/gui_actions.hpp"

namespace orvane::client {

using data::IndexPath;
using data::Queue;
using data::QueueContent;

namespace {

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
const Color kBand{1, 1, 1, 0.25f};

// Pads to at least two digits and never cuts: 5 gives "05", 42 gives "42" and 100 gives "100".
std::string two_digits(std::uint64_t n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

Label row_label(std::string text, Color color) {
    return Label(GuiElemConfig(Rect{0, 0, 1, 1}), std::move(text), color, std::nullopt,
                 Vec2{0.0f, 0.5f});
}

// Rows that stand for a node of the tree take clicks; template rows always do.
GuiElemConfig node_row_config(GuiElemConfig c, const QueueRowPath& path, bool template_row) {
    // The root row stays a drop target but takes no mouse events, so it can be neither clicked nor
    // dragged out. A template's path is empty as well, hence the separate flag.
    c = c.with_drag_target();
    if (template_row || !path.is_root())
        c = c.with_mouse_events();
    return c;
}

// The place of a drop before or after a row, in the row's parent.
QueueDrop insert_at(const QueueRowPath& path, bool after) {
    // Needs a row with a parent, so callers handle the root first. For a row at [1, 2] the place
    // is position 2 in [1] before the row and position 3 after it.
    return QueueDrop{QueueDrop::Insert{path.parent->path(), path.index + (after ? 1 : 0)}};
}

// The path of the node inside a loop or shuffle, which is its child 0: [2, 1] becomes [2, 1, 0].
IndexPath inner_of(const QueueRowPath& path) {
    IndexPath p = path.full();
    p.push_back(0);
    return p;
}

} // namespace

// ===== paths and texts =====

IndexPath QueuePathNode::path() const {
    IndexPath p;
    // Climbs from the node to the root, so the indices come out innermost first and have to be
    // reversed. The root ends the loop without adding its own index: a node at 3 below a node at 1
    // below the root collects 3, 1 and returns [1, 3].
    for (const QueuePathNode* n = this; n->parent; n = n->parent.get())
        p.push_back(n->index);
    std::reverse(p.begin(), p.end());
    return p;
}

IndexPath QueueRowPath::full() const {
    // Without a parent the index means nothing and is left out.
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
    // Without full_width the right edge keeps the value the scroll box gave it; resetting it each
    // time would undo the room left for the marker.
    if (full_width)
        config.pos.right = 1;
}

std::string queue_folder_text(const QueueContent::Folder& folder) {
    return folder.name + "  (" + std::to_string(folder.content.size()) + ")";
}

// A total of 0 stands for an endless loop, not for no passes.
std::string queue_loop_text(std::uint64_t total) {
    if (total == 0)
        return "repeat forever";
    if (total == 1)
        return "repeat 1 time";
    return "repeat " + std::to_string(total) + " times";
}

std::string queue_song_duration_text(std::uint64_t millis) {
    // Minutes are not split into hours and part seconds are dropped: 205900 ms gives "3:25" and
    // 3725000 ms gives "62:05", each after the two spaces that set it off from the title.
    return "  " + std::to_string(millis / 60000) + ":" + two_digits((millis / 1000) % 60);
}

std::string queue_song_artist_album_text(data::ArtistId artist_id,
                                         std::optional<data::AlbumId> album_id,
                                         const data::Database& db) {
    // An id the mirror does not know counts like a missing one, so the text falls back step by
    // step: the song's artist with or without the album, then the album with its own artist, then
    // the album alone, then nothing. The album's artist is looked up only when the song's artist
    // is unknown.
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
                           bool is_removable, bool template_row, QueueRowContext* context)
    : Element(config), path(std::move(where)), current(is_current), removable(is_removable),
      is_template(template_row), context_(context) {}

void QueueNodeRow::place(QueueRowPath where, bool is_current, std::size_t level, bool is_removable,
                         bool full_width) {
    if (!(path == where))
        path = std::move(where);
    removable = is_removable;
    place_in_row(config_, level, full_width);
    // The hook runs only on a real change and after the flag is set, because the override picks
    // its colours from the new value of current.
    if (current != is_current) {
        current = is_current;
        current_changed();
    }
}

// Only notes the press; whether it becomes a click or a drag is decided later by mouse_up, leave
// or generic_queue_draw. The press is kept in press_ because drag_start reads the Ctrl state from
// it.
GuiActions QueueNodeRow::mouse_down(MouseButton button) {
    if (button.kind != MouseButton::Kind::Left)
        return {};
    mouse_pressed = true;
    auto [press, track] = track_pointer_press(config_.pixel_pos);
    // The Gui calls it while the row holds the press, that is while the row exists.
    press->on_leave = [this] { return leave(); };
    press_ = std::move(press);
    GuiActions out;
    out.push_back(std::move(track));
    return out;
}

GuiActions QueueNodeRow::leave() {
    GuiActions out;
    if (!mouse_pressed)
        return out;
    // Cleared before the drag is built, so that neither a later draw starts a second drag nor the
    // release counts as a click.
    mouse_pressed = false;
    out.emplace_back(GuiAction::Build{
        [start = drag_start()](data::Database& db) { return begin_drag(start, db); }});
    return out;
}

QueueNodeRow::DragStart QueueNodeRow::drag_start() const {
    // Ctrl counts as it was at the press: the rows are rebuilt at every queue change, and a
    // key event that came before the press may have reached an older row.
    const bool copy = is_template || (press_ && press_->modifiers.ctrl);
    return DragStart{drag_source(), path.full(), copy, removable, context_};
}

// Returns a copy, so the drag keeps its node after the queue changes. A path is followed child by
// child from the root, and the empty path yields the whole queue.
std::optional<Queue> QueueNodeRow::dragged_node(const DragSource& source,
                                                const data::Database& db) {
    if (const auto* own = std::get_if<Queue>(&source))
        return *own;
    const Queue* node = &db.queue;
    for (std::size_t position : std::get<IndexPath>(source)) {
        node = node->child(position);
        if (!node)
            return std::nullopt; // gone since the rows were made
    }
    return *node;
}

GuiActions QueueNodeRow::take_out(const DragStart& start, const Queue& node) {
    GuiActions out;
    if (start.copy) {
        // A copy leaves its node in the queue, so no QueueRemove is sent, and an earlier move must
        // not stay tracked as if it belonged to this drag.
        start.context->moves.clear();
        return out;
    }
    if (start.removable)
        start.context->moves.start(start.path, node);
    else
        start.context->moves.clear(); // the server cannot take it out; the drop adds a copy
    out.emplace_back(send_command(proto::Command::QueueRemove{start.path}));
    return out;
}

GuiActions QueueNodeRow::begin_drag(const DragStart& start, const data::Database& db) {
    auto node = dragged_node(start.source, db);
    // With the node gone nothing happens at all: no move is noted, no command is sent and no drag
    // begins.
    if (!node)
        return {};
    // Has to come before the next step, which moves the node away while take_out still reads it.
    GuiActions out = take_out(start, *node);
    out.emplace_back(set_dragging(Dragging{Dragging::Queue{std::move(*node)}}));
    return out;
}

// Each node row calls this from its draw. It does nothing while the pointer is still inside, so a
// held press can yet become a click.
bool QueueNodeRow::generic_queue_draw(DrawInfo& info) {
    // Leaving the row by motion starts the drag at once; this catches the rest, a row that
    // scrolled away under the held pointer.
    if (!mouse_pressed || info.pos.contains(info.mouse_pos))
        return false;
    mouse_pressed = false;
    append_actions(info.actions, begin_drag(drag_start(), info.database));
    return true;
}

GuiActions QueueNodeRow::mouse_up(MouseButton button) {
    // After a drag had started the press is no longer a click.
    if (button.kind != MouseButton::Kind::Left || !mouse_pressed)
        return {};
    mouse_pressed = false;
    GuiActions out;
    if (!is_template)
        out.emplace_back(send_command(proto::Command::QueueGoto{path.full()}));
    return out;
}

// Templates are not part of the queue and have no place in it, so they ignore drops.
GuiActions QueueNodeRow::drop(Dragging dragging, const QueueDrop& place) const {
    if (is_template)
        return {};
    return drop_on_queue(std::move(dragging), place, context_->moves);
}

// ===== QueueSong =====

QueueSong::QueueSong(GuiElemConfig config, QueueRowPath where, data::SongId song, bool is_current,
                     bool is_removable, QueueRowContext* context)
    : QueueNodeRow(node_row_config(config, where, false), where, is_current, is_removable, false,
                   context),
      id_(song) {}

// Builds both lines anew in the colours of the current state. The other methods rely on the order
// made here: lines_[0] is an AdvancedLabel with the title first and the duration second, lines_[1]
// a plain Label. Changing the order or the types breaks the casts in title and current_changed.
void QueueSong::make_lines(const data::Database& db) {
    lines_.clear();
    // Stamped even when the song is missing, so that the row does not try again at every draw but
    // waits for the next library change.
    lines_generation_ = context_->library_generation;
    const data::Song* song = db.get_song(id_);
    if (!song) {
        // Gone from the mirror since the rebuild: nothing to show until the next one.
        static const data::Song none;
        song = &none;
    }
    AdvancedLabel::Lines lines(1);
    lines[0].push_back(AdvancedItem{AdvancedContent{AdvancedContent::Text{Content(
                                        song->title, current ? kTitleCurrentColor : kTitleColor)}},
                                    1.0f, 1.0f});
    lines[0].push_back(AdvancedItem{AdvancedContent{AdvancedContent::Text{
                                        Content(queue_song_duration_text(song->duration_millis),
                                                current ? kDurationCurrentColor : kDurationColor)}},
                                    0.6f, 1.0f});
    lines_.push_back(std::make_unique<AdvancedLabel>(GuiElemConfig(Rect{0, 0, 1, 0.57f}),
                                                     Vec2{0.0f, 0.5f}, std::move(lines)));
    lines_.push_back(std::make_unique<Label>(
        GuiElemConfig(Rect{0.0066f, 0.57f, 1, 1}),
        queue_song_artist_album_text(song->artist, song->album, db),
        current ? kArtistCurrentColor : kArtistColor, std::nullopt, Vec2{0.0f, 0.5f}));
}

std::string QueueSong::title() const {
    if (lines_.empty())
        return {};
    const auto& line = static_cast<const AdvancedLabel&>(*lines_[0]).content[0];
    return std::get<AdvancedContent::Text>(line[0].content.v).content.text;
}

// Recolours the existing lines without reading the library. Before the first draw there are none,
// and make_lines will pick the right colours itself.
void QueueSong::current_changed() {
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
    // The side is split at the middle, while the bands cover only the outer quarters: in a row
    // from y 100 to 140 a pointer at 125 means below, and the band is drawn from 130 to 140.
    insert_below = info.mouse_pos.y > r.top + 0.5f * r.height();
    if (info.dragging && r.contains(info.mouse_pos)) {
        if (insert_below)
            canvas.fill_rect({r.left, r.top + 0.75f * r.height(), r.right, r.bottom}, kBand);
        else
            canvas.fill_rect({r.left, r.top, r.right, r.top + 0.25f * r.height()}, kBand);
    }
    if (lines_.empty() || lines_generation_ != context_->library_generation)
        make_lines(info.database);
    generic_queue_draw(info);
}

GuiActions QueueSong::dragged(Dragging&& dragging) {
    // A song that is itself the root has no parent to insert into, so the drop appends to the
    // queue, whichever half was hit.
    if (path.is_root())
        return drop(std::move(dragging), QueueDrop{QueueDrop::Append{}});
    return drop(std::move(dragging), insert_at(path, insert_below));
}

// ===== block rows =====

QueueBlockRow::QueueBlockRow(GuiElemConfig config, QueueRowPath where, const Queue& node,
                             bool is_current, bool is_removable, bool template_row,
                             QueueRowContext* context, Color color)
    : QueueNodeRow(node_row_config(config, where, template_row), where, is_current, is_removable,
                   template_row, context),
      label_(row_label({}, color)) {
    // Only template rows keep a node; for the others drag_source names the path, and the node is
    // read from the mirror when the drag begins.
    if (template_row)
        template_ = node;
}

void QueueBlockRow::set_node(const Queue& node) {
    std::string t = text(node);
    // A changed node often keeps its text: a folder whose child was swapped for another still has
    // the same name and count.
    if (t != label().content.text)
        label().content.set_text(std::move(t));
}

QueueNodeRow::DragSource QueueBlockRow::drag_source() const {
    if (template_)
        return *template_;
    return path.full();
}

QueueFolder::QueueFolder(GuiElemConfig config, QueueRowPath where, const Queue& node,
                         bool is_current, bool is_removable, QueueRowContext* context)
    : QueueBlockRow(config, std::move(where), node, is_current, is_removable, false, context,
                    kFolderColor) {
    // Called here rather than in the base constructor, where the virtual text() of this class is
    // not yet reachable.
    show(node);
}

std::string QueueFolder::text(const Queue& node) const {
    const auto* f = node.as<QueueContent::Folder>();
    return f ? queue_folder_text(*f) : std::string();
}

void QueueFolder::draw(DrawInfo& info, Canvas& canvas) {
    const Rect& r = info.pos;
    const float middle = r.top + 0.5f * r.height();
    insert_below = info.mouse_pos.y > middle;
    if (info.dragging && r.contains(info.mouse_pos)) {
        // The two halves mean different things: the lower one, lit in full, puts the node into the
        // folder at its end, the upper one puts it before the folder.
        if (insert_below)
            canvas.fill_rect({r.left, middle, r.right, r.bottom}, kBand);
        else
            canvas.fill_rect({r.left, r.top, r.right, r.top + 0.25f * r.height()}, kBand);
    }
    generic_queue_draw(info);
}

GuiActions QueueFolder::dragged(Dragging&& dragging) {
    if (insert_below)
        return drop(std::move(dragging), QueueDrop{QueueDrop::Append{path.full()}});
    // Nothing can stand before the root folder, so the upper half inserts at the front of its
    // content instead.
    if (path.is_root())
        return drop(std::move(dragging), QueueDrop{QueueDrop::Insert{{}, 0}});
    return drop(std::move(dragging), insert_at(path, false));
}

void QueueLoopLike::draw(DrawInfo& info, Canvas&) {
    generic_queue_draw(info);
}

GuiActions QueueLoopLike::dragged(Dragging&& dragging) {
    return drop(std::move(dragging), QueueDrop{QueueDrop::Append{drop_path()}});
}

QueueLoop::QueueLoop(GuiElemConfig config, QueueRowPath where, const Queue& node, bool is_current,
                     bool is_removable, QueueRowContext* context, bool template_row)
    : QueueLoopLike(template_row ? config.with_scroll_events() : config, std::move(where), node,
                    is_current, is_removable, template_row, context, kLoopColor) {
    show(node);
}

std::string QueueLoop::text(const Queue& node) const {
    const auto* l = node.as<QueueContent::Loop>();
    return queue_loop_text(l ? l->total : 0);
}

IndexPath QueueLoop::drop_path() const {
    return inner_of(path);
}

// Changes the template's own node, so the next drag carries the new count. Each event counts as
// one step whatever its distance. Going down stops at 0, which shows as "repeat forever"; one step
// up from there gives "repeat 1 time".
GuiActions QueueLoop::mouse_wheel(float distance) {
    auto* l = template_ ? template_->as<QueueContent::Loop>() : nullptr;
    if (!l)
        return {};
    if (distance > 0)
        l->total += 1;
    else if (distance < 0 && l->total > 0)
        l->total -= 1;
    show(*template_);
    return {};
}

QueueRandom::QueueRandom(GuiElemConfig config, QueueRowPath where, const Queue& node,
                         bool is_current, bool is_removable, QueueRowContext* context,
                         bool template_row)
    : QueueLoopLike(config, std::move(where), node, is_current, is_removable, template_row, context,
                    kRandomColor) {
    show(node);
}

QueueShuffle::QueueShuffle(GuiElemConfig config, QueueRowPath where, const Queue& node,
                           bool is_current, bool is_removable, QueueRowContext* context,
                           bool template_row)
    : QueueLoopLike(config, std::move(where), node, is_current, is_removable, template_row, context,
                    kShuffleColor) {
    show(node);
}

IndexPath QueueShuffle::drop_path() const {
    return inner_of(path);
}

// ===== end rows and the empty space =====

QueueIndentEnd::QueueIndentEnd(GuiElemConfig config, QueuePathPtr parent_path, std::size_t position,
                               QueueRowContext* context)
    : Element(config.with_drag_target()), path(std::move(parent_path)), index(position),
      context_(context) {}

void QueueIndentEnd::place(QueuePathPtr parent_path, std::size_t position, std::size_t level,
                           bool full_width) {
    // Compares the shared records, not the paths they spell. When an ancestor moves, its record
    // changes and parent_path() follows without a new pointer.
    if (path != parent_path)
        path = std::move(parent_path);
    index = position;
    place_in_row(config_, level, full_width);
}

void QueueIndentEnd::draw(DrawInfo& info, Canvas& canvas) {
    if (!info.dragging)
        return;
    // All end rows light up during a drag to show the possible places, and the one under the
    // pointer is brighter.
    const float alpha = info.pos.contains(info.mouse_pos) ? 0.3f : 0.2f;
    canvas.fill_rect(info.pos, Color{1, 1, 1, alpha});
}

GuiActions QueueIndentEnd::dragged(Dragging&& dragging) {
    // The index already points behind the block, so it is used as it is: for a block at [1, 2] the
    // row holds the path [1] and index 3.
    return drop_on_queue(std::move(dragging), QueueDrop{QueueDrop::Insert{parent_path(), index}},
                         context_->moves);
}

QueueEmptySpaceDragHandler::QueueEmptySpaceDragHandler(GuiElemConfig config,
                                                       QueueRowContext* context)
    : Element(config.with_drag_target()), context_(context) {}

GuiActions QueueEmptySpaceDragHandler::dragged(Dragging&& dragging) {
    return drop_on_queue(std::move(dragging), QueueDrop{QueueDrop::Append{}}, context_->moves);
}

} // namespace orvane::client
