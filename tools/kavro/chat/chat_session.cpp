/*
 * Runs one chat connection: TChatSession configures a TKavroClient engine from the options and
 * secrets and hooks its own handlers onto engine, socket and contact-list events. Each event
 * becomes lines for the front end through Say. Start arms a one-second keep-alive timer and logs
 * in. OnLogin then requests parameters, presence and the contact list, and the first OnContactList
 * marks the session ready. Login failures, server goodbyes and /quit all lead to End, which
 * cancels the timers and passes an exit code to the front end.
 */
#include "tools/kavro/chat/chat_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/model/u_cl_const.h"
#include "core/sys/case_map.h"
#include "core/wire/u_kavro_codes.h"
#include "core/wire/u_kavro_const.h"
#include "core/wire/utf.h"
#include "tools/kavro/chat/chat_text.h"
#include "tools/kavro/chat/trust_store.h"

namespace kavro::tools::chat {
namespace {

// The most pending authorization requests kept; past this, the oldest is dropped, so a stream of
// requests cannot grow authRequests_ without bound.
constexpr size_t kMaxAuthRequests = 100;
// /quit waits this long at most for what was sent to leave, and this long
// after the last batch was written.
constexpr uint32_t kQuitLimitMs = 2000;
constexpr uint32_t kQuitGraceMs = 50;

std::u16string U16(std::string_view Utf8) { return Utf8ToUtf16(Utf8); }

// A local date-time (days since 1899-12-30) as "YYYY-MM-DD HH:MM".
std::string FormatDateTime(TDateTime T) {
    // The negated form also rejects NaN, since every comparison with NaN is false; values outside
    // the range print "?".
    if (!(T > -1e6 && T < 1e7)) return "?";
    const double whole = std::floor(T);
    // Rounding to whole seconds can reach 86400 when the fraction is just below one day: 0.999999
    // gives 86399.9, which rounds to 86400. The check below rolls that over to 00:00 of the next
    // day instead of printing 24:00.
    long secs = std::lround((T - whole) * 86400.0);
    long days = static_cast<long>(whole);
    if (secs >= 86400) {
        secs -= 86400;
        ++days;
    }
    using namespace std::chrono;
    const year_month_day ymd{sys_days{std::chrono::days{days - 25569}}};
    char buf[40];
    // Hours come from secs/3600 and minutes from secs/60%60; the leftover seconds are dropped, not
    // rounded.
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), secs / 3600, secs / 60 % 60);
    return buf;
}

const char* ItemKind(uint16_t Type) {
    switch (Type) {
        case CL_ITEM_GROUP: return "group";
        case CL_ITEM_CONTACT: return "contact";
        case CL_ITEM_TRANSPORT: return "transport account";
        case CL_ITEM_NOTE: return "note";
        default: return "item";
    }
}

// Names pass through SafeText before display; an item of unknown type shows its numeric id
// instead, for example "#42".
std::string ItemName(const TKavroItem& Item) {
    const TItemData& d = Item.ItemData;
    switch (Item.ItemType) {
        case CL_ITEM_GROUP: return SafeText(d.sTLD_0001_GROUP_NAME);
        case CL_ITEM_CONTACT: return SafeText(d.sTLD_0002_ACCOUNT_NAME);
        case CL_ITEM_TRANSPORT: return SafeText(d.sTLD_1003_TP_ACC_NAME);
        case CL_ITEM_NOTE: return SafeText(d.sTLD_2001_NOTE_NAME);
        default: return "#" + std::to_string(Item.ItemID);
    }
}

}  // namespace

TChatSession::TChatSession(TChatOptions Options, TChatSecrets Secrets, TChatFrontEnd& Front)
    : options_(std::move(Options)),
      secrets_(std::move(Secrets)),
      front_(Front),
      engine_(std::make_unique<TSocketTransport>()),
      loop_(sys::TEventLoop::Current()) {
    // A server containing ':' is taken as an IPv6 address and bracketed so that an appended port
    // stays unambiguous: "::1" with port "1234" becomes "[::1]:1234".
    serverText_ = options_.Server.find(':') != std::string::npos ? "[" + options_.Server + "]" : options_.Server;
    if (!options_.Port.empty()) serverText_ += ":" + options_.Port;
    facts_.Server = serverText_;
    if (options_.Proxy.Type != 0) {
        // Indexed directly by Proxy.Type, so Type must lie within 0..5 here; entry 0 is never read
        // because of the check above.
        static const char* const kKinds[] = {"", "HTTP", "HTTP", "SOCKS4", "SOCKS4A", "SOCKS5"};
        facts_.Proxy = std::string(kKinds[options_.Proxy.Type]) + " proxy " + options_.Proxy.Host + ":" +
                       std::to_string(options_.Proxy.Port);
    }
    Configure();
    WireEngine();
    WireSocket();
    WireStore();
    WireDirectory();
}

