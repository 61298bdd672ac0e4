#include "tests/support/kavro_peer.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/sys/event_loop.h"
#include "core/wire/u_im_utils.h"
#include "tests/support/raw_socket.h"

namespace kavro::test {
namespace {

using TSock = TRawSocket;
constexpr TSock kNoSock = kNoSocket;
constexpr int kSendFlags = kNoSigPipe;
void CloseSock(TSock S) { CloseRaw(S); }

#ifdef _WIN32
bool WouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }
void SetNonBlocking(TSock S) {
    u_long on = 1;
    ioctlsocket(S, FIONBIO, &on);
}
#else
bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
void SetNonBlocking(TSock S) { fcntl(S, F_SETFL, fcntl(S, F_GETFL) | O_NONBLOCK); }
#endif

// How long the peer's threads block at most before they look at their stop
// request again.
constexpr int kPollMs = 20;
// Longest single wait of the caller's loop while the peer waits, so that
// what the peer's threads record is noticed soon.
constexpr int kPumpSliceMs = 10;

// Waits up to kPollMs for S to be readable (or to have a connection to
// accept).
bool WaitReadable(TSock S) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(S, &set);
    timeval t{0, kPollMs * 1000};
    return select(static_cast<int>(S) + 1, &set, nullptr, nullptr, &t) > 0;
}

// Runs the calling thread's loop until Done() holds or LimitMs passed;
// returns Done(). Done is checked before the first pass.
template <class F>
bool Pump(F&& Done, int LimitMs) {
    using Clock = std::chrono::steady_clock;
    sys::TEventLoop& loop = sys::TEventLoop::Current();
    const auto end = Clock::now() + std::chrono::milliseconds(LimitMs);
    while (true) {
        if (Done()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return false;
        loop.RunOnce(static_cast<uint32_t>(std::min<long long>(left, kPumpSliceMs)));
    }
}

std::string Describe(const TKavroHeader& H) {
    char text[128];
    std::snprintf(text, sizeof text, "packet (BexType 0x%04X, BexSub 0x%04X, ReqID %u, Seq %u, DataLen %u)",
                  static_cast<unsigned>(H.BexType), static_cast<unsigned>(H.BexSub), static_cast<unsigned>(H.ReqID),
                  static_cast<unsigned>(H.Seq), static_cast<unsigned>(H.DataLen));
    return text;
}

std::string DescribeType(uint16_t BexType, uint16_t BexSub) {
    char text[64];
    std::snprintf(text, sizeof text, "(BexType 0x%04X, BexSub 0x%04X)", static_cast<unsigned>(BexType),
                  static_cast<unsigned>(BexSub));
    return text;
}

}  // namespace

// One accepted connection.
struct TKavroPeerConn {
    explicit TKavroPeerConn(TSock S) : Sock(S) {}

    // Held while the socket is used for sending or closed, so that the
    // acceptor never closes it under a send of the test's thread.
    std::mutex SockMutex;
    TSock Sock;
    bool SendClosed = false;  // Close or retirement; under SockMutex

    // Serialises retirement (the acceptor and the test's thread may both
    // retire a connection).
    std::mutex RetireMutex;
    std::atomic<bool> Stop{false};
    std::thread Reader;

    uint32_t NextSeq = 0;  // the test's thread only

    // Under the peer's mutex.
    std::deque<TKavroHeader> Queue;     // not yet taken by Expect
    std::vector<TKavroHeader> Records;  // everything, in order
    bool ClientEnded = false;           // the client closed or reset
    bool ReaderDone = false;            // nothing more will be recorded
};

struct TKavroPeer::TImpl {
    TSock Listen = kNoSock;
    uint16_t Port = 0;
    std::atomic<bool> Stop{false};
    std::thread Acceptor;

    mutable std::mutex M;
    std::vector<std::shared_ptr<TKavroPeerConn>> Conns;  // the last one is current
    size_t Seen = 0;                                     // connections WaitConnected reported

    std::shared_ptr<TKavroPeerConn> Current() const {
        std::lock_guard<std::mutex> lock(M);
        return Conns.empty() ? nullptr : Conns.back();
    }

