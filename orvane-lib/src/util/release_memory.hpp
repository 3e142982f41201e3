// Giving freed heap memory back to the system.
#pragma once

namespace orvane {

// Returns the whole free pages inside the heap to the system. After a large temporary is freed
// (the lists of a library handed over in one piece), its pages would otherwise stay resident
// below the records made after it, which the heap cannot shrink past.
void release_free_heap_memory();

} // namespace orvane
