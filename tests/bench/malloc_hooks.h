// Counting every heap block of a benchmark program (glibc only): link
// malloc_hooks.cpp into it and define the two callbacks below. The program's
// malloc family (so C++ and C libraries alike, also inside a library it
// loads at run time) goes to glibc's own allocator, and each block is
// reported once when it appears and once before it goes. Counting in a
// callback must not allocate.
#pragma once

// A block now in use (never null).
void KavroBenchAllocated(void* Block);
// A block about to be freed or moved by realloc (never null).
void KavroBenchReleasing(void* Block);
