// Test-only peers on 127.0.0.1 for the loop's sockets: a TCP listener and
// its accepted connections, a port that refuses connections, and a UDP echo
// server. They use the platform's socket API directly and block (with time
// limits), so the peer side never depends on the code under test. Blocking
// calls that wait for the loop's side run on a thread of the test.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/sys/event_loop.h"
#include "core/sys/sock_addr.h"
#include "core/sys/tcp_socket.h"
#include "tests/support/raw_socket.h"

namespace kavro::test {

// What a stream of the loop delivered: its octets, how it ended, and
// whether OnClosed came from inside a Read (it must not).
struct TStreamRecord {
    std::string Received;
    int Closed = -1;  // OnClosed's error; -1 before it came
    int ClosedCount = 0;
    bool Ended = false;  // Read reported the end of the stream
    bool ClosedInsideRead = false;

    // Records Sock's close and reads whatever arrives.
    void Attach(sys::TTcpSocket& Sock) {
        Sock.OnReadable = [this, &Sock] { ReadAll(Sock); };
        Sock.OnClosed = [this](int e) {
            Closed = e;
            ++ClosedCount;
        };
    }
    // Reads until Sock would block or the stream ended.
    void ReadAll(sys::TTcpSocket& Sock) {
        char buf[65536];
        while (true) {
            const int closedBefore = ClosedCount;
            const ptrdiff_t n = Sock.Read(buf, sizeof buf);
            if (ClosedCount != closedBefore) ClosedInsideRead = true;
            if (n > 0) {
                Received.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0) Ended = true;
            return;
        }
    }
};

// Blocking calls of the peers give up after this long, so a broken loop
// fails a test instead of hanging it.
constexpr int kPeerTimeoutMs = 10000;

// 127.0.0.1 with Port.
inline sys::TSockAddr Loopback(uint16_t Port) {
    sys::TSockAddr a;
    sys::TSockAddr::Parse("127.0.0.1", Port, a);
    return a;
}

// A socket bound to 127.0.0.1 on a free port; kNoSocket on failure.
inline TRawSocket BoundSocket(int Type, uint16_t& Port) {
    StartSockets();
    TRawSocket s = socket(AF_INET, Type, 0);
    if (s == kNoSocket) return s;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        CloseRaw(s);
        return kNoSocket;
    }
    Port = ntohs(a.sin_port);
    return s;
}

// One accepted connection (blocking, with a receive time limit).
class TPeerConn {
public:
    TPeerConn() = default;
    explicit TPeerConn(TRawSocket S) : s_(S) {}
    TPeerConn(TPeerConn&& o) noexcept : s_(std::exchange(o.s_, kNoSocket)) {}
    TPeerConn& operator=(TPeerConn&& o) noexcept {
        Close();
        s_ = std::exchange(o.s_, kNoSocket);
        return *this;
    }
    ~TPeerConn() { Close(); }

    bool Valid() const { return s_ != kNoSocket; }
    TRawSocket Raw() const { return s_; }

