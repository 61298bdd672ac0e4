// The file-transfer data stream of `kavro chat` (see chat_transfer.h): its
// life, time-outs and progress, and the sending side (the receiving side is
// in chat_transfer_receive.cpp).
#include "tools/kavro/chat/chat_transfer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/sys/net_error.h"

#include "tools/kavro/chat/chat_transfer_detail.h"

namespace kavro::tools::chat {

using namespace detail;

// Keeps only the last path component, drops control bytes and trims. For example, "../x/ .hidden.
// " becomes ".hidden", and ".." trims to empty and becomes "file".
std::string SafeFileName(std::string_view Name) {
    const size_t slash = Name.find_last_of("/\\");
    if (slash != std::string_view::npos) Name.remove_prefix(slash + 1);
    std::string out;
    for (char c : Name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) continue;
        out.push_back(c);
    }
    while (!out.empty() && out.front() == ' ') out.erase(0, 1);
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    if (out.empty() || out == "." || out == "..") return "file";
    if (out.size() > kMaxNameLen) out.resize(kMaxNameLen);
    return out;
}

bool OpenOutgoing(const std::string& Path, TOutgoingFile& Out, std::string& Error) {
    struct stat st {};
    // The path is checked again with fstat after open, because the file it names may change
    // between stat and open. O_NONBLOCK keeps open from waiting if the path has meanwhile become a
    // FIFO.
    if (::stat(Path.c_str(), &st) != 0) {
        Error = PathError("cannot read", Path);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        Error = Path + " is not a regular file";
        return false;
    }
    const int fd = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        Error = PathError("cannot open", Path);
        return false;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        Error = Path + " is not a regular file";
        return false;
    }
    Out.Path = Path;
    Out.Name = SafeFileName(Path);
    // The size is fixed here; Fill sends exactly this many bytes and cancels if the file yields
    // fewer.
    Out.Size = static_cast<uint64_t>(st.st_size);
    Out.Fd = fd;
    return true;
}

TTransfer::TTransfer(int64_t Id, bool Sending, const TTransferLimits& Limits, TEvents Events)
    : id_(Id), sending_(Sending), limits_(Limits), events_(std::move(Events)), loop_(sys::TEventLoop::Current()) {
    startMs_ = lastMoveMs_ = lastProgressMs_ = NowMs();
}

TTransfer::~TTransfer() {
    life_.End();
    if (grace_ != 0) loop_.CancelTimer(grace_);
    Close();
}

std::unique_ptr<TTransfer> TTransfer::Offer(int64_t Id, std::vector<TOutgoingFile> Files, const sys::TSockAddr& Addr,
                                            const TTransferLimits& Limits, TEvents Events, std::string& Error) {
    std::unique_ptr<TTransfer> t(new TTransfer(Id, true, Limits, std::move(Events)));
    t->files_ = std::move(Files);
    for (const TOutgoingFile& f : t->files_) t->total_ += f.Size;
    t->listener_ = std::make_unique<sys::TTcpListener>(t->loop_);
    // The listener is given a backlog of 4; on failure, the half-built transfer is destroyed as t
    // goes out of scope.
    if (const int rc = t->listener_->Listen(Addr, 4); rc != 0) {
        Error = "cannot listen for the receiver: " + sys::NetErrorText(rc);
        return nullptr;
    }
    TTransfer* self = t.get();
    // The raw pointer is enough because the listener is owned by the transfer and is destroyed
    // with it.
    t->listener_->OnAccept = [self](std::unique_ptr<sys::TTcpSocket> S) { self->OnAccept(std::move(S)); };
    t->StartTimer();
    // Hash every file on a worker (pread: the stream's offsets stay), then
    // report back on the loop.
    std::vector<std::pair<int, uint64_t>> jobs;
    for (const TOutgoingFile& f : t->files_) jobs.emplace_back(f.Fd, f.Size);
    t->digests_.resize(jobs.size());
    const sys::TLifeWatch watch = t->life_.Watch();
    // The worker writes digests_ by index, and the loop reads them only after the posted callback
    // has set hashed_. stopHashing_ is checked between chunks, so the join in StopHashing returns
    // soon.
    t->hasher_ = std::thread([self, jobs, watch, poster = t->loop_.Poster()] {
        TSha sha;
        std::string buf(kChunk, '\0');
        for (size_t i = 0; i < jobs.size() && !self->stopHashing_; ++i) {
            uint64_t at = 0;
            while (at < jobs[i].second && !self->stopHashing_) {
                const ssize_t n = ::pread(jobs[i].first, buf.data(),
                                          static_cast<size_t>(std::min<uint64_t>(buf.size(), jobs[i].second - at)),
                                          static_cast<off_t>(at));
                if (n <= 0) break;  // the file shrank: the receiver's check will fail
                sha.Update(buf.data(), static_cast<size_t>(n));
                at += static_cast<uint64_t>(n);
            }
            self->digests_[i] = sha.Final();
        }
        // The digests reach the sender through Pump: Fill waits for hashed_ before appending each
        // file's digest.
        poster->Post([self, watch] {
            if (watch.Ended() || self->stopHashing_) return;
            self->hashed_ = true;
            self->Pump();
        });
    });
    return t;
}

