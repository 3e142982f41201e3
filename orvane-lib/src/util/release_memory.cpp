/*
 * Asks glibc to trim the heap; with other C libraries it does nothing.
 */
#include "util/release_memory.hpp"

#include <malloc.h>

namespace orvane {

void release_free_heap_memory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

} // namespace orvane
