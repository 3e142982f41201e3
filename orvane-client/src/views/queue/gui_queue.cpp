#include "views/queue/gui_queue.hpp"

#include "db/database.hpp"

namespace orvane::client {

using data::Queue;

namespace {

const Color kDurationTextColor{0.5f, 0.5f, 0.5f, 1.0f};

QueueViewer::Templates make_templates(QueueRowContext* context) {
    auto in_loop = [] { return Queue::folder({}, "in loop"); };
    return QueueViewer::Templates(
        GuiElemConfig(Rect{0, 0.95f, 0.5f, 1}),
        ElemTuple<QueueLoop, QueueLoop, QueueRandom, QueueShuffle>(
            QueueLoop(GuiElemConfig(Rect{0, 0, 0.5f, 0.5f}), {}, Queue::loop(in_loop(), 0), false,
                      false, context, true),
            QueueLoop(GuiElemConfig(Rect{0, 0.5f, 0.5f, 1}), {}, Queue::loop(in_loop(), 2), false,
                      false, context, true),
            QueueRandom(GuiElemConfig(Rect{0.5f, 0, 1, 0.5f}), {}, Queue::random(), false, false,
                        context, true),
            QueueShuffle(GuiElemConfig(Rect{0.5f, 0.5f, 1, 1}), {},
                         Queue::shuffle(Queue::folder({}), data::ShuffleState::NotShuffled), false,
                         false, context, true)));
}

AdvancedItem duration_item(std::string text) {
    return AdvancedItem{
        AdvancedContent{AdvancedContent::Text{Content(std::move(text), kDurationTextColor)}}, 1.0f,
        1.0f};
}

} // namespace

QueueViewer::QueueViewer(GuiElemConfig config)
    : ContainerElement(config), context_(std::make_shared<QueueRowContext>()),
      changes_(std::make_shared<QueueChanges>()),
      rows(GuiElemConfig(Rect{0, 0, 1, 0.95f}), true, ElemList{}, {}, 0.0f),
      empty_space(GuiElemConfig(Rect{0, 0, 1, 0.95f}), context_.get()),
      templates(make_templates(context_.get())),
      durations(GuiElemConfig(Rect{0.5f, 0.95f, 1, 1}), Vec2{0.0f, 0.5f}, {}),
      builder_(context_.get()) {}

// Children in this order (the first is drawn last, on top): the rows, the empty space behind
// them, the templates, the durations.
GuiElem& QueueViewer::at(std::size_t i) {
    switch (i) {
    case 0:
        return rows;
    case 1:
        return empty_space;
    case 2:
        return templates;
    default:
        return durations;
    }
}

void QueueViewer::updated_queue() {
    durations_changed = true;
    config_.redraw = true;
}

void QueueViewer::draw(DrawInfo& info, Canvas&) {
    data::Database& db = info.database;
    if (!watching_) {
        // The rebuild must know what the commands since the last one may have changed, and the
        // move tracker when the removal of a moved row has been applied: the mirror hands every
        // command to its endpoints before applying it, with the database locked.
        db.update_endpoints.push_back(data::UpdateEndpoint{data::UpdateEndpoint::Custom{
            [context = context_, changes = changes_](const proto::Command& c) {
                context->moves.applied(c);
                changes->applied(c);
            }}});
        watching_ = true;
    }
    const bool resized = info.pos.size() != config_.pixel_pos.size();
    if (config_.redraw || resized || durations_changed) {
        config_.redraw = false;
        // After a resize the rows get their full width again (the scroll box narrows them for
        // its marker, and the marker's share of the width changes).
        auto built = builder_.rebuild(db.queue, db, info.line_height, std::move(rows.inner().elems),
                                      std::move(rows.children_heights), changes_->take(), resized);
        rows.inner().elems = std::move(built.rows);
        rows.children_heights = std::move(built.heights);
        // The same rows in the same order (a NextSong moves only the current mark): the scroll
        // box keeps its layout and need not look at every row again.
        if (built.list_changed)
            rows.config_mut().redraw = true;
        context_->moves.rows_rebuilt();
    }
    if (durations_changed) {
        durations_changed = false;
        const NodeDurations& d = builder_.durations();
        durations.content.clear();
        durations.content.push_back({duration_item("Total: " + fmt_dur(d.total))});
        durations.content.push_back({duration_item("Remaining: " + fmt_dur(d.remaining))});
        durations.config_mut().redraw = true;
    }
}

} // namespace orvane::client
