// Counts the heap allocations of the whole process, the C library's own
// included: this file replaces malloc and its relatives and forwards to glibc.
#pragma once

namespace alloc_count {

unsigned long calls();

}  // namespace alloc_count