    // False when the other side went away first (no SIGPIPE on posix).
    bool SendAll(std::string_view Data) {
#ifdef MSG_NOSIGNAL
        constexpr int kFlags = MSG_NOSIGNAL;
#else
        constexpr int kFlags = 0;
#endif
        while (!Data.empty()) {
            const int piece = Data.size() > 65536 ? 65536 : static_cast<int>(Data.size());
            const auto n = send(s_, Data.data(), piece, kFlags);
            if (n <= 0) return false;
            Data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // Up to N octets: fewer when the stream ends, fails or times out.
    std::string RecvExactly(size_t N) {
        std::string out;
        char buf[65536];
        while (out.size() < N) {
            const size_t want = N - out.size() < sizeof buf ? N - out.size() : sizeof buf;
            const auto n = recv(s_, buf, static_cast<int>(want), 0);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }

    // Everything until the other side ends the stream (or an error or the
    // time limit); Ended tells whether the stream really ended in order.
    std::string RecvToEnd(bool* Ended = nullptr) {
        std::string out;
        char buf[65536];
        while (true) {
            const auto n = recv(s_, buf, sizeof buf, 0);
            if (n <= 0) {
                if (Ended) *Ended = n == 0;
                return out;
            }
            out.append(buf, static_cast<size_t>(n));
        }
    }

    void ShutdownSend() {
#ifdef _WIN32
        shutdown(s_, SD_SEND);
#else
        shutdown(s_, SHUT_WR);
#endif
    }

    // Closes with a reset instead of an orderly end.
    void Reset() {
        if (!Valid()) return;
        linger l{};
        l.l_onoff = 1;
        l.l_linger = 0;
        setsockopt(s_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
        Close();
    }

    void Close() {
        if (s_ != kNoSocket) CloseRaw(s_);
        s_ = kNoSocket;
    }

private:
    TRawSocket s_ = kNoSocket;
};

// A listening TCP socket on 127.0.0.1 and a free port.
class TLoopbackListener {
public:
    // RecvBuf > 0 gives accepted connections a small receive buffer, so
    // that a sender fills it quickly when the test does not read.
    explicit TLoopbackListener(int RecvBuf = 0) {
        s_ = BoundSocket(SOCK_STREAM, port_);
        if (s_ == kNoSocket) return;
        if (RecvBuf > 0) setsockopt(s_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&RecvBuf), sizeof RecvBuf);
        if (listen(s_, 16) != 0) {
            CloseRaw(s_);
            s_ = kNoSocket;
        }
    }
    ~TLoopbackListener() {
        if (s_ != kNoSocket) CloseRaw(s_);
    }
    TLoopbackListener(const TLoopbackListener&) = delete;
    TLoopbackListener& operator=(const TLoopbackListener&) = delete;

    bool Valid() const { return s_ != kNoSocket; }
    sys::TSockAddr Addr() const { return Loopback(port_); }

    // The next connection, waiting at most kPeerTimeoutMs (the kernel
    // completes connections before they are accepted, so a test may call
    // this after its socket reported OnConnected).
    TPeerConn Accept() {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s_, &set);
        timeval t{kPeerTimeoutMs / 1000, 0};
        if (select(static_cast<int>(s_) + 1, &set, nullptr, nullptr, &t) != 1) return TPeerConn();
        TRawSocket c = accept(s_, nullptr, nullptr);
        if (c == kNoSocket) return TPeerConn();
        SetRecvTimeout(c, kPeerTimeoutMs);
        return TPeerConn(c);
    }

private:
    TRawSocket s_ = kNoSocket;
    uint16_t port_ = 0;
};

// A TCP port on 127.0.0.1 that refuses connections: bound (so nobody else
// takes it while the test runs) but never listening.
class TRefusingPort {
public:
    TRefusingPort() { s_ = BoundSocket(SOCK_STREAM, port_); }
    ~TRefusingPort() {
        if (s_ != kNoSocket) CloseRaw(s_);
    }
    TRefusingPort(const TRefusingPort&) = delete;
    TRefusingPort& operator=(const TRefusingPort&) = delete;
    bool Valid() const { return s_ != kNoSocket; }
    sys::TSockAddr Addr() const { return Loopback(port_); }

private:
    TRawSocket s_ = kNoSocket;
    uint16_t port_ = 0;
};

// A UDP port on 127.0.0.1 with nothing bound to it (it was free a moment
// ago): datagrams to it are refused.
inline uint16_t UnusedUdpPort() {
    uint16_t port = 0;
    TRawSocket s = BoundSocket(SOCK_DGRAM, port);
    if (s == kNoSocket) return 0;
    CloseRaw(s);
    return port;
}

// A UDP server on 127.0.0.1 that sends every datagram back to its sender,
// on a thread of its own until destroyed.
class TUdpEcho {
public:
    TUdpEcho() {
        s_ = BoundSocket(SOCK_DGRAM, port_);
        if (s_ == kNoSocket) return;
        SetRecvTimeout(s_, 50);  // lets the thread see the stop request
        thread_ = std::thread([this] {
            std::string buf(65536, '\0');
            while (!stop_) {
                sockaddr_storage from{};
                socklen_t len = sizeof from;
                const auto n =
                    recvfrom(s_, buf.data(), static_cast<int>(buf.size()), 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n >= 0) sendto(s_, buf.data(), static_cast<int>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
            }
        });
    }
    ~TUdpEcho() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (s_ != kNoSocket) CloseRaw(s_);
    }
    TUdpEcho(const TUdpEcho&) = delete;
    TUdpEcho& operator=(const TUdpEcho&) = delete;
    bool Valid() const { return s_ != kNoSocket; }
    sys::TSockAddr Addr() const { return Loopback(port_); }

private:
    TRawSocket s_ = kNoSocket;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A thread of the test that is joined when the test leaves, also when an
// assertion ends it early (declare it before the objects whose destruction
// lets the thread finish).
struct TPeerThread {
    std::thread Thread;
    ~TPeerThread() {
        if (Thread.joinable()) Thread.join();
    }
};

// Deterministic octets that do not repeat with a short period, so that a
// lost, doubled or reordered piece of a stream shows.
inline std::string Pattern(size_t Size) {
    std::string out(Size, '\0');
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < Size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x);
    }
    return out;
}

// Runs Loop until Done() holds or about TimeoutMs passed; returns Done().
// The limit is only a safety net against a hanging test.
template <class F>
bool RunUntil(sys::TEventLoop& Loop, F&& Done, uint32_t TimeoutMs = kPeerTimeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (!Done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        Loop.RunOnce(20);
    }
    return true;
}

}  // namespace kavro::test
