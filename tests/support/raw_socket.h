// The platform's socket API as the test-only peers use it: one socket type,
// one close, Windows Sockets started once, a blocking loopback connection.
// Peers use it directly so that the peer side never depends on the code
// under test.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <cstdint>

namespace kavro::test {

#ifdef _WIN32
using TRawSocket = SOCKET;
constexpr TRawSocket kNoSocket = INVALID_SOCKET;
constexpr int kShutSend = SD_SEND;
constexpr int kNoSigPipe = 0;
inline void CloseRaw(TRawSocket s) { closesocket(s); }
#else
using TRawSocket = int;
constexpr TRawSocket kNoSocket = -1;
constexpr int kShutSend = SHUT_WR;
constexpr int kNoSigPipe = MSG_NOSIGNAL;  // a peer that went away must not raise SIGPIPE
inline void CloseRaw(TRawSocket s) { close(s); }
#endif

// Starts Windows Sockets for the test's own sockets (counted, harmless when
// the library has started it too); nothing to do elsewhere.
inline void StartSockets() {
#ifdef _WIN32
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
#endif
}

inline void SetRecvTimeout(TRawSocket s, int ms) {
#ifdef _WIN32
    const DWORD t = static_cast<DWORD>(ms);
#else
    timeval t{ms / 1000, (ms % 1000) * 1000};
#endif
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&t), sizeof t);
}

// A blocking TCP connection to 127.0.0.1:Port (kNoSocket on failure).
// RecvBuf > 0 gives it a small receive buffer (set before connecting, so
// that the window the peer sees is small too).
inline TRawSocket ConnectLoopback(uint16_t Port, int RecvBuf = 0) {
    StartSockets();
    TRawSocket s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == kNoSocket) return s;
    if (RecvBuf > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&RecvBuf), sizeof RecvBuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(Port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    CloseRaw(s);
    return kNoSocket;
}

// A TCP port on 127.0.0.1 that was free a moment ago (bound and released),
// for a peer that must be told its port before it listens.
inline uint16_t FreeLoopbackPort() {
    StartSockets();
    const TRawSocket s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
#ifdef _WIN32
    int len = sizeof a;
#else
    socklen_t len = sizeof a;
#endif
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    CloseRaw(s);
    return ntohs(a.sin_port);
}

}  // namespace kavro::test
