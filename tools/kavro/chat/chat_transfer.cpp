// The file-transfer data stream of `kavro chat` (see chat_transfer.h).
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

namespace kavro::tools::chat {
namespace {

constexpr char kMagic[] = "KVFT\x01";
constexpr size_t kMagicLen = 5;
constexpr size_t kHelloLen = kMagicLen + 8;
constexpr size_t kDigestLen = 32;
constexpr size_t kMaxNameLen = 255;
constexpr size_t kChunk = 1024 * 1024;
// Most octets moved in one callback before the loop gets a turn (typing,
// the chat's own connection).
constexpr size_t kSliceBytes = 8u << 20;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PutBE(std::string& Out, uint64_t V, int N) {
    for (int i = N - 1; i >= 0; --i) Out.push_back(static_cast<char>((V >> (8 * i)) & 0xFF));
}

uint64_t GetBE(std::string_view In, int N) {
    uint64_t v = 0;
    for (int i = 0; i < N; ++i) v = (v << 8) | static_cast<uint8_t>(In[static_cast<size_t>(i)]);
    return v;
}

std::string Megabytes(uint64_t N) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(N) / 1e6);
    return buf;
}

std::string Duration(double Seconds) {
    const auto s = static_cast<long long>(Seconds + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    return buf;
}

std::string PathError(const std::string& What, const std::string& Path) {
    return What + " " + Path + ": " + std::strerror(errno);
}

}  // namespace

struct TTransfer::TSha {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    TSha() { Reset(); }
    ~TSha() { EVP_MD_CTX_free(ctx); }
    void Reset() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
    void Update(const char* P, size_t N) { EVP_DigestUpdate(ctx, P, N); }
    std::string Final() {
        unsigned char d[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx, d, &n);
        Reset();
        return std::string(reinterpret_cast<char*>(d), n);
    }
};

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
    if (const int rc = t->listener_->Listen(Addr, 4); rc != 0) {
        Error = "cannot listen for the receiver: " + sys::NetErrorText(rc);
        return nullptr;
    }
    TTransfer* self = t.get();
    t->listener_->OnAccept = [self](std::unique_ptr<sys::TTcpSocket> S) { self->OnAccept(std::move(S)); };
    t->StartTimer();
    // Hash every file on a worker (pread: the stream's offsets stay), then
    // report back on the loop.
    std::vector<std::pair<int, uint64_t>> jobs;
    for (const TOutgoingFile& f : t->files_) jobs.emplace_back(f.Fd, f.Size);
    t->digests_.resize(jobs.size());
    const sys::TLifeWatch watch = t->life_.Watch();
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
    if (const int rc = s.Connect(Peer); rc != 0) {
        // Reported from the loop, after the caller holds the transfer.
        const sys::TLifeWatch watch = self->life_.Watch();
        self->loop_.Post([self, watch, rc] {
            if (!watch.Ended()) self->Finish(false, "Cannot connect to the sender: " + sys::NetErrorText(rc) + ".");
        });
    }
    return t;
}

uint16_t TTransfer::Port() const { return listener_ ? listener_->LocalAddr().Port() : 0; }

void TTransfer::Answered() {
    answered_ = true;
    lastMoveMs_ = NowMs();
}

void TTransfer::StartTimer() {
    const sys::TLifeWatch watch = life_.Watch();
    timer_ = loop_.AddTimer(limits_.ProgressMs, true, [this, watch] {
        if (!watch.Ended()) Tick();
    });
}

void TTransfer::Tick() {
    const int64_t now = NowMs();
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
    const double rate = secs > 0 ? static_cast<double>(moved_) / secs : 0;
    std::string line = (sending_ ? "Sending: " : "Receiving: ") + Megabytes(moved_) + " of " + Megabytes(total_);
    if (Final) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " in %.2f s, %.1f MB/s", secs, rate / 1e6);
        line += buf;
    } else {
        char buf[96];
        const int pct = total_ ? static_cast<int>(moved_ * 100 / total_) : 100;
        std::snprintf(buf, sizeof buf, " (%d%%), %.1f MB/s, ", pct, rate / 1e6);
        line += buf;
        line += rate > 0 ? Duration(static_cast<double>(total_ - moved_) / rate) + " left" : "time left unknown";
    }
    if (events_.Say) events_.Say(line);
}

