// TChatSession: avatars (/avatar) and file transfers (/send, /accept,
// /decline, /cancel). The library carries the offer, the answer and the
// control messages; the files move over the data stream of
// chat_transfer.h.
//
// Transfer codes this client uses in the library's messages: a reply of 0
// accepts, 1 declines, 3 says "busy" (the server answers 2 for an offer it
// could not deliver); a control message of 1 cancels.
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/sys/small_file.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/utf.h"
#include "tools/kavro/chat/chat_session.h"
#include "tools/kavro/chat/chat_text.h"

namespace kavro::tools::chat {
namespace {

constexpr uint16_t kReplyAccept = 0;
constexpr uint16_t kReplyDecline = 1;
constexpr uint16_t kReplyBusy = 3;
// This is the control code for a cancel; OnFileCtrl ignores every other control code.
constexpr uint16_t kCtrlCancel = 1;
// Avatar requests remembered at most (older ones are forgotten).
constexpr size_t kMaxAvatarRequests = 64;

std::u16string U16(std::string_view Utf8) { return Utf8ToUtf16(Utf8); }

// A reply or control message of a transfer.
TFileMsg Answer(const std::u16string& Account, int64_t Id, uint16_t Code) {
    // Sets only the three fields a reply or control message needs. Every other field keeps
    // TFileMsg's default value.
    TFileMsg m;
    m.Account = Account;
    m.FtUniqID = Id;
    m.Code = Code;
    return m;
}

// Produces lower-case hex, two digits per octet, high nibble first: octets 0xAB 0x01 give "ab01".
// It formats the MD5 sent with an avatar and the one shown after a save.
std::string HexText(std::string_view Octets) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : Octets) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

// Prints decimal megabytes with one decimal, e.g. 1500000 gives "1.5 MB". Even the largest int64_t
// prints as about 20 characters, well inside the 32-byte buffer.
std::string Megabytes(int64_t N) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(N) / 1e6);
    return buf;
}

// Writes Data to a new file Path; never replaces an existing one.
bool WriteNewFile(const std::string& Path, std::string_view Data, std::string& Error) {
    // O_EXCL makes the open fail when the path already exists. O_NOFOLLOW refuses a symbolic link
    // as the last component, so no existing file is ever written through.
    const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        Error = errno == EEXIST ? Path + " exists; not overwritten" : Path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < Data.size()) {
        const ssize_t n = ::write(fd, Data.data() + done, Data.size() - done);
        // An interrupted write is retried. A short write advances done, and the loop writes the
        // rest.
        if (n < 0 && errno == EINTR) continue;
        // On a failed or zero-length write, the partial file is closed and removed, so a failure
        // leaves no file behind.
        if (n <= 0) {
            Error = Path + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(Path.c_str());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return true;
}

// "localhost" counts without parsing. Any other Host must parse as a numeric address and either
// start with "127." or equal "::1"; no other host name counts as loopback.
bool IsLoopback(const std::string& Host) {
    sys::TSockAddr a;
    if (Host == "localhost") return true;
    return sys::TSockAddr::Parse(Host, 0, a) && (Host.rfind("127.", 0) == 0 || Host == "::1");
}

}  // namespace

// Routes the engine's avatar and file callbacks to this session's handlers. The lambdas capture
// this, so the engine must not call them once the session is gone.
void TChatSession::WireFiles() {
    engine_.OnAvatarReply = [this](uint16_t Res, const TBytes& Hash, const TBytes& Picture, uint32_t, uint32_t Req) {
        OnAvatarReply(Res, Hash, Picture, Req);
    };
    engine_.OnAvatarAck = [this](uint16_t Res, uint32_t, uint32_t Req) { OnAvatarAck(Res, Req); };
    engine_.OnFileMsgRcvd = [this](const TFileMsg& M) { OnFileOffer(M); };
    engine_.OnFileMsgReply = [this](const TFileMsg& M) { OnFileReply(M); };
    engine_.OnFileCtrlMsg = [this](const TFileMsg& M) { OnFileCtrl(M); };
}

// ---- avatars -----------------------------------------------------------------------

