// `kavro demo`: the reference server and two library clients in one
// process, walking through a session and printing what happens.
#pragma once

#include <cstdio>

namespace kavro::tools {

// Starts the server on a free loopback port, logs two accounts in through
// the library and checks every step (each with a time limit), writing a
// readable transcript to Out. Returns 0 when every step happened, else 1.
int RunDemo(std::FILE* Out);

}  // namespace kavro::tools
