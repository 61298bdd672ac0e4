/*
 * Runs a non-blocking TCP stream for a TTcpSocket on the posix event loop, either connecting
 * outwards or adopting a descriptor a listener accepted. One watch per socket carries readiness
 * into OnEvents. While connecting, it waits for writability and reports OnConnected. Once
 * connected, it listens for reads, and adds write interest only after a Write could not send
 * everything, reporting OnWritable when room returns. An ended stream or a read error goes through
 * Finish, which stops the watch and defers OnClosed to the loop's next turn; the TLifetime drops
 * that report when the socket is closed or destroyed in the meantime.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/sys/net_error.h"
#include "core/sys/lifetime.h"
#include "core/sys/posix/loop_posix.h"
#include "core/sys/tcp_socket.h"

namespace kavro::sys {
namespace {
// Small protocol packets go out at once.
void SetNoDelay(int Fd) {
    const int one = 1;
    setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}
}  // namespace

class TTcpSocketImpl {
public:
    TTcpSocketImpl(TTcpSocket& Owner, TEventLoop& Loop) : owner_(Owner), loop_(Loop.Impl()) {}
    ~TTcpSocketImpl() { Close(); }

    int Connect(const TSockAddr& Addr) {
        // Any earlier stream is closed first, which also ends its lifetime, so its pending reports
        // are dropped.
        Close();
        const auto* sa = reinterpret_cast<const sockaddr*>(Addr.Storage);
        if (Addr.Len == 0) return NET_EINVAL;
        fd_ = socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return NetErrorFromSystem(errno);
        SetNoDelay(fd_);
        peer_ = Addr;
        life_.Renew();
        // A non-blocking connect normally answers EINPROGRESS; only other errors fail at once.
        if (connect(fd_, sa, Addr.Len) != 0 && errno != EINPROGRESS) {
            const int err = NetErrorFromSystem(errno);
            Close();
            return err;
        }
        // Completion (even an immediate one) is reported from the loop.
        state_ = State::Connecting;
        watch_ = loop_.AddWatch(fd_, EPOLLOUT, [this](uint32_t ev) { OnEvents(ev); });
        if (watch_ == 0) {
            const int err = NetErrorFromSystem(errno);
            Close();
            return err;
        }
        return 0;
    }

    void Adopt(int Fd, const TSockAddr& Peer) {
        Close();
        fd_ = Fd;
        SetNoDelay(fd_);
        peer_ = Peer;
        life_.Renew();
        state_ = State::Connected;
        watch_ = loop_.AddWatch(fd_, EPOLLIN, [this](uint32_t ev) { OnEvents(ev); });
        // A failed watch ends the adopted stream through Finish, so the owner learns of it by
        // OnClosed rather than by a return value.
        if (watch_ == 0) Finish(NetErrorFromSystem(errno));
    }

    ptrdiff_t Read(char* Buf, size_t Len) {
        // A result of -1 means nothing more will come; 0 means nothing is there right now.
        if (state_ != State::Connected || finishing_) return -1;
        if (Len == 0) return 0;
        const ssize_t n = recv(fd_, Buf, Len, 0);
        if (n > 0) return n;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
        // A recv of 0 is the peer's orderly end, reported as error 0: a peer that closes cleanly
        // yields OnClosed(0) on the next turn.
        Finish(n == 0 ? 0 : NetErrorFromSystem(errno));
        return -1;
    }

    ptrdiff_t Write(const char* Buf, size_t Len, int& Error) {
        Error = 0;
        if (state_ != State::Connected || finishing_) {
            Error = NET_ENOTCONN;
            return -1;
        }
        if (Len == 0) return 0;
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // signal.
        const ssize_t n = send(fd_, Buf, Len, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            Error = NetErrorFromSystem(errno);
            return -1;
        }
        const size_t sent = n < 0 ? 0 : static_cast<size_t>(n);
        // A short or blocked send arms write interest once; OnEvents drops it again and calls
        // OnWritable so the caller can retry the rest. For example, Len 1000 with 600 accepted
        // returns 600.
        if (sent < Len && !wantWrite_) {
            wantWrite_ = true;
            loop_.ModifyWatch(watch_, EPOLLIN | EPOLLOUT);
        }
        return static_cast<ptrdiff_t>(sent);
    }

    void ShutdownSend() {
        // This is a half-close: the peer sees the end of the stream, while this side can still
        // read.
        if (state_ == State::Connected && !finishing_) shutdown(fd_, SHUT_WR);
    }

    void Close() {
        if (watch_) loop_.RemoveWatch(watch_);
        watch_ = 0;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        state_ = State::Closed;
        wantWrite_ = false;
        life_.End();  // drops a close report that is still deferred
    }

    bool IsOpen() const { return state_ != State::Closed && !finishing_; }
    bool IsConnected() const { return state_ == State::Connected && !finishing_; }
    TSockAddr Peer() const { return peer_; }

private:
    enum class State { Closed, Connecting, Connected };

    void OnEvents(uint32_t ev) {
        if (state_ == State::Connecting) {
            int err = 0;
            socklen_t len = sizeof err;
            if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            // A failed connect can surface only as an error or hang-up without writability while
            // SO_ERROR still reads 0; that case is reported as refused.
            if (err == 0 && (ev & (EPOLLERR | EPOLLHUP)) && !(ev & EPOLLOUT)) err = ECONNREFUSED;
            if (err != 0) {
                Close();
                if (owner_.OnConnected) owner_.OnConnected(NetErrorFromSystem(err));
                return;
            }
            state_ = State::Connected;
            // Write interest is no longer needed once the connection is up.
            loop_.ModifyWatch(watch_, EPOLLIN);
            if (owner_.OnConnected) owner_.OnConnected(0);
            return;
        }
        if (state_ != State::Connected) return;
        const sys::TLifeWatch watch = life_.Watch();
        // Writability is handled first; the lifetime watch stops the read part if OnWritable
        // closed or destroyed the socket.
        if ((ev & EPOLLOUT) && wantWrite_) {
            wantWrite_ = false;
            loop_.ModifyWatch(watch_, EPOLLIN);
            if (owner_.OnWritable) owner_.OnWritable();
            if (watch.Ended()) return;  // destroyed or closed by the callback
        }
        // Hang-up and error go to the reader too, so its Read meets the end or the error and
        // starts Finish.
        if (ev & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
            if (owner_.OnReadable) {
                owner_.OnReadable();
            } else {
                // Nobody reads: drain so that an ended stream is noticed.
                char buf[4096];
                while (Read(buf, sizeof buf) > 0) {}
            }
        }
    }

    // The stream ended: stop watching, report OnClosed from the loop (never
    // from inside Read), once.
    void Finish(int err) {
        // Only the first end counts; further calls while the report waits are ignored.
        if (finishing_) return;
        finishing_ = true;
        // Removing the watch at once keeps a level-triggered descriptor at its end from firing
        // again before the deferred report runs.
        if (watch_) loop_.RemoveWatch(watch_);
        watch_ = 0;
        const sys::TLifeWatch watch = life_.Watch();
        loop_.Defer([this, watch, err] {
            // If the owner closed or destroyed the socket before this turn, its lifetime has ended
            // and no OnClosed is sent.
            if (watch.Ended()) return;
            finishing_ = false;
            Close();
            if (owner_.OnClosed) owner_.OnClosed(err);
        });
    }

    TTcpSocket& owner_;
    TEventLoopImpl& loop_;
    int fd_ = -1;
    TWatchId watch_ = 0;
    State state_ = State::Closed;
    bool wantWrite_ = false;
    bool finishing_ = false;
    TSockAddr peer_;
    sys::TLifetime life_;
};

TTcpSocket::TTcpSocket(TEventLoop& Loop) : impl_(std::make_unique<TTcpSocketImpl>(*this, Loop)) {}
TTcpSocket::~TTcpSocket() = default;
int TTcpSocket::Connect(const TSockAddr& Addr) { return impl_->Connect(Addr); }
ptrdiff_t TTcpSocket::Read(char* Buf, size_t Len) { return impl_->Read(Buf, Len); }
ptrdiff_t TTcpSocket::Write(const char* Buf, size_t Len, int& Error) { return impl_->Write(Buf, Len, Error); }
void TTcpSocket::Close() { impl_->Close(); }
void TTcpSocket::ShutdownSend() { impl_->ShutdownSend(); }
bool TTcpSocket::IsOpen() const { return impl_->IsOpen(); }
bool TTcpSocket::IsConnected() const { return impl_->IsConnected(); }
TSockAddr TTcpSocket::PeerAddr() const { return impl_->Peer(); }
// On posix the handle is the accepted descriptor, narrowed back to int.
void TTcpSocket::Adopt(intptr_t Handle, const TSockAddr& Peer) { impl_->Adopt(static_cast<int>(Handle), Peer); }

}  // namespace kavro::sys