TChatSession::~TChatSession() {
    // life_ ends first, so callbacks running later see through their watches that the session is
    // gone. The timers are cancelled because their lambdas capture this.
    life_.End();
    if (keepAlive_) loop_.CancelTimer(keepAlive_);
    if (quitTimer_) loop_.CancelTimer(quitTimer_);
    if (quitGrace_) loop_.CancelTimer(quitGrace_);
    engine_.Logoff();
}

// ---- setup -------------------------------------------------------------------

void TChatSession::Configure() {
    TKavroClient& e = engine_;
    const std::u16string account = U16(options_.Account);
    e.SetLoginServer(U16(options_.Server));
    // Without a port the SRV record names one; when there is none, the
    // protocol's usual port.
    e.SetLoginPort(U16(options_.Port.empty() ? std::to_string(KAVRO_DEFAULT_PORT) : options_.Port));
    e.SetLoginAccount(account);
    // The engine gets the password under the account name; the session's own copy is then
    // overwritten so that only the engine holds it.
    e.LoginPassword(e.LoginAccount(), secrets_.Password);
    std::fill(secrets_.Password.begin(), secrets_.Password.end(), u'\0');
    secrets_.Password.clear();

    e.SetSecureConnect(options_.Tls);
    // Plain login needs TLS unless --allow-plain-login was given; the engine's refusal comes back
    // to OnFailed as code 0 with kPlainLoginRefused.
    e.SetPlainLoginNeedsTls(!options_.AllowPlainLogin);
    // Certificate options are applied only with --tls; without it, --insecure and --ca-file have
    // no effect.
    if (options_.Tls) {
        Socket().SetSslVerifyPeer(!options_.Insecure);
        if (!options_.CaFile.empty()) Socket().SetSslCaFile(options_.CaFile);
    }
    if (options_.Proxy.Type != 0) {
        e.SetProxyType(options_.Proxy.Type);
        e.SetProxyHost(U16(options_.Proxy.Host));
        e.SetProxyPort(U16(std::to_string(options_.Proxy.Port)));
        e.SetProxyUser(U16(options_.Proxy.User));
        e.SetProxyPass(secrets_.ProxyPassword);
        std::fill(secrets_.ProxyPassword.begin(), secrets_.ProxyPassword.end(), u'\0');
        secrets_.ProxyPassword.clear();
    }

    // The identity the client announces; no host name (it is nobody's
    // business which machine the user sits at).
    e.SetMicroKavro(1003);
    e.SetCaps(TBytes("\x00\x01", 2));
    e.SetClientName(u"kavro chat");
    e.SetClientVerMaj(0);
    e.SetClientVerMin(1);
    e.SetClientType(1);
    e.SetClientOS(u"Linux");
    e.SetStatus(options_.Status);
}

void TChatSession::WireEngine() {
    engine_.OnLogin = [this](TKavroClient&) { OnLogin(); };
    engine_.OnContactListRcvd = [this](TKavroClient&) { OnContactList(); };
    engine_.OnLoginFailed = [this](uint32_t Code, const std::u16string& Text) { OnFailed(Code, Text); };
    engine_.OnServerBye = [this](uint32_t Reason, const std::u16string&) { OnBye(Reason); };
    engine_.OnStatusInfo = [this](const TQorStatusInfo& Info) { OnStatus(Info); };
    engine_.OnMsgRcvd = [this](const TKavroMsg& Msg) { OnMessage(Msg); };
    engine_.OnMsgAck = [this](const TKavroMsg& Msg) { OnReport(Msg); };
    WireFiles();
    // Configure has already overwritten the session's copy of the password, so this handler can
    // only report the request.
    engine_.OnEnterPass = [this](TKavroClient&) {
        Say("The server asks for the password in plain form, but none is stored.");
    };
    engine_.OnSrvPortChanged = [this](TKavroClient&) {
        Say("The server's DNS record names " + SafeText(Socket().Server()) + ":" + SafeText(Socket().Port()) + ".");
    };
}

