// QueueViewer: the play queue of the mirrored database as an indented list of rows, with the
// total and remaining playing time and the template rows for new loop, random and shuffle
// nodes.
//
// The view never changes the mirror: clicks and drops send queue commands, and the rows are
// rebuilt when the server's echo has been applied and the GUI delivers UpdatedQueue.
#pragma once

#include "toolkit/gui_advanced_label.hpp"
#include "toolkit/gui_base.hpp"
#include "views/queue/gui_queue_build.hpp"
#include "views/queue/gui_queue_changes.hpp"
#include "views/queue/gui_queue_drop.hpp"
#include "views/queue/gui_queue_rows.hpp"

namespace orvane::client {

class QueueViewer final : public ContainerElement {
public:
    using Templates = Panel<ElemTuple<QueueLoop, QueueLoop, QueueRandom, QueueShuffle>>;

    explicit QueueViewer(GuiElemConfig config);

    void draw(DrawInfo& info, Canvas& canvas) override;
    void updated_queue() override;
    // The rows stay as they are; the next rebuild makes the song rows anew.
    void updated_library() override { builder_.library_changed(); }

    // The rows of the last rebuild.
    std::vector<ElemBox>& row_list() { return rows.inner().elems; }
    const QueueRowBuilder& builder() const { return builder_; }

private:
    // Before the children, which share it; shared with the database's endpoint too.
    std::shared_ptr<QueueRowContext> context_;
    std::shared_ptr<QueueChanges> changes_;

public:
    ScrollBox<ElemList> rows;
    QueueEmptySpaceDragHandler empty_space;
    Templates templates;
    AdvancedLabel durations;
    // Set at first too: the commands applied before the GUI watched the mirror (the initial
    // state among them) posted no UpdatedQueue, and the first build shows what they left.
    bool durations_changed = true;

private:
    std::size_t len() override { return 4; }
    GuiElem& at(std::size_t i) override;

    QueueRowBuilder builder_;
    bool watching_ = false; // the move tracker sees the commands the mirror applies
};

} // namespace orvane::client
