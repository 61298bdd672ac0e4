// One pass of N inbound messages, for instruction counts under callgrind:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect=ImEngineOnce im_receive_once engine N
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect=ImPlainOnce im_receive_once plain N
// "engine" runs the engine's whole receive path (socket data callback,
// receive buffer, dispatch, message handler, OnMsgRcvd) in 16 KiB reads;
// "plain" runs a bare parser that builds one record per packet, for
// comparison. Divide the instructions by N.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/bench/im_receive_common.h"

extern "C" __attribute__((noinline)) void ImEngineOnce(kavro::bench::TImEngine& E, const std::string& Stream) {
    kavro::bench::FeedInReads(E, Stream);
}

extern "C" __attribute__((noinline)) void ImPlainOnce(kavro::bench::TPlainImParser& P, const std::string& Stream) {
    kavro::bench::FeedInReads(P, Stream);
}

int main(int argc, char** argv) {
    const bool plain = argc > 1 && std::strcmp(argv[1], "plain") == 0;
    const size_t n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
    const std::string stream = kavro::bench::ImStream(n);
    size_t messages = 0, octets = 0;
    if (plain) {
        kavro::bench::TPlainImParser p;
        ImPlainOnce(p, stream);
        messages = p.messages;
        octets = p.octets;
    } else {
        kavro::bench::TImEngine e;
        ImEngineOnce(e, stream);
        messages = e.messages;
        octets = e.octets;
    }
    std::printf("%s: %zu messages (%zu text octets) from %zu octets\n", plain ? "plain" : "engine", messages, octets,
                stream.size());
    return messages == n ? 0 : 1;
}