    void AcceptLoop() {
        while (!Stop) {
            if (!WaitReadable(Listen)) continue;
            const TSock s = accept(Listen, nullptr, nullptr);
            if (s == kNoSock) continue;
            SetNonBlocking(s);
            auto conn = std::make_shared<TKavroPeerConn>(s);
            // The reader starts before the connection is visible, so that
            // nobody can retire it while its thread object is being set.
            conn->Reader = std::thread([this, c = conn.get()] { ReadLoop(*c); });
            std::shared_ptr<TKavroPeerConn> previous;
            {
                std::lock_guard<std::mutex> lock(M);
                if (!Conns.empty()) previous = Conns.back();
                Conns.push_back(conn);
            }
            if (previous) Retire(*previous, false);
        }
    }

    // Receives until the client ends the stream or the connection is
    // retired, cutting complete packets off the front of what arrived.
    void ReadLoop(TKavroPeerConn& C) {
        std::string pending;
        std::string chunk(65536, '\0');
        while (!C.Stop) {
            if (!WaitReadable(C.Sock)) continue;
            const auto n = recv(C.Sock, chunk.data(), static_cast<int>(chunk.size()), 0);
            if (n < 0 && WouldBlock()) continue;
            if (n <= 0) {
                std::lock_guard<std::mutex> lock(M);
                C.ClientEnded = true;
                break;
            }
            pending.append(chunk.data(), static_cast<size_t>(n));
            size_t used = 0;
            TKavroHeader h;
            while (ParseHeader(std::string_view(pending).substr(used), h)) {
                used += KAVRO_HEADER_LEN + h.DataLen;
                std::lock_guard<std::mutex> lock(M);
                C.Records.push_back(h);
                C.Queue.push_back(std::move(h));
                h = TKavroHeader();
            }
            pending.erase(0, used);
        }
        std::lock_guard<std::mutex> lock(M);
        C.ReaderDone = true;
    }

