// A scripted TCP server on loopback for tests, on both platforms.
//
// It listens on 127.0.0.1 on a free port and serves each accepted
// connection on a thread of its own with blocking calls, so that the code
// under test can run its event loop on the test's thread undisturbed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/raw_socket.h"

namespace kavro::test {

// One accepted connection, used from its serving thread.
class TTestConn {
public:
    explicit TTestConn(TRawSocket S) : s_(S) {}
    ~TTestConn() { Close(); }

    bool Send(const std::string& Data) {
        size_t off = 0;
        while (off < Data.size()) {
            const int n = ::send(s_, Data.data() + off, static_cast<int>(Data.size() - off), 0);
            if (n <= 0) return false;
            off += static_cast<size_t>(n);
        }
        return true;
    }
    // Reads exactly N octets (fewer when the peer closes first).
    std::string ReadExactly(size_t N) {
        std::string out;
        char buf[65536];
        while (out.size() < N) {
            const size_t want = N - out.size() < sizeof buf ? N - out.size() : sizeof buf;
            const int n = ::recv(s_, buf, static_cast<int>(want), 0);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    // Reads until the peer closes.
    std::string ReadAll() {
        std::string out;
        char buf[65536];
        int n;
        while ((n = ::recv(s_, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
        return out;
    }
    // Closes with a reset instead of an orderly close.
    void Reset() {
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
    TRawSocket Socket() const { return s_; }

private:
    TRawSocket s_;
};

// Relays Conn to 127.0.0.1:Port in both directions until either side ends:
// a server that stands in for another on a port of the test's choosing.
inline void RelayTo(TTestConn& Conn, uint16_t Port) {
    const TRawSocket up = ConnectLoopback(Port);
    if (up == kNoSocket) return;
    const auto pump = [](TRawSocket From, TRawSocket To) {
        char buf[16384];
        int n;
        while ((n = ::recv(From, buf, sizeof buf, 0)) > 0)
            if (::send(To, buf, n, 0) != n) break;
        ::shutdown(To, kShutSend);
    };
    std::thread back(pump, up, Conn.Socket());
    pump(Conn.Socket(), up);
    back.join();
    CloseRaw(up);
}

class TTestServer {
public:
    using THandler = std::function<void(TTestConn& Conn)>;

    // Serves every accepted connection with Handler (on its own thread), on
    // Port (0: a free port).
    explicit TTestServer(THandler Handler, uint16_t Port = 0) : handler_(std::move(Handler)) {
        StartSockets();
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000001);
        a.sin_port = htons(Port);
        const int one = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one);
        // A given port was free when the peers started, but a test running
        // beside this one may hold it for a moment as the local port of an
        // outgoing connection: tried again for a while.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && Port != 0 &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::listen(listen_, 16);
#ifdef _WIN32
        int len = sizeof a;
#else
        socklen_t len = sizeof a;
#endif
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }

    ~TTestServer() {
        stopping_ = true;
        // Wake the acceptor with a connection of our own.
        const TRawSocket s = ConnectLoopback(port_);
        if (s != kNoSocket) CloseRaw(s);
        acceptor_.join();
        CloseRaw(listen_);
        for (std::thread& t : workers_) t.join();
    }

    uint16_t Port() const { return port_; }
    int Accepted() const { return accepted_; }

private:
    void AcceptLoop() {
        while (true) {
            TRawSocket c = ::accept(listen_, nullptr, nullptr);
            if (stopping_) {
                if (c != kNoSocket) CloseRaw(c);
                return;
            }
            if (c == kNoSocket) continue;
            ++accepted_;
            workers_.emplace_back([this, c] {
                TTestConn conn(c);
                handler_(conn);
            });
        }
    }

    THandler handler_;
    TRawSocket listen_ = kNoSocket;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

// A value set on a server thread and awaited by the test.
template <class T>
class TShared {
public:
    void Set(T V) {
        std::lock_guard<std::mutex> lock(m_);
        v_ = std::move(V);
        set_ = true;
        cv_.notify_all();
    }
    // Waits up to LimitMs; returns the value (default when it never came).
    T Wait(int LimitMs = 10000) {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait_for(lock, std::chrono::milliseconds(LimitMs), [&] { return set_; });
        return v_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    T v_{};
    bool set_ = false;
};

}  // namespace kavro::test
