// TKavroServer: a local reference server of the Kavro protocol, for tests,
// demonstrations and trying the library out. It serves any number of
// clients on the calling thread's event loop: logins (MD5 challenge or plain
// password), registration, redirects with cookies, contact lists with their
// edits, authorization messages, presence, and messages (stored while the
// recipient is offline).
//
// Everything lives in memory and ends with the object. The server never
// logs or keeps a password: accounts hold password hashes only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/sys/event_loop.h"
#include "core/sys/tcp_listener.h"
#include "tools/kavro/server/account_store.h"
#include "tools/kavro/server/avatar_store.h"
#include "tools/kavro/server/family_handlers.h"
#include "tools/kavro/server/server_conn.h"
#include "tools/kavro/server/server_const.h"

namespace kavro::server {

class TKavroServer {
public:
    explicit TKavroServer(TServerOptions Options, sys::TEventLoop& Loop = sys::TEventLoop::Current());
    // Closes every connection and listener at once (no bye).
    ~TKavroServer();
    TKavroServer(const TKavroServer&) = delete;
    TKavroServer& operator=(const TKavroServer&) = delete;

    // Starts listening on the configured addresses. False with Error set
    // when one of them cannot be used (nothing then listens).
    bool Start(std::string& Error);
    // Sends a bye to every client and stops listening.
    void Stop();
    // The bound addresses, in the order of the options.
    std::vector<sys::TSockAddr> LocalAddrs() const;
    // Port of the first address (0 before Start).
    uint16_t Port() const;

    TAccountStore& Accounts() { return accounts_; }
    const TServerOptions& Options() const { return options_; }
    size_t ConnectionCount() const;
    size_t SessionCount() const { return sessions_.size(); }

    // A connection without a socket (see server_conn.h); its id, for
    // FeedDetached and DetachedOutput.
    uint64_t AttachDetached();
    // Feeds octets to a detached connection; false once it has ended.
    bool FeedDetached(uint64_t Id, std::string_view Bytes);
    // The output of a detached connection so far (null once it has ended).
    std::string* DetachedOutput(uint64_t Id);
    // Ends a detached connection as if its client had gone.
    void DropDetached(uint64_t Id);

    // ---- used by connections and handlers ----
    void Log(const std::string& Line) const;
    void Dispatch(TServerConn& C, const TKavroPacketView& P);
    // The logged-in session of an account (normalized name), or null.
    TServerConn* Session(std::string_view Account) const;
    // Every logged-in session, copied (sending may end one of them).
    std::vector<TServerConn*> Sessions() const;
    // C logged in as C.Account: ends an older session of the account.
    void SessionStarted(TServerConn& C);
    // C ended: its session (if any) ends, the object is freed later.
    void ConnectionEnded(TServerConn& C);
    // A one-time cookie for Account, valid for a minute.
    TBytes IssueCookie(const std::string& Account);
    // True (once) when Cookie was issued for Account and is still valid.
    bool TakeCookie(const std::string& Account, std::string_view Cookie);
    TComHandler& Com() { return com_; }
    TClHandler& Cl() { return cl_; }
    TPresHandler& Pres() { return pres_; }
    TImHandler& Im() { return im_; }
    TUdHandler& Ud() { return ud_; }
    TTpHandler& Tp() { return tp_; }
    TAvatarStore& Avatars() { return avatars_; }
    // Milliseconds of a steady clock, and the wall clock in Unix seconds.
    static int64_t NowMs();
    static int64_t NowUnix();
    // Random octets for keys and cookies.
    static TBytes RandomBytes(size_t N);

private:
    void OnAccept(std::unique_ptr<sys::TTcpSocket> Stream);
    void Tick();
    void Reap();

    TServerOptions options_;
    sys::TEventLoop& loop_;
    TAccountStore accounts_;
    TComHandler com_{*this};
    TClHandler cl_{*this};
    TPresHandler pres_{*this};
    TImHandler im_{*this};
    TUdHandler ud_{*this};
    TTpHandler tp_{*this};
    TUaHandler ua_{*this};
    TFtHandler ft_{*this};
    TAvatarStore avatars_{options_.MaxAvatarBytes, options_.MaxAvatars};
    std::vector<std::unique_ptr<sys::TTcpListener>> listeners_;
    std::unordered_map<uint64_t, std::unique_ptr<TServerConn>> conns_;
    std::vector<std::unique_ptr<TServerConn>> ended_;  // freed by Reap, outside their callbacks
    std::map<std::string, TServerConn*, std::less<>> sessions_;
    struct TCookie {
        std::string Account;
        int64_t ExpiresMs;
    };
    std::map<TBytes, TCookie> cookies_;
    uint64_t nextId_ = 1;
    sys::TTimerId tick_ = 0;
    sys::TTimerId reap_ = 0;
};

}  // namespace kavro::server
