/*
 * Runs the client side of an HTTP CONNECT handshake as a state machine that is fed received octets
 * and returns the next step. Start sends the first CONNECT. Feed collects the reply head and
 * OnHead acts on its status: interim replies are skipped, 2xx ends the handshake and hands any
 * following octets on as tunnel data, and 407 goes to OnAuthRequired. OnAuthRequired picks Digest
 * over Basic, then either reads the 407 body and resends on the same connection (RetryHere) or
 * asks for a new connection. The choice of scheme, the digest and its count, and the retry flags
 * persist across Start calls, so a handshake on a new connection sends credentials at once.
 */
#include "core/net/proxy/http_connect.h"

#include <algorithm>
#include <array>

#include "core/net/proxy/proxy_util.h"

namespace kavro::net {
namespace {

// "host:port", "[v6]:port", or empty when Host cannot appear in a request
// line and a Host field (blanks, control characters, URI delimiters).
std::string MakeAuthority(std::string_view Host, uint16_t Port) {
    // Port 0 gives an empty authority, which makes Start fail.
    if (Port == 0) return {};
    const std::string port = ":" + std::to_string(Port);
    std::array<uint8_t, 16> v6{};
    // An IPv6 host may come bare or bracketed, and the result is always bracketed: "::1" with port
    // 443 gives "[::1]:443".
    if (detail::ParseIPv6(Host, v6)) {
        if (Host.front() == '[') return std::string(Host) + port;
        return "[" + std::string(Host) + "]" + port;
    }
    if (Host.empty() || Host.size() > 255) return {};
    for (char c : Host) {
        const auto u = static_cast<unsigned char>(c);
        // ':' is refused too, so a name that is not an IPv6 address cannot carry its own port.
        if (u <= 0x20 || u == 0x7F) return {};
        switch (c) {
            case '/':
            case '?':
            case '#':
            case '@':
            case '[':
            case ']':
            case ':':
            case '"':
            case '\\':
            case '<':
            case '>': return {};
            default: break;
        }
    }
    return std::string(Host) + port;
}

// The body length of a reply: every Content-Length value must be the same
// run of digits. False when one is not.
bool ReadContentLength(const THttpReplyHead& Reply, bool& Present, uint64_t& Length) {
    Present = false;
    Length = 0;
    // Two fields "10" and "10" give 10, while "10" and "12" fail.
    for (std::string_view value : Reply.Values("content-length")) {
        // At most 18 digits keeps v below 10^18, so the sum cannot overflow uint64_t.
        if (value.empty() || value.size() > 18) return false;
        uint64_t v = 0;
        for (char c : value) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<uint64_t>(c - '0');
        }
        if (Present && v != Length) return false;
        Present = true;
        Length = v;
    }
    return true;
}

constexpr const char* kMalformed = "malformed reply from the HTTP proxy";

// Text the proxy wrote, fit for an error message: printable and bounded.
// A proxy that has seen our Basic credentials could echo the password, so
// every occurrence of it is masked first.
std::string FromProxy(std::string Text, const std::string& Pass) {
    if (!Pass.empty()) {
        // The search resumes past the inserted "***", so masks are not rescanned. With password
        // "pw", the text "pwpw" becomes "******".
        for (size_t at = Text.find(Pass); at != std::string::npos; at = Text.find(Pass, at + 3)) {
            Text.replace(at, Pass.size(), "***");
        }
    }
    return detail::Printable(Text);
}

}  // namespace

// Authority is computed once, and an empty one is only reported by Start. An empty Cnonce function
// means NewCnonce is used.
THttpConnectHandshake::THttpConnectHandshake(const std::string& TargetHost, uint16_t TargetPort,
                                             const std::string& User, const std::string& Pass,
                                             std::function<std::string()> Cnonce)
    : authority_(MakeAuthority(TargetHost, TargetPort)), user_(User), pass_(Pass), cnonce_(std::move(Cnonce)) {}

// Kept in failure_ so later Feed and Closed calls return the same step.
TProxyStep THttpConnectHandshake::Failure(int Code, std::string Text) {
    phase_ = TPhase::Failed;
    failure_ = detail::Fail(Code, std::move(Text));
    return failure_;
}

bool THttpConnectHandshake::BuildRequest(TProxyStep& Out) {
    std::string request = "CONNECT " + authority_ + " HTTP/1.1\r\nHost: " + authority_ + "\r\n";
    if (scheme_ == TScheme::Basic) {
        request += "Proxy-Authorization: " + BasicCredentials(user_, pass_) + "\r\n";
    } else if (scheme_ == TScheme::Digest) {
        // The count rises before every Digest request, so the first request on a nonce sends 1.
        ++nc_;
        const std::string credentials =
            DigestCredentials(digest_, user_, pass_, "CONNECT", authority_, cnonce_ ? cnonce_() : NewCnonce(), nc_);
        if (credentials.empty()) {
            Out = Failure(PROXY_ERR_BAD_SETTINGS, "the proxy user name cannot be sent to the HTTP proxy");
            return false;
        }
        request += "Proxy-Authorization: " + credentials + "\r\n";
    }
    request += "\r\n";
    // Records whether this request carried credentials. OnAuthRequired uses this to allow only one
    // authenticated try.
    sentCredentials_ = scheme_ != TScheme::None;
    Out = TProxyStep{};
    Out.Send = std::move(request);
    return true;
}