std::unique_ptr<TTransfer> TTransfer::Receive(int64_t Id, const sys::TSockAddr& Peer, std::string Dir, uint32_t Count,
                                              uint64_t Total, const TTransferLimits& Limits, TEvents Events) {
    std::unique_ptr<TTransfer> t(new TTransfer(Id, false, Limits, std::move(Events)));
    TTransfer* self = t.get();
    t->dir_ = std::move(Dir);
    t->wantCount_ = Count;
    t->total_ = Total;
    // A receiver has already accepted, so only the idle timeout applies to it, measured from the
    // connection.
    t->answered_ = true;
    t->stream_ = std::make_unique<sys::TTcpSocket>(t->loop_);
    sys::TTcpSocket& s = *t->stream_;
    s.OnConnected = [self](int Error) {
        if (Error != 0) {
            self->Finish(false, "Cannot connect to the sender: " + sys::NetErrorText(Error) + ".");
            return;
        }
        self->streaming_ = true;
        self->lastMoveMs_ = NowMs();
        // The receiver's hello is the magic followed by the transfer id as 8 big-endian bytes; the
        // sender checks both.
        self->out_.assign(kMagic, kMagicLen);
        PutBE(self->out_, static_cast<uint64_t>(self->id_), 8);
        self->Pump();
    };
    s.OnReadable = [self] { self->ReceiverReadable(); };
    s.OnWritable = [self] { self->Pump(); };
    s.OnClosed = [self](int) {
        if (self->stage_ == TStage::Done) return;
        // What it sent before is all here: finish checking it first.
        if (self->stage_ == TStage::Checking) {
            self->peerClosed_ = true;
            return;
        }
        self->Interrupted("The sender closed the connection before the end.");
    };
    t->StartTimer();
    // A failure at once is reported from a posted callback rather than inside Receive.
    if (const int rc = s.Connect(Peer); rc != 0) {
        // Reported from the loop, after the caller holds the transfer.
        const sys::TLifeWatch watch = self->life_.Watch();
        self->loop_.Post([self, watch, rc] {
            if (!watch.Ended()) self->Finish(false, "Cannot connect to the sender: " + sys::NetErrorText(rc) + ".");
        });
    }
    return t;
}

// The port is 0 for a receiver or once the listener is gone.
uint16_t TTransfer::Port() const { return listener_ ? listener_->LocalAddr().Port() : 0; }

void TTransfer::Answered() {
    answered_ = true;
    lastMoveMs_ = NowMs();
}

void TTransfer::StartTimer() {
    const sys::TLifeWatch watch = life_.Watch();
    // This repeating timer, every ProgressMs, drives both the time-outs and the progress lines.
    timer_ = loop_.AddTimer(limits_.ProgressMs, true, [this, watch] {
        if (!watch.Ended()) Tick();
    });
}

void TTransfer::Tick() {
    const int64_t now = NowMs();
    // Before an answer or a stream, only the answer time-out runs, counted from startMs_. After
    // either, the idle time-out runs, counted from the last byte moved. For example, an
    // AnswerTimeoutMs of 60000 reads "60 s".
    if (!streaming_ && !answered_ && now - startMs_ > limits_.AnswerTimeoutMs) {
        Finish(false, "No answer to the offer within " + std::to_string(limits_.AnswerTimeoutMs / 1000) + " s.");
        return;
    }
    if ((streaming_ || answered_) && now - lastMoveMs_ > limits_.IdleTimeoutMs) {
        Finish(false, "The transfer stood still for " + std::to_string(limits_.IdleTimeoutMs / 1000) + " s.");
        return;
    }
    if (streaming_ && now - lastProgressMs_ >= limits_.ProgressMs) Progress(false);
}

