// The TLS filter after its ClientHello, fed arbitrary server octets.
//
// Input: one octet choosing how the rest is split (0: whole, n: pieces of n
// octets), then the server's octets. Whatever arrives, the filter must
// neither crash nor leak, must fail or go on without looping, and once
// failed must take no more input. Seeds are real first flights of
// openssl s_server (TLS 1.2 with its certificate in clear, TLS 1.3, one
// asking for a client certificate), an alert and an HTTP answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/net/tls/tls_filter.h"
#include "tests/fuzz/fuzz_check.h"

namespace kavro::fuzz {
namespace {

void Run(std::string_view Input) {
    if (Input.empty()) return;
    // One context for the whole run, as a socket keeps one across its
    // connections: its session cache must stay sound whatever happens.
    static net::TTlsContext* ctx = new net::TTlsContext();
    const size_t chunk = static_cast<uint8_t>(Input[0]) == 0 ? Input.size() : static_cast<uint8_t>(Input[0]);
    Input.remove_prefix(1);

    net::TTlsFilter filter(*ctx);
    Require(filter.Start("localhost", 443));
    Require(!filter.TakeNetworkOutput().empty());
    filter.WritePlain("queued during the handshake");
    for (size_t at = 0; at < Input.size(); at += chunk) {
        const bool ok = filter.FeedNetwork(Input.substr(at, chunk));
        Require(ok == !filter.Failed());
        filter.TakeNetworkOutput();
        filter.TakePlaintext();
        if (!ok) {
            Require(!filter.ErrorText().empty());
            Require(!filter.FeedNetwork(Input.substr(at)));
            break;
        }
    }
    filter.FeedNetworkEnd();
    if (filter.HandshakeDone() && !filter.Failed()) {
        const net::TTlsPeerInfo& info = filter.PeerInfo();
        Require(info.LeafSha1Hex.size() == 40);
        info.HostMatches("localhost");
        filter.AcceptPeer();
        filter.WritePlain("data");
        filter.Shutdown();
        filter.TakeNetworkOutput();
    }
}

}  // namespace
}  // namespace kavro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    kavro::fuzz::Run(std::string_view(reinterpret_cast<const char*>(Data), Size));
    return 0;
}
