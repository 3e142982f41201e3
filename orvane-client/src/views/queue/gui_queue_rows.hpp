// The rows of the queue view: one per queue node (song, folder, loop, random, shuffle), an
// end row after each block, and the drop target behind them.
//
// Every row but the end row can be clicked (QueueGoto) and dragged out (a move, or a copy with
// Ctrl held at the press); every row is a drop target that answers with one QueueAdd or
// QueueInsert. Rows are taken over by the next rebuild when their node is still there, so
// they expose setters for what a rebuild can change: the path, the depth, the current mark.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "data/queue.hpp"
#include "db/database.hpp"
#include "toolkit/gui_base.hpp"
#include "toolkit/gui_press.hpp"
#include "toolkit/gui_text.hpp"
#include "views/queue/gui_queue_drop.hpp"

namespace orvane::client {

// How much further right each level of the queue tree starts, as a fraction of the width.
inline constexpr float kQueueIndentPerLevel = 0.02f;

// Row heights as multiples of the line height.
inline constexpr float kQueueSongHeight = 1.75f;
inline constexpr float kQueueFolderHeight = 0.8f;
inline constexpr float kQueueLoopHeight = 0.8f;
inline constexpr float kQueueRandomHeight = 1.0f;
inline constexpr float kQueueShuffleHeight = 0.8f;
inline constexpr float kQueueIndentEndHeight = 0.4f;

// A node's place in the queue tree: its parent's place and its position there. The rows below a
// node share it through their paths, so when the node moves, a rebuild moves this one record
// and every row below follows without being visited.
struct QueuePathNode {
    std::shared_ptr<const QueuePathNode> parent; // none: this is the root (the empty path)
    std::size_t index = 0;                       // in the parent

    data::IndexPath path() const;
};

using QueuePathPtr = std::shared_ptr<const QueuePathNode>;

// The index path of a row: its parent node's place and its position in that parent. Without a
// parent it is the empty path (the root, and the template rows).
struct QueueRowPath {
    QueuePathPtr parent;
    std::size_t index = 0;

    bool is_root() const { return parent == nullptr; }
    data::IndexPath full() const;
    bool operator==(const QueueRowPath&) const = default;
};

// What all rows of one view share: the tracking of a move, and the library state the song rows
// show. The view owns it and outlives its rows.
struct QueueRowContext {
    QueueMoveTracker moves;
    // Moves on with every library change the view has seen; song rows then make their lines
    // again from the mirror.
    std::uint32_t library_generation = 0;
};

// The label texts of the rows.
std::string queue_folder_text(const data::QueueContent::Folder& folder);
std::string queue_loop_text(std::uint64_t total);
// "  " m ":" ss of a song's duration.
std::string queue_song_duration_text(std::uint64_t millis);
// "by <artist> on <album>" and the other forms, from what the mirror knows.
std::string queue_song_artist_album_text(data::ArtistId artist, std::optional<data::AlbumId> album,
                                         const data::Database& db);

// The part shared by the rows that stand for a node: click, drag start, move tracking.
class QueueNodeRow : public Element {
public:
    GuiActions mouse_down(MouseButton button) override;
    GuiActions mouse_up(MouseButton button) override;

    // Places a row that a rebuild takes over. `removable`: the parent is a Folder or a Random,
    // so a move can take the node out of it. `full_width`: undo the scroll box's narrowing for
    // its marker, whose share of the width changes with the size.
    void place(QueueRowPath where, bool is_current, std::size_t level, bool is_removable,
               bool full_width);

    QueueRowPath path;
    bool current = false;
    bool removable = false;
    bool is_template = false;
    bool mouse_pressed = false;

protected:
    QueueNodeRow(GuiElemConfig config, QueueRowPath where, bool is_current, bool is_removable,
                 bool template_row, QueueRowContext* context);

    // Where the node a drag of this row carries comes from: a node of its own (a song, a
    // template), or the mirror at the row's path, so that a move carries the very node its
    // QueueRemove takes out.
    using DragSource = std::variant<data::Queue, data::IndexPath>;
    virtual DragSource drag_source() const = 0;
    virtual void current_changed() {}

    // Starts the drag once the pointer has left the row since the press; true when it did.
    bool generic_queue_draw(DrawInfo& info);
    // The actions of a drop on this row at `place`.
    GuiActions drop(Dragging dragging, const QueueDrop& place) const;

    QueueRowContext* context_;

private:
    // A drag of this row that starts now, as values that later steps can carry.
    struct DragStart {
        DragSource source;
        data::IndexPath path;
        bool copy = false;
        bool removable = false;
        QueueRowContext* context = nullptr;
    };
    DragStart drag_start() const;
    static std::optional<data::Queue> dragged_node(const DragSource& source,
                                                   const data::Database& db);
    // Notes the move and sends its QueueRemove (nothing for a copy).
    static GuiActions take_out(const DragStart& start, const data::Queue& node);
    // The QueueRemove of a move and the start of the drag.
    static GuiActions begin_drag(const DragStart& start, const data::Database& db);
    // The pointer left the row while pressed (seen by the Gui from a motion or release event).
    GuiActions leave();

    SharedPointerPress press_;
};

class QueueSong final : public QueueNodeRow, private GuiElemChildren {
public:
    // The song's texts are read from the mirror when the row is first drawn (and after a
    // library change): most rows of a long queue are never in view.
    QueueSong(GuiElemConfig config, QueueRowPath where, data::SongId song, bool is_current,
              bool is_removable, QueueRowContext* context);

