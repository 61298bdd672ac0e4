/*
 * Accepts TCP connections for a TTcpListener on the posix event loop. Listen opens a non-blocking
 * socket, binds and listens on it, records the local address actually bound, and registers a
 * level-triggered read watch. That watch's callback accepts a batch of pending connections, wraps
 * each in a TTcpSocket on the same loop and hands it to the owner's OnAccept. When the process
 * runs short of descriptors or memory, a one-shot timer silences the watch for a short pause. A
 * TLifetime, renewed by Listen and ended by Close, lets the accept loop notice that a callback
 * closed or destroyed the listener.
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
#include "core/sys/tcp_listener.h"

namespace kavro::sys {

// ---- listener -------------------------------------------------------------------

namespace {
// Pause of the accept watch when the process ran out of descriptors, so that
// a level-triggered watch does not spin while nothing can be accepted.
constexpr uint32_t kAcceptPauseMs = 100;
}  // namespace

class TTcpListenerImpl {
public:
    TTcpListenerImpl(TTcpListener& Owner, TEventLoop& Loop) : owner_(Owner), streamLoop_(Loop), loop_(Loop.Impl()) {}
    ~TTcpListenerImpl() { Close(); }

    int Listen(const TSockAddr& Addr) {
        // Listening again first releases any previous socket, watch and pause timer.
        Close();
        if (Addr.Len == 0) return NET_EINVAL;
        const auto* sa = reinterpret_cast<const sockaddr*>(Addr.Storage);
        fd_ = socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return NetErrorFromSystem(errno);
        const int one = 1;
        // Lets the port be bound again while old connections on it still linger in TIME_WAIT.
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd_, sa, Addr.Len) != 0 || listen(fd_, backlog_) != 0) {
            const int err = NetErrorFromSystem(errno);
            Close();
            return err;
        }
        local_ = TSockAddr{};
        socklen_t len = sizeof local_.Storage;
        // When port 0 was asked for, this records the port the system chose; if getsockname fails,
        // Len stays 0 and LocalAddr reports no address.
        if (getsockname(fd_, reinterpret_cast<sockaddr*>(local_.Storage), &len) == 0) local_.Len = len;
        life_.Renew();
        watch_ = loop_.AddWatch(fd_, EPOLLIN, [this](uint32_t) { AcceptAll(); });
        // An id of 0 means the loop could not add the watch; the error is then read from errno and
        // the socket is released.
        if (watch_ == 0) {
            const int err = NetErrorFromSystem(errno);
            Close();
            return err;
        }
        return 0;
    }

    void Close() {
        if (pauseTimer_) loop_.CancelTimer(pauseTimer_);
        pauseTimer_ = 0;
        if (watch_) loop_.RemoveWatch(watch_);
        watch_ = 0;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        local_ = TSockAddr{};
        life_.End();
    }

    // A non-positive backlog falls back to 128.
    void SetBacklog(int Backlog) { backlog_ = Backlog > 0 ? Backlog : 128; }
    TSockAddr Local() const { return local_; }
    bool IsListening() const { return fd_ >= 0; }

private:
    void AcceptAll() {
        const sys::TLifeWatch watch = life_.Watch();
        // A bounded batch per readiness report keeps other connections served
        // while many arrive at once; the level-triggered watch brings the rest.
        for (int i = 0; i < 64 && fd_ >= 0; ++i) {
            TSockAddr peer;
            socklen_t len = sizeof peer.Storage;
            const int c = accept4(fd_, reinterpret_cast<sockaddr*>(peer.Storage), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c < 0) {
                // Only these shortage errors pause the watch; any other failure just ends this
                // batch until the next readiness report.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) Pause();
                return;  // EAGAIN, or an aborted connection: wait for the next report
            }
            peer.Len = len;
            auto stream = std::make_unique<TTcpSocket>(streamLoop_);
            stream->Adopt(c, peer);
            if (!owner_.OnAccept) continue;  // nobody takes it: closed by the destructor
            owner_.OnAccept(std::move(stream));
            // OnAccept may close or destroy the listener, after which no member may be touched, so
            // the batch stops here.
            if (watch.Ended()) return;
        }
    }

    void Pause() {
        // Nothing to do without a watch (closed) or with a pause already running, so at most one
        // pause timer exists.
        if (!watch_ || pauseTimer_) return;
        loop_.ModifyWatch(watch_, 0);
        // Example: on EMFILE the watch is set to no events, and 100 ms later this one-shot timer
        // restores EPOLLIN, unless Close cancelled it first.
        pauseTimer_ = loop_.AddTimer(kAcceptPauseMs, false, [this] {
            pauseTimer_ = 0;
            if (watch_) loop_.ModifyWatch(watch_, EPOLLIN);
        });
    }

    TTcpListener& owner_;
    TEventLoop& streamLoop_;  // the loop the accepted sockets run on
    TEventLoopImpl& loop_;
    int fd_ = -1;
    int backlog_ = 128;
    TWatchId watch_ = 0;
    TTimerId pauseTimer_ = 0;
    TSockAddr local_;
    sys::TLifetime life_;
};

TTcpListener::TTcpListener(TEventLoop& Loop) : impl_(std::make_unique<TTcpListenerImpl>(*this, Loop)) {}
TTcpListener::~TTcpListener() = default;
int TTcpListener::Listen(const TSockAddr& Addr, int Backlog) {
    // The backlog is stored before Listen, which reads it when calling listen.
    impl_->SetBacklog(Backlog);
    return impl_->Listen(Addr);
}
TSockAddr TTcpListener::LocalAddr() const { return impl_->Local(); }
void TTcpListener::Close() { impl_->Close(); }
bool TTcpListener::IsListening() const { return impl_->IsListening(); }

}  // namespace kavro::sys
