// The global operator new and delete of a test program, counting live
// octets and their highest mark (see counting_allocator.h). Each block
// carries its size and its offset from what malloc gave just in front of
// it.
#include "tests/support/counting_allocator.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace kavro::test {
namespace {

// Relaxed atomics keep each update indivisible, so counts from many threads add up correctly, but
// they order no other memory.
std::atomic<size_t> gLive{0};
std::atomic<size_t> gPeak{0};

// The gap kept in front of each block for its size and offset fields, and also the least alignment
// any block gets.
constexpr size_t kHeader = alignof(std::max_align_t);

// Adds Size to the live count, then raises the peak to the new live value; on a lost race
// compare_exchange_weak reloads peak, so the loop ends once a mark at least as high is stored.
void Count(size_t Size) {
    const size_t live = gLive.fetch_add(Size, std::memory_order_relaxed) + Size;
    size_t peak = gPeak.load(std::memory_order_relaxed);
    while (live > peak && !gPeak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {}
}

// Align 0, as the plain forms pass, means kHeader. Example: kHeader 16, raw at 0x1008: at is
// 0x1018, rounded up to 0x1020, so block is raw + 24 and its fields sit at 0x1010..0x101F.
void* Allocate(size_t Size, size_t Align, bool NoThrow) {
    const size_t align = Align > kHeader ? Align : kHeader;
    // Room for the size and the offset in front of the block, and for
    // moving the block up to its alignment.
    auto* raw = static_cast<unsigned char*>(std::malloc(Size + kHeader + align));
    // The nothrow forms report failure with a null pointer; the others throw as plain new does.
    if (!raw) {
        if (NoThrow) return nullptr;
        throw std::bad_alloc();
    }
    const auto at = reinterpret_cast<uintptr_t>(raw) + kHeader;
    unsigned char* block = raw + ((at + align - 1) / align * align - reinterpret_cast<uintptr_t>(raw));
    // The two size_t just below the block: [0] the requested size for the counts, [1] the distance
    // back to the malloc pointer.
    auto* info = reinterpret_cast<size_t*>(block) - 2;
    info[0] = Size;
    info[1] = static_cast<size_t>(block - raw);
    Count(Size);
    return block;
}

// Deleting null does nothing; otherwise the header gives both the octets to uncount and the
// pointer to free.
void Free(void* Block) {
    if (!Block) return;
    auto* info = static_cast<size_t*>(Block) - 2;
    gLive.fetch_sub(info[0], std::memory_order_relaxed);
    std::free(static_cast<unsigned char*>(Block) - info[1]);
}

}  // namespace

size_t LiveBytes() { return gLive.load(std::memory_order_relaxed); }
size_t PeakBytes() { return gPeak.load(std::memory_order_relaxed); }
// Later PeakBytes then measures from the octets live now.
void ResetPeak() { gPeak.store(gLive.load(std::memory_order_relaxed), std::memory_order_relaxed); }

}  // namespace kavro::test

using kavro::test::Allocate;
using kavro::test::Free;

// Every form of new goes through Allocate, so all blocks carry the same header.
void* operator new(size_t Size) { return Allocate(Size, 0, false); }
void* operator new[](size_t Size) { return Allocate(Size, 0, false); }
void* operator new(size_t Size, const std::nothrow_t&) noexcept { return Allocate(Size, 0, true); }
void* operator new[](size_t Size, const std::nothrow_t&) noexcept { return Allocate(Size, 0, true); }
void* operator new(size_t Size, std::align_val_t Align) { return Allocate(Size, static_cast<size_t>(Align), false); }
void* operator new[](size_t Size, std::align_val_t Align) { return Allocate(Size, static_cast<size_t>(Align), false); }
void* operator new(size_t Size, std::align_val_t Align, const std::nothrow_t&) noexcept {
    return Allocate(Size, static_cast<size_t>(Align), true);
}
void* operator new[](size_t Size, std::align_val_t Align, const std::nothrow_t&) noexcept {
    return Allocate(Size, static_cast<size_t>(Align), true);
}
// The size and alignment arguments are ignored: the header already records the size and the offset
// back to the malloc pointer.
void operator delete(void* Block) noexcept { Free(Block); }
void operator delete[](void* Block) noexcept { Free(Block); }
void operator delete(void* Block, size_t) noexcept { Free(Block); }
void operator delete[](void* Block, size_t) noexcept { Free(Block); }
void operator delete(void* Block, std::align_val_t) noexcept { Free(Block); }
void operator delete[](void* Block, std::align_val_t) noexcept { Free(Block); }
void operator delete(void* Block, size_t, std::align_val_t) noexcept { Free(Block); }
void operator delete[](void* Block, size_t, std::align_val_t) noexcept { Free(Block); }
void operator delete(void* Block, const std::nothrow_t&) noexcept { Free(Block); }
void operator delete[](void* Block, const std::nothrow_t&) noexcept { Free(Block); }
void operator delete(void* Block, std::align_val_t, const std::nothrow_t&) noexcept { Free(Block); }
void operator delete[](void* Block, std::align_val_t, const std::nothrow_t&) noexcept { Free(Block); }