    ChildRange children() override { return lines_.empty() ? ChildRange{} : iter(); }
    void draw(DrawInfo& info, Canvas& canvas) override;
    GuiActions dragged(Dragging&& dragging) override;

    data::SongId song_id() const { return id_; }
    // The title as drawn (empty before the first draw).
    std::string title() const;
    bool insert_below = false;

private:
    DragSource drag_source() const override { return data::Queue::song(id_); }
    void current_changed() override;
    // The title line and the artist/album line.
    void make_lines(const data::Database& db);
    std::size_t len() override { return lines_.size(); }
    GuiElem& at(std::size_t i) override { return *lines_[i]; }

    data::SongId id_;
    std::uint32_t lines_generation_ = 0;
    std::vector<ElemBox> lines_;
};

// A Folder, a Loop, a Random or a Shuffle: a label. Template rows keep their node; the others
// take it from the mirror when dragged.
class QueueBlockRow : public QueueNodeRow {
public:
    ChildRange children() override { return label_.iter(); }
    // Takes the node over after a rebuild that found it changed; the label follows.
    void set_node(const data::Queue& node);
    Label& label() { return std::get<0>(label_.items); }

protected:
    QueueBlockRow(GuiElemConfig config, QueueRowPath where, const data::Queue& node,
                  bool is_current, bool is_removable, bool template_row, QueueRowContext* context,
                  Color color);

    DragSource drag_source() const override;
    virtual std::string text(const data::Queue& node) const = 0;
    // The label is made by the concrete row, whose text() the base cannot call yet.
    void show(const data::Queue& node) { label().content.set_text(text(node)); }

    std::optional<data::Queue> template_;
    ElemTuple<Label> label_;
};

class QueueFolder final : public QueueBlockRow {
public:
    QueueFolder(GuiElemConfig config, QueueRowPath where, const data::Queue& node, bool is_current,
                bool is_removable, QueueRowContext* context);
    void draw(DrawInfo& info, Canvas& canvas) override;
    GuiActions dragged(Dragging&& dragging) override;
    bool insert_below = false;

private:
    std::string text(const data::Queue& node) const override;
};

// Loop, Random and Shuffle rows: the same behaviour, a different drop place and label.
class QueueLoopLike : public QueueBlockRow {
public:
    void draw(DrawInfo& info, Canvas& canvas) override;
    GuiActions dragged(Dragging&& dragging) override;

protected:
    using QueueBlockRow::QueueBlockRow;
    // Where a drop on the row appends.
    virtual data::IndexPath drop_path() const = 0;
};

class QueueLoop final : public QueueLoopLike {
public:
    QueueLoop(GuiElemConfig config, QueueRowPath where, const data::Queue& node, bool is_current,
              bool is_removable, QueueRowContext* context, bool template_row = false);
    // The loop templates count their passes with the wheel.
    GuiActions mouse_wheel(float distance) override;

private:
    std::string text(const data::Queue& node) const override;
    data::IndexPath drop_path() const override;
};

class QueueRandom final : public QueueLoopLike {
public:
    QueueRandom(GuiElemConfig config, QueueRowPath where, const data::Queue& node, bool is_current,
                bool is_removable, QueueRowContext* context, bool template_row = false);

private:
    std::string text(const data::Queue&) const override { return "random"; }
    data::IndexPath drop_path() const override { return path.full(); }
};

class QueueShuffle final : public QueueLoopLike {
public:
    QueueShuffle(GuiElemConfig config, QueueRowPath where, const data::Queue& node, bool is_current,
                 bool is_removable, QueueRowContext* context, bool template_row = false);

private:
    std::string text(const data::Queue&) const override { return "shuffle"; }
    data::IndexPath drop_path() const override;
};

// The thin row after the block of a Folder, Loop, Random or Shuffle: a drop on it inserts
// right after the block, in the block's parent.
class QueueIndentEnd final : public Element {
public:
    // `parent_path` none: the block is the root itself, and the row stands for the empty path.
    QueueIndentEnd(GuiElemConfig config, QueuePathPtr parent_path, std::size_t position,
                   QueueRowContext* context);

    ChildRange children() override { return {}; }
    void draw(DrawInfo& info, Canvas& canvas) override;
    GuiActions dragged(Dragging&& dragging) override;

    void place(QueuePathPtr parent_path, std::size_t position, std::size_t level, bool full_width);
    data::IndexPath parent_path() const { return path ? path->path() : data::IndexPath{}; }

    QueuePathPtr path; // of the block's parent
    std::size_t index; // in the parent, right after the block

private:
    QueueRowContext* context_;
};

// The area of the view below and behind the rows: a drop there appends to the queue.
class QueueEmptySpaceDragHandler final : public Element {
public:
    QueueEmptySpaceDragHandler(GuiElemConfig config, QueueRowContext* context);

    ChildRange children() override { return {}; }
    GuiActions dragged(Dragging&& dragging) override;

private:
    QueueRowContext* context_;
};

// The relative rectangle of a new row at `level` levels below the root.
Rect queue_row_rect(std::size_t level);
// Moves a row to `level` within the slot its scroll box gives it.
void place_in_row(GuiElemConfig& config, std::size_t level, bool full_width);

} // namespace orvane::client
