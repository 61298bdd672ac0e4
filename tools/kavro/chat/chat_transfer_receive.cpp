// The receiving side of the file-transfer data stream (see
// chat_transfer.h): the header checked against the offer, each file written
// under a temporary name, hashed as it arrives, and kept under its final
// name only when the digest matched.
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/sys/net_error.h"
#include "tools/kavro/chat/chat_transfer_detail.h"

namespace kavro::tools::chat {

using namespace detail;

// ---- receiver --------------------------------------------------------------------

void TTransfer::ReceiverReadable() {
    // One read buffer of kChunk octets per thread, shared by every transfer running on that
    // thread; its contents last only until the next Read, so anything kept past that point is
    // copied (pending_, in_).
    static thread_local std::string buf(kChunk, '\0');
    // Consume may end the transfer, and its Done callback may free this object; the watch tells
    // the loops below to stop before touching a member of a freed transfer.
    const sys::TLifeWatch watch = life_.Watch();
    size_t slice = 0;
    // At most kSliceBytes (8 MiB) are read in one call; the Post at the end resumes reading on a
    // later turn of the loop.
    while (stream_ && !finished_ && slice < kSliceBytes) {
        const ptrdiff_t n = stream_->Read(buf.data(), buf.size());
        // Nothing to read now, or the stream ended: return without posting a resume.
        if (n <= 0) return;
        slice += static_cast<size_t>(n);
        lastMoveMs_ = NowMs();
        std::string_view in(buf.data(), static_cast<size_t>(n));
        while (!in.empty() && !finished_ && stage_ != TStage::Done) {
            if (stage_ == TStage::Checking) {
                // No resume is posted on this path, so reading stays stopped until FeedPending
                // restarts it after the file was checked.
                pending_.append(in);  // at most one read: reading pauses
                return;
            }
            if (!Consume(in)) return;
            if (watch.Ended()) return;
        }
    }
    // Reached when the slice budget ran out, so reading goes on in a later turn; not while
    // Checking, where FeedPending does the resuming.
    if (stream_ && !finished_ && stage_ != TStage::Checking) {
        loop_.Post([this, watch] {
            if (!watch.Ended()) ReceiverReadable();
        });
    }
}

// Returns false both when more octets are needed and on failure; callers tell the two apart by
// finished_. The header is parsed again from its start on each call. Example: one file "a.txt" of
// 10 octets takes 5 + 4 + 2 + 5 + 8 = 24 octets.
bool TTransfer::ParseHeader() {
    // Returns true once the whole header is in in_; fails the transfer on
    // anything that does not match the offer.
    if (in_.size() < kMagicLen + 4) return false;
    if (in_.compare(0, kMagicLen, kMagic, kMagicLen) != 0) {
        Finish(false, "The sender does not speak the transfer stream.");
        return false;
    }
    const uint64_t count = GetBE(std::string_view(in_).substr(kMagicLen), 4);
    // The count must equal the offer's and lie in 1..MaxFiles, so an empty offer fails here too.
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
        // The length limit applies to the raw name; SafeFileName may then shorten it or replace it
        // with "file".
        f.Name = SafeFileName(std::string_view(in_).substr(at + 2, len));
        f.Size = GetBE(std::string_view(in_).substr(at + 2 + len), 8);
        // Each size and the running sum must stay within the offer's total, so an oversized header
        // fails at the first entry that exceeds it.
        if (f.Size > total_ || sum + f.Size > total_) {
            Finish(false, "The sender announced more octets than the offer; the transfer is cancelled.");
            return false;
        }
        sum += f.Size;
        at += 2 + len + 8;
        files.push_back(std::move(f));
    }
    // Sizes must add up exactly, so announcing fewer octets than offered fails as well.
    if (sum != total_) {
        Finish(false, "The sender announced " + std::to_string(sum) + " octets, the offer " + std::to_string(total_) +
                          "; the transfer is cancelled.");
        return false;
    }
    incoming_ = std::move(files);
    // Octets after the header, which are the first file's data, stay in in_ for Consume.
    in_.erase(0, at);
    return true;
}