void TChatSession::WireSocket() {
    TKavroSocket& s = Socket();
    // The engine's handlers stay in charge; the session only listens in
    // first, for progress lines and the socket's error code.
    auto engineError = s.OnNetError;
    // The error code goes into facts_ before the engine's handler runs, so a failure reported
    // afterwards can describe it; the engine's handler is still called.
    s.OnNetError = [this, engineError](TKavroSocket& Sock, int32_t Code, const std::u16string& Msg) {
        facts_.HaveSockError = true;
        facts_.SockCode = Code;
        if (engineError) engineError(Sock, Code, Msg);
    };
    auto engineConnected = s.OnNetConnected;
    s.OnNetConnected = [this, engineConnected](TKavroSocket& Sock) {
        Say(std::string("Connected") + (options_.Tls ? " with TLS" : "") + "; logging in as " +
            SafeText(engine_.LoginAccount()) + "...");
        if (engineConnected) engineConnected(Sock);
    };
    auto engineSent = s.OnNetDataSent;
    s.OnNetDataSent = [this, engineSent](TKavroSocket& Sock, uint16_t Err) {
        // The watch is taken before the engine's handler runs. If the session is destroyed
        // meanwhile, Ended() returns before any member is touched.
        const sys::TLifeWatch watch = life_.Watch();
        if (engineSent) engineSent(Sock, Err);
        if (watch.Ended() || !quitting_) return;
        // Everything handed over so far is written; leave once nothing more
        // follows for a moment.
        if (quitGrace_) loop_.CancelTimer(quitGrace_);
        quitGrace_ = loop_.AddTimer(kQuitGraceMs, false, [this] {
            quitGrace_ = 0;
            FinishQuit();
        });
    };
    s.OnSslVerifyFailed = [this](TKavroSocket& Sock, const std::u16string& ChainInfo, bool BadHost, bool& ConnectAnyway,
                                 bool& Save) { OnVerifyFailed(Sock, ChainInfo, BadHost, ConnectAnyway, Save); };
    s.OnSslLoadTrusted = [this](TKavroSocket& Sock) { LoadTrusted(Sock); };
    s.OnSslSaveTrusted = [this](TKavroSocket&) { SaveTrusted(); };
}

void TChatSession::WireStore() {
    engine_.KavroCL.OnAuthMsg = [this](const TKavroAuthMsg& Auth) { OnAuth(Auth); };
    engine_.KavroCL.OnItemAction = [this](uint16_t ResCode, uint16_t BexCmd, const TKavroItem* Item, bool IsSrvOper) {
        OnItem(ResCode, BexCmd, Item, IsSrvOper);
    };
    engine_.KavroCL.OnBusy = [this](TKavroCL&) {
        Say("Another contact-list change is still waiting for the server's answer; try again in a moment.");
    };
}

void TChatSession::Start() {
    if (options_.Tls && options_.Insecure)
        Say("Warning: --insecure: the server's certificate is not checked. Anyone between you and the server "
            "can read and change everything, including your login.",
            TLineKind::Problem);
    std::string how = options_.Port.empty() ? " (DNS SRV lookup first)" : "";
    if (!facts_.Proxy.empty()) how += " through the " + facts_.Proxy;
    Say("Connecting to " + serverText_ + how + "...");
    // A repeating one-second timer drives the engine's keep-alive; End and the destructor cancel
    // it.
    keepAlive_ = loop_.AddTimer(1000, true, [this] { engine_.TickKeepAlive(); });
    engine_.Login();
}

// ---- engine events -------------------------------------------------------------

void TChatSession::OnLogin() {
    // Clears any socket error recorded before this login, so that a later failure is not described
    // with it.
    facts_.HaveSockError = false;
    Say("Logged in; fetching the contact list...");
    engine_.RequestBexParams();
    engine_.RequestPresenceInfo(0);
    engine_.RequestContactList();
    RequestOwnDetails();
}

