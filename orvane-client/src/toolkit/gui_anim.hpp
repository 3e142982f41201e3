// AnimationController: a value that eases toward a target, one step per frame.
#pragma once

#include <utility>

#include "toolkit/gui_types.hpp"

namespace orvane::client {

struct AnimationController {
    Clock::time_point last_updated;
    float value = 0;
    float speed = 0;        // signed, value units per second
    float max_speed = 1;    // largest absolute speed of a step
    float target = 0;       // owners set it
    float brake_far = 0;    // look-ahead time of the outer braking test
    float brake_near = 0;   // look-ahead time of the inner braking test
    float acceleration = 0; // speed change per update

    AnimationController(float value_, float max_speed_, float target_, float brake_far_,
                        float brake_near_, float acceleration_, Clock::time_point now)
        : last_updated(now), value(value_), max_speed(max_speed_), target(target_),
          brake_far(brake_far_), brake_near(brake_near_), acceleration(acceleration_) {}

    // (changed, new value). `instant` jumps to the target.
    std::pair<bool, float> update(Clock::time_point now, bool instant);
};

} // namespace orvane::client
