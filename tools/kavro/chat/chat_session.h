// TChatSession: the controller of `kavro chat`.
//
// It owns the engine, configures it from the options, logs in and follows
// the engine's host sequence (on OnLogin: RequestBexParams,
// RequestPresenceInfo(0), RequestContactList; on each OnContactListRcvd:
// SetCapsAndClient, UpdateStatus, ActivatePresence; a one-second timer
// calling TickKeepAlive). It turns the user's lines into engine calls and
// the engine's events into lines for the front end, and answers the
// certificate trust question through the front end.
//
// Lines typed before the login completed wait and run once it did (so that
// commands piped into the client work); /help and /quit act at once.
// Every text that came from the network is made safe for the terminal
// before it reaches the front end.
//
// Everything runs on the thread of the current event loop; the front end's
// calls come back on it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/u_kavro_proto.h"
#include "core/net/socket_transport.h"
#include "core/sys/event_loop.h"
#include "core/sys/lifetime.h"
#include "tools/kavro/chat/chat_commands.h"
#include "tools/kavro/chat/chat_errors.h"
#include "tools/kavro/chat/chat_options.h"
#include "tools/kavro/chat/chat_transfer.h"

namespace kavro::tools::chat {

// An untrusted certificate, as the user is asked about it.
struct TTrustQuestion {
    std::string Server;                // as the certificate was checked against (safe text)
    std::string Fingerprint;           // SHA-1, "AB:CD:..."
    std::vector<std::string> Reasons;  // why it is not trusted (safe text)
    bool CanRemember = false;          // "always" is possible (a trust file was named)
};

enum class TTrustAnswer { No, Yes, Always };

// What a line of output is, for front ends that colour lines.
enum class TLineKind {
    Plain,     // progress, answers to commands
    Notice,    // what contacts did: presence, authorization
    Incoming,  // a received message
    Problem,   // a failure, a warning, the end of the session
};

// What the session needs of a front end.
class TChatFrontEnd {
public:
    virtual ~TChatFrontEnd() = default;
    // One line of output (no line break; its text is safe for a terminal).
    virtual void Print(const std::string& Line, TLineKind Kind) = 0;
    // Asks the trust question and waits for the answer.
    virtual TTrustAnswer AskTrust(const TTrustQuestion& Question) = 0;
    // The session is over; ExitCode 0 after /quit or the end of the input,
    // 1 after a failure.
    virtual void Finish(int ExitCode) = 0;
    // Asks for a secret (a password) without showing what is typed and
    // waits for it. False when it cannot be asked (no terminal, the input
    // ended); a front end that never asks keeps this default.
    virtual bool AskSecret(const std::string& Prompt, std::string& Out) {
        (void)Prompt;
        (void)Out;
        return false;
    }
};

// Secrets for the session; the session wipes its copies once the engine
// has what it needs.
struct TChatSecrets {
    std::u16string Password;
    std::u16string ProxyPassword;
};

class TChatSession {
public:
    TChatSession(TChatOptions Options, TChatSecrets Secrets, TChatFrontEnd& Front);
    ~TChatSession();
    TChatSession(const TChatSession&) = delete;
    TChatSession& operator=(const TChatSession&) = delete;

    // Configures the engine and starts the login.
    void Start();
    // A line the user typed (without its line break).
    void HandleLine(std::string_view Line);
    // The input ended: quit once the login completed and the waiting lines
    // ran (a failed login ends the session anyway).
    void InputEnded();

    bool Finished() const { return finished_; }
    TKavroClient& Engine() { return engine_; }

    // Lines that may wait for the login at most; more are refused.
    static constexpr size_t kMaxWaitingLines = 200;

private:
    struct TPresence {
        uint32_t Status = 0xFFFF;
        std::u16string StatusName;
        TBytes AvatarHash;
    };

    void Configure();
    void WireEngine();
    void WireSocket();
    void WireStore();

    void OnLogin();
    void OnContactList();
    void OnFailed(uint32_t Code, const std::u16string& Text);
    void OnBye(uint32_t Reason);
    void OnStatus(const TQorStatusInfo& Info);
    void OnMessage(const TKavroMsg& Msg);
    void OnReport(const TKavroMsg& Msg);
    void OnAuth(const TKavroAuthMsg& Auth);
    void OnItem(uint16_t ResCode, uint16_t BexCmd, const TKavroItem* Item, bool IsSrvOper);
    void OnVerifyFailed(TKavroSocket& Sock, const std::u16string& ChainInfo, bool BadHost, bool& ConnectAnyway,
                        bool& SaveTrusted);
    void LoadTrusted(TKavroSocket& Sock);
    void SaveTrusted();

