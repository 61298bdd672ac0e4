// Feeds N message packets to a new engine once, for instruction counts:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect=FeedEngineOnce receive_once N READ
// (READ: octets per read, 0 for one read of the whole stream).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/engine/u_kavro_proto.h"
#include "tests/bench/im_receive_common.h"
#include "tests/support/memory_transport.h"
#include "core/wire/u_im_utils.h"

namespace {

// N inbound messages of 100 text octets (the stream the message benchmarks use).
std::string Stream(size_t n) { return kavro::bench::ImStream(n); }

}  // namespace

extern "C" __attribute__((noinline)) void FeedEngineOnce(kavro::TKavroClient& engine, const std::string& stream,
                                                         size_t read) {
    for (size_t at = 0; at < stream.size(); at += read)
        engine.TransportReceived(std::string_view(stream).substr(at, read));
}

int main(int argc, char** argv) {
    const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
    size_t read = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
    const std::string stream = Stream(n);
    if (read == 0) read = stream.size() ? stream.size() : 1;
    // Connected in memory (the hello written), not logged in: the packets
    // go through the buffer, the cut and the dispatch.
    kavro::TKavroClient engine(
        std::make_unique<kavro::test::TMemoryTransport>(std::make_shared<kavro::test::TMemoryLink>()));
    engine.SetLoginServer(u"bench.test");
    engine.Login();
    FeedEngineOnce(engine, stream, read);
    std::printf("%zu packets, %zu octets\n", n, stream.size());
    return 0;
}
