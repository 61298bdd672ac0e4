/*
 * Drives one client connection through its phases, kept in FPhase: an optional SRV lookup over
 * DNS, name resolution, a TCP connect that tries each resolved address in turn, an optional proxy
 * handshake, an optional TLS handshake with a certificate question, and then Connected. Outgoing
 * octets wait in FPendingApp until Connected, then pass through the TLS filter when there is one
 * into FOut, which Flush writes from FOutOff on. Incoming octets go to the proxy handshake, the
 * TLS filter or the host, and plaintext that arrives before Connected waits in FHeldPlain. Each
 * host handler is copied into a local before the call and guarded by an FLife watch, because a
 * handler may end the connection or destroy the socket. Disconnect and Fail both return the socket
 * to Idle.
 */
#include "core/net/u_sock_kavro.h"

#include <algorithm>
#include <charconv>

#include "core/net/dns/dns_message.h"
#include "core/net/dns/dns_query.h"
#include "core/net/proxy/proxy_handshake.h"
#include "core/net/tls/tls_filter.h"
#include "core/sys/ansi_code_page.h"
#include "core/sys/dns_servers.h"
#include "core/sys/event_loop.h"
#include "core/sys/net_error.h"
#include "core/sys/resolver.h"
#include "core/sys/sock_addr.h"
#include "core/sys/tcp_socket.h"
#include "core/wire/utf.h"

namespace kavro {
namespace {

// How long one SRV query may take before DnsTimerTick moves on to the next DNS server or to the
// direct connection.
constexpr uint32_t kDnsTimeoutMs = 2000;
// The certificate question is asked from a tick of this timer, outside the read that completed the
// handshake.
constexpr uint32_t kSslQuestionDelayMs = 100;
// Size of the stack buffer that each Read in TcpReadable fills.
constexpr size_t kReadChunk = 16384;
// A drained output buffer keeps at most this much memory, so that an idle
// connection holds no buffer sized for the largest write it ever made.
constexpr size_t kIdleOutCapacity = 4096;

std::u16string Text(std::string_view Utf8) { return Utf8ToUtf16(Utf8); }

// Without the spaces and control characters (U+0000..U+0020) around the
// text: a pasted "host\r\n" is "host".
std::u16string Trim(const std::u16string& s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] <= u' ') ++b;
    while (e > b && s[e - 1] <= u' ') --e;
    return s.substr(b, e - b);
}

// A port number 1..65535 from decimal text, else 0.
uint16_t PortOf(const std::u16string& s) {
    // The text is not trimmed here; ApplySettings trims it first. from_chars takes no sign or
    // space: "80x" fails the end check, and "0" or "70000" give 0.
    const std::string a = Utf16ToUtf8(s);
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), v);
    if (ec != std::errc() || end != a.data() + a.size() || v == 0 || v > 65535) return 0;
    return static_cast<uint16_t>(v);
}

// The port as an integer the way the SRV choice compares it: 0 when the
// text is not a number.
uint32_t WantedPortOf(const std::u16string& s) {
    // Values above 65535 are returned as they are (the caller maps them to 0); text out of
    // uint32_t range fails from_chars and gives 0.
    const std::string a = Utf16ToUtf8(Trim(s));
    uint32_t v = 0;
    const auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), v);
    return ec == std::errc() && end == a.data() + a.size() ? v : 0;
}

}  // namespace

// ---- life ------------------------------------------------------------------

TKavroSocket::TKavroSocket() {
    // Both timers are only configured here; they run only while enabled by the SRV or question
    // phase.
    DnsTimer.SetInterval(kDnsTimeoutMs);
    DnsTimer.SetOnTimer([this](TBestTimer&) { DnsTimerTick(); });
    SslTimer.SetInterval(kSslQuestionDelayMs);
    SslTimer.SetOnTimer([this](TBestTimer&) { SslTimerTick(); });
}

TKavroSocket::~TKavroSocket() {
    // Ending the life watch first makes any watch still held, by a posted WriteFailed task or a
    // handler up the stack, report Ended.
    FLife.End();
    DnsTimer.SetEnabled(false);
    SslTimer.SetEnabled(false);
    FDnsQuery.reset();
    FResolve.reset();
    // Unlike Disconnect, raises no OnNetClosed.
    CloseTransport();
}