    void Run(const TChatCommand& Cmd);
    void SendText(const std::string& Account, const std::string& Text);
    void SetStatus(uint32_t Status, const std::string& Text);
    void AnswerAuth(const TChatCommand& Cmd, bool Granted);
    void AddContact(const TChatCommand& Cmd);
    void DeleteContact(const std::string& Account);
    void AddGroup(const std::string& Name);
    void ShowList();
    // User directory and transports (chat_session_directory.cpp).
    void WireDirectory();
    void RequestOwnDetails();
    void Whois(const std::string& Account);
    void SetDetail(const std::string& Field, const std::string& Value);
    void Search(const std::vector<std::string>& Words);
    void ChangePassword();
    void ShowTransports();
    void RunWaiting();

    // Avatars and file transfers (chat_files.cpp).
    void WireFiles();
    void AvatarCommand(const TChatCommand& Cmd);
    void OfferFiles(const TChatCommand& Cmd);
    void AcceptOffer(const TChatCommand& Cmd);
    void DeclineOffer();
    void CancelTransfer();
    void OnAvatarReply(uint16_t ResCode, const TBytes& Hash, const TBytes& Picture, uint32_t ReqID);
    void OnAvatarAck(uint16_t ResCode, uint32_t ReqID);
    void OnFileOffer(const TFileMsg& Msg);
    void OnFileReply(const TFileMsg& Msg);
    void OnFileCtrl(const TFileMsg& Msg);
    void TransferDone(bool Ok);
    sys::TEventLoop& Loop() { return loop_; }
    void Quit();
    void FinishQuit();
    void End(int ExitCode);
    void Say(const std::string& Line, TLineKind Kind = TLineKind::Plain) { front_.Print(Line, Kind); }
    // The socket under the engine (its transport is always a socket here).
    TKavroSocket& Socket() { return static_cast<TSocketTransport&>(engine_.Transport()).Socket(); }

    std::string PresenceText(const TKavroItem& Contact) const;
    std::pair<std::u16string, uint32_t> PresenceKey(std::u16string_view Account, uint32_t TranspID) const;

    TChatOptions options_;
    TChatSecrets secrets_;
    TChatFrontEnd& front_;
    TKavroClient engine_;
    sys::TEventLoop& loop_;
    sys::TTimerId keepAlive_ = 0;
    sys::TTimerId quitTimer_ = 0;
    sys::TTimerId quitGrace_ = 0;

    bool ready_ = false;  // the contact list arrived once
    bool inputEnded_ = false;
    bool quitting_ = false;
    bool finished_ = false;
    std::deque<std::string> waiting_;  // lines typed before the login completed

    TFailureFacts facts_;  // socket error of the current attempt
    std::string pendingTrustKey_;
    std::string serverText_;  // "host:port" for messages

    std::string partner_;  // the current conversation partner
    uint32_t nextMsgId_ = 1;
    std::map<uint32_t, std::string> sent_;     // message id -> account, awaiting reports
    std::deque<std::u16string> authRequests_;  // accounts that asked us, oldest first
    std::map<std::pair<std::u16string, uint32_t>, TPresence> presence_;

    // Details requests waiting for their answer: request id -> whether the
    // answer is shown (the own details fetched after login are not).
    std::map<uint32_t, bool> detailsShown_;
    uint32_t nextDetailsId_ = 1;
    size_t searchFound_ = 0;                   // results of the running search so far
    std::map<uint32_t, std::string> tpState_;  // transport item -> its state as shown
    // Avatar requests awaiting their answer: request id -> (account, file).
    std::map<uint32_t, std::pair<std::string, std::string>> avatarSaves_;
    uint32_t nextAvatarReq_ = 1;
    // One file transfer at a time (either way), and one offer waiting for
    // /accept or /decline.
    TTransferLimits transferLimits_;
    std::unique_ptr<TTransfer> transfer_;
    std::u16string transferPeer_;
    bool haveOffer_ = false;
    TFileMsg offer_;

    sys::TLifetime life_;
};

}  // namespace kavro::tools::chat