void TChatSession::AvatarCommand(const TChatCommand& Cmd) {
    const std::string& what = Cmd.Args[0];
    // The request number is taken before the subcommand is checked, so a usage error also uses one
    // up. The number ties a later avatar reply to its saved account and file name.
    const uint32_t req = nextAvatarReq_++;
    if (what == "clear" && Cmd.Args.size() == 1) {
        // An empty file and hash, with the last argument true, asks to drop the avatar. The
        // message shows only when the engine accepted the request.
        if (engine_.SetAvatar(u"", u"", 0, req, true)) Say("Removing your avatar...");
        return;
    }
    if (what == "set" && Cmd.Args.size() == 2) {
        // The hash the server keeps the picture under: its MD5.
        TBytes picture;
        const std::u16string file = U16(Cmd.Args[1]);
        // A read that is not Ok and a SetAvatar the engine refuses both give the same sentence,
        // which names the size limit.
        if (sys::ReadSmallFile(file, TKavroClient::kMaxAvatarFileSize, picture) != sys::TSmallFileResult::Ok ||
            !engine_.SetAvatar(file, U16(HexText(MD5Raw(picture))), 0, req, false)) {
            Say("Cannot use " + SafeUtf8(Cmd.Args[1]) + ": an avatar is a regular file of 1 to " +
                std::to_string(TKavroClient::kMaxAvatarFileSize) + " octets.");
            return;
        }
        Say("Setting your avatar (" + std::to_string(picture.size()) + " octets)...");
        return;
    }
    if (what == "get" && (Cmd.Args.size() == 2 || Cmd.Args.size() == 3)) {
        const std::string& account = Cmd.Args[1];
        const std::u16string who = U16(account);
        TBytes hash;
        // Our own hash comes from the engine. A contact's hash comes from its presence entry for
        // instance 0, so it is known only after that contact has announced it.
        if (who == engine_.LoginAccount()) {
            hash = engine_.AvatarHash();
        } else {
            const auto it = presence_.find(PresenceKey(who, 0));
            if (it != presence_.end()) hash = it->second.AvatarHash;
        }
        if (hash.empty()) {
            Say(SafeUtf8(account) + " has no avatar that this client knows of (contacts announce theirs when online).");
            return;
        }
        // The default file name comes from the account, made safe as a
        // received file name is.
        const std::string file = Cmd.Args.size() == 3 ? Cmd.Args[2] : SafeFileName(account + "-avatar");
        // Keeps at most kMaxAvatarRequests pending saves by erasing the first entry of
        // avatarSaves_ before adding one. A later reply to the dropped request is then ignored.
        if (avatarSaves_.size() >= kMaxAvatarRequests) avatarSaves_.erase(avatarSaves_.begin());
        avatarSaves_[req] = {account, file};
        engine_.GetAvatar(hash, 0, req);
        Say("Fetching the avatar of " + SafeUtf8(account) + "...");
        return;
    }
    Say("usage: /avatar set FILE | /avatar get ACCOUNT [FILE] | /avatar clear");
}

// Any non-zero result is shown as a refusal with its code.
void TChatSession::OnAvatarAck(uint16_t ResCode, uint32_t) {
    if (ResCode == 0)
        Say("The server took the avatar change.");
    else
        Say("The server refused the avatar change (code " + std::to_string(ResCode) + ").", TLineKind::Problem);
}

void TChatSession::OnAvatarReply(uint16_t ResCode, const TBytes& Hash, const TBytes& Picture, uint32_t ReqID) {
    // Replies with no pending request are ignored, including those dropped by the cap in
    // AvatarCommand.
    const auto it = avatarSaves_.find(ReqID);
    if (it == avatarSaves_.end()) return;
    // The account and file are copied out of the entry, because erase on the next line destroys
    // it.
    const auto [account, file] = it->second;
    avatarSaves_.erase(it);
    if (ResCode != 0 || Picture.empty()) {
        Say("The server has no avatar of " + SafeUtf8(account) + " (code " + std::to_string(ResCode) + ").",
            TLineKind::Problem);
        return;
    }
    // The picture is saved only when its MD5 equals the hash that was asked for, so the file
    // matches what was announced.
    if (MD5Raw(Picture) != Hash) {
        Say("The avatar of " + SafeUtf8(account) + " does not match its hash; not saved.", TLineKind::Problem);
        return;
    }
    std::string error;
    // WriteNewFile never overwrites, so an existing file of that name makes the save fail with
    // "exists; not overwritten".
    if (!WriteNewFile(file, Picture, error)) {
        Say("Cannot save the avatar: " + SafeUtf8(error) + ".", TLineKind::Problem);
        return;
    }
    Say("Saved the avatar of " + SafeUtf8(account) + " to " + SafeUtf8(file) + " (" + std::to_string(Picture.size()) +
        " octets, MD5 " + HexText(Hash) + ").");
}

// ---- file transfers ------------------------------------------------------------------