void TKavroSocket::SetSslVerifyPeer(bool Value) {
    FSslVerifyPeer = Value;
    // An existing context is updated in place; otherwise TlsContext() applies FSslVerifyPeer when
    // it builds one.
    if (FTlsCtx) FTlsCtx->SetVerifyPeer(Value);
}

void TKavroSocket::SetSslCaFile(std::string Path) {
    FSslCaFile = std::move(Path);
    FTlsCtx.reset();  // built again with the new trust anchors
}

// Closed means no TCP object at all, or one that is not open.
bool TKavroSocket::IsClosed() const { return !FTcp || !FTcp->IsOpen(); }

std::u16string TKavroSocket::StageText() const {
    // Idle and any other phase fall to the default text.
    switch (FPhase) {
        case TPhase::Srv: return u"looking up the server's SRV record";
        case TPhase::Resolving: return u"resolving the server's name";
        case TPhase::Connecting: return u"connecting";
        case TPhase::Proxy: return u"the proxy handshake";
        case TPhase::Tls: return u"the TLS handshake";
        case TPhase::Question: return u"the certificate question";
        case TPhase::Connected: return u"connected";
        default: return u"not connecting";
    }
}

// ---- starting --------------------------------------------------------------

void TKavroSocket::ApplySettings() {
    FRemServer = Trim(FRemServer);
    FRemPort = Trim(FRemPort);
    FPrxHost = Trim(FPrxHost);
    FPrxPort = Trim(FPrxPort);
    FHost = Utf16ToUtf8(FRemServer);
    FPortNum = PortOf(FRemPort);
    FProxyHostU8 = Utf16ToUtf8(FPrxHost);
    FProxyPortNum = PortOf(FPrxPort);
    // Only types from PROXY_HTTP through PROXY_SOCKS5 are kept; any other value means a direct
    // connection.
    FProxy = FPrxType >= PROXY_HTTP && FPrxType <= PROXY_SOCKS5 ? FPrxType : uint8_t{PROXY_NONE};
    // A proxy without a host or a valid port also means a direct connection.
    if (FPrxHost.empty() || FProxyPortNum == 0) FProxy = PROXY_NONE;
    // Cleared so that a SOCKS4 attempt resolves the server's IPv4 address again.
    FTargetIPv4.clear();
}

void TKavroSocket::Connect(bool SrvQuery) {
    // The name the host asked for: the certificate must name it, whatever
    // an SRV answer (plain, unauthenticated UDP) names as the target.
    FCertName = Trim(FRemServer);
    // FCertName is set only here, so attempts restarted by DnsRequestDone or DnsTimerTick keep the
    // name the host configured.
    StartAttempt(SrvQuery);
}

void TKavroSocket::StartAttempt(bool SrvQuery) {
    // Disconnect may call OnNetClosed; the watch is taken before it so that a destroyed socket is
    // seen afterwards.
    const sys::TLifeWatch watch = FLife.Watch();
    Disconnect();
    if (watch.Ended()) return;  // a close handler destroyed the socket
    ApplySettings();
    if (FRemServer.empty()) {
        RaiseError(SOCK_ERR_NO_HOST, u"Set remote host address");
        return;
    }
    // A dotted IPv4 literal needs no SRV lookup. ListDns is filled from the system only when
    // empty, so servers left from an earlier timeout are tried in order.
    if (SrvQuery && !sys::IsDottedIPv4(FHost)) {
        if (ListDns.empty()) ListDns = sys::SystemDnsServers();
        if (!ListDns.empty()) {
            StartSrvQuery();
            return;
        }
    }
    if (FPortNum == 0) {  // also through a proxy: the proxy needs the server's port
        RaiseError(SOCK_ERR_NO_PORT, u"Set remote port");
        return;
    }
    StartResolve();
}