void TTransfer::Progress(bool Final) {
    const int64_t now = NowMs();
    lastProgressMs_ = now;
    const double secs = static_cast<double>(now - startMs_) / 1000.0;
    // For example, 50000000 bytes moved in 10 s is 5.0 MB/s; with 100000000 in total that is 50%
    // and 10 s of data left.
    const double rate = secs > 0 ? static_cast<double>(moved_) / secs : 0;
    std::string line = (sending_ ? "Sending: " : "Receiving: ") + Megabytes(moved_) + " of " + Megabytes(total_);
    if (Final) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " in %.2f s, %.1f MB/s", secs, rate / 1e6);
        line += buf;
    } else {
        char buf[96];
        // An empty transfer shows 100% instead of dividing by zero.
        const int pct = total_ ? static_cast<int>(moved_ * 100 / total_) : 100;
        std::snprintf(buf, sizeof buf, " (%d%%), %.1f MB/s, ", pct, rate / 1e6);
        line += buf;
        line += rate > 0 ? Duration(static_cast<double>(total_ - moved_) / rate) + " left" : "time left unknown";
    }
    if (events_.Say) events_.Say(line);
}

void TTransfer::Finish(bool Ok, const std::string& Line) {
    // finished_ makes every later Finish a no-op. Say may destroy the transfer, so Done runs only
    // if it still lives.
    if (finished_) return;
    if (Ok) Progress(true);
    Close();
    finished_ = true;
    const sys::TLifeWatch watch = life_.Watch();
    if (events_.Say) events_.Say(Line);
    if (watch.Ended()) return;
    if (events_.Done) events_.Done(Ok);
}

void TTransfer::Cancel() {
    // Cancel closes the transfer without Say or Done, and a pending grace report is dropped.
    if (grace_ != 0) loop_.CancelTimer(grace_);
    grace_ = 0;
    Close();
    finished_ = true;
}

void TTransfer::Interrupted(const std::string& Line) {
    // The report waits CancelGraceMs. A Cancel meanwhile removes the timer, so nothing is
    // reported, and a second interruption adds no second timer.
    if (finished_ || grace_ != 0) return;
    Close();
    const sys::TLifeWatch watch = life_.Watch();
    grace_ = loop_.AddTimer(limits_.CancelGraceMs, false, [this, watch, Line] {
        if (watch.Ended()) return;
        grace_ = 0;
        Finish(false, Line);
    });
}

void TTransfer::StopHashing() {
    stopHashing_ = true;
    if (hasher_.joinable()) hasher_.join();
}

void TTransfer::Close() {
    StopHashing();  // before the files it reads are closed
    if (timer_ != 0) loop_.CancelTimer(timer_);
    timer_ = 0;
    listener_.reset();
    stream_.reset();
    for (TOutgoingFile& f : files_) {
        if (f.Fd >= 0) ::close(f.Fd);
        f.Fd = -1;
    }
    RemovePart();
}

// ---- sender ----------------------------------------------------------------------

void TTransfer::OnAccept(std::unique_ptr<sys::TTcpSocket> Stream) {
    // A connection that has not said its hello yet gives way to a newer one,
    // so that an idle stranger cannot hold the place of the receiver.
    if (streaming_) return;
    // hello_ belonged to the replaced connection; moving in the new stream drops the old one.
    hello_.clear();
    stream_ = std::move(Stream);
    stream_->OnReadable = [this] { SenderReadable(); };
    stream_->OnWritable = [this] { Pump(); };
    stream_->OnClosed = [this](int) {
        if (!streaming_) {
            stream_.reset();  // a stranger went; keep listening
            return;
        }
        Interrupted("The receiver closed the connection before the end.");
    };
}

