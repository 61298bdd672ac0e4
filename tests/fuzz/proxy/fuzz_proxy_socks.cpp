// The SOCKS4, SOCKS4A and SOCKS5 handshakes with arbitrary proxy replies,
// split into reads as the input says (proxy_fuzz_driver.h). The first octet
// picks the settings: bits 0-1 the kind (SOCKS4, SOCKS4A, SOCKS5 twice),
// bit 2 credentials, bits 3-4 the target's form.
//
// Besides the driver's checks: a SOCKS proxy never makes the handshake open
// a new connection, and every request is one of the protocol's messages
// (version octet 4, 5, or 1 for the user/password exchange) of bounded size.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/net/proxy/proxy_handshake.h"
#include "tests/fuzz/proxy/proxy_fuzz_driver.h"

namespace kavro::fuzz {
namespace {

void CheckRequest(const std::string& Send) {
    const auto version = static_cast<uint8_t>(Send[0]);
    Require(version == 4 || version == 5 || version == 1);
    Require(Send.size() <= 4 + 1 + 255 + 2 + 255 + 2);
}

}  // namespace
}  // namespace kavro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace kavro;
    if (Size == 0) return 0;
    const uint8_t flags = Data[0];
    const std::string_view reads(reinterpret_cast<const char*>(Data) + 1, Size - 1);
    static const net::TProxyKind kKinds[] = {net::TProxyKind::Socks4, net::TProxyKind::Socks4A, net::TProxyKind::Socks5,
                                             net::TProxyKind::Socks5};
    const std::string targets[] = {"10.0.0.1", "chat.example.test", "2001:db8::1", std::string(255, 'n')};
    const net::TProxyKind kind = kKinds[flags & 3];
    const bool credentials = (flags & 4) != 0;
    const std::string& target = targets[(flags >> 3) & 3];
    auto make = [&] {
        return net::TProxyHandshake::Create(kind, target, 1080, credentials ? "alice" : "",
                                            credentials ? fuzz::kFuzzPassword : "");
    };
    const fuzz::TRunResult result =
        fuzz::CheckConversation(make, reads, credentials ? fuzz::kFuzzPassword : "", fuzz::CheckRequest);
    fuzz::Require(result.Reconnects == 0 && result.State != net::TProxyStep::Reconnect);
    return 0;
}