    // Stops C's reader and closes its socket, in order or with a reset.
    // Must not be called with M held (the reader may be waiting for it).
    void Retire(TKavroPeerConn& C, bool WithReset) {
        std::lock_guard<std::mutex> retire(C.RetireMutex);
        C.Stop = true;
        if (C.Reader.joinable()) C.Reader.join();
        std::lock_guard<std::mutex> lock(C.SockMutex);
        if (C.Sock == kNoSock) return;
        if (WithReset) {
            linger l{};
            l.l_onoff = 1;
            l.l_linger = 0;
            setsockopt(C.Sock, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
        } else if (!C.SendClosed) {
            shutdown(C.Sock, kShutSend);
        }
        CloseSock(C.Sock);
        C.Sock = kNoSock;
        C.SendClosed = true;
    }

    // Writes Bytes completely on C, pumping the caller's loop while the
    // client's side is full. False when the connection failed or was closed
    // meanwhile; a test failure when the client never took the data.
    bool WriteAll(TKavroPeerConn& C, std::string_view Bytes, const std::source_location& Where) {
        bool failed = false;
        const bool done = Pump(
            [&] {
                std::lock_guard<std::mutex> lock(C.SockMutex);
                if (C.Sock == kNoSock) {
                    failed = true;
                    return true;
                }
                while (!Bytes.empty()) {
                    const int piece = static_cast<int>(std::min<size_t>(Bytes.size(), 65536));
                    const auto n = send(C.Sock, Bytes.data(), piece, kSendFlags);
                    if (n > 0) {
                        Bytes.remove_prefix(static_cast<size_t>(n));
                        continue;
                    }
                    if (n < 0 && WouldBlock()) return false;
                    failed = true;
                    return true;
                }
                return true;
            },
            kLimitMs);
        if (!done)
            ADD_FAILURE_AT(Where.file_name(), static_cast<int>(Where.line()))
                << "the client did not take " << Bytes.size() << " octets within " << kLimitMs << " ms";
        return done && !failed;
    }

    // The connection to send on, or a test failure naming why there is none.
    std::shared_ptr<TKavroPeerConn> SendTarget(const std::source_location& Where) {
        std::shared_ptr<TKavroPeerConn> c = Current();
        const char* problem = nullptr;
        if (!c) {
            problem = "there is no connection to send on";
        } else {
            std::lock_guard<std::mutex> lock(c->SockMutex);
            if (c->SendClosed) problem = "the peer already closed the current connection";
        }
        if (problem) {
            ADD_FAILURE_AT(Where.file_name(), static_cast<int>(Where.line())) << problem;
            return nullptr;
        }
        return c;
    }

    enum class TNext { Packet, Ended, NoConnection, TimedOut };

    // Takes the next packet of the current connection, waiting up to
    // LimitMs.
    TNext Next(TKavroHeader& Out, int LimitMs) {
        TNext result = TNext::TimedOut;
        Pump(
            [&] {
                std::lock_guard<std::mutex> lock(M);
                if (Conns.empty()) return false;
                TKavroPeerConn& c = *Conns.back();
                if (!c.Queue.empty()) {
                    Out = std::move(c.Queue.front());
                    c.Queue.pop_front();
                    result = TNext::Packet;
                    return true;
                }
                if (c.ReaderDone) {
                    result = TNext::Ended;
                    return true;
                }
                return false;
            },
            LimitMs);
        if (result == TNext::TimedOut) {
            std::lock_guard<std::mutex> lock(M);
            if (Conns.empty()) result = TNext::NoConnection;
        }
        return result;
    }
};

TKavroPeer::TKavroPeer() : impl_(std::make_unique<TImpl>()) {
#ifdef _WIN32
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
    TImpl& p = *impl_;
    p.Listen = socket(AF_INET, SOCK_STREAM, 0);
    if (p.Listen == kNoSock) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
#ifdef _WIN32
    int len = sizeof a;
#else
    socklen_t len = sizeof a;
#endif
    if (bind(p.Listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(p.Listen, 16) != 0 ||
        getsockname(p.Listen, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        CloseSock(p.Listen);
        p.Listen = kNoSock;
        return;
    }
    // Non-blocking, so that a client that gives up between select and
    // accept cannot block the acceptor.
    SetNonBlocking(p.Listen);
    p.Port = ntohs(a.sin_port);
    p.Acceptor = std::thread([&p] { p.AcceptLoop(); });
}

TKavroPeer::~TKavroPeer() {
    TImpl& p = *impl_;
    p.Stop = true;
    if (p.Acceptor.joinable()) p.Acceptor.join();
    std::vector<std::shared_ptr<TKavroPeerConn>> conns;
    {
        std::lock_guard<std::mutex> lock(p.M);
        conns = p.Conns;
    }
    for (const auto& c : conns) p.Retire(*c, false);
    if (p.Listen != kNoSock) CloseSock(p.Listen);
#ifdef _WIN32
    WSACleanup();
#endif
}

bool TKavroPeer::Valid() const { return impl_->Listen != kNoSock; }

uint16_t TKavroPeer::Port() const { return impl_->Port; }

sys::TSockAddr TKavroPeer::Addr() const {
    sys::TSockAddr a;
    sys::TSockAddr::Parse("127.0.0.1", impl_->Port, a);
    return a;
}

int TKavroPeer::Connections() const {
    std::lock_guard<std::mutex> lock(impl_->M);
    return static_cast<int>(impl_->Conns.size());
}

bool TKavroPeer::WaitConnected(int LimitMs) {
    TImpl& p = *impl_;
    return Pump(
        [&] {
            std::lock_guard<std::mutex> lock(p.M);
            if (p.Conns.size() <= p.Seen) return false;
            p.Seen = p.Conns.size();
            return true;
        },
        LimitMs);
}

bool TKavroPeer::Expect(TKavroHeader& Out, int LimitMs) { return impl_->Next(Out, LimitMs) == TImpl::TNext::Packet; }

bool TKavroPeer::ExpectPacket(uint16_t BexType, uint16_t BexSub, TKavroHeader* Out, int LimitMs,
                              std::source_location Where) {
    TKavroHeader h;
    const TImpl::TNext got = impl_->Next(h, LimitMs);
    const std::string wanted = "expected the packet " + DescribeType(BexType, BexSub) + ", ";
    std::string problem;
    switch (got) {
        case TImpl::TNext::Packet:
            if (h.BexType != BexType || h.BexSub != BexSub) problem = "got the " + Describe(h);
            break;
        case TImpl::TNext::Ended: problem = "but the connection ended"; break;
        case TImpl::TNext::NoConnection:
            problem = "but no connection came within " + std::to_string(LimitMs) + " ms";
            break;
        case TImpl::TNext::TimedOut: problem = "but nothing came within " + std::to_string(LimitMs) + " ms"; break;
    }
    if (got == TImpl::TNext::Packet && Out) *Out = std::move(h);
    if (problem.empty()) return true;
    ADD_FAILURE_AT(Where.file_name(), static_cast<int>(Where.line())) << wanted << problem;
    return false;
}

bool TKavroPeer::ExpectNothing(int Ms, std::source_location Where) {
    Pump([] { return false; }, Ms);
    std::string came;
    {
        std::lock_guard<std::mutex> lock(impl_->M);
        if (!impl_->Conns.empty() && !impl_->Conns.back()->Queue.empty())
            came = Describe(impl_->Conns.back()->Queue.front());
    }
    if (came.empty()) return true;
    ADD_FAILURE_AT(Where.file_name(), static_cast<int>(Where.line()))
        << "expected no packet within " << Ms << " ms, got the " << came;
    return false;
}

bool TKavroPeer::Send(uint16_t BexType, uint16_t BexSub, uint32_t ReqID, std::string_view Body,
                      std::source_location Where) {
    const std::shared_ptr<TKavroPeerConn> c = impl_->SendTarget(Where);
    if (!c) return false;
    TKavroHeader h;
    h.KavroID = KAVRO_ID;
    h.Seq = c->NextSeq++;
    h.BexType = BexType;
    h.BexSub = BexSub;
    h.ReqID = ReqID;
    h.DataLen = static_cast<uint32_t>(Body.size());
    h.Data = TBytes(Body);
    return impl_->WriteAll(*c, PackPacket(h), Where);
}

bool TKavroPeer::SendRaw(std::string_view Bytes, std::source_location Where) {
    const std::shared_ptr<TKavroPeerConn> c = impl_->SendTarget(Where);
    return c && impl_->WriteAll(*c, Bytes, Where);
}

bool TKavroPeer::SendInPieces(std::string_view Bytes, size_t PieceSize, int GapMs, std::source_location Where) {
    const std::shared_ptr<TKavroPeerConn> c = impl_->SendTarget(Where);
    if (!c) return false;
    if (PieceSize == 0) PieceSize = 1;
    while (!Bytes.empty()) {
        const size_t n = std::min(PieceSize, Bytes.size());
        if (!impl_->WriteAll(*c, Bytes.substr(0, n), Where)) return false;
        Bytes.remove_prefix(n);
        Pump([] { return false; }, GapMs);
    }
    return true;
}

void TKavroPeer::Close() {
    const std::shared_ptr<TKavroPeerConn> c = impl_->Current();
    if (!c) return;
    std::lock_guard<std::mutex> lock(c->SockMutex);
    if (c->Sock == kNoSock || c->SendClosed) return;
    shutdown(c->Sock, kShutSend);
    c->SendClosed = true;
}

void TKavroPeer::Reset() {
    if (const std::shared_ptr<TKavroPeerConn> c = impl_->Current()) impl_->Retire(*c, true);
}

bool TKavroPeer::WaitClientClosed(int LimitMs) {
    TImpl& p = *impl_;
    return Pump(
        [&] {
            std::lock_guard<std::mutex> lock(p.M);
            return !p.Conns.empty() && p.Conns.back()->ClientEnded;
        },
        LimitMs);
}

std::vector<TKavroHeader> TKavroPeer::Received() const {
    std::lock_guard<std::mutex> lock(impl_->M);
    if (impl_->Conns.empty()) return {};
    return impl_->Conns.back()->Records;
}

std::vector<TKavroHeader> TKavroPeer::Received(int Index) const {
    std::lock_guard<std::mutex> lock(impl_->M);
    if (Index < 0 || static_cast<size_t>(Index) >= impl_->Conns.size()) return {};
    return impl_->Conns[static_cast<size_t>(Index)]->Records;
}

}  // namespace kavro::test
