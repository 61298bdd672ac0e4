// A connected, non-blocking UDP socket driven by the thread's event loop
// (used for DNS queries). Being connected, it only receives datagrams from
// its peer, and a refused port is reported at once.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/sys/sock_addr.h"

namespace kavro::sys {

class TEventLoop;
class TUdpSocketImpl;

class TUdpSocket {
public:
    explicit TUdpSocket(TEventLoop& Loop);
    ~TUdpSocket();
    TUdpSocket(const TUdpSocket&) = delete;
    TUdpSocket& operator=(const TUdpSocket&) = delete;

    // A datagram (or an error such as a refused port) is waiting: call
    // Receive until it reports would-block. May destroy the socket.
    std::function<void()> OnReadable;

    // Opens and connects to Peer; returns 0 or a TNetError code.
    int Open(const TSockAddr& Peer);
    // Sends one datagram; returns 0 or a TNetError code.
    int Send(const std::string& Datagram);
    // 1: a datagram is in Out. 0: nothing waiting. -1: Error holds a
    // TNetError code (e.g. NET_ECONNREFUSED).
    int Receive(std::string& Out, int& Error);
    void Close();
    bool IsOpen() const;

private:
    std::unique_ptr<TUdpSocketImpl> impl_;
};

}  // namespace kavro::sys
