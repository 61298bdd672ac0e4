/*
 * Wraps a connected, non-blocking UDP socket for a TUdpSocket on the posix event loop. Open
 * creates the socket and connects it to its one peer, so Send needs no address. It also registers
 * a read watch that calls the owner's OnReadable, or drains and drops datagrams when nobody reads
 * them. Each Receive call takes one datagram.
 */
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/sys/net_error.h"
#include "core/sys/posix/loop_posix.h"
#include "core/sys/udp_socket.h"

namespace kavro::sys {

class TUdpSocketImpl {
public:
    TUdpSocketImpl(TUdpSocket& Owner, TEventLoop& Loop) : owner_(Owner), loop_(Loop.Impl()) {}
    ~TUdpSocketImpl() { Close(); }

    int Open(const TSockAddr& Peer) {
        Close();
        if (Peer.Len == 0) return NET_EINVAL;
        const auto* sa = reinterpret_cast<const sockaddr*>(Peer.Storage);
        fd_ = socket(sa->sa_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return NetErrorFromSystem(errno);
        // Connecting a datagram socket fixes its destination and makes the system deliver only
        // datagrams coming from that peer.
        if (connect(fd_, sa, Peer.Len) != 0) {
            const int err = NetErrorFromSystem(errno);
            Close();
            return err;
        }
        watch_ = loop_.AddWatch(fd_, EPOLLIN, [this](uint32_t) {
            if (owner_.OnReadable) {
                owner_.OnReadable();
            } else {
                std::string d;
                int e;
                // The watch is level-triggered, so unread datagrams would report readiness again
                // on every turn; draining them stops that.
                while (Receive(d, e) > 0) {}
            }
        });
        return 0;
    }

    int Send(const std::string& Datagram) {
        if (fd_ < 0) return NET_ENOTCONN;
        if (send(fd_, Datagram.data(), Datagram.size(), MSG_NOSIGNAL) < 0) return NetErrorFromSystem(errno);
        return 0;
    }

    int Receive(std::string& Out, int& Error) {
        Error = 0;
        if (fd_ < 0) {
            Error = NET_ENOTCONN;
            return -1;
        }
        // 65536 octets hold the largest ordinary UDP payload, so a single recv takes a whole
        // datagram.
        char buf[65536];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n >= 0) {
            Out.assign(buf, static_cast<size_t>(n));
            // Returns 1 for each datagram taken, even an empty one, 0 when none is waiting, and -1
            // on error.
            return 1;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
        Error = NetErrorFromSystem(errno);
        return -1;
    }

    void Close() {
        if (watch_) loop_.RemoveWatch(watch_);
        watch_ = 0;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    bool IsOpen() const { return fd_ >= 0; }

private:
    TUdpSocket& owner_;
    TEventLoopImpl& loop_;
    int fd_ = -1;
    TWatchId watch_ = 0;
};

TUdpSocket::TUdpSocket(TEventLoop& Loop) : impl_(std::make_unique<TUdpSocketImpl>(*this, Loop)) {}
TUdpSocket::~TUdpSocket() = default;
int TUdpSocket::Open(const TSockAddr& Peer) { return impl_->Open(Peer); }
int TUdpSocket::Send(const std::string& Datagram) { return impl_->Send(Datagram); }
int TUdpSocket::Receive(std::string& Out, int& Error) { return impl_->Receive(Out, Error); }
void TUdpSocket::Close() { impl_->Close(); }
bool TUdpSocket::IsOpen() const { return impl_->IsOpen(); }

}  // namespace kavro::sys