void TTransfer::Finish(bool Ok, const std::string& Line) {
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
    if (grace_ != 0) loop_.CancelTimer(grace_);
    grace_ = 0;
    Close();
    finished_ = true;
}

void TTransfer::Interrupted(const std::string& Line) {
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
    while (stream_) {
        const ptrdiff_t n = stream_->Read(buf, sizeof buf);
        if (n <= 0) return;  // would block, or OnClosed follows
        if (!streaming_) {
            hello_.append(buf, static_cast<size_t>(n));
            if (hello_.size() < kHelloLen) continue;
            if (hello_.compare(0, kMagicLen, kMagic, kMagicLen) != 0 ||
                GetBE(std::string_view(hello_).substr(kMagicLen), 8) != static_cast<uint64_t>(id_)) {
                stream_.reset();  // not our receiver
                return;
            }
            streaming_ = true;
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
    if (!hashed_) return false;  // the worker reports, then Pump goes on
    out_ = digests_[fileIndex_];
    ::close(f.Fd);
    f.Fd = -1;
    if (++fileIndex_ < files_.size()) fileLeft_ = files_[fileIndex_].Size;
    return true;
}

void TTransfer::Pump() {
    if (!stream_ || finished_) return;
    size_t slice = 0;
    while (slice < kSliceBytes) {
        if (outPos_ >= out_.size()) {
            out_.clear();
            outPos_ = 0;
            if (!sending_ || !streaming_ || !Fill()) return;  // a receiver only writes its hello and last octet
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

// ---- receiver --------------------------------------------------------------------

void TTransfer::ReceiverReadable() {
    static thread_local std::string buf(kChunk, '\0');
    const sys::TLifeWatch watch = life_.Watch();
    size_t slice = 0;
    while (stream_ && !finished_ && slice < kSliceBytes) {
        const ptrdiff_t n = stream_->Read(buf.data(), buf.size());
        if (n <= 0) return;
        slice += static_cast<size_t>(n);
        lastMoveMs_ = NowMs();
        std::string_view in(buf.data(), static_cast<size_t>(n));
        while (!in.empty() && !finished_ && stage_ != TStage::Done) {
            if (stage_ == TStage::Checking) {
                pending_.append(in);  // at most one read: reading pauses
                return;
            }
            if (!Consume(in)) return;
            if (watch.Ended()) return;
        }
    }
    if (stream_ && !finished_ && stage_ != TStage::Checking) {
        loop_.Post([this, watch] {
            if (!watch.Ended()) ReceiverReadable();
        });
    }
}

bool TTransfer::ParseHeader() {
    // Returns true once the whole header is in in_; fails the transfer on
    // anything that does not match the offer.
    if (in_.size() < kMagicLen + 4) return false;
    if (in_.compare(0, kMagicLen, kMagic, kMagicLen) != 0) {
        Finish(false, "The sender does not speak the transfer stream.");
        return false;
    }
    const uint64_t count = GetBE(std::string_view(in_).substr(kMagicLen), 4);
    if (count != wantCount_ || count == 0 || count > limits_.MaxFiles) {
        Finish(false, "The sender announced " + std::to_string(count) + " files, the offer " +
                          std::to_string(wantCount_) + "; the transfer is cancelled.");
        return false;
    }
    std::vector<TIncoming> files;
    size_t at = kMagicLen + 4;
    uint64_t sum = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (in_.size() < at + 2) return false;
        const size_t len = static_cast<size_t>(GetBE(std::string_view(in_).substr(at), 2));
        if (len == 0 || len > kMaxNameLen) {
            Finish(false, "The sender announced a file name of " + std::to_string(len) + " octets.");
            return false;
        }
        if (in_.size() < at + 2 + len + 8) return false;
        TIncoming f;
        f.Name = SafeFileName(std::string_view(in_).substr(at + 2, len));
        f.Size = GetBE(std::string_view(in_).substr(at + 2 + len), 8);
        if (f.Size > total_ || sum + f.Size > total_) {
            Finish(false, "The sender announced more octets than the offer; the transfer is cancelled.");
            return false;
        }
        sum += f.Size;
        at += 2 + len + 8;
        files.push_back(std::move(f));
    }
    if (sum != total_) {
        Finish(false, "The sender announced " + std::to_string(sum) + " octets, the offer " + std::to_string(total_) +
                          "; the transfer is cancelled.");
        return false;
    }
    incoming_ = std::move(files);
    in_.erase(0, at);
    return true;
}

bool TTransfer::Consume(std::string_view& In) {
    switch (stage_) {
        case TStage::Header: {
            // At most what the longest header may still need, so that the
            // collected octets stay bounded.
            const size_t maxHeader = kMagicLen + 4 + limits_.MaxFiles * (2 + kMaxNameLen + 8);
            const size_t take = std::min(In.size(), maxHeader - std::min(maxHeader, in_.size()));
            in_.append(In.substr(0, take));
            In.remove_prefix(take);
            if (!ParseHeader()) {
                if (finished_) return false;
                if (in_.size() >= maxHeader) {
                    Finish(false, "The sender's header is too long.");
                    return false;
                }
                return true;
            }
            // What followed the header goes back to the front of the input.
            const std::string rest = std::move(in_);
            in_.clear();
            fileIndex_ = 0;
            if (!OpenPart()) return false;
            std::string_view r = rest;
            while (!r.empty() && !finished_ && stage_ != TStage::Done && stage_ != TStage::Checking)
                if (!Consume(r)) return false;
            if (stage_ == TStage::Checking) pending_.assign(r);
            return !finished_;
        }
        case TStage::Data: {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(In.size(), fileLeft_));
            size_t done = 0;
            while (done < n) {
                const ssize_t w = ::write(partFd_, In.data() + done, n - done);
                if (w < 0) {
                    if (errno == EINTR) continue;
                    Finish(false, PathError("cannot write", partPath_));
                    return false;
                }
                done += static_cast<size_t>(w);
            }
            {
                const std::lock_guard<std::mutex> lock(tail_->m);
                tail_->written += n;
            }
            tail_->cv.notify_one();
            In.remove_prefix(n);
            fileLeft_ -= n;
            moved_ += n;
            if (fileLeft_ == 0) stage_ = TStage::Digest;
            return true;
        }
        case TStage::Digest: {
            const size_t take = std::min(In.size(), kDigestLen - in_.size());
            in_.append(In.substr(0, take));
            In.remove_prefix(take);
            if (in_.size() < kDigestLen) return true;
            // The worker finishes the file's hash and reports (FileHashed).
            stage_ = TStage::Checking;
            {
                const std::lock_guard<std::mutex> lock(tail_->m);
                tail_->closed = true;
            }
            tail_->cv.notify_one();
            return true;
        }
        case TStage::Checking: return true;
        case TStage::Done: In = {}; return true;
    }
    return false;
}

bool TTransfer::OpenPart() {
    const TIncoming& f = incoming_[fileIndex_];
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = dir_ + "/." + f.Name + ".part";
        if (attempt > 0) {
            unsigned char r[4];
            RAND_bytes(r, sizeof r);
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "-%02x%02x%02x%02x", r[0], r[1], r[2], r[3]);
            path += suffix;
        }
        partFd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (partFd_ >= 0) {
            partPath_ = path;
            fileLeft_ = f.Size;
            stage_ = f.Size == 0 ? TStage::Digest : TStage::Data;
            StartTail();
            return true;
        }
        if (errno != EEXIST) {
            Finish(false, PathError("cannot create", path));
            return false;
        }
    }
    Finish(false, "cannot create a temporary file in " + dir_);
    return false;
}

bool TTransfer::KeepFile() {
    StopTail();
    ::close(partFd_);
    partFd_ = -1;
    const std::string& name = incoming_[fileIndex_].Name;
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    for (int n = 0; n < 1000; ++n) {
        const std::string candidate = n == 0 ? name : stem + " (" + std::to_string(n) + ")" + ext;
        // link never replaces an existing name (rename would).
        if (::link(partPath_.c_str(), (dir_ + "/" + candidate).c_str()) == 0) {
            ::unlink(partPath_.c_str());
            partPath_.clear();
            kept_.push_back(candidate);
            return true;
        }
        if (errno != EEXIST) {
            Finish(false, PathError("cannot keep", dir_ + "/" + candidate));
            return false;
        }
    }
    Finish(false, "no free name for " + name + " in " + dir_);
    return false;
}

void TTransfer::StartTail() {
    tail_ = std::make_unique<TTail>();
    TTail* t = tail_.get();
    const int fd = partFd_;
    const sys::TLifeWatch watch = life_.Watch();
    t->thread = std::thread([this, t, fd, watch, poster = loop_.Poster()] {
        TSha sha;
        std::string buf(kChunk, '\0');
        uint64_t done = 0;
        bool failed = false;
        while (true) {
            uint64_t target;
            {
                std::unique_lock<std::mutex> lock(t->m);
                t->cv.wait(lock, [&] { return t->stop || t->written > done || t->closed; });
                if (t->stop) return;
                target = t->written;
            }
            while (done < target && !failed) {
                const ssize_t n =
                    ::pread(fd, buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), target - done)),
                            static_cast<off_t>(done));
                if (n <= 0) {
                    failed = true;  // reported as a digest that cannot match
                    break;
                }
                sha.Update(buf.data(), static_cast<size_t>(n));
                done += static_cast<uint64_t>(n);
            }
            {
                const std::lock_guard<std::mutex> lock(t->m);
                if (!failed && !(t->closed && done == t->written)) continue;
            }
            const std::string digest = failed ? std::string() : sha.Final();
            poster->Post([this, watch, digest] {
                if (!watch.Ended()) FileHashed(digest);
            });
            return;
        }
    });
}

