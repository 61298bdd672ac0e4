#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/sys/net_error.h"
#include "core/sys/posix/loop_posix.h"
#include "core/sys/tcp_listener.h"

namespace kavro::sys {

// ---- accepted stream ----------------------------------------------------------

class TTcpStreamImpl {
public:
    TTcpStreamImpl(TEventLoopImpl& Loop, int Fd, const TSockAddr& Peer) : loop_(Loop), fd_(Fd), peer_(Peer) {}
    ~TTcpStreamImpl() { Close(); }

    // Starts watching once the owner exists (callbacks go to it).
    void Start(TTcpStream& Owner) {
        owner_ = &Owner;
        alive_ = std::make_shared<bool>(true);
        watch_ = loop_.AddWatch(fd_, EPOLLIN, [this](uint32_t ev) { OnEvents(ev); });
        if (watch_ == 0) Finish(NetErrorFromSystem(errno));
    }

    ptrdiff_t Read(char* Buf, size_t Len) {
        if (fd_ < 0 || finishing_) return -1;
        if (Len == 0) return 0;
        const ssize_t n = recv(fd_, Buf, Len, 0);
        if (n > 0) return n;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
        Finish(n == 0 ? 0 : NetErrorFromSystem(errno));
        return -1;
    }

    ptrdiff_t Write(const char* Buf, size_t Len, int& Error) {
        Error = 0;
        if (fd_ < 0 || finishing_) {
            Error = NET_ENOTCONN;
            return -1;
        }
        if (Len == 0) return 0;
        const ssize_t n = send(fd_, Buf, Len, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            Error = NetErrorFromSystem(errno);
            return -1;
        }
        const size_t sent = n < 0 ? 0 : static_cast<size_t>(n);
        if (sent < Len && !wantWrite_ && watch_) {
            wantWrite_ = true;
            loop_.ModifyWatch(watch_, EPOLLIN | EPOLLOUT);
        }
        return static_cast<ptrdiff_t>(sent);
    }

    void ShutdownSend() {
        if (fd_ >= 0) shutdown(fd_, SHUT_WR);
    }

    void Close() {
        if (watch_) loop_.RemoveWatch(watch_);
        watch_ = 0;
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        wantWrite_ = false;
        alive_.reset();  // drops a close report that is still deferred
    }

    bool IsOpen() const { return fd_ >= 0 && !finishing_; }
    TSockAddr Peer() const { return peer_; }

private:
    void OnEvents(uint32_t ev) {
        if (fd_ < 0) return;
        std::weak_ptr<bool> alive = alive_;
        if ((ev & EPOLLOUT) && wantWrite_) {
            wantWrite_ = false;
            loop_.ModifyWatch(watch_, EPOLLIN);
            if (owner_->OnWritable) owner_->OnWritable();
            if (alive.expired()) return;  // destroyed or closed by the callback
        }
        if (ev & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
            if (owner_->OnReadable) {
                owner_->OnReadable();
            } else {
                char buf[4096];
                while (Read(buf, sizeof buf) > 0) {
                }
            }
        }
    }

    // The stream ended: stop watching, report OnClosed from the loop, once.
    void Finish(int err) {
        if (finishing_) return;
        finishing_ = true;
        if (watch_) loop_.RemoveWatch(watch_);
        watch_ = 0;
        std::weak_ptr<bool> alive = alive_;
        loop_.Defer([this, alive, err] {
            if (alive.expired()) return;
            Close();
            if (owner_->OnClosed) owner_->OnClosed(err);
        });
    }