// FDnsQuery is aborted but kept for reuse by the next StartSrvQuery. OnNetClosed fires only when
// the TCP socket was open.
void TKavroSocket::Disconnect() {
    DnsTimer.SetEnabled(false);
    if (FDnsQuery) FDnsQuery->Abort();
    FResolve.reset();
    const bool wasOpen = !IsClosed();
    CloseTransport();
    FPhase = TPhase::Idle;
    if (wasOpen && OnNetClosed) {
        TOnSocketEvent handler = OnNetClosed;
        handler(*this);
    }
}

// Leaves FPhase and the timers to its callers.
void TKavroSocket::CloseTransport() {
    if (FTcp) FTcp->Close();
    FProxyShake.reset();
    FTls.reset();
    // Released, not just emptied: a closed socket holds no buffers.
    std::string().swap(FOut);
    FOutOff = 0;
    std::string().swap(FPendingApp);
    std::string().swap(FHeldPlain);
    FSentPending = false;
    // Emptied so that ConnectNextAddress finds nothing more to try.
    FAddrs.clear();
    FNextAddr = 0;
}

// True when there is no handler or the socket outlives it; false when the handler destroyed the
// socket.
bool TKavroSocket::RaiseError(int32_t Code, const std::u16string& Msg) {
    if (!OnNetError) return true;
    const sys::TLifeWatch watch = FLife.Watch();
    TOnSocketError handler = OnNetError;
    handler(*this, Code, Msg);
    return !watch.Ended();
}

// Everything is torn down and the phase is Idle before the handler runs, so the handler sees a
// closed socket and may start a new Connect.
void TKavroSocket::Fail(int32_t Code, const std::u16string& Msg) {
    DnsTimer.SetEnabled(false);
    SslTimer.SetEnabled(false);
    FResolve.reset();
    CloseTransport();
    FPhase = TPhase::Idle;
    RaiseError(Code, Msg);
}

// ---- SRV -------------------------------------------------------------------

void TKavroSocket::StartSrvQuery() {
    // Each server is asked at most once: it leaves the front of ListDns here.
    const std::string server = ListDns.front();
    ListDns.erase(ListDns.begin());
    FPhase = TPhase::Srv;
    DnsTimer.SetEnabled(true);
    // Created once per socket and reused for every server; its OnDone leads to DnsRequestDone.
    if (!FDnsQuery) {
        FDnsQuery = std::make_unique<net::TDnsQuery>(sys::TEventLoop::Current());
        FDnsQuery->OnDone = [this](int Error, const net::TDnsAnswer& Answer) { DnsRequestDone(Error, Answer); };
    }
    if (FDnsQuery->Start(server, net::SrvName(FSecureSSL, FHost)) != 0) {
        // The timer goes on: the next server (or the direct connection)
        // follows unless the owner gives up on this error.
        RaiseError(SOCK_ERR_FAILED, u"Connection failed");
    }
}

void TKavroSocket::DnsRequestDone(int Error, const net::TDnsAnswer& Answer) {
    DnsTimer.SetEnabled(false);
    // Example: FRemPort "5222" and a chosen record with port 5223 set portChanged. With an empty
    // FRemPort, wanted is 0, so any record port counts as a change.
    const uint32_t wanted = WantedPortOf(FRemPort);
    const net::TSrvRecord* rec = nullptr;
    if (Error == 0 && !Answer.Records.empty() && Answer.FirstRecordValid)
        rec = net::ChooseSrvRecord(Answer.Records, static_cast<uint16_t>(wanted > 65535 ? 0 : wanted));
    bool portChanged = false;
    // A record with an empty target or port 0 is ignored, and the configured host and port stay.
    if (rec && !rec->Target.empty() && rec->Port != 0) {
        FRemServer = Text(rec->Target);
        FRemPort = Text(std::to_string(rec->Port));
        portChanged = rec->Port != wanted;
    }
    // Once a server has answered, even with an error or no records, no other server is asked and
    // the attempt goes on without SRV.
    ListDns.clear();
    if (portChanged && OnNetSrvPortChange) {
        const sys::TLifeWatch watch = FLife.Watch();
        TOnSocketEvent handler = OnNetSrvPortChange;
        handler(*this);
        if (watch.Ended()) return;
    }
    StartAttempt(false);
}

