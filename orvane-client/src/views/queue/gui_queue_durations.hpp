// Playing times of the queue view: the texts of the total and the remaining time, and the
// sums per node, kept between rebuilds so that unchanged subtrees are not summed again.
#pragma once

#include <string>

#include "data/queue.hpp"

namespace orvane::client {

// "03:25", "1:02:03", "5 random songs", "03:25 + 2 random songs", or the infinity sign.
std::string fmt_dur(const data::QueueDuration& duration);

// The two sums of one node: the whole node once through (include_past), and what is left of it
// from its current position on.
struct NodeDurations {
    data::QueueDuration total;
    data::QueueDuration remaining;
};

// The sums of a node from the sums of its children, counted as Queue::duration_total and
// Queue::duration_remaining count them. Disabled nodes count nothing.
NodeDurations song_durations(bool enabled, std::uint64_t millis);
// Adds the sums of an enabled folder's child; a child before the folder's current index
// counts in the total only.
void add_folder_child(NodeDurations& folder, const NodeDurations& child, bool from_current_on);
NodeDurations loop_durations(bool enabled, const data::QueueContent::Loop& loop,
                             const NodeDurations& inner);
NodeDurations random_durations(bool enabled);
NodeDurations shuffle_durations(bool enabled, const NodeDurations& inner);

} // namespace orvane::client