    TEventLoopImpl& loop_;
    TTcpStream* owner_ = nullptr;
    int fd_;
    TWatchId watch_ = 0;
    bool wantWrite_ = false;
    bool finishing_ = false;
    TSockAddr peer_;
    std::shared_ptr<bool> alive_;
};

TTcpStream::TTcpStream(std::unique_ptr<TTcpStreamImpl> Impl) : impl_(std::move(Impl)) {}
TTcpStream::~TTcpStream() = default;
ptrdiff_t TTcpStream::Read(char* Buf, size_t Len) { return impl_->Read(Buf, Len); }
ptrdiff_t TTcpStream::Write(const char* Buf, size_t Len, int& Error) { return impl_->Write(Buf, Len, Error); }
void TTcpStream::Close() { impl_->Close(); }
void TTcpStream::ShutdownSend() { impl_->ShutdownSend(); }
bool TTcpStream::IsOpen() const { return impl_->IsOpen(); }
TSockAddr TTcpStream::PeerAddr() const { return impl_->Peer(); }

// ---- listener -------------------------------------------------------------------

namespace {
// Pause of the accept watch when the process ran out of descriptors, so that
// a level-triggered watch does not spin while nothing can be accepted.
constexpr uint32_t kAcceptPauseMs = 100;
}  // namespace

class TTcpListenerImpl {
public:
    TTcpListenerImpl(TTcpListener& Owner, TEventLoop& Loop) : owner_(Owner), loop_(Loop.Impl()) {}
    ~TTcpListenerImpl() { Close(); }

    int Listen(const TSockAddr& Addr) {
        Close();
        if (Addr.Len == 0) return NET_EINVAL;
        const auto* sa = reinterpret_cast<const sockaddr*>(Addr.Storage);
        fd_ = socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return NetErrorFromSystem(errno);
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd_, sa, Addr.Len) != 0 || listen(fd_, backlog_) != 0) {
            const int err = NetErrorFromSystem(errno);
            Close();
            return err;
        }
        local_ = TSockAddr{};
        socklen_t len = sizeof local_.Storage;
        if (getsockname(fd_, reinterpret_cast<sockaddr*>(local_.Storage), &len) == 0) local_.Len = len;
        alive_ = std::make_shared<bool>(true);
        watch_ = loop_.AddWatch(fd_, EPOLLIN, [this](uint32_t) { AcceptAll(); });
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
        alive_.reset();
    }

    void SetBacklog(int Backlog) { backlog_ = Backlog > 0 ? Backlog : 128; }
    TSockAddr Local() const { return local_; }
    bool IsListening() const { return fd_ >= 0; }

private:
    void AcceptAll() {
        std::weak_ptr<bool> alive = alive_;
        // A bounded batch per readiness report keeps other connections served
        // while many arrive at once; the level-triggered watch brings the rest.
        for (int i = 0; i < 64 && fd_ >= 0; ++i) {
            TSockAddr peer;
            socklen_t len = sizeof peer.Storage;
            const int c = accept4(fd_, reinterpret_cast<sockaddr*>(peer.Storage), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) Pause();
                return;  // EAGAIN, or an aborted connection: wait for the next report
            }
            peer.Len = len;
            const int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto stream = std::unique_ptr<TTcpStream>(new TTcpStream(std::make_unique<TTcpStreamImpl>(loop_, c, peer)));
            stream->impl_->Start(*stream);
            if (!owner_.OnAccept) continue;  // nobody takes it: closed by the destructor
            owner_.OnAccept(std::move(stream));
            if (alive.expired()) return;
        }
    }

    void Pause() {
        if (!watch_ || pauseTimer_) return;
        loop_.ModifyWatch(watch_, 0);
        pauseTimer_ = loop_.AddTimer(kAcceptPauseMs, false, [this] {
            pauseTimer_ = 0;
            if (watch_) loop_.ModifyWatch(watch_, EPOLLIN);
        });
    }

    TTcpListener& owner_;
    TEventLoopImpl& loop_;
    int fd_ = -1;
    int backlog_ = 128;
    TWatchId watch_ = 0;
    TTimerId pauseTimer_ = 0;
    TSockAddr local_;
    std::shared_ptr<bool> alive_;
};

TTcpListener::TTcpListener(TEventLoop& Loop) : impl_(std::make_unique<TTcpListenerImpl>(*this, Loop)) {}
TTcpListener::~TTcpListener() = default;
int TTcpListener::Listen(const TSockAddr& Addr, int Backlog) {
    impl_->SetBacklog(Backlog);
    return impl_->Listen(Addr);
}
TSockAddr TTcpListener::LocalAddr() const { return impl_->Local(); }
void TTcpListener::Close() { impl_->Close(); }
bool TTcpListener::IsListening() const { return impl_->IsListening(); }

}  // namespace kavro::sys
