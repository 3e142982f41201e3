/*
 * Works out total and remaining playing time for each kind of queue node from the sums of what it
 * contains, and formats a sum as text. Disabled nodes get empty sums, except that add_folder_child
 * has no such test and adds whatever it is given.
 */
#include "views/queue/gui_queue_durations.hpp"

namespace orvane::client {

using data::QueueDuration;

namespace {

std::string two_digits(std::uint64_t n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

void add(QueueDuration& to, const QueueDuration& d, std::uint64_t times = 1) {
    // Unsigned products wrap exactly as the queue's own sums do.
    to.millis += times * d.millis;
    to.random_counter += times * d.random_counter;
    to.infinite = to.infinite || d.infinite;
}

} // namespace

// Parts of a second are cut off: 65,000 ms gives "01:05" and 3,725,000 ms gives "1:02:05". With
// two random songs the first reads "01:05 + 2 random songs"; an empty sum reads "00:00".
std::string fmt_dur(const QueueDuration& d) {
    if (d.infinite)
        return "\u221E";
    const std::uint64_t ms = d.millis, n = d.random_counter;
    const std::uint64_t h = ms / 3600000, m = (ms / 60000) % 60, s = (ms / 1000) % 60;
    std::string time = two_digits(m) + ":" + two_digits(s);
    if (ms >= 3600000)
        time = std::to_string(h) + ":" + time;
    if (n == 0)
        return time;
    const std::string randoms = std::to_string(n) + " random songs";
    if (ms == 0)
        return randoms;
    return time + " + " + randoms;
}

NodeDurations song_durations(bool enabled, std::uint64_t millis) {
    NodeDurations d;
    if (enabled)
        d.total.millis = d.remaining.millis = millis;
    return d;
}

// Children before the current one count towards the total only.
void add_folder_child(NodeDurations& folder, const NodeDurations& child, bool from_current_on) {
    add(folder.total, child.total);
    if (from_current_on)
        add(folder.remaining, child.remaining);
}

NodeDurations loop_durations(bool enabled, const data::QueueContent::Loop& loop,
                             const NodeDurations& inner) {
    NodeDurations d;
    if (!enabled)
        return d;
    // A total of 0 means endless; multiplying by it below would give no time at all.
    if (loop.total == 0) {
        d.total.infinite = d.remaining.infinite = true;
        return d;
    }
    add(d.total, inner.total, loop.total);
    // The rest of this pass, then the passes still to come.
    add(d.remaining, inner.remaining);
    // With total 5 and done 1, three whole passes follow the current one. The comparison keeps the
    // unsigned subtraction from wrapping once done + 1 reaches the total.
    const std::uint64_t later = loop.total > loop.done + 1 ? loop.total - (loop.done + 1) : 0;
    add(d.remaining, inner.total, later);
    return d;
}

NodeDurations random_durations(bool enabled) {
    NodeDurations d;
    if (enabled)
        d.total.random_counter = d.remaining.random_counter = 1;
    return d;
}

NodeDurations shuffle_durations(bool enabled, const NodeDurations& inner) {
    return enabled ? inner : NodeDurations{};
}

} // namespace orvane::client
