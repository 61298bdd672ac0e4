// TCutRelay: a loopback relay that injects one fault into a TCP stream.
//
// It listens on 127.0.0.1 on a free port and relays each accepted
// connection to 127.0.0.1:UpPort, one connection at a time, on a thread of
// its own. The cut set for the next connection picks one direction and an
// octet offset: once that many octets went that way the relay closes the
// client's connection in order, resets it, or stops relaying altogether
// (a stalled peer; the relay then only reads and drops until the client
// gives up). Without a cut it relays everything and counts the octets each
// way, so that a clean pass measures a handshake.
//
// posix only (poll); the socket-level fault cases run natively.
#pragma once

#include <netinet/tcp.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "tests/support/raw_socket.h"

namespace kavro::test {

class TCutRelay {
public:
    // Trickle relays everything, the chosen direction one octet a segment
    // with a short pause after each (toward the client: it reads the
    // stream an octet at a time).
    enum class TKind { None, Close, Reset, Stall, Trickle };
    struct TCut {
        TKind Kind = TKind::None;
        bool Down = true;  // the direction: toward the client (else toward UpPort)
        size_t At = 0;     // octets of that direction relayed before the fault
    };
    struct TCounts {
        size_t Down = 0, Up = 0;
        bool Fired = false;  // the cut happened (the stream was long enough)
    };

    explicit TCutRelay(uint16_t UpPort) : upPort_(UpPort) {
        StartSockets();
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000001);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 16);
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Loop(); });
    }
    ~TCutRelay() {
        stopping_ = true;
        thread_.join();
        CloseRaw(listen_);
    }
    TCutRelay(const TCutRelay&) = delete;
    TCutRelay& operator=(const TCutRelay&) = delete;

    uint16_t Port() const { return port_; }
    // The cut for connections accepted from now on.
    void Set(TCut Cut) {
        std::lock_guard<std::mutex> lock(m_);
        cut_ = Cut;
    }
    // What the last finished connection relayed.
    TCounts Last() const {
        std::lock_guard<std::mutex> lock(m_);
        return last_;
    }
    // Connections finished so far.
    int Served() const { return served_; }

private:
    void Loop() {
        while (!stopping_) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const TRawSocket c = ::accept(listen_, nullptr, nullptr);
            if (c == kNoSocket) continue;
            TCut cut;
            {
                std::lock_guard<std::mutex> lock(m_);
                cut = cut_;
            }
            const TCounts counts = Serve(c, cut);
            {
                std::lock_guard<std::mutex> lock(m_);
                last_ = counts;
            }
            ++served_;
        }
    }

    static void Reset(TRawSocket s) {
        linger l{};
        l.l_onoff = 1;
        l.l_linger = 0;
        setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }

    // Relays one connection; returns when both ends are done.
    TCounts Serve(TRawSocket Client, const TCut& Cut) {
        TCounts n;
        const TRawSocket up = ConnectLoopback(upPort_);
        if (up == kNoSocket) {
            CloseRaw(Client);
            return n;
        }
        if (Cut.Kind == TKind::Trickle) {
            const int one = 1;
            setsockopt(Client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            setsockopt(up, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        // [0] client -> up, [1] up -> client.
        pollfd p[2] = {{Client, POLLIN, 0}, {up, POLLIN, 0}};
        bool open[2] = {true, true};
        bool stalled = false;
        const bool cuts = Cut.Kind != TKind::None && Cut.Kind != TKind::Trickle;
        const auto reached = [&] { return cuts && (Cut.Down ? n.Down : n.Up) >= Cut.At; };
        while ((open[0] || open[1]) && !stopping_) {
            // Once the client has closed, nothing is left to cut.
            if (!stalled && open[0] && reached()) {
                n.Fired = true;
                if (Cut.Kind == TKind::Stall) {
                    stalled = true;
                } else {
                    if (Cut.Kind == TKind::Reset) Reset(Client);
                    if (Cut.Kind == TKind::Close) ::shutdown(Client, SHUT_WR);
                    CloseRaw(up);
                    if (Cut.Kind == TKind::Close) Drain(Client);
                    CloseRaw(Client);
                    return n;
                }
            }
            for (pollfd& e : p) e.revents = 0;
            if (::poll(p, 2, 20) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!open[i] || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[16384];
                size_t want = sizeof buf;
                size_t& moved = i == 0 ? n.Up : n.Down;
                const bool cutHere = !stalled && cuts && Cut.Down == (i == 1);
                if (cutHere && Cut.At - moved < want) want = Cut.At - moved;
                const ssize_t got = ::recv(p[i].fd, buf, want, 0);
                if (got <= 0) {
                    open[i] = false;
                    p[i].events = 0;
                    // The client's end ends the relay (a server waiting for
                    // more would hold the next connection up); the server's
                    // end is passed on and the client closes in turn.
                    if (i == 0) open[1] = false;
                    if (i == 1 && !stalled) ::shutdown(Client, SHUT_WR);
                    continue;
                }
                if (stalled) continue;  // read and dropped
                if (!Forward(p[1 - i].fd, buf, static_cast<size_t>(got),
                             Cut.Kind == TKind::Trickle && Cut.Down == (i == 1))) {
                    open[0] = open[1] = false;
                    break;
                }
                moved += static_cast<size_t>(got);
            }
        }
        CloseRaw(up);
        CloseRaw(Client);
        return n;
    }

    static bool Forward(TRawSocket To, const char* Data, size_t Size, bool Trickle) {
        if (!Trickle) return ::send(To, Data, Size, kNoSigPipe) == static_cast<ssize_t>(Size);
        for (size_t i = 0; i < Size; ++i) {
            if (::send(To, Data + i, 1, kNoSigPipe) != 1) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        return true;
    }

    // Reads until the client closes its side too (or a generous limit).
    void Drain(TRawSocket s) {
        char buf[16384];
        for (int idle = 0; idle < 250 && !stopping_;) {
            pollfd p{s, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                ++idle;
                continue;
            }
            if (::recv(s, buf, sizeof buf, 0) <= 0) return;
        }
    }

    uint16_t upPort_;
    TRawSocket listen_ = kNoSocket;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> served_{0};
    mutable std::mutex m_;
    TCut cut_;
    TCounts last_;
    std::thread thread_;
};

}  // namespace kavro::test
