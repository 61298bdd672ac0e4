/*
 * Runs the SOCKS4, SOCKS4A and SOCKS5 client handshakes as state machines driven by Start, Feed
 * and Closed. Start checks the settings, clears the gathered reply and returns the first request.
 * Feed dispatches on phase_, collects reply octets in buf_ and judges each field as soon as it
 * arrives, so a wrong version or a refusal fails without waiting for the rest. A failure is stored
 * in failure_ and returned again on every later call. Once the reply is complete, any octets after
 * it are handed back as the tunnel.
 */
#include "core/net/proxy/socks_handshake.h"

#include "core/net/proxy/proxy_util.h"

namespace kavro::net {
namespace {

// Network order: port 1080 becomes the octets 0x04 0x38.
void PutPort(std::string& Out, uint16_t Port) {
    Out.push_back(static_cast<char>(Port >> 8));
    Out.push_back(static_cast<char>(Port & 0xFF));
}

// Reads the octet as unsigned so that status and length values above 127 compare and add
// correctly.
uint8_t OctetAt(const std::string& Buf, size_t I) { return static_cast<uint8_t>(Buf[I]); }

// The one way these handshakes report Done; the octets after the reply are copied into Tunnel.
TProxyStep DoneWith(std::string_view Tunnel) {
    TProxyStep step;
    step.State = TProxyStep::Done;
    step.Tunnel = std::string(Tunnel);
    return step;
}

TProxyStep SendStep(std::string Octets) {
    TProxyStep step;
    step.Send = std::move(Octets);
    return step;
}

// SOCKS5 address types (RFC 1928, section 5).
constexpr uint8_t kAtypIPv4 = 1;
constexpr uint8_t kAtypDomain = 3;
constexpr uint8_t kAtypIPv6 = 4;

// SOCKS5 authentication methods.
constexpr uint8_t kMethodNone = 0x00;
constexpr uint8_t kMethodUserPass = 0x02;
constexpr uint8_t kMethodRefused = 0xFF;

}  // namespace

// ---- SOCKS4 / SOCKS4A --------------------------------------------------------

TSocks4Handshake::TSocks4Handshake(bool A4, const std::string& TargetHost, uint16_t TargetPort, const std::string& User)
    : a4_(A4), host_(TargetHost), port_(TargetPort), user_(User), name_(A4 ? "SOCKS4A" : "SOCKS4") {}

// Recording the failure makes Feed and Closed repeat it on later calls.
TProxyStep TSocks4Handshake::Failure(int Code, std::string Text) {
    phase_ = TPhase::Failed;
    failure_ = detail::Fail(Code, std::move(Text));
    return failure_;
}

TProxyStep TSocks4Handshake::Start() {
    // Cleared so that a second Start on a new connection does not mix in octets of an earlier
    // reply.
    buf_.clear();
    if (port_ == 0) return Failure(PROXY_ERR_BAD_SETTINGS, "the target port 0 cannot be reached through a proxy");
    // The user id is written followed by a zero octet, so an embedded zero would end it early.
    if (user_.size() > 255 || user_.find('\0') != std::string::npos) {
        return Failure(PROXY_ERR_BAD_SETTINGS,
                       "the " + name_ + " user id is longer than 255 octets or holds a zero octet");
    }
    std::array<uint8_t, 4> ip{};
    // A dotted IPv4 target is sent as an address in both variants; only a SOCKS4A request for a
    // name carries that name after the user id.
    const bool numeric = detail::ParseIPv4(host_, ip);
    std::string_view name;
    if (!numeric) {
        if (!a4_) {
            return Failure(PROXY_ERR_BAD_SETTINGS, "a SOCKS4 proxy needs the target as a numeric IPv4 address");
        }
        std::array<uint8_t, 16> v6{};
        // An IPv6 target fails with its own text instead of being sent as a host name.
        if (detail::ParseIPv6(host_, v6)) {
            return Failure(PROXY_ERR_BAD_SETTINGS, "a SOCKS4A proxy cannot reach an IPv6 target");
        }
        if (host_.empty() || host_.size() > 255 || host_.find('\0') != std::string::npos) {
            return Failure(PROXY_ERR_BAD_SETTINGS, "the target host name cannot be sent to a SOCKS4A proxy");
        }
        // 0.0.0.x with x non-zero tells the proxy that a host name follows.
        ip = {0, 0, 0, 1};
        name = host_;
    }
    std::string request;
    request.push_back(4);  // VN: version 4
    request.push_back(1);  // CD: CONNECT
    PutPort(request, port_);
    request.append(reinterpret_cast<const char*>(ip.data()), ip.size());
    request.append(user_).push_back('\0');
    if (!name.empty()) request.append(name).push_back('\0');
    phase_ = TPhase::Reply;
    return SendStep(std::move(request));
}

TProxyStep TSocks4Handshake::Feed(std::string_view Received) {
    switch (phase_) {
        case TPhase::Done: return DoneWith(Received);
        case TPhase::Failed: return failure_;
        // Before Start nothing has been sent, so any input is ignored.
        case TPhase::Idle: return {};
        case TPhase::Reply: break;
    }
    // The reply: VN (0), CD (status), DSTPORT (2), DSTIP (4). Its version
    // and status are judged as soon as they arrive.
    while (buf_.size() < 8 && !Received.empty()) {
        buf_.push_back(Received.front());
        Received.remove_prefix(1);
        // The reply version octet must be zero.
        if (buf_.size() == 1 && OctetAt(buf_, 0) != 0) {
            // A SOCKS5-only proxy answers with its own version.
            const uint8_t version = OctetAt(buf_, 0);
            return Failure(PROXY_ERR_PROTOCOL, "malformed reply from the " + name_ + " proxy (version " +
                                                   std::to_string(version) +
                                                   (version == 5 ? ": it may speak SOCKS5 only)" : ")"));
        }
        if (buf_.size() == 2) {
            const std::string prefix = name_ + " proxy refused the connection: ";
            switch (OctetAt(buf_, 1)) {
                // 90 grants the request; the remaining six octets, port and address, are gathered
                // but not used.
                case 90: break;  // granted
                case 91: return Failure(PROXY_ERR_GENERAL, prefix + "request rejected or failed");
                case 92:
                    return Failure(PROXY_ERR_AUTH_FAILED, prefix + "it cannot reach the identd service of this client");
                case 93: return Failure(PROXY_ERR_AUTH_FAILED, prefix + "identd does not confirm the user id");
                default:
                    return Failure(PROXY_ERR_PROTOCOL, "malformed reply from the " + name_ + " proxy (status " +
                                                           std::to_string(OctetAt(buf_, 1)) + ")");
            }
        }
    }
    // With fewer than eight octets, wait for more. Whatever remains in Received after the eighth
    // is the first data of the tunnel.
    if (buf_.size() < 8) return {};
    phase_ = TPhase::Done;
    return DoneWith(Received);
}

TProxyStep TSocks4Handshake::Closed() {
    // Closing after Done keeps reporting Done with an empty tunnel. Closing before Start (Idle)
    // also fails with PROXY_ERR_CLOSED.
    if (phase_ == TPhase::Done) return DoneWith({});
    if (phase_ == TPhase::Failed) return failure_;
    return Failure(PROXY_ERR_CLOSED, name_ + " proxy closed the connection during the handshake");
}

// ---- SOCKS5 ------------------------------------------------------------------

TSocks5Handshake::TSocks5Handshake(const std::string& TargetHost, uint16_t TargetPort, const std::string& User,
                                   const std::string& Pass)
    : host_(TargetHost), port_(TargetPort), user_(User), pass_(Pass) {}

TProxyStep TSocks5Handshake::Failure(int Code, std::string Text) {
    phase_ = TPhase::Failed;
    failure_ = detail::Fail(Code, std::move(Text));
    return failure_;
}

// The target goes as IPv4, then as IPv6 (brackets allowed), and only otherwise as a domain name.
// So "[2001:db8::1]" is sent as sixteen octets rather than as text.
std::string TSocks5Handshake::ConnectRequest() const {
    std::string request;
    request.push_back(5);  // VER
    request.push_back(1);  // CMD: CONNECT
    request.push_back(0);  // RSV
    std::array<uint8_t, 4> v4{};
    std::array<uint8_t, 16> v6{};
    if (detail::ParseIPv4(host_, v4)) {
        request.push_back(static_cast<char>(kAtypIPv4));
        request.append(reinterpret_cast<const char*>(v4.data()), v4.size());
    } else if (detail::ParseIPv6(host_, v6)) {
        request.push_back(static_cast<char>(kAtypIPv6));
        request.append(reinterpret_cast<const char*>(v6.data()), v6.size());
    } else {
        request.push_back(static_cast<char>(kAtypDomain));
        request.push_back(static_cast<char>(host_.size()));  // checked in Start: 1..255
        request.append(host_);
    }
    PutPort(request, port_);
    return request;
}

TProxyStep TSocks5Handshake::Start() {
    // Resets the reply state so that a fresh connection begins cleanly.
    buf_.clear();
    replyLen_ = 0;
    if (port_ == 0) return Failure(PROXY_ERR_BAD_SETTINGS, "the target port 0 cannot be reached through a proxy");
    if (host_.empty() || host_.size() > 255) {
        return Failure(PROXY_ERR_BAD_SETTINGS, "the target host name cannot be sent to a SOCKS5 proxy");
    }
    if (user_.size() > 255 || pass_.size() > 255) {
        return Failure(PROXY_ERR_BAD_SETTINGS, "the SOCKS5 user name or password is longer than 255 octets");
    }
    std::string greeting;
    greeting.push_back(5);  // VER
    // When UseAuth holds, the greeting offers both methods, 05 02 00 02; otherwise it offers only
    // no authentication, 05 01 00.
    if (UseAuth()) {
        greeting.push_back(2);  // NMETHODS
        greeting.push_back(static_cast<char>(kMethodNone));
        greeting.push_back(static_cast<char>(kMethodUserPass));
    } else {
        greeting.push_back(1);
        greeting.push_back(static_cast<char>(kMethodNone));
    }
    phase_ = TPhase::Method;
    return SendStep(std::move(greeting));
}

TProxyStep TSocks5Handshake::Feed(std::string_view Received) {
    TProxyStep step;
    switch (phase_) {
        case TPhase::Done: return DoneWith(Received);
        case TPhase::Failed: return failure_;
        case TPhase::Idle: return {};
        case TPhase::Method: step = OnMethod(Received); break;
        case TPhase::Auth: step = OnAuth(Received); break;
        case TPhase::ReplyHead:
            step = OnReplyHead(Received);
            // When the head completes in this call, control falls through so the rest of the same
            // input can finish the reply without waiting for another read.
            if (phase_ != TPhase::ReplyRest) break;
            [[fallthrough]];
        case TPhase::ReplyRest: step = OnReplyRest(Received); break;
    }
    // The proxy cannot answer a request we have not sent yet.
    if (step.State == TProxyStep::Continue && !step.Send.empty() && !Received.empty()) {
        return Failure(PROXY_ERR_PROTOCOL, "malformed reply from the SOCKS5 proxy (data before the next request)");
    }
    return step;
}

TProxyStep TSocks5Handshake::OnMethod(std::string_view& In) {
    // VER (5), METHOD.
    if (!detail::Gather(buf_, In, 1)) return {};
    if (OctetAt(buf_, 0) != 5) {
        return Failure(PROXY_ERR_PROTOCOL,
                       "malformed reply from the SOCKS5 proxy (version " + std::to_string(OctetAt(buf_, 0)) + ")");
    }
    if (!detail::Gather(buf_, In, 2)) return {};
    const uint8_t method = OctetAt(buf_, 1);
    // buf_ is shared by every phase, so it is cleared before the next reply is gathered into it.
    buf_.clear();
    if (method == kMethodNone) {
        phase_ = TPhase::ReplyHead;
        return SendStep(ConnectRequest());
    }
    // User name and password are used only if they were offered; a proxy that picks this method
    // unasked falls through to the protocol error below.
    if (method == kMethodUserPass && UseAuth()) {
        // RFC 1929: VER (1), ULEN, UNAME, PLEN, PASSWD.
        std::string request;
        request.push_back(1);
        // Start limited both lengths to 255, so each fits its one-octet length field.
        request.push_back(static_cast<char>(user_.size()));
        request.append(user_);
        request.push_back(static_cast<char>(pass_.size()));
        request.append(pass_);
        phase_ = TPhase::Auth;
        return SendStep(std::move(request));
    }
    if (method == kMethodRefused) {
        // 0xFF when only no authentication was offered means credentials are required. When both
        // methods were offered, it means neither suits the proxy.
        if (!UseAuth()) {
            return Failure(PROXY_ERR_AUTH_REQUIRED,
                           "SOCKS5 proxy requires authentication, and no user name and password are set");
        }
        return Failure(PROXY_ERR_NO_METHOD, "SOCKS5 proxy accepts none of the offered authentication methods");
    }
    return Failure(PROXY_ERR_PROTOCOL,
                   "malformed reply from the SOCKS5 proxy (method " + std::to_string(method) + " was not offered)");
}

TProxyStep TSocks5Handshake::OnAuth(std::string_view& In) {
    // RFC 1929 reply: VER (1), STATUS (0 = success).
    if (!detail::Gather(buf_, In, 1)) return {};
    if (OctetAt(buf_, 0) != 1) {
        return Failure(PROXY_ERR_PROTOCOL, "malformed reply from the SOCKS5 proxy (authentication version " +
                                               std::to_string(OctetAt(buf_, 0)) + ")");
    }
    if (!detail::Gather(buf_, In, 2)) return {};
    const uint8_t status = OctetAt(buf_, 1);
    // Cleared before the CONNECT reply is gathered into the same buffer.
    buf_.clear();
    if (status != 0) {
        return Failure(PROXY_ERR_AUTH_FAILED,
                       "SOCKS5 proxy rejected the user name or password (status " + std::to_string(status) + ")");
    }
    phase_ = TPhase::ReplyHead;
    return SendStep(ConnectRequest());
}

TProxyStep TSocks5Handshake::OnReplyHead(std::string_view& In) {
    // VER (5), REP, RSV (0), ATYP, then the first octet of BND.ADDR, which
    // for a domain name is its length. Each is judged as soon as it arrives.
    while (buf_.size() < 5 && !In.empty()) {
        buf_.push_back(In.front());
        In.remove_prefix(1);
        const size_t at = buf_.size() - 1;
        const uint8_t v = OctetAt(buf_, at);
        if (at == 0 && v != 5) {
            return Failure(PROXY_ERR_PROTOCOL,
                           "malformed reply from the SOCKS5 proxy (version " + std::to_string(v) + ")");
        }
        if (at == 1 && v != 0) {
            // Indexed by the REP octet: values 1 to 8 map to the matching codes. Index 0 is never
            // read, since success does not enter this branch, and REP 9 or above reports an
            // unassigned code.
            static constexpr int kCodes[] = {0,
                                             PROXY_ERR_GENERAL,
                                             PROXY_ERR_NOT_ALLOWED,
                                             PROXY_ERR_NET_UNREACHABLE,
                                             PROXY_ERR_HOST_UNREACHABLE,
                                             PROXY_ERR_CONN_REFUSED,
                                             PROXY_ERR_TTL_EXPIRED,
                                             PROXY_ERR_CMD_UNSUPPORTED,
                                             PROXY_ERR_ADDR_UNSUPPORTED};
            const std::string prefix = "SOCKS5 proxy refused the connection: ";
            if (v < std::size(kCodes)) return Failure(kCodes[v], prefix + std::string(ProxyErrorText(kCodes[v])));
            return Failure(PROXY_ERR_GENERAL, prefix + "unassigned reply code " + std::to_string(v));
        }
        if (at == 2 && v != 0) {
            return Failure(PROXY_ERR_PROTOCOL,
                           "malformed reply from the SOCKS5 proxy (reserved octet " + std::to_string(v) + ")");
        }
        if (at == 3 && v != kAtypIPv4 && v != kAtypDomain && v != kAtypIPv6) {
            return Failure(PROXY_ERR_PROTOCOL,
                           "malformed reply from the SOCKS5 proxy (address type " + std::to_string(v) + ")");
        }
    }
    if (buf_.size() < 5) return {};
    switch (OctetAt(buf_, 3)) {
        // Lengths count the whole reply, including the five octets already in buf_: 10 for IPv4,
        // 22 for IPv6, and for an 11-octet domain name 4 + 1 + 11 + 2 = 18.
        case kAtypIPv4: replyLen_ = 4 + 4 + 2; break;
        case kAtypIPv6: replyLen_ = 4 + 16 + 2; break;
        default:  // a domain name: its length octet, the name, the port
            replyLen_ = 4 + 1 + OctetAt(buf_, 4) + 2;
            break;
    }
    phase_ = TPhase::ReplyRest;
    return {};
}

TProxyStep TSocks5Handshake::OnReplyRest(std::string_view& In) {
    // The bound address and port are collected only to be skipped.
    if (!detail::Gather(buf_, In, replyLen_)) return {};
    phase_ = TPhase::Done;
    const TProxyStep step = DoneWith(In);
    // In is emptied so that Feed's check for early data finds nothing left; the tunnel octets
    // already travel in the step.
    In = {};
    return step;
}

TProxyStep TSocks5Handshake::Closed() {
    if (phase_ == TPhase::Done) return DoneWith({});
    if (phase_ == TPhase::Failed) return failure_;
    return Failure(PROXY_ERR_CLOSED, "SOCKS5 proxy closed the connection during the handshake");
}

}  // namespace kavro::net
