/*
 * Reads and raises RLIMIT_NOFILE; connection_cap uses the soft limit at the time of its call, so a
 * raise counts only if it came first.
 */
#include "util/fd_limit.hpp"

#include <algorithm>
#include <sys/resource.h>

namespace orvane {

namespace {

constexpr std::size_t kReserved = 64; // standard streams, listeners, the player, epoll, ...
constexpr std::size_t kMaxCap = 4096;
constexpr std::size_t kMinCap = 8;

std::size_t soft_limit() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0)
        return 1024;
    if (r.rlim_cur == RLIM_INFINITY)
        return static_cast<std::size_t>(1) << 30;
    return static_cast<std::size_t>(r.rlim_cur);
}

} // namespace

std::size_t raise_descriptor_limit() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &r);
    }
    return soft_limit();
}

std::size_t connection_cap() {
    std::size_t limit = soft_limit();
    std::size_t usable = limit > kReserved ? limit - kReserved : 0;
    // A limit of 1024 leaves 960 and gives 360; a limit of 64 or less leaves 0, lifted to 8.
    return std::clamp<std::size_t>(usable * 3 / 8, kMinCap, kMaxCap);
}

} // namespace orvane