// Resets only the state of reading one connection; the scheme, digest, count and retry flags stay
// from earlier attempts.
TProxyStep THttpConnectHandshake::Start() {
    head_.clear();
    scan_ = 0;
    bodyLeft_ = 0;
    interim_ = 0;
    retriedHere_ = false;
    if (authority_.empty()) {
        return Failure(PROXY_ERR_BAD_SETTINGS, "the target host or port cannot be sent to an HTTP proxy");
    }
    TProxyStep step;
    if (!BuildRequest(step)) return step;
    phase_ = TPhase::Head;
    return step;
}

TProxyStep THttpConnectHandshake::Feed(std::string_view Received) {
    switch (phase_) {
        // After success, every later octet is tunnel data.
        case TPhase::Done: {
            TProxyStep step;
            step.State = TProxyStep::Done;
            step.Tunnel = std::string(Received);
            return step;
        }
        case TPhase::Failed: return failure_;
        case TPhase::Idle: return {};  // nothing was asked on this connection
        default: break;
    }
    std::string carry;  // octets after an interim reply or a 407 head, still to handle
    std::string_view in = Received;
    while (true) {
        // Discards the body of a 407 that kept the connection open. Once it has all been read, the
        // leftover octets go to RetryHere.
        if (phase_ == TPhase::Body) {
            const auto take = static_cast<size_t>(std::min<uint64_t>(bodyLeft_, in.size()));
            in.remove_prefix(take);
            bodyLeft_ -= take;
            if (bodyLeft_ > 0) return {};
            return RetryHere(in);
        }
        // Only the free space is appended, so head_ never grows past kMaxHead.
        const size_t take = std::min(kMaxHead - head_.size(), in.size());
        head_.append(in.substr(0, take));
        in.remove_prefix(take);
        const size_t end = FindHeadEnd(head_, scan_);
        if (end == std::string::npos) {
            if (head_.size() >= kMaxHead) {
                return Failure(PROXY_ERR_TOO_LONG,
                               "HTTP proxy reply head longer than " + std::to_string(kMaxHead) + " octets");
            }
            scan_ = head_.size() >= 2 ? head_.size() - 2 : 0;
            return {};
        }
        // The octets after the head plus any unread input. For 2xx they become tunnel data; for an
        // interim reply or a 407 they are fed through the loop again.
        std::string rest = head_.substr(end);
        rest.append(in);
        head_.resize(end);
        bool again = false;
        TProxyStep step = OnHead(head_, rest, again);
        if (!again) return step;
        head_.clear();
        scan_ = 0;
        // carry owns the octets because in is only a view, and rest ends with this iteration.
        carry = std::move(rest);
        in = carry;
    }
}

TProxyStep THttpConnectHandshake::OnHead(std::string_view Head, std::string_view Rest, bool& Again) {
    THttpReplyHead reply;
    if (!ParseReplyHead(Head, reply)) return Failure(PROXY_ERR_PROTOCOL, kMalformed);
    // 1xx replies other than 101 are skipped and counted. A 101 is treated as final and, not being
    // 2xx, is refused below.
    if (reply.Status < 200 && reply.Status != 101) {
        if (++interim_ > kMaxInterim) {
            return Failure(PROXY_ERR_PROTOCOL, std::string(kMalformed) + " (too many interim replies)");
        }
        Again = true;
        return {};
    }
    if (reply.Status >= 200 && reply.Status < 300) {
        phase_ = TPhase::Done;
        TProxyStep step;
        step.State = TProxyStep::Done;
        step.Tunnel = std::string(Rest);
        return step;
    }
    if (reply.Status == 407) return OnAuthRequired(reply, Again);
    if (reply.Status == 401 && sentCredentials_) {
        // Some proxies answer wrong credentials with 401 instead of 407.
        return Failure(PROXY_ERR_AUTH_FAILED,
                       "HTTP proxy authentication failed: " + FromProxy(reply.StatusText, pass_));
    }
    return Failure(PROXY_ERR_HTTP_STATUS, "HTTP proxy refused the connection: " + FromProxy(reply.StatusText, pass_));
}