// Timeout: with servers left, StartAttempt(true) asks the next one (its Disconnect aborts the late
// query); otherwise it connects directly.
void TKavroSocket::DnsTimerTick() {
    DnsTimer.SetEnabled(false);
    StartAttempt(!ListDns.empty());
}

// ---- name resolution and TCP -----------------------------------------------

void TKavroSocket::StartResolve() {
    FPhase = TPhase::Resolving;
    // The proxy resolves the server's name itself, except for SOCKS4, which
    // can only carry an IPv4 address: that one is resolved here first.
    const bool resolveTarget = FProxy == PROXY_NONE || (FProxy == PROXY_SOCKS4 && FTargetIPv4.empty());
    // SOCKS4 example: the first pass has FTargetIPv4 empty and resolves FHost:FPortNum; Resolved
    // stores the IPv4 text and calls StartResolve again, which now resolves the proxy.
    const std::string host = resolveTarget ? FHost : FProxyHostU8;
    const uint16_t port = resolveTarget ? FPortNum : FProxyPortNum;
    FResolve = sys::ResolveHost(sys::TEventLoop::Current(), host, port,
                                [this, resolveTarget](int Error, const std::vector<sys::TSockAddr>& Addrs) {
                                    Resolved(Error, Addrs, resolveTarget);
                                });
}

void TKavroSocket::Resolved(int Error, const std::vector<sys::TSockAddr>& Addrs, bool ForTarget) {
    FResolve.reset();
    if (Error != 0 || Addrs.empty()) {
        // A success without any address is reported as NET_NO_DATA.
        const int code = Error ? Error : sys::NET_NO_DATA;
        Fail(code, Text(sys::NetErrorText(code)));
        return;
    }
    if (ForTarget && FProxy == PROXY_SOCKS4) {
        // SOCKS4 takes the first IPv4 address of the server; IPv6 addresses are passed over.
        const auto v4 = std::find_if(Addrs.begin(), Addrs.end(), [](const sys::TSockAddr& a) { return a.IsV4(); });
        if (v4 == Addrs.end()) {
            Fail(sys::NET_NO_DATA, u"The server has no IPv4 address, which a SOCKS4 proxy needs");
            return;
        }
        FTargetIPv4 = v4->HostText();
        StartResolve();  // now the proxy's own address
        return;
    }
    FAddrs = Addrs;
    FNextAddr = 0;
    ConnectNextAddress();
}

void TKavroSocket::ConnectNextAddress() {
    if (!FTcp) {
        FTcp = std::make_unique<sys::TTcpSocket>(sys::TEventLoop::Current());
        FTcp->OnConnected = [this](int Error) { TcpConnected(Error); };
        FTcp->OnReadable = [this] { TcpReadable(); };
        FTcp->OnWritable = [this] { Flush(); };
        FTcp->OnClosed = [this](int Error) { TcpClosed(Error); };
    }
    // The error reported if the list is empty. A zero from Connect only means the attempt began;
    // TcpConnected gets its outcome.
    int err = sys::NET_ECONNREFUSED;
    while (FNextAddr < FAddrs.size()) {
        // The post-increment leaves FNextAddr past the address being tried; TcpConnected and the
        // proxy Reconnect rely on that.
        err = FTcp->Connect(FAddrs[FNextAddr++]);
        if (err == 0) {
            FPhase = TPhase::Connecting;
            return;
        }
    }
    Fail(err, Text(sys::NetErrorText(err)));
}

void TKavroSocket::TcpConnected(int Error) {
    if (Error != 0) {
        // Other addresses of the same name may still answer.
        if (FNextAddr < FAddrs.size()) {
            ConnectNextAddress();
            return;
        }
        Fail(Error, Text(sys::NetErrorText(Error)));
        return;
    }
    // The proxy tunnel comes first; TLS starts in NetConnected only once the tunnel stands.
    if (FProxy != PROXY_NONE) {
        StartProxy();
        return;
    }
    NetConnected(false);
}

