/*
 * Replaces the program's malloc family with wrappers that forward to glibc's own entry points.
 * Each non-null block is reported when it appears, and free and realloc report the old block
 * before it goes.
 */
#include "tests/bench/malloc_hooks.h"

#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
void* Appeared(void* Block) {
    if (Block) KavroBenchAllocated(Block);
    return Block;
}
}  // namespace

extern "C" {
void* malloc(size_t n) noexcept { return Appeared(__libc_malloc(n)); }
void* calloc(size_t n, size_t m) noexcept { return Appeared(__libc_calloc(n, m)); }
void free(void* p) noexcept {
    if (p) KavroBenchReleasing(p);
    __libc_free(p);
}
// The old block is reported as releasing before the call. If realloc fails with a nonzero size,
// the old block is still valid, so it is reported again to keep the reports paired.
void* realloc(void* p, size_t n) noexcept {
    if (p) KavroBenchReleasing(p);
    void* q = __libc_realloc(p, n);
    if (q)
        KavroBenchAllocated(q);
    else if (p && n != 0)
        KavroBenchAllocated(p);  // failed: the old block stays
    return q;
}
void* memalign(size_t a, size_t n) noexcept { return Appeared(__libc_memalign(a, n)); }
void* aligned_alloc(size_t a, size_t n) noexcept { return Appeared(__libc_memalign(a, n)); }
int posix_memalign(void** out, size_t a, size_t n) noexcept {
    void* p = Appeared(__libc_memalign(a, n));
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
}