// Moves In through the stage machine, removing what each stage used, and returns false once the
// transfer finished or a file could not be opened or written.
bool TTransfer::Consume(std::string_view& In) {
    switch (stage_) {
        case TStage::Header: {
            // At most what the longest header may still need, so that the
            // collected octets stay bounded.
            const size_t maxHeader = kMagicLen + 4 + limits_.MaxFiles * (2 + kMaxNameLen + 8);
            // Takes only what the longest header could still need; with MaxFiles 64 that is 9 + 64
            // × 265 = 16969 octets, and the rest stays in In for the caller.
            const size_t take = std::min(In.size(), maxHeader - std::min(maxHeader, in_.size()));
            in_.append(In.substr(0, take));
            In.remove_prefix(take);
            if (!ParseHeader()) {
                if (finished_) return false;
                // The cap is reached and the header still does not parse, so it is longer than any
                // valid header.
                if (in_.size() >= maxHeader) {
                    Finish(false, "The sender's header is too long.");
                    return false;
                }
                return true;
            }
            // What followed the header goes back to the front of the input.
            const std::string rest = std::move(in_);
            // in_ is cleared because a moved-from string's contents are unspecified, and the first
            // digest is collected there.
            in_.clear();
            fileIndex_ = 0;
            if (!OpenPart()) return false;
            std::string_view r = rest;
            // The leftover runs through the Data and Digest stages; if a file reaches Checking,
            // its remainder goes into pending_ first, and the caller then appends its own unread
            // input, which keeps the stream order.
            while (!r.empty() && !finished_ && stage_ != TStage::Done && stage_ != TStage::Checking)
                if (!Consume(r)) return false;
            if (stage_ == TStage::Checking) pending_.assign(r);
            return !finished_;
        }
        case TStage::Data: {
            // Writes no more than the file still needs; later octets belong to its digest.
            // Example: 10 octets left and a read of 15 leave 5 octets for the Digest stage.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(In.size(), fileLeft_));
            size_t done = 0;
            while (done < n) {
                // Loops over short writes and retries on EINTR.
                const ssize_t w = ::write(partFd_, In.data() + done, n - done);
                if (w < 0) {
                    if (errno == EINTR) continue;
                    Finish(false, PathError("cannot write", partPath_));
                    return false;
                }
                done += static_cast<size_t>(w);
            }
            // Hashed as it is written, so the digest is ready when the last octet arrives.
            sha_->Update(In.data(), n);
            In.remove_prefix(n);
            fileLeft_ -= n;
            moved_ += n;
            if (fileLeft_ == 0) stage_ = TStage::Digest;
            return true;
        }
        case TStage::Digest: {
            // A digest can be split across reads; in_ collects it up to 32 octets.
            const size_t take = std::min(In.size(), kDigestLen - in_.size());
            in_.append(In.substr(0, take));
            In.remove_prefix(take);
            if (in_.size() < kDigestLen) return true;
            // Compared on the next turn of the loop (FileHashed), where the
            // next file may be opened and what followed fed in.
            stage_ = TStage::Checking;
            const sys::TLifeWatch watch = life_.Watch();
            // Final also resets the context; the computed digest travels by value into the posted
            // call.
            loop_.Post([this, watch, digest = sha_->Final()] {
                if (!watch.Ended()) FileHashed(digest);
            });
            return true;
        }
        case TStage::Checking: return true;
        // After the last file any further input is discarded.
        case TStage::Done: In = {}; return true;
    }
    return false;
}

// Creates ".NAME.part" in dir_; a retry appends "-" and 8 random hex digits. O_EXCL and O_NOFOLLOW
// mean an existing file or link at that path is never opened. A file of size zero goes straight to
// the Digest stage.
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
            // One hash context is created and reused for every file.
            if (!sha_) sha_ = std::make_unique<TSha>();
            sha_->Reset();
            return true;
        }
        // Any error other than the name being taken ends the transfer.
        if (errno != EEXIST) {
            Finish(false, PathError("cannot create", path));
            return false;
        }
    }
    Finish(false, "cannot create a temporary file in " + dir_);
    return false;
}

bool TTransfer::KeepFile() {
    ::close(partFd_);
    partFd_ = -1;
    const std::string& name = incoming_[fileIndex_].Name;
    const size_t dot = name.rfind('.');
    // A leading dot is not taken as the extension: "photo.jpg" becomes "photo (1).jpg", ".bashrc"
    // becomes ".bashrc (1)", and "a.tar.gz" becomes "a.tar (1).gz".
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    for (int n = 0; n < 1000; ++n) {
        const std::string candidate = n == 0 ? name : stem + " (" + std::to_string(n) + ")" + ext;
        // link never replaces an existing name (rename would).
        if (::link(partPath_.c_str(), (dir_ + "/" + candidate).c_str()) == 0) {
            ::unlink(partPath_.c_str());
            // partPath_ is cleared, so a later RemovePart leaves the kept file alone.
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

void TTransfer::FileHashed(const std::string& Digest) {
    // Runs on a later turn of the loop, so the transfer may have finished or been cancelled in
    // between.
    if (finished_ || stage_ != TStage::Checking) return;
    // in_ holds the 32 octets the sender sent, and Digest holds the one computed here.
    if (in_ != Digest) {
        Finish(false, "The SHA-256 of " + incoming_[fileIndex_].Name +
                          " does not match; the file was not kept and the transfer is cancelled.");
        return;
    }
    in_.clear();
    if (!KeepFile()) return;
    if (++fileIndex_ < incoming_.size()) {
        if (!OpenPart()) return;
        // Input that arrived during the check now feeds the new file.
        FeedPending();
        return;
    }
    stage_ = TStage::Done;
    // The final 0x00 octet is queued in out_ for Pump, but only while the sender's side is still
    // open.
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
    // The input is taken out first so that pending_ can be refilled below with whatever stays
    // unread when the next file reaches Checking.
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
    // The sender closed its side and not every file has arrived yet.
    if (peerClosed_) {
        Interrupted("The sender closed the connection before the end.");
        return;
    }
    // Reading paused while the file was checked: go on.
    loop_.Post([this, watch] {
        if (!watch.Ended()) ReceiverReadable();
    });
}

// A second call does nothing, because the descriptor and path are reset.
void TTransfer::RemovePart() {
    if (partFd_ >= 0) ::close(partFd_);
    partFd_ = -1;
    if (!partPath_.empty()) ::unlink(partPath_.c_str());
    partPath_.clear();
}

}  // namespace kavro::tools::chat