void TTransfer::SenderReadable() {
    char buf[64];
    // Each read takes at most 64 bytes: enough for the hello and the receiver's last octet.
    while (stream_) {
        const ptrdiff_t n = stream_->Read(buf, sizeof buf);
        if (n <= 0) return;  // would block, or OnClosed follows
        if (!streaming_) {
            hello_.append(buf, static_cast<size_t>(n));
            // The hello may arrive in pieces, so it is gathered until kHelloLen bytes are there.
            if (hello_.size() < kHelloLen) continue;
            // A wrong magic or id drops only this connection; the listener stays for the real
            // receiver.
            if (hello_.compare(0, kMagicLen, kMagic, kMagicLen) != 0 ||
                GetBE(std::string_view(hello_).substr(kMagicLen), 8) != static_cast<uint64_t>(id_)) {
                stream_.reset();  // not our receiver
                return;
            }
            streaming_ = true;
            // Once the receiver is identified, the listener closes and the clocks restart, so the
            // rate excludes the wait.
            listener_.reset();
            startMs_ = lastMoveMs_ = lastProgressMs_ = NowMs();
            Pump();
            return;
        }
        // The receiver's final octet: everything arrived and was checked.
        if (allQueued_ && outPos_ >= out_.size() && buf[0] == 0) {
            Finish(true, "Sent " + std::to_string(files_.size()) + (files_.size() == 1 ? " file" : " files") +
                             "; the receiver checked " + (files_.size() == 1 ? "it." : "them."));
            return;
        }
    }
}

bool TTransfer::Fill() {
    // The header is the magic, a 4-byte file count, then per file a 2-byte name length, the name
    // and an 8-byte size. For example, "a.txt" of 10 bytes adds 0005, "a.txt" and 10 in 8 bytes.
    if (!headerSent_) {
        headerSent_ = true;
        out_.assign(kMagic, kMagicLen);
        PutBE(out_, files_.size(), 4);
        for (const TOutgoingFile& f : files_) {
            PutBE(out_, f.Name.size(), 2);
            out_ += f.Name;
            PutBE(out_, f.Size, 8);
        }
        fileIndex_ = 0;
        fileLeft_ = files_.empty() ? 0 : files_[0].Size;
        return true;
    }
    if (fileIndex_ >= files_.size()) {
        allQueued_ = true;
        return false;
    }
    TOutgoingFile& f = files_[fileIndex_];
    if (fileLeft_ > 0) {
        // Data goes out in chunks of at most kChunk. A zero or failed read before the size is
        // reached means the file changed.
        out_.resize(static_cast<size_t>(std::min<uint64_t>(kChunk, fileLeft_)));
        const ssize_t n = ::read(f.Fd, out_.data(), out_.size());
        if (n <= 0) {
            out_.clear();
            Finish(false, f.Path + " changed while it was sent; the transfer is cancelled.");
            return false;
        }
        out_.resize(static_cast<size_t>(n));
        fileLeft_ -= static_cast<uint64_t>(n);
        moved_ += static_cast<uint64_t>(n);
        return true;
    }
    // Each file's data is followed by its digest, which has to wait for the worker.
    if (!hashed_) return false;  // the worker reports, then Pump goes on
    out_ = digests_[fileIndex_];
    ::close(f.Fd);
    f.Fd = -1;
    // fileLeft_ is loaded here for the next file; after the last file, the next call sets
    // allQueued_.
    if (++fileIndex_ < files_.size()) fileLeft_ = files_[fileIndex_].Size;
    return true;
}

void TTransfer::Pump() {
    if (!stream_ || finished_) return;
    size_t slice = 0;
    // At most kSliceBytes are written per loop turn.
    while (slice < kSliceBytes) {
        if (outPos_ >= out_.size()) {
            // out_ keeps its size for Fill, which reads the next chunk over
            // the old one instead of growing (and zeroing) a cleared buffer.
            outPos_ = 0;
            if (!sending_ || !streaming_ || !Fill()) {  // a receiver only writes its hello and last octet
                out_.clear();
                return;
            }
            // Fill may have called Finish, which also resets stream_.
            if (finished_) return;
        }
        int error = 0;
        const ptrdiff_t n = stream_->Write(out_.data() + outPos_, out_.size() - outPos_, error);
        if (n < 0) {
            Interrupted("The data connection failed: " + sys::NetErrorText(error) + ".");
            return;
        }
        if (n == 0) return;  // OnWritable follows
        outPos_ += static_cast<size_t>(n);
        slice += static_cast<size_t>(n);
        lastMoveMs_ = NowMs();
    }
    // Give the loop a turn, then go on.
    const sys::TLifeWatch watch = life_.Watch();
    loop_.Post([this, watch] {
        if (!watch.Ended()) Pump();
    });
}

}  // namespace kavro::tools::chat
