#include "bench/alloc_count.h"

#include <cstddef>

// glibc's own entry points, which stay reachable when malloc is replaced.
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *old, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *memory);
}

namespace {

// The benchmark runs its lookups on one thread; the counter is only read
// between runs.
unsigned long allocations = 0;

}  // namespace

extern "C" {

void *malloc(size_t size) {
    ++allocations;
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
    ++allocations;
    return __libc_calloc(count, size);
}

void *realloc(void *old, size_t size) {
    ++allocations;
    return __libc_realloc(old, size);
}

void *aligned_alloc(size_t alignment, size_t size) {
    ++allocations;
    return __libc_memalign(alignment, size);
}

void *memalign(size_t alignment, size_t size) {
    ++allocations;
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, size_t alignment, size_t size) {
    ++allocations;
    void *memory = __libc_memalign(alignment, size);
    if (memory == nullptr) return 12;  // ENOMEM
    *out = memory;
    return 0;
}

void free(void *memory) { __libc_free(memory); }

}  // extern "C"

unsigned long alloc_count::calls() { return allocations; }