void TKavroSocket::TcpReadable() {
    const sys::TLifeWatch watch = FLife.Watch();
    char buf[kReadChunk];
    // Read what is there now; the loop calls again when more arrives. A
    // handler may end the connection (or destroy the socket) meanwhile; Read
    // of a socket no longer connected returns -1.
    while (!watch.Ended() && FTcp) {
        const ptrdiff_t n = FTcp->Read(buf, sizeof buf);
        // Zero or less ends this round: no data now, or the socket is closed.
        if (n <= 0) return;
        ProcessIncoming(std::string_view(buf, static_cast<size_t>(n)));
    }
}

void TKavroSocket::TcpClosed(int Error) {
    // During the proxy phase, the handshake gives the error text; a clean close during TLS counts
    // as a failed handshake; any other close is reported below.
    const TPhase phase = FPhase;
    if (phase == TPhase::Proxy && FProxyShake) {
        const net::TProxyStep step = FProxyShake->Closed();
        Fail(step.ErrCode, Text(step.ErrText));
        return;
    }
    if (phase == TPhase::Tls && Error == 0) {
        Fail(SOCK_ERR_TLS_FAILED, u"TLS handshake failed: the server closed the connection");
        return;
    }
    // Stopped so that an open certificate question does not fire after the close.
    SslTimer.SetEnabled(false);
    CloseTransport();
    FPhase = TPhase::Idle;
    if (Error != 0) {
        RaiseError(Error, Text(sys::NetErrorText(Error)));
    } else if (OnNetClosed) {
        TOnSocketEvent handler = OnNetClosed;
        handler(*this);
    }
}

// ---- proxy -----------------------------------------------------------------

void TKavroSocket::StartProxy() {
    FPhase = TPhase::Proxy;
    // Kept through a Reconnect, so the new connection restarts the same handshake object with its
    // credentials.
    if (!FProxyShake) {
        net::TProxyKind kind = net::TProxyKind::Http;
        if (FProxy == PROXY_SOCKS4)
            kind = net::TProxyKind::Socks4;
        else if (FProxy == PROXY_SOCKS4A)
            kind = net::TProxyKind::Socks4A;
        else if (FProxy == PROXY_SOCKS5)
            kind = net::TProxyKind::Socks5;
        // SOCKS4 gets the IPv4 text resolved earlier; the other kinds get the name, for the proxy
        // to resolve.
        const std::string target = FProxy == PROXY_SOCKS4 ? FTargetIPv4 : FHost;
        FProxyShake =
            net::TProxyHandshake::Create(kind, target, FPortNum, Utf16ToUtf8(FPrxUser), Utf16ToUtf8(FPrxPass));
    }
    HandleProxyStep(FProxyShake->Start());
}

void TKavroSocket::HandleProxyStep(const net::TProxyStep& Step) {
    switch (Step.State) {
        case net::TProxyStep::Continue:
            QueueOut(Step.Send);
            Flush();
            return;
        case net::TProxyStep::Done: {
            QueueOut(Step.Send);
            // Reset before NetConnected so that ProcessIncoming stops routing octets to the
            // handshake.
            FProxyShake.reset();
            const sys::TLifeWatch watch = FLife.Watch();
            NetConnected(false);
            // Octets that followed the proxy's reply belong to the tunnel.
            if (!watch.Ended() && !Step.Tunnel.empty() && FPhase != TPhase::Idle) ProcessIncoming(Step.Tunnel);
            return;
        }
        case net::TProxyStep::Reconnect:
            // The proxy closed after its authentication challenge: connect
            // to the same address again and start over with credentials.
            FTcp->Close();
            // Unsent octets of the old connection are dropped.
            FOut.clear();
            FOutOff = 0;
            // FNextAddr points past the address just used, so stepping back reconnects to that
            // same address.
            if (FNextAddr > 0) --FNextAddr;
            ConnectNextAddress();
            return;
        default: Fail(Step.ErrCode, Text(Step.ErrText)); return;
    }
}

// ---- data ------------------------------------------------------------------

