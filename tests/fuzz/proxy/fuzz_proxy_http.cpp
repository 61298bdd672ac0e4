// The HTTP CONNECT handshake with arbitrary proxy replies, split into reads
// as the input says (proxy_fuzz_driver.h). The first octet picks the
// settings: bit 0 credentials, bits 1-2 the target's form.
//
// Besides the driver's checks, every request must be one well-formed head:
// CR LF lines without other control characters (octets above 0x7F that a
// proxy put in its realm or nonce may come back), a single empty line at its
// very end (no injected header or second request), never the password in
// clear (unless the proxy wrote it itself, say in a nonce we echo).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/net/proxy/http_connect.h"
#include "tests/fuzz/proxy/proxy_fuzz_driver.h"

namespace kavro::fuzz {
namespace {

void CheckRequest(const std::string& Send, bool ProxyKnowsPassword) {
    Require(Send.rfind("CONNECT ", 0) == 0);
    Require(Send.size() >= 4 && Send.compare(Send.size() - 4, 4, "\r\n\r\n") == 0);
    Require(Send.find("\r\n\r\n") == Send.size() - 4);
    for (size_t i = 0; i < Send.size(); ++i) {
        const auto c = static_cast<uint8_t>(Send[i]);
        if (c == '\r')
            Require(i + 1 < Send.size() && Send[i + 1] == '\n');
        else if (c == '\n')
            Require(i > 0 && Send[i - 1] == '\r');
        else
            Require(c >= 0x20 && c != 0x7F);
    }
    if (!ProxyKnowsPassword) Require(Send.find(kFuzzPassword) == std::string::npos);
}

}  // namespace
}  // namespace kavro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace kavro;
    if (Size == 0) return 0;
    const uint8_t flags = Data[0];
    const std::string_view reads(reinterpret_cast<const char*>(Data) + 1, Size - 1);
    static const char* const kTargets[] = {"chat.example.test", "10.0.0.1", "2001:db8::1", "[::1]"};
    const std::string target = kTargets[(flags >> 1) & 3];
    const bool credentials = (flags & 1) != 0;
    // A fixed client nonce, so that both runs send the same octets.
    auto make = [&] {
        return std::make_unique<net::THttpConnectHandshake>(target, 7023, credentials ? "alice" : "",
                                                            credentials ? fuzz::kFuzzPassword : "",
                                                            [] { return std::string("0123456789abcdef"); });
    };
    const bool proxyKnows = reads.find(fuzz::kFuzzPassword) != std::string_view::npos;
    fuzz::CheckConversation(make, reads, credentials ? fuzz::kFuzzPassword : "",
                            [&](const std::string& Send) { fuzz::CheckRequest(Send, proxyKnows); });
    return 0;
}