void TChatSession::OfferFiles(const TChatCommand& Cmd) {
    // Only one transfer or pending offer exists at a time, in either direction. OnFileOffer
    // answers busy under the same rule.
    if (transfer_ || haveOffer_) {
        Say("A transfer or an offer is open; /cancel it first.");
        return;
    }
    const std::string& account = Cmd.Args[0];
    std::vector<TOutgoingFile> files;
    // Every file is opened before anything is sent. If one fails, the descriptors already opened
    // are closed.
    for (size_t i = 1; i < Cmd.Args.size(); ++i) {
        TOutgoingFile f;
        std::string error;
        if (!OpenOutgoing(Cmd.Args[i], f, error)) {
            for (TOutgoingFile& g : files) ::close(g.Fd);
            Say("Cannot send: " + SafeUtf8(error) + ".");
            return;
        }
        files.push_back(std::move(f));
    }
    // The count limit is checked after opening, so these descriptors are also closed before
    // returning.
    if (files.size() > transferLimits_.MaxFiles) {
        for (TOutgoingFile& g : files) ::close(g.Fd);
        Say("At most " + std::to_string(transferLimits_.MaxFiles) + " files go in one offer.");
        return;
    }
    // Listen where the receiver can reach us: on loopback only when the
    // server is there too.
    sys::TSockAddr addr;
    sys::TSockAddr::Parse(IsLoopback(options_.Server) ? "127.0.0.1" : "0.0.0.0", 0, addr);
    uint64_t id = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&id), sizeof id);
    // Shifting right clears the sign bit and OR-ing 1 sets the lowest bit, so the id cast to
    // int64_t is positive. All-ones becomes 0x7FFF...FFFF, and all-zero becomes 1.
    id = (id >> 1) | 1;  // positive and never 0
    TFileMsg offer;
    offer.Account = U16(account);
    offer.FtUniqID = static_cast<int64_t>(id);
    offer.FilesCount = static_cast<uint32_t>(files.size());
    for (const TOutgoingFile& f : files) offer.FilesSize += static_cast<int64_t>(f.Size);
    // A single file is named as it is. Several files show the first name and a count, e.g. three
    // files give "a.txt and 2 more".
    offer.FileName =
        U16(files.size() == 1 ? files[0].Name : files[0].Name + " and " + std::to_string(files.size() - 1) + " more");
    std::string error;
    TTransfer::TEvents events;
    events.Say = [this](const std::string& Line) { Say(SafeUtf8(Line)); };
    events.Done = [this](bool Ok) { TransferDone(Ok); };
    // The opened files move into the transfer. If it fails, transfer_ stays empty and no offer is
    // sent.
    transfer_ = TTransfer::Offer(offer.FtUniqID, std::move(files), addr, transferLimits_, std::move(events), error);
    if (!transfer_) {
        Say("Cannot send: " + error + ".");
        return;
    }
    // Later replies and control messages must match transferPeer_ to be taken as coming from this
    // peer.
    transferPeer_ = offer.Account;
    offer.ClientIP = U16(addr.HostText());
    offer.ClientPort = transfer_->Port();
    engine_.SendFile(offer);
    Say("Offered " + std::to_string(offer.FilesCount) + (offer.FilesCount == 1 ? " file (" : " files (") +
        Megabytes(offer.FilesSize) + ") to " + SafeUtf8(account) + "; waiting for the answer.");
}

void TChatSession::OnFileOffer(const TFileMsg& Msg) {
    const std::string who = SafeText(Msg.Account);
    if (transfer_ || haveOffer_) {
        TFileMsg reply = Answer(Msg.Account, Msg.FtUniqID, kReplyBusy);
        engine_.SendFileReply(reply);
        Say(who + " offered files while another transfer is open; declined as busy.", TLineKind::Notice);
        return;
    }
    // The offer waits in offer_ until /accept, /decline or /cancel, or until the sender withdraws
    // it.
    haveOffer_ = true;
    offer_ = Msg;
    Say(who + " offers " + std::to_string(Msg.FilesCount) + (Msg.FilesCount == 1 ? " file" : " files") + " (" +
            Megabytes(Msg.FilesSize) + "): " + SafeText(Msg.FileName) + ". Type /accept [FOLDER] or /decline.",
        TLineKind::Notice);
}