void TKavroSocket::ProcessIncoming(std::string_view Data) {
    if (FPhase == TPhase::Proxy && FProxyShake) {
        HandleProxyStep(FProxyShake->Feed(Data));
        return;
    }
    if (!FTls) {
        DeliverPlain(Data);
        return;
    }
    // Taken before feeding, so SslHandshakeDone runs once, on the feed that completes the
    // handshake.
    const bool wasDone = FTls->HandshakeDone();
    const bool ok = FTls->FeedNetwork(Data);
    // What the filter produced for the peer is written before the failure is checked.
    QueueOut(FTls->TakeNetworkOutput());
    Flush();
    if (!FTls) return;  // the flush failed and ended the connection
    if (!ok || FTls->Failed()) {
        Fail(SOCK_ERR_TLS_FAILED, Text(FTls->ErrorText()));
        return;
    }
    const sys::TLifeWatch watch = FLife.Watch();
    if (!wasDone && FTls->HandshakeDone()) {
        SslHandshakeDone();
        if (watch.Ended() || !FTls) return;
    }
    // Plaintext that came with the handshake: DeliverPlain holds it in FHeldPlain if a certificate
    // question is now open.
    const std::string plain = FTls->TakePlaintext();
    if (!plain.empty()) DeliverPlain(plain);
}

void TKavroSocket::DeliverPlain(std::string_view Data) {
    if (Data.empty()) return;
    if (FPhase != TPhase::Connected) {
        // Arrived while the certificate question is open: kept until the
        // host accepts the certificate (dropped if it refuses).
        FHeldPlain.append(Data);
        return;
    }
    if (OnNetDataAvailable) {
        TOnSocketData handler = OnNetDataAvailable;
        handler(*this, Data);
    }
}

int TKavroSocket::SendNetPkt(std::string_view Pkt) {
    // Nothing is open to fail, so only the error is raised.
    if (FPhase == TPhase::Idle) {
        RaiseError(SOCK_ERR_FAILED, u"Connection failed");
        return -1;
    }
    if (Pkt.empty()) return 0;
    // Counts the octets waiting for Connected, the unwritten part of FOut and this packet.
    // Example: a limit of 1000 with 600 waiting, 300 unwritten and 200 new gives 1100, which
    // fails.
    if (FPendingApp.size() + (FOut.size() - FOutOff) + Pkt.size() > FMaxPendingOutput) {
        Fail(SOCK_ERR_FAILED, u"The peer does not read what is sent: more than " +
                                  Text(std::to_string(FMaxPendingOutput)) + u" octets wait to be written");
        return -1;
    }
    if (FPhase != TPhase::Connected) {
        // Reported as taken; NetConnected sends these once the connection is ready.
        FPendingApp.append(Pkt);
        return static_cast<int>(Pkt.size());
    }
    if (FTls) {
        if (!FTls->WritePlain(Pkt)) {
            Fail(SOCK_ERR_TLS_FAILED, Text(FTls->ErrorText()));
            return -1;
        }
        QueueOut(FTls->TakeNetworkOutput());
    } else if (FOutOff == FOut.size() && FTcp && FTcp->IsConnected()) {
        // Nothing waits: written straight from the caller's octets; only
        // what the socket does not take now is kept.
        int err = 0;
        const ptrdiff_t n = FTcp->Write(Pkt.data(), Pkt.size(), err);
        // The next complete Flush then raises OnNetDataSent.
        FSentPending = true;
        if (n < 0) {
            WriteFailed(err);
            // The error is raised later by WriteFailed; the caller still sees the whole packet
            // taken.
            return static_cast<int>(Pkt.size());
        }
        // Example: a packet of 1000 octets with 600 written leaves the last 400 queued.
        QueueOut(Pkt.substr(static_cast<size_t>(n)));
    } else {
        QueueOut(Pkt);
    }
    FSentPending = true;
    Flush();
    return static_cast<int>(Pkt.size());
}

void TKavroSocket::QueueOut(std::string_view Data) {
    if (Data.empty()) return;
    // When all was written the buffer restarts at zero, so FOut does not keep an already written
    // prefix.
    if (FOutOff == FOut.size()) {
        FOut.clear();
        FOutOff = 0;
    }
    FOut.append(Data);
}