void TChatSession::OnContactList() {
    // These three steps run for every contact list, including repeats, so capabilities, status and
    // presence are announced again each time. Only the first list sets ready_, shows the list and
    // calls RunWaiting.
    engine_.SetCapsAndClient();
    engine_.UpdateStatus();
    engine_.ActivatePresence();
    if (ready_) {
        Say("The contact list was sent again (" + std::to_string(engine_.KavroCL.GetItemTypeCount(CL_ITEM_CONTACT)) +
            " contacts).");
        return;
    }
    ready_ = true;
    ShowList();
    Say("Ready. Type /help for the commands.");
    RunWaiting();
}

void TChatSession::OnFailed(uint32_t Code, const std::u16string& Text) {
    // finished_ makes a failure that arrives after End print nothing and keeps the session from
    // ending twice.
    if (finished_) return;
    facts_.Code = Code;
    facts_.Text = Text;
    facts_.WasLoggedIn = engine_.WasConnected();
    // Code 0 with kPlainLoginRefused is the engine's own refusal under SetPlainLoginNeedsTls, not
    // a server error, so it gets its own advice instead of DescribeFailure.
    if (Code == 0 && Text == TKavroClient::kPlainLoginRefused) {
        Say("The server asks for the password itself on a connection without TLS; it was not sent. Use --tls, "
            "or --allow-plain-login to send it anyway.",
            TLineKind::Problem);
        End(1);
        return;
    }
    Say(DescribeFailure(facts_), TLineKind::Problem);
    End(1);
}

void TChatSession::OnBye(uint32_t Reason) {
    // A goodbye after End is ignored for the same reason as in OnFailed.
    if (finished_) return;
    Say(DescribeBye(Reason), TLineKind::Problem);
    End(1);
}

std::pair<std::u16string, uint32_t> TChatSession::PresenceKey(std::u16string_view Account, uint32_t TranspID) const {
    // Accounts are lower-cased, so reports that differ only in letter case share one presence
    // entry.
    return {sys::LowerCaseDefault(Account), TranspID};
}

void TChatSession::OnStatus(const TQorStatusInfo& Info) {
    // Only contacts of the list are tracked: reports about others cannot
    // make the table grow.
    const TKavroItem* contact = engine_.KavroCL.GetContactItem(Info.Account, Info.TranspID);
    if (!contact) return;
    const auto key = PresenceKey(Info.Account, Info.TranspID);
    // operator[] creates the entry on the first report; the contact check above limits creation to
    // list members.
    TPresence& p = presence_[key];
    const bool changed = p.Status != Info.Status || p.StatusName != Info.StatusName;
    p.Status = Info.Status;
    p.StatusName = Info.StatusName;
    p.AvatarHash = Info.AvatarHash;
    // A new avatar hash is stored but not announced, and statuses that arrive before ready_ are
    // recorded without a line.
    if (changed && ready_)
        Say("* " + SafeText(Info.Account) + " is " + FormatStatus(p.Status, p.StatusName), TLineKind::Notice);
}

void TChatSession::OnMessage(const TKavroMsg& Msg) {
    const std::string who = SafeText(Msg.Account);
    std::string head = TimeStamp();
    if (Msg.OfflineMsg)
        head += "(sent " + (Msg.OfflineDT != 0 ? FormatDateTime(Msg.OfflineDT) : std::string("earlier")) +
                " while you were offline) ";
    head += Msg.SystemMsg ? "[server] " : "<" + who + "> ";
    if (Msg.Encrypted || Msg.MsgType != 1) {
        Say(head + (Msg.Encrypted
                        ? "sent an encrypted message this client cannot read."
                        : "sent a message of type " + std::to_string(Msg.MsgType) + " this client cannot show."),
            TLineKind::Incoming);
    } else {
        const std::vector<std::string> lines = SafeLines(Msg.Data);
        Say(head + lines.front(), TLineKind::Incoming);
        // Continuation lines are indented two less than the head's width, so "| " ends where the
        // head ends: a 10-character head gives 8 spaces plus "| ".
        const std::string indent(head.size() > 2 ? head.size() - 2 : 0, ' ');
        for (size_t i = 1; i < lines.size(); ++i) Say(indent + "| " + lines[i], TLineKind::Incoming);
    }
    // Each ordinary message makes its sender the new partner_; a report goes back only when the
    // sender asked for one and is named.
    if (!Msg.SystemMsg && !Msg.Account.empty()) partner_ = Utf16ToUtf8(Msg.Account);
    if (Msg.AckRequired && !Msg.Account.empty()) engine_.SendIM_Report(Msg.Account, Msg.UniqID, Msg.TranspID);
}

