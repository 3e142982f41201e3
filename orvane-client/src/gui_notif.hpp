// Notifications: short messages shown as boxes near the top centre of the window. Anything
// that wants one sends a NotifBuilder over the notification channel; the overlay takes at
// most one builder per frame, slides the box in, keeps it for its duration and slides it out.
#pragma once

#include <chrono>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "gui_base.hpp"

namespace orvane::client {

struct NotifInfo {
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

    explicit NotifInfo(Clock::duration shown_for) : duration(shown_for) {}
    NotifInfo with_highlight(Color color) const {
        NotifInfo n = *this;
        n.highlight = color;
        return n;
    }
};

class NotifOverlay final : public GuiElem, private GuiElemChildren {
public:
    NotifOverlay(GuiElemConfig config, NotifChannel::Receiver receiving_end)
        : receiver(std::move(receiving_end)), config_(config) {}

    const GuiElemConfig& config() const override { return config_; }
    GuiElemConfig& config_mut() override { return config_; }
    ChildRange children() override { return iter(); }
    bool draw_rev() const override { return false; }
    void draw(DrawInfo& info, Canvas& canvas) override;

    NotifChannel::Receiver receiver;
    std::optional<std::pair<Clock::time_point, Color>> flash;
    std::vector<std::pair<ElemBox, NotifInfo>> notifs; // oldest first

private:
    std::size_t len() override { return notifs.size(); }
    GuiElem& at(std::size_t i) override { return *notifs[i].first; }

    GuiElemConfig config_;
};

} // namespace orvane::client