void TKavroSocket::WriteFailed(int Error) {
    // Reported from the loop, not from inside the caller's send.
    FOut.clear();
    FOutOff = 0;
    const sys::TLifeWatch watch = FLife.Watch();
    sys::TEventLoop::Current().Post([this, watch, Error] {
        // The task checks the watch and the socket, so a socket destroyed or closed meanwhile
        // raises nothing.
        if (!watch.Ended() && FTcp && FTcp->IsOpen()) Fail(Error, Text(sys::NetErrorText(Error)));
    });
}

void TKavroSocket::Flush() {
    if (!FTcp || !FTcp->IsConnected()) return;
    while (FOutOff < FOut.size()) {
        int err = 0;
        const ptrdiff_t n = FTcp->Write(FOut.data() + FOutOff, FOut.size() - FOutOff, err);
        if (n < 0) {
            WriteFailed(err);
            return;
        }
        if (n == 0) return;  // OnWritable continues
        FOutOff += static_cast<size_t>(n);
    }
    // Reached only when every queued octet was written.
    FOut.clear();
    FOutOff = 0;
    if (FOut.capacity() > kIdleOutCapacity) std::string().swap(FOut);
    // OnNetDataSent fires once per drain after a send, always with 0.
    if (FSentPending) {
        FSentPending = false;
        if (OnNetDataSent) {
            TOnSocketSent handler = OnNetDataSent;
            handler(*this, 0);
        }
    }
}

// ---- connection ready, TLS ---------------------------------------------------

net::TTlsContext& TKavroSocket::TlsContext() {
    // Built on first use and kept until SetSslCaFile drops it; the CA error is found once here and
    // checked at every TLS start. A failed load without a reason gets a generic text.
    if (!FTlsCtx) {
        FTlsCtx = std::make_unique<net::TTlsContext>();
        FTlsCtx->SetVerifyPeer(FSslVerifyPeer);
        FTlsCaError.clear();
        if (!FSslCaFile.empty() && !FTlsCtx->SetCaFile(FSslCaFile, &FTlsCaError) && FTlsCaError.empty())
            FTlsCaError = "cannot load " + FSslCaFile;
    }
    return *FTlsCtx;
}

void TKavroSocket::NetConnected(bool SslDone) {
    // Called with false after TCP or the proxy, and with true once the certificate is accepted;
    // without TLS it goes straight to Connected.
    if (!SslDone && FSecureSSL) {
        FPhase = TPhase::Tls;
        net::TTlsContext& ctx = TlsContext();
        const std::string unavailable = ctx.UnavailableReason();
        if (!unavailable.empty()) {
            Fail(SOCK_ERR_TLS_UNAVAILABLE, Text(unavailable));
            return;
        }
        if (!FTlsCaError.empty()) {
            // A trust anchor the host named but that cannot be used is a
            // setting to fix, not a certificate to ask about.
            Fail(SOCK_ERR_TLS_FAILED, Text("TLS CA file: " + FTlsCaError));
            return;
        }
        FTls = std::make_unique<net::TTlsFilter>(ctx);
        // SNI names the server the host configured, as the check does.
        if (!FTls->Start(Utf16ToUtf8(FCertName), FPortNum)) {
            Fail(SOCK_ERR_TLS_FAILED, Text(FTls->ErrorText()));
            return;
        }
        // The filter's first octets are sent; its replies arrive through ProcessIncoming.
        QueueOut(FTls->TakeNetworkOutput());
        Flush();
        return;
    }
    FPhase = TPhase::Connected;
    // The addresses to try are done with: a connection holds no list.
    std::vector<sys::TSockAddr>().swap(FAddrs);
    FNextAddr = 0;
    const sys::TLifeWatch watch = FLife.Watch();
    if (OnNetConnected) {
        TOnSocketEvent handler = OnNetConnected;
        handler(*this);
        // Checked after each handler, which may destroy the socket or end the connection.
        if (watch.Ended() || FPhase != TPhase::Connected) return;
    }
    if (!FPendingApp.empty()) {
        const std::string pending = std::move(FPendingApp);
        // Emptied so that the limit check in SendNetPkt does not count these octets twice.
        FPendingApp.clear();
        SendNetPkt(pending);
        if (watch.Ended() || FPhase != TPhase::Connected) return;
    }
    if (!FHeldPlain.empty()) {
        const std::string held = std::move(FHeldPlain);
        FHeldPlain.clear();
        // Plaintext held during the certificate question reaches the host after OnNetConnected and
        // the pending sends.
        DeliverPlain(held);
    }
}

