// Notifications: short messages shown as boxes near the top centre of the window. Anything
// that wants one sends a NotifBuilder over the notification channel; the overlay takes at
// most one builder per frame, slides the box in, keeps it for its duration and slides it out.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "toolkit/gui_base.hpp"

namespace orvane::client {

struct NotifInfo {
    // The duration of a notification that stays until the program ends.
    static constexpr Clock::duration kForever = Clock::duration::max();

    struct Waiting {};
    struct Appearing {
        Clock::time_point since;
    };
    struct Shown {
        Clock::time_point since;
    };
    struct Disappearing {
        Clock::time_point since;
    };
    std::variant<Waiting, Appearing, Shown, Disappearing> phase;
    Clock::duration duration;       // how long it stays fully shown
    std::optional<Color> highlight; // colour of the flash that marks its arrival
    float progress = 0;             // 0..1 within the current phase
    // Notifications with the same key are one message: a repeat while the first is still on
    // screen keeps that one shown instead of adding a box.
    std::optional<std::string> key;

    explicit NotifInfo(Clock::duration shown_for) : duration(shown_for) {}
    bool stays() const { return duration == kForever; }
    NotifInfo with_highlight(Color color) const {
        NotifInfo n = *this;
        n.highlight = color;
        return n;
    }
    NotifInfo with_key(std::string merge_key) const {
        NotifInfo n = *this;
        n.key = std::move(merge_key);
        return n;
    }
};

// At most this many notifications are in the overlay at once (waiting ones included); more
// wait in the channel, which holds at most kMaxQueuedNotifications. A burst of messages from
// the server therefore neither piles boxes off the screen nor grows memory.
inline constexpr std::size_t kMaxNotifications = 5;
inline constexpr std::size_t kMaxQueuedNotifications = 32;

// Sends a builder unless kMaxQueuedNotifications are already waiting; never blocks.
inline bool send_notification(const NotifChannel::Sender& sender, NotifBuilder builder) {
    return sender.send_or_drop(std::move(builder), kMaxQueuedNotifications);
}

class NotifOverlay final : public ContainerElement {
public:
    NotifOverlay(GuiElemConfig config, NotifChannel::Receiver receiving_end)
        : ContainerElement(config), receiver(std::move(receiving_end)) {}

    bool draw_rev() const override { return false; }
    void draw(DrawInfo& info, Canvas& canvas) override;

    NotifChannel::Receiver receiver;
    std::optional<std::pair<Clock::time_point, Color>> flash;
    std::vector<std::pair<ElemBox, NotifInfo>> notifs; // oldest first

private:
    // True when `notif` repeats one still on screen, which then stays shown for longer.
    bool merge_repeat(const NotifInfo& notif, Clock::time_point now);
    std::size_t len() override { return notifs.size(); }
    GuiElem& at(std::size_t i) override { return *notifs[i].first; }
};

} // namespace orvane::client
