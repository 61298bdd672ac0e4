// A listening TCP socket driven by the thread's event loop. It hands out
// each accepted connection as a connected TTcpSocket.
//
// Callbacks run on the loop's thread; any of them may destroy the object
// that raised them. No callback runs after the destructor or Close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/sys/sock_addr.h"
#include "core/sys/tcp_socket.h"

namespace kavro::sys {

class TEventLoop;
class TTcpListenerImpl;

class TTcpListener {
public:
    explicit TTcpListener(TEventLoop& Loop);
    // Stops listening; streams already handed out stay open.
    ~TTcpListener();
    TTcpListener(const TTcpListener&) = delete;
    TTcpListener& operator=(const TTcpListener&) = delete;

    // A connection was accepted; the receiver owns the stream and must set
    // its callbacks before returning to the loop.
    std::function<void(std::unique_ptr<TTcpSocket> Stream)> OnAccept;

    // The largest queue of connections waiting to be accepted: the system
    // caps a larger backlog at its own largest (somaxconn; SOMAXCONN on
    // Windows is this value).
    static constexpr int kMaxBacklog = 0x7FFFFFFF;

    // Binds Addr (port 0: a free port) and listens. Returns 0 or a
    // TNetError code. Any earlier listening socket is closed first.
    int Listen(const TSockAddr& Addr, int Backlog = 128);
    // The bound address (with the port the system chose); empty when not
    // listening.
    TSockAddr LocalAddr() const;
    void Close();
    bool IsListening() const;

private:
    std::unique_ptr<TTcpListenerImpl> impl_;
};

}  // namespace kavro::sys