void TKavroSocket::SslHandshakeDone() {
    // A copy: handlers below may end the connection and free the filter.
    const net::TTlsPeerInfo info = FTls->PeerInfo();
    // A resumed session, or a context that does not verify, is accepted without any check.
    if (info.Resumed || !TlsContext().VerifyPeer()) {
        FTls->AcceptPeer();
        NetConnected(true);
        return;
    }
    // Keyed by the configured name's ANSI octets plus the leaf's SHA-1, so the same certificate
    // under another name has another key.
    const std::string key = net::TrustKey(sys::AnsiOctets(FCertName), info.LeafSha1Hex);
    // The trusted list is loaded lazily, when it is empty, by the host's handler.
    if (ListTrusted.empty() && OnSslLoadTrusted) {
        const sys::TLifeWatch watch = FLife.Watch();
        TOnSocketEvent handler = OnSslLoadTrusted;
        handler(*this);
        if (watch.Ended() || FPhase != TPhase::Tls) return;
    }
    if (ListTrusted.count(key)) {
        FTls->AcceptPeer();
        NetConnected(true);
        return;
    }
    // The configured name; the SRV target only when the host allows it.
    const bool hostMatches = info.HostMatches(Utf16ToUtf8(FCertName)) ||
                             (FSslAcceptSrvTarget && FRemServer != FCertName && info.HostMatches(FHost));
    // Kept for the question and for the refusal text.
    FSslBadHost = !hostMatches;
    // Accepted silently only when the name matches and the chain verified with result 0; otherwise
    // the question is asked.
    if (hostMatches && info.VerifyResult == 0) {
        FTls->AcceptPeer();
        NetConnected(true);
        return;
    }
    FSslChainInfo = Text(info.ChainInfo);
    FSslCurHash = key;
    FPhase = TPhase::Question;
    SslTimer.SetEnabled(true);
}

void TKavroSocket::SslTimerTick() {
    SslTimer.SetEnabled(false);
    // A tick after the question ended or the socket closed does nothing.
    if (FPhase != TPhase::Question || IsClosed()) return;
    // Both flags start false, so no handler, or one that leaves them alone, means refusal.
    bool connectAnyway = false;
    SaveTrusted = false;
    if (OnSslVerifyFailed) {
        const sys::TLifeWatch watch = FLife.Watch();
        // True only while the handler runs.
        WaitingUserActionSSL = true;
        TOnVerifyFailed handler = OnSslVerifyFailed;
        handler(*this, FSslChainInfo, FSslBadHost, connectAnyway, SaveTrusted);
        if (watch.Ended()) return;
        WaitingUserActionSSL = false;
        if (FPhase != TPhase::Question) return;  // the handler ended the attempt
    }
    if (!connectAnyway) {
        Fail(SOCK_ERR_CERT_REFUSED, FSslBadHost ? u"The server's certificate does not name the server; refused"
                                                : u"The server's certificate is not trusted; refused");
        return;
    }
    // Added to the in-memory list, so this name and certificate pass later handshakes without a
    // question; saving is left to OnSslSaveTrusted.
    ListTrusted.insert(FSslCurHash);
    if (SaveTrusted && OnSslSaveTrusted) {
        const sys::TLifeWatch watch = FLife.Watch();
        TOnSocketEvent handler = OnSslSaveTrusted;
        handler(*this);
        if (watch.Ended() || FPhase != TPhase::Question) return;
    }
    // The connection may have closed during the handlers.
    if (!IsClosed() && FTls) {
        FTls->AcceptPeer();
        NetConnected(true);
    }
}

}  // namespace kavro