void TChatSession::OnReport(const TKavroMsg& Msg) {
    const auto it = sent_.find(Msg.UniqID);
    if (it == sent_.end()) return;  // not one of ours, or reported already
    Say("  (message #" + std::to_string(Msg.UniqID) + " to " + SafeUtf8(it->second) + " delivered)");
    sent_.erase(it);
}

void TChatSession::OnAuth(const TKavroAuthMsg& Auth) {
    const std::string who = SafeText(Auth.Account);
    std::string when;
    if (Auth.OfflineAuth)
        when = " (while you were offline" + (Auth.OfflineDT != 0 ? ", " + FormatDateTime(Auth.OfflineDT) : "") + ")";
    const std::string reason = Auth.Text.empty() ? "" : ": " + SafeText(Auth.Text);
    switch (Auth.AuthType) {
        case AUTH_TYPE_REQUEST: {
            Say("* " + who + " asks for your authorization" + when + reason, TLineKind::Notice);
            Say("  answer with /grant " + QuoteArg(who) + " or /deny " + QuoteArg(who));
            // A repeated request from the same account moves to the back instead of appearing
            // twice. The match uses the exact account text, not the lower-cased form used for
            // presence.
            const auto found = std::find(authRequests_.begin(), authRequests_.end(), Auth.Account);
            if (found != authRequests_.end()) authRequests_.erase(found);
            authRequests_.push_back(Auth.Account);
            if (authRequests_.size() > kMaxAuthRequests) authRequests_.pop_front();
            break;
        }
        case AUTH_TYPE_REPLY:
            Say("* " + who + (Auth.Code == AUTH_CODE_GRANTED ? " granted" : " denied") + " your authorization request" +
                    when,
                TLineKind::Notice);
            break;
        case AUTH_TYPE_REVOKE:
            Say("* " + who + " revoked your authorization" + when + reason, TLineKind::Notice);
            break;
        default: break;
    }
}

void TChatSession::OnItem(uint16_t ResCode, uint16_t BexCmd, const TKavroItem* Item, bool IsSrvOper) {
    // Any command other than add or delete is reported as a change.
    const char* verb = BexCmd == BEX_CL_ADD_ITEM ? "added" : BexCmd == BEX_CL_DEL_ITEM ? "deleted" : "changed";
    const char* doing = BexCmd == BEX_CL_ADD_ITEM ? "add" : BexCmd == BEX_CL_DEL_ITEM ? "delete" : "change";
    // Operations done by the server are announced only when an item comes with them. Our own
    // requests that failed are explained through DescribeClResult, with or without an item.
    if (IsSrvOper) {
        if (Item)
            Say(std::string("* The server ") + verb + " " + ItemKind(Item->ItemType) + " " + ItemName(*Item) + ".");
        return;
    }
    if (ResCode != 0) {
        Say(std::string("Could not ") + doing +
            (Item ? std::string(" ") + ItemKind(Item->ItemType) + " " + ItemName(*Item) : "") + ": " +
            DescribeClResult(ResCode) + ".");
        return;
    }
    if (Item) Say(std::string(ItemKind(Item->ItemType)) + " " + ItemName(*Item) + " " + verb + ".");
}

// ---- certificates --------------------------------------------------------------