void TChatSession::AcceptOffer(const TChatCommand& Cmd) {
    if (!haveOffer_) {
        Say("No offer is waiting.");
        return;
    }
    // Without an argument the files go to the current folder. A bad folder leaves the offer
    // waiting, so the user can try again.
    const std::string dir = Cmd.Args.empty() ? "." : Cmd.Args[0];
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        Say(SafeUtf8(dir) + " is not a folder; the offer still waits.");
        return;
    }
    // The offer is cleared before it is validated, so an unusable offer is declined once and not
    // kept.
    haveOffer_ = false;
    const TFileMsg m = offer_;
    TFileMsg reply = Answer(m.Account, m.FtUniqID, kReplyAccept);
    // The address came from the network: only a numeric address and a real
    // port are used, never a name to resolve.
    sys::TSockAddr peer;
    // The port is checked against 65535 before the narrowing cast, and FilesSize against 0 before
    // the cast to uint64_t, so neither wraps. For example, port 70000 is declined instead of
    // becoming 4464.
    if (m.ClientPort == 0 || m.ClientPort > 65535 || m.FilesCount == 0 || m.FilesSize < 0 ||
        m.FilesCount > transferLimits_.MaxFiles ||
        !sys::TSockAddr::Parse(Utf16ToUtf8(m.ClientIP), static_cast<uint16_t>(m.ClientPort), peer)) {
        reply.Code = kReplyDecline;
        engine_.SendFileReply(reply);
        Say("The offer names no usable address or sizes; declined.", TLineKind::Problem);
        return;
    }
    reply.Code = kReplyAccept;
    engine_.SendFileReply(reply);
    TTransfer::TEvents events;
    events.Say = [this](const std::string& Line) { Say(SafeUtf8(Line)); };
    events.Done = [this](bool Ok) { TransferDone(Ok); };
    transferPeer_ = m.Account;
    transfer_ = TTransfer::Receive(m.FtUniqID, peer, dir, m.FilesCount, static_cast<uint64_t>(m.FilesSize),
                                   transferLimits_, std::move(events));
    Say("Accepted; receiving from " + SafeText(m.Account) + " into " + SafeUtf8(dir) + ".");
}

void TChatSession::DeclineOffer() {
    if (!haveOffer_) {
        Say("No offer is waiting.");
        return;
    }
    haveOffer_ = false;
    // Answers with offer_'s own account and id. offer_ keeps its contents but no longer counts
    // once haveOffer_ is false.
    engine_.SendFileReply(Answer(offer_.Account, offer_.FtUniqID, kReplyDecline));
    Say("Declined the offer of " + SafeText(offer_.Account) + ".");
}

void TChatSession::CancelTransfer() {
    if (transfer_) {
        // The peer is told first, using the running transfer's id. Then the local side stops and
        // is freed.
        engine_.SendFileCtrl(Answer(transferPeer_, transfer_->Id(), kCtrlCancel));
        transfer_->Cancel();
        transfer_.reset();
        Say("Transfer cancelled; nothing was kept of the unfinished file.");
        return;
    }
    // When no transfer is running, /cancel declines a waiting offer instead.
    if (haveOffer_) {
        DeclineOffer();
        return;
    }
    Say("No transfer is running.");
}

void TChatSession::OnFileReply(const TFileMsg& Msg) {
    // A reply counts only for a transfer this side is sending, with the offer's id and from the
    // account the offer went to. Anything else is ignored.
    if (!transfer_ || !transfer_->Sending() || Msg.FtUniqID != transfer_->Id() || Msg.Account != transferPeer_) return;
    const std::string who = SafeText(Msg.Account);
    if (Msg.Code == kReplyAccept) {
        transfer_->Answered();
        Say(who + " accepted; sending.");
        return;
    }
    // Any code other than accept ends the offer. Decline and busy get their own words; any other
    // code is reported as not delivered, with the code.
    transfer_->Cancel();
    transfer_.reset();
    Say(Msg.Code == kReplyDecline ? who + " declined the offer."
        : Msg.Code == kReplyBusy  ? who + " is busy with another transfer."
                                 : "The offer could not be delivered to " + who + " (code " + std::to_string(Msg.Code) +
                                       "; offline, or not a mutual contact).",
        TLineKind::Notice);
}

void TChatSession::OnFileCtrl(const TFileMsg& Msg) {
    // A cancel is acted on only when it matches the running transfer's id and peer, or else the
    // waiting offer's id and sender.
    if (Msg.Code != kCtrlCancel) return;
    if (transfer_ && Msg.FtUniqID == transfer_->Id() && Msg.Account == transferPeer_) {
        transfer_->Cancel();
        transfer_.reset();
        Say(SafeText(Msg.Account) + " cancelled the transfer; nothing was kept of the unfinished file.",
            TLineKind::Notice);
    } else if (haveOffer_ && Msg.FtUniqID == offer_.FtUniqID && Msg.Account == offer_.Account) {
        haveOffer_ = false;
        Say(SafeText(Msg.Account) + " withdrew the offer.", TLineKind::Notice);
    }
}

void TChatSession::TransferDone(bool Ok) {
    // The other side stops too when this side failed (a wrong digest, a
    // time-out, a file that changed).
    if (!Ok && transfer_) engine_.SendFileCtrl(Answer(transferPeer_, transfer_->Id(), kCtrlCancel));
    // Freed from the loop, outside the transfer's own callback.
    const sys::TLifeWatch watch = life_.Watch();
    // The pointer is remembered so the posted task frees only this transfer, not one started
    // before the task runs. The watch skips the task once the session has ended.
    TTransfer* done = transfer_.get();
    loop_.Post([this, watch, done] {
        if (!watch.Ended() && transfer_.get() == done) transfer_.reset();
    });
}

}  // namespace kavro::tools::chat