TProxyStep THttpConnectHandshake::OnAuthRequired(const THttpReplyHead& Reply, bool& Again) {
    if (!HaveCredentials()) {
        return Failure(PROXY_ERR_AUTH_REQUIRED, "HTTP proxy requires a user name and password, and none are set");
    }
    std::vector<TAuthChallenge> challenges;
    // Every Proxy-Authenticate field is parsed, and one malformed field fails the whole reply.
    for (std::string_view value : Reply.Values("proxy-authenticate")) {
        if (!ParseChallenges(value, challenges)) {
            return Failure(PROXY_ERR_PROTOCOL, std::string(kMalformed) + " (Proxy-Authenticate)");
        }
    }
    TScheme scheme = TScheme::None;
    TDigestChallenge digest;
    // The first Digest challenge that can be answered wins. Basic is used only when none can.
    for (const auto& challenge : challenges) {
        if (ReadDigestChallenge(challenge, digest)) {
            scheme = TScheme::Digest;
            break;
        }
    }
    if (scheme == TScheme::None) {
        for (const auto& challenge : challenges) {
            if (challenge.Scheme == "basic") scheme = TScheme::Basic;
        }
    }
    if (scheme == TScheme::None) {
        std::string offered;
        for (const auto& challenge : challenges) offered += (offered.empty() ? "" : ", ") + challenge.Scheme;
        return Failure(PROXY_ERR_NO_METHOD, "HTTP proxy offers no supported authentication scheme (offered: " +
                                                FromProxy(offered.empty() ? "none" : offered, pass_) + ")");
    }
    // A 407 after credentials were sent fails. The one exception is a stale Digest nonce, retried
    // once per object.
    if (sentCredentials_) {
        // One authenticated try only, plus one more when a Digest nonce merely expired.
        const bool staleRetry =
            scheme == TScheme::Digest && scheme_ == TScheme::Digest && digest.Stale && !staleRetried_;
        if (!staleRetry) {
            return Failure(PROXY_ERR_AUTH_FAILED,
                           "HTTP proxy authentication failed: " + FromProxy(Reply.StatusText, pass_));
        }
        staleRetried_ = true;
    }
    // A new nonce, or a switch to Digest, restarts the count, so the next request sends nc 1. The
    // same nonce keeps counting.
    if (scheme == TScheme::Digest && (scheme_ != TScheme::Digest || digest_.Nonce != digest.Nonce)) nc_ = 0;
    scheme_ = scheme;
    digest_ = digest;

    // Retry on this connection only when the proxy keeps it open and says
    // where the body ends; an HTTP/1.0 reply, "close", a chunked body or
    // one that runs to the end of the connection mean a new connection.
    bool keep = Reply.Minor >= 1 && !Reply.HasToken("connection", "close") &&
                !Reply.HasToken("proxy-connection", "close") && Reply.Values("transfer-encoding").empty();
    bool present = false;
    uint64_t length = 0;
    // Staying on the connection also needs a consistent Content-Length of at most kMaxBody.
    // Conflicting lengths fail the handshake.
    if (keep) {
        if (!ReadContentLength(Reply, present, length)) {
            return Failure(PROXY_ERR_PROTOCOL, std::string(kMalformed) + " (Content-Length)");
        }
        keep = present && length <= kMaxBody;
    }
    // Idle until the caller opens a new connection and calls Start again.
    if (!keep) {
        phase_ = TPhase::Idle;
        TProxyStep step;
        step.State = TProxyStep::Reconnect;
        return step;
    }
    // Again makes the loop in Feed consume the body from the octets after the head.
    phase_ = TPhase::Body;
    bodyLeft_ = length;
    Again = true;
    return {};
}

// Any octet left after the body arrived before the retry was sent.
TProxyStep THttpConnectHandshake::RetryHere(std::string_view Rest) {
    // The proxy cannot answer a request it has not seen yet.
    if (!Rest.empty()) {
        return Failure(PROXY_ERR_PROTOCOL, std::string(kMalformed) + " (data after the authentication reply)");
    }
    TProxyStep step;
    // BuildRequest fails for Digest when the user name holds a control character.
    if (!BuildRequest(step)) return step;
    phase_ = TPhase::Head;
    head_.clear();
    scan_ = 0;
    interim_ = 0;
    retriedHere_ = true;
    return step;
}

// Done is returned again, without tunnel data, when the proxy closes after success.
TProxyStep THttpConnectHandshake::Closed() {
    switch (phase_) {
        case TPhase::Done: {
            TProxyStep step;
            step.State = TProxyStep::Done;
            return step;
        }
        case TPhase::Failed: return failure_;
        default: break;
    }
    // A proxy that announced a kept-open connection may still close it
    // after its 407; the credentials then go out on a new connection, once.
    const bool closedBeforeRetry = phase_ == TPhase::Body || (retriedHere_ && phase_ == TPhase::Head && head_.empty());
    // A reconnect after the proxy closes is granted only once per object. A second close during
    // the handshake fails.
    if (closedBeforeRetry && !reconnectedAfterClose_) {
        reconnectedAfterClose_ = true;
        phase_ = TPhase::Idle;
        TProxyStep step;
        step.State = TProxyStep::Reconnect;
        return step;
    }
    return Failure(PROXY_ERR_CLOSED, "HTTP proxy closed the connection during the handshake");
}

}  // namespace kavro::net