void TChatSession::OnVerifyFailed(TKavroSocket& Sock, const std::u16string& ChainInfo, bool BadHost,
                                  bool& ConnectAnyway, bool& Save) {
    TTrustQuestion q;
    const TTrustKeyInfo key = SplitTrustKey(Sock.SslCurHash());
    q.Server = SafeText(Sock.Server());
    q.Fingerprint = key.Ok ? key.Fingerprint : "unknown";
    if (BadHost) q.Reasons.push_back("the certificate is not issued for " + q.Server);
    // ChainInfo: "<result>#<common name>" per certificate, leaf first.
    const std::string chain = Utf16ToUtf8(ChainInfo);
    size_t start = 0;
    // Reads at most 16 lines and skips lines with no '#' and lines whose result is 0. For
    // "0#leaf\n20#ca" the only reason added is for "ca", with DescribeVerifyResult(20).
    for (int n = 0; start < chain.size() && n < 16; ++n) {
        size_t end = chain.find('\n', start);
        if (end == std::string::npos) end = chain.size();
        std::string line = chain.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t hash = line.find('#');
        if (hash == std::string::npos) continue;
        const long result = std::strtol(line.substr(0, hash).c_str(), nullptr, 10);
        if (result == 0) continue;
        const std::string cn = SafeUtf8(line.substr(hash + 1));
        q.Reasons.push_back("\"" + cn + "\": " + DescribeVerifyResult(result));
    }
    // The question always carries at least one reason.
    if (q.Reasons.empty()) q.Reasons.push_back("the certificate could not be verified");
    q.CanRemember = !options_.TrustFile.empty();
    const TTrustAnswer answer = front_.AskTrust(q);
    // Any answer but No connects. Only Always with a trust file saves, and the key waits in
    // pendingTrustKey_ until SaveTrusted runs.
    ConnectAnyway = answer != TTrustAnswer::No;
    Save = answer == TTrustAnswer::Always && q.CanRemember;
    pendingTrustKey_ = Save ? Sock.SslCurHash() : std::string();
    if (!ConnectAnyway) Say("Certificate refused.", TLineKind::Problem);
}

void TChatSession::LoadTrusted(TKavroSocket& Sock) {
    if (options_.TrustFile.empty()) return;
    std::string error;
    // A load error is only a warning; the connection goes on with whatever ListTrusted holds.
    if (!TTrustStore(options_.TrustFile).Load(Sock.ListTrusted, error)) Say("Warning: " + error, TLineKind::Problem);
}

void TChatSession::SaveTrusted() {
    if (options_.TrustFile.empty() || pendingTrustKey_.empty()) return;
    std::string error;
    if (TTrustStore(options_.TrustFile).Add(pendingTrustKey_, error))
        Say("The certificate is remembered in " + options_.TrustFile + ".");
    else
        Say("Warning: " + error, TLineKind::Problem);
    // Cleared after either outcome, so a later save callback without a new Always answer writes
    // nothing.
    pendingTrustKey_.clear();
}

// ---- leaving ---------------------------------------------------------------------

void TChatSession::Quit() {
    if (finished_ || quitting_) return;
    // Before login the session ends at once with code 0, without the ping and the timers below.
    if (engine_.ConnectState() != CONNECT_STATE_LOGGED_IN) {
        engine_.Logoff();
        Say("Bye.");
        End(0);
        return;
    }
    // A ping goes out after everything typed so far; once the socket has
    // written what it was handed, the session ends. A limit keeps a stuck
    // connection from holding the user.
    quitting_ = true;
    // The ping is queued after the messages already handed over. OnNetDataSent starts the grace
    // timer once writes complete, and quitTimer_ ends the session after kQuitLimitMs if they do
    // not.
    engine_.SendPing();
    quitTimer_ = loop_.AddTimer(kQuitLimitMs, false, [this] {
        quitTimer_ = 0;
        FinishQuit();
    });
}

void TChatSession::FinishQuit() {
    // The limit timer and the grace timer can both reach this; finished_ makes the later call do
    // nothing.
    if (finished_) return;
    engine_.Logoff();
    Say("Logged off. Bye.");
    End(0);
}

void TChatSession::End(int ExitCode) {
    // Each timer id is zeroed after cancelling so that the destructor does not cancel it again;
    // front_.Finish comes only after every timer is gone.
    finished_ = true;
    if (keepAlive_) loop_.CancelTimer(keepAlive_);
    keepAlive_ = 0;
    if (quitTimer_) loop_.CancelTimer(quitTimer_);
    quitTimer_ = 0;
    if (quitGrace_) loop_.CancelTimer(quitGrace_);
    quitGrace_ = 0;
    front_.Finish(ExitCode);
}

}  // namespace kavro::tools::chat
