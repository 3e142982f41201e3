// The process's descriptor limit, and how much of it network peers may take.
#pragma once

#include <cstddef>

namespace orvane {

// Raises the soft limit on open descriptors to the hard limit (the common soft limit of 1024
// is far below what a server with many clients needs). Gives the soft limit now in force.
std::size_t raise_descriptor_limit();

// How many connections of one kind (TCP clients, HTTP clients) may be open at once: well
// below the soft limit in force, so that two kinds at their caps still leave a quarter of it
// for song files, covers and saves. Never more than 4096 (each TCP connection has a thread).
std::size_t connection_cap();

} // namespace orvane
