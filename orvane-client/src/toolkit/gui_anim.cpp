#include "toolkit/gui_anim.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::client {

std::pair<bool, float> AnimationController::update(Clock::time_point now, bool instant) {
    if (value == target) {
        last_updated = now;
        return {false, value};
    }
    if (instant) {
        value = target;
        last_updated = now;
        return {true, value};
    }
    const float dt = now > last_updated
                         ? std::min(std::chrono::duration<float>(now - last_updated).count(), 0.1f)
                         : 0.0f;
    const float p1 = value + speed * brake_far;
    const float p2 = value + speed * brake_near;
    float a;
    if (target > p1)
        a = p2 > target ? 0 : acceleration;
    else
        a = p2 > target ? -acceleration : 0;
    float v = speed + a;
    if (std::abs(v) > max_speed)
        v = std::copysign(max_speed, v);
    const bool was_below = value < target;
    value += dt * v;
    speed = v + a;
    const bool now_below = value < target;
    // Within one step of acceleration the braking tests can flip the sign of the speed every
    // frame and circle just short of the target for ever (a chooser moving from 1 to 7 rows
    // settles around 6.9 at any frame rate): that close, the target is taken.
    const float remaining = std::abs(target - value);
    if (was_below != now_below || speed * 0.001f > remaining || remaining <= acceleration) {
        value = target;
        speed = 0;
    }
    last_updated = now;
    return {true, value};
}

} // namespace orvane::client