void TTransfer::StopTail() {
    if (!tail_) return;
    {
        const std::lock_guard<std::mutex> lock(tail_->m);
        tail_->stop = true;
    }
    tail_->cv.notify_one();
    if (tail_->thread.joinable()) tail_->thread.join();
    tail_.reset();
}

void TTransfer::FileHashed(const std::string& Digest) {
    if (finished_ || stage_ != TStage::Checking) return;
    StopTail();
    if (in_ != Digest) {
        Finish(false, "The SHA-256 of " + incoming_[fileIndex_].Name +
                          " does not match; the file was not kept and the transfer is cancelled.");
        return;
    }
    in_.clear();
    if (!KeepFile()) return;
    if (++fileIndex_ < incoming_.size()) {
        if (!OpenPart()) return;
        FeedPending();
        return;
    }
    stage_ = TStage::Done;
    if (!peerClosed_) {
        out_.assign(1, '\0');
        outPos_ = 0;
        Pump();
    }
    std::string names;
    for (const std::string& k : kept_) names += (names.empty() ? "" : ", ") + k;
    Finish(true, "Received " + std::to_string(kept_.size()) + (kept_.size() == 1 ? " file" : " files") +
                     ", SHA-256 checked: " + names);
}

void TTransfer::FeedPending() {
    const sys::TLifeWatch watch = life_.Watch();
    const std::string input = std::move(pending_);
    pending_.clear();
    std::string_view in = input;
    while (!in.empty() && !finished_ && stage_ != TStage::Done && stage_ != TStage::Checking) {
        if (!Consume(in)) return;
        if (watch.Ended()) return;
    }
    if (finished_) return;
    if (stage_ == TStage::Checking) {
        pending_.assign(in);
        return;
    }
    if (peerClosed_) {
        Interrupted("The sender closed the connection before the end.");
        return;
    }
    // Reading paused while the file was checked: go on.
    loop_.Post([this, watch] {
        if (!watch.Ended()) ReceiverReadable();
    });
}

void TTransfer::RemovePart() {
    StopTail();
    if (partFd_ >= 0) ::close(partFd_);
    partFd_ = -1;
    if (!partPath_.empty()) ::unlink(partPath_.c_str());
    partPath_.clear();
}

}  // namespace kavro::tools::chat
