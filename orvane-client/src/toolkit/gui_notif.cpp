/*
 * Runs the notification overlay from its draw: a call takes in a builder if there is room,
 * advances the phase of each box from the frame time, lays the boxes out and paints the flash. A
 * box goes from Waiting through Appearing and Shown to Disappearing and is then erased. It leaves
 * Waiting only while no flash is running, so highlighted arrivals come one after another. The
 * layout reads `phase` and `progress`, so both are updated before it.
 */
#include "toolkit/gui_notif.hpp"

#include <algorithm>

namespace orvane::client {

namespace {

float seconds(Clock::duration d) {
    return std::chrono::duration<float>(d).count();
}

} // namespace

// A box already sliding out is no match, so its repeat gets a new box. A waiting or appearing one
// absorbs the repeat unchanged, as its full duration has yet to start.
bool NotifOverlay::merge_repeat(const NotifInfo& notif, Clock::time_point now) {
    if (!notif.key)
        return false;
    for (auto& [elem, n] : notifs) {
        if (n.key != notif.key || std::holds_alternative<NotifInfo::Disappearing>(n.phase))
            continue;
        if (std::holds_alternative<NotifInfo::Shown>(n.phase)) {
            n.phase = NotifInfo::Shown{now}; // stays for its whole duration again
            n.progress = 0;
        }
        return true;
    }
    return false;
}

void NotifOverlay::draw(DrawInfo& info, Canvas& canvas) {
    const Clock::time_point now = info.time;
    // Tested before try_recv, so that a builder stays in the channel while the overlay is full.
    if (notifs.size() < kMaxNotifications) {
        if (auto builder = receiver.try_recv()) {
            auto [elem, notif] = std::move(*builder)(*this);
            if (!merge_repeat(notif, now)) {
                elem->config_mut().enabled = false;
                notifs.emplace_back(std::move(elem), std::move(notif));
            }
        }
    }

    bool layout = false;
    std::vector<bool> remove(notifs.size(), false);
    for (std::size_t i = 0; i < notifs.size(); ++i) {
        auto& [elem, n] = notifs[i];
        if (std::holds_alternative<NotifInfo::Waiting>(n.phase)) {
            // A highlight sets `flash` inside this loop, which also holds back the waiting boxes
            // after it in the same pass.
            if (!flash) {
                n.phase = NotifInfo::Appearing{now};
                if (n.highlight)
                    flash.emplace(now, *n.highlight);
                elem->config_mut().enabled = true;
                layout = true;
            }
        } else if (auto* a = std::get_if<NotifInfo::Appearing>(&n.phase)) {
            // The factor 4 makes the slide last a quarter of a second: 0.1 s after the start, r is
            // 0.4.
            float r = seconds(now - a->since) * 4;
            if (r >= 1) {
                n.phase = NotifInfo::Shown{now};
                r = 0;
            }
            n.progress = r;
            layout = true;
        } else if (auto* s = std::get_if<NotifInfo::Shown>(&n.phase)) {
            const float d = seconds(n.duration);
            // A duration of zero ends at once instead of dividing by zero.
            float r = d > 0 ? seconds(now - s->since) / d : 1.0f;
            if (r >= 1) {
                n.phase = NotifInfo::Disappearing{now};
                r = 0;
            }
            n.progress = r;
        } else if (auto* d = std::get_if<NotifInfo::Disappearing>(&n.phase)) {
            const float r = seconds(now - d->since) * 4;
            if (r >= 1)
                remove[i] = true;
            else
                n.progress = r;
            layout = true;
        }
    }
    // Goes from back to front, so that an erase does not shift the indices still to be checked.
    for (std::size_t i = notifs.size(); i-- > 0;)
        if (remove[i])
            notifs.erase(notifs.begin() + static_cast<std::ptrdiff_t>(i));

    if (layout && !notifs.empty()) {
        // The previous frame's rectangle; on the very first frame there is none yet.
        Rect prev = config_.pixel_pos;
        if (prev.width() <= 0 || prev.height() <= 0)
            prev = info.pos;
        const float W = prev.width(), H = prev.height();
        // Positions are fractions of the overlay, so 6% of its width is converted to a share of
        // its height: at 1600 by 900, h is about 0.107 and the gap g about 0.027.
        const float h = H > 0 ? 0.06f * W / H : 0.0f;
        const float g = 0.25f * h;
        float y = 0;
        for (auto& [elem, n] : notifs) {
            const float p = n.progress;
            y += g;
            float top;
            if (std::holds_alternative<NotifInfo::Appearing>(n.phase)) {
                // Slides from -h, just above the top edge, to y, slowing down on the way: at p =
                // 0.5 three quarters of the distance is done.
                top = (1 - (1 - p) * (1 - p)) * (h + y) - h;
            } else if (std::holds_alternative<NotifInfo::Disappearing>(n.phase)) {
                top = y - (h + y) * p * p;
                // Pulls the following boxes up smoothly into the slot being freed: half of h + g
                // at p = 0.5 and all of it at p = 1, so the erase that follows causes no jump.
                y -= (3 * p * p - 2 * p * p * p) * (h + g);
            } else {
                top = y;
            }
            y += h;
            elem->config_mut().pos = Rect{0.35f, top, 0.65f, top + h};
        }
    }

    if (flash) {
        const float t = seconds(now - flash->first);
        if (2 * t >= 1) {
            flash.reset();
        } else {
            Color c = flash->second;
            // The flash lasts half a second, over which k runs from -1 to 1. The alpha rises from
            // 0 to the colour's own at 0.25 s and falls back; at 0.125 s, k is -0.5 and the factor
            // 0.75.
            const float k = 4 * t - 1;
            c.a = c.a * (1 - k * k);
            const Rect& r = info.pos;
            const float bar = 0.01f * r.width();
            canvas.fill_rect({r.left, r.top, r.left + bar, r.bottom}, c);
            canvas.fill_rect({r.right - bar, r.top, r.right, r.bottom}, c);
        }
    }

    // A box that stays needs no frames once it is fully shown: nothing of it moves any more.
    const bool moving =
        flash || std::any_of(notifs.begin(), notifs.end(), [](const auto& n) {
            return !(n.second.stays() && std::holds_alternative<NotifInfo::Shown>(n.second.phase));
        });
    if (moving && info.window)
        info.window->request_redraw();
}

} // namespace orvane::client
