// The reference server in-process on a free loopback port, and library
// clients (TKavroClient engines on the test's loop) with their events
// recorded, for the server's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/engine/u_kavro_proto.h"
#include "core/net/socket_transport.h"
#include "core/sys/event_loop.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "core/wire/utf.h"
#include "tools/kavro/server/kavro_server.h"

namespace kavro::servertest {

// Runs the thread's loop until Done or a generous limit (a safety net, not
// a timing assertion); returns Done().
template <class Pred>
bool RunUntil(Pred Done, int LimitMs = 10000) {
    sys::TEventLoop& loop = sys::TEventLoop::Current();
    for (int waited = 0; !Done() && waited < LimitMs; waited += 5) loop.RunOnce(5);
    return Done();
}

inline void RunFor(int Ms) { sys::TEventLoop::Current().RunFor(static_cast<uint32_t>(Ms)); }

inline std::u16string U16(std::string_view S) { return Utf8ToUtf16(S); }

// One library client with every event it raises recorded.
struct TClient {
    std::unique_ptr<TKavroClient> e = std::make_unique<TKavroClient>(std::make_unique<TSocketTransport>());
    int logins = 0, lists = 0;
    std::vector<std::pair<uint32_t, std::u16string>> failures, byes;
    std::vector<TKavroRegReply> regs;
    std::vector<TQorStatusInfo> statuses;
    std::vector<TKavroMsg> msgs, acks;
    std::vector<TKavroAuthMsg> auths;
    struct TAction {
        uint16_t ResCode, BexCmd;
        uint32_t ItemID;
    };
    std::vector<TAction> actions;
    std::vector<TBytes> verify;
    // Runs the session as the library's API objects do: parameters, own
    // presence and contact list after the login; identity, status and
    // presence activation after the list.
    bool autoSession = true;

    TClient(uint16_t Port, std::string_view Account, std::string_view Password) {
        TKavroClient& c = *e;
        const std::string port = std::to_string(Port);
        c.SetLoginServer(u"127.0.0.1");
        c.SetLoginPort(std::u16string(port.begin(), port.end()));
        c.SetLoginAccount(U16(Account));
        c.LoginPassword(U16(Account), U16(Password));
        c.SetMicroKavro(KAVRO_CLIENT_PROTO_VERSION);
        c.SetClientName(u"servertest");
        c.SetCaps(PackWord(1));
        c.OnLogin = [this](TKavroClient& E) {
            ++logins;
            if (!autoSession) return;
            E.RequestBexParams();
            E.RequestPresenceInfo(0);
            E.RequestContactList();
        };
        c.OnContactListRcvd = [this](TKavroClient& E) {
            if (++lists > 1 || !autoSession) return;
            E.SetCapsAndClient();
            E.UpdateStatus();
            E.ActivatePresence();
        };
        c.OnLoginFailed = [this](uint32_t Code, const std::u16string& Text) { failures.emplace_back(Code, Text); };
        c.OnServerBye = [this](uint32_t Code, const std::u16string& Text) { byes.emplace_back(Code, Text); };
        c.OnRegReply = [this](const TKavroRegReply& R) { regs.push_back(R); };
        c.OnStatusInfo = [this](const TQorStatusInfo& S) { statuses.push_back(S); };
        c.OnMsgRcvd = [this](const TKavroMsg& M) { msgs.push_back(M); };
        c.OnMsgAck = [this](const TKavroMsg& M) { acks.push_back(M); };
        c.OnVerifyReply = [this](const TBytes& H) { verify.push_back(H); };
        c.KavroCL.OnAuthMsg = [this](const TKavroAuthMsg& A) { auths.push_back(A); };
        c.KavroCL.OnItemAction = [this](uint16_t Rc, uint16_t Cmd, const TKavroItem* Item, bool) {
            actions.push_back({Rc, Cmd, Item ? Item->ItemID : 0});
        };
    }

    // Logs in and waits for the login (and, with autoSession, the list).
    bool LogIn() {
        const int before = logins, listsBefore = lists;
        e->Login();
        if (!RunUntil([&] { return logins > before || !failures.empty(); })) return false;
        if (logins == before) return false;
        return !autoSession || RunUntil([&] { return lists > listsBefore; });
    }

    // The last presence report about Account, or null.
    const TQorStatusInfo* LastStatus(std::u16string_view Account) const {
        for (auto it = statuses.rbegin(); it != statuses.rend(); ++it)
            if (it->Account == Account) return &*it;
        return nullptr;
    }
    bool Online(std::u16string_view Account) const {
        const TQorStatusInfo* s = LastStatus(Account);
        return s && s->Status != 0xFFFF;
    }
};

// The server on a free port with three accounts, its log kept.
struct TServerFixture {
    std::vector<std::string> log;
    std::unique_ptr<server::TKavroServer> srv;

    explicit TServerFixture(server::TServerOptions Options = {}) {
        Options.Log = [this](const std::string& Line) { log.push_back(Line); };
        srv = std::make_unique<server::TKavroServer>(std::move(Options));
        for (const char* name : {"alice", "bob", "carol"}) srv->Accounts().Add(name, u"pw-" + U16(name));
        std::string error;
        EXPECT_TRUE(srv->Start(error)) << error;
    }
    uint16_t Port() const { return srv->Port(); }
    std::unique_ptr<TClient> Client(std::string_view Account, std::string_view Password = {}) {
        const std::string pass = Password.empty() ? "pw-" + std::string(Account) : std::string(Password);
        return std::make_unique<TClient>(Port(), Account, pass);
    }
    // Makes Owner's list hold Contact, authorized (seeded on the server).
    void Befriend(std::string_view Owner, std::string_view Contact) {
        srv->Accounts().Find(Owner)->List.AddTrustedContact(Contact, Contact, 0);
    }
    bool LogHas(std::string_view Text) const {
        for (const std::string& l : log)
            if (l.find(Text) != std::string::npos) return true;
        return false;
    }
};

}  // namespace kavro::servertest
