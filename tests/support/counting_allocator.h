// A counting allocator for tests: counting_allocator.cpp replaces the global
// operator new and delete of the test program that links it (one program
// only), and keeps the octets live and the highest mark since the last
// reset. A test measures what a call holds at most:
//
//     TPeakScope scope;
//     Parse(input);
//     EXPECT_LE(scope.Peak(), bound);
//
// Counts are process-wide (every thread), so a measured call should be the
// only thing running.
#pragma once

#include <cstddef>

namespace kavro::test {

// Octets allocated through operator new and not freed yet.
size_t LiveBytes();
// The highest LiveBytes since the last ResetPeak.
size_t PeakBytes();
// Starts a new highest mark at the current LiveBytes.
void ResetPeak();

// The most a scope's code held beyond what was live when it started.
class TPeakScope {
public:
    TPeakScope() : base_(LiveBytes()) { ResetPeak(); }
    size_t Peak() const { return PeakBytes() - base_; }

private:
    size_t base_;
};

}  // namespace kavro::test
