// COM family of the reference server: hello, login, redirect, registration,
// ping.
#include <cstring>

#include "core/sys/base64.h"
#include "core/wire/u_kavro_codes.h"
#include "core/wire/utf.h"
#include "tools/kavro/server/kavro_server.h"

namespace kavro::server {
namespace {

// Constant-time comparison of two digests.
bool SameDigest(std::string_view A, std::string_view B) {
    // Digests of different length fail at once. For equal lengths, the loop ORs every XOR of octet
    // pairs, so its running time does not depend on where the first difference lies.
    if (A.size() != B.size()) return false;
    unsigned diff = 0;
    for (size_t i = 0; i < A.size(); ++i) diff |= static_cast<unsigned char>(A[i] ^ B[i]);
    return diff == 0;
}

// Uses the peer address rather than the account, because an account may not be bound yet.
std::string Tag(const TServerConn& C) { return "#" + std::to_string(C.Id()) + " " + C.Peer() + ": "; }

}  // namespace

// Each login step runs only in its own connection state, and a request in the wrong state is
// ignored without a reply. A ping is answered in any state.
void TComHandler::Handle(TServerConn& C, const TKavroPacketView& P) {
    using S = TServerConn::TState;
    switch (P.BexSub) {
        case BEX_COM_HELLO:
            if (C.State() == S::Hello) Hello(C, P);
            return;
        case BEX_COM_LOGIN:
            if (C.State() == S::Login) Login(C, P);
            return;
        case BEX_COM_REG_REQ:
            if (C.State() == S::Register) Register(C, P);
            return;
        case BEX_COM_PING: C.Send(BEX_COM, BEX_COM_PONG, P.ReqID, {}); return;
        default: return;  // pongs, and subtypes only a server sends
    }
}

void TComHandler::Hello(TServerConn& C, const TKavroPacketView& P) {
    std::string_view body = P.Data;
    uint32_t type, len;
    std::string_view account, cookie;
    bool registration = false;
    while (NextTLD(body, type, len)) {
        if (type == TLD_COM_HELLO_ACCOUNT)
            account = ReadView(body, len);
        else if (type == TLD_COM_HELLO_COOKIE)
            cookie = ReadView(body, len);
        else {
            // Only the presence of the registration element counts. Its value is skipped.
            registration = registration || type == TLD_COM_HELLO_REGISTRATION;
            Skip(body, len);
        }
    }
    const TServerOptions& o = server_.Options();
    // Registration ignores the account and the cookie and only tells the client whether
    // registration is open.
    if (registration) {
        C.SetState(TServerConn::TState::Register);
        const TBytes allowed = PackByte(o.AllowRegistration ? 1 : 0);
        C.Send(BEX_COM, BEX_COM_HELLO_REPLY, P.ReqID, MakeTLD(TLD_COM_HELLO_REPLY_REG_ALLOWED, allowed));
        return;
    }
    // Stores the normalized name, which is empty when invalid. Login accepts only this same name.
    C.HelloAccount = NormalizeAccount(account);
    TAccount* a = server_.Accounts().Find(C.HelloAccount);
    // When the cookie is missing, unknown or refused, the normal login path follows.
    if (a && !cookie.empty() && server_.TakeCookie(a->Name, cookie)) {
        // The cookie of a redirect stands for the login done at the server
        // that issued it: the session starts without another password.
        server_.Log(Tag(C) + "cookie of " + a->Name + " accepted");
        C.Send(BEX_COM, BEX_COM_HELLO_REPLY, P.ReqID, {});
        Accept(C, *a);
        return;
    }
    C.SetState(TServerConn::TState::Login);
    if (o.PlainLogin) {
        C.Send(BEX_COM, BEX_COM_HELLO_REPLY, P.ReqID, MakeTLD(TLD_COM_HELLO_REPLY_PLAIN_LOGIN, {}));
    } else {
        // A fresh 16-octet key is kept on the connection for Login's digest check.
        C.Key = TKavroServer::RandomBytes(16);
        C.Send(BEX_COM, BEX_COM_HELLO_REPLY, P.ReqID, MakeTLD(TLD_COM_HELLO_REPLY_KEY, C.Key));
    }
}

void TComHandler::Login(TServerConn& C, const TKavroPacketView& P) {
    std::string_view body = P.Data;
    uint32_t type, len;
    std::string_view account, digest, plain;
    bool hasDigest = false, hasPlain = false;
    while (NextTLD(body, type, len)) {
        if (type == TLD_COM_LOGIN_ACCOUNT)
            account = ReadView(body, len);
        else if (type == TLD_COM_LOGIN_DIGEST)
            digest = ReadView(body, len), hasDigest = true;
        else if (type == TLD_COM_LOGIN_PASSWORD)
            plain = ReadView(body, len), hasPlain = true;
        else
            Skip(body, len);
    }
    const std::string name = NormalizeAccount(account);
    // The account is left null when the name is invalid or differs from the one given in Hello.
    TAccount* a = name.empty() || name != C.HelloAccount ? nullptr : server_.Accounts().Find(name);
    bool ok = false;
    if (a && server_.Options().PlainLogin && hasPlain) {
        // The plain password arrives base64-encoded. It is decoded, turned into UTF-16 and hashed
        // with the name, then compared with the stored hash.
        const std::u16string pass = Utf8ToUtf16(sys::Base64Decode(plain));
        // Copying the name char by char into UTF-16 is exact, because a normalized name holds only
        // ASCII characters.
        ok = SameDigest(MakePassHash(std::u16string(name.begin(), name.end()), pass), a->PassHash);
    } else if (a && !server_.Options().PlainLogin && hasDigest && !C.Key.empty()) {
        ok = SameDigest(MD5Raw(a->PassHash + C.Key), digest);
    }
    C.Key.clear();  // one attempt per key
    if (!ok) {
        // Unknown account and wrong password look the same to the client.
        C.Send(BEX_COM, BEX_COM_LOGIN_REPLY, P.ReqID,
               MakeTLD(TLD_COM_LOGIN_REPLY_ERROR, PackWord(kLoginBadCredentials)) +
                   MakeTLD(TLD_COM_LOGIN_REPLY_ERROR_TEXT, "Unknown account or wrong password"));
        // The refusal is sent before the connection is closed.
        C.Close("login refused for " + (name.empty() ? std::string("(no valid account name)") : name));
        return;
    }
    const TServerOptions& o = server_.Options();
    // Each account is redirected once for the server's lifetime. The flag is set before replying,
    // so the next login on this server is accepted here.
    if (!o.RedirectHost.empty() && !a->Redirected) {
        a->Redirected = true;
        // A redirect port of 0 means this server's own port.
        const uint32_t port = o.RedirectPort != 0 ? o.RedirectPort : server_.Port();
        C.Send(BEX_COM, BEX_COM_LOGIN_REPLY, P.ReqID,
               MakeTLD(TLD_COM_LOGIN_REPLY_REDIRECT_HOST, o.RedirectHost) +
                   MakeTLD(TLD_COM_LOGIN_REPLY_REDIRECT_PORT, PackDWord(port)) +
                   MakeTLD(TLD_COM_LOGIN_REPLY_COOKIE, server_.IssueCookie(a->Name)));
        C.Close("redirected " + a->Name + " to " + o.RedirectHost + ":" + std::to_string(port));
        return;
    }
    Accept(C, *a);
}

// Binds the account and starts a fresh presence that carries the previous online time and IP. It
// then records the new IP and announces the session.
void TComHandler::Accept(TServerConn& C, TAccount& A) {
    C.Account = &A;
    C.SetState(TServerConn::TState::LoggedIn);
    C.Pres = TPresence{};
    C.Pres.OnlineSince = TKavroServer::NowUnix();
    C.Pres.PrevOnline = A.LastOnline;
    C.Pres.PrevIP = A.LastIP;
    const std::string peer = C.Peer();
    A.LastIP = peer.substr(0, peer.rfind(':'));
    TBytes families, versions;
    // Each family contributes two words (type, highest subtype) to the families list and four
    // words to the versions list.
    for (const TFamily& f : kFamilies) {
        AppendWord(families, f.BexType);
        AppendWord(families, f.SubMax);
        AppendWord(versions, f.BexType);
        AppendWord(versions, 1);  // versions are checked for this kind of family
        AppendWord(versions, f.VerMajor);
        AppendWord(versions, f.VerMinor);
    }
    server_.SessionStarted(C);
    // Sent with ReqID 0 on both paths. On the cookie path, the hello request was already answered.
    C.Send(BEX_COM, BEX_COM_LOGIN_REPLY, 0,
           MakeTLD(TLD_COM_LOGIN_REPLY_FAMILIES, families) +
               MakeTLD(TLD_COM_LOGIN_REPLY_MAX_BEX_LEN, PackDWord(server_.Options().MaxBody)) +
               MakeTLD(TLD_COM_LOGIN_REPLY_VERSIONS, versions));
}

void TComHandler::Register(TServerConn& C, const TKavroPacketView& P) {
    std::string_view body = P.Data;
    uint32_t type, len;
    std::string_view account, password;
    while (NextTLD(body, type, len)) {
        if (type == TLD_COM_REG_REQ_ACCOUNT)
            account = ReadView(body, len);
        else if (type == TLD_COM_REG_REQ_PASSWORD)
            password = ReadView(body, len);
        else
            Skip(body, len);  // the security e-mail and the key are not used here
    }
    uint16_t rc = kRegNotAllowed;
    // rc stays kRegNotAllowed while registration is off. The store receives the account as sent,
    // and the name is normalized here only for the log.
    if (server_.Options().AllowRegistration) rc = server_.Accounts().Add(account, Utf8ToUtf16(password));
    const std::string name = NormalizeAccount(account);
    // The account-name rules go with every result, so a refused client can show them.
    TBytes reply = MakeTLD(TLD_COM_REG_REPLY_RESULT, PackWord(rc)) +
                   MakeTLD(TLD_COM_REG_REPLY_ALLOWED_CHARS, kAccountChars) +
                   MakeTLD(TLD_COM_REG_REPLY_DISALL_FIRST, kAccountEdgeChars) +
                   MakeTLD(TLD_COM_REG_REPLY_DISALL_LAST, kAccountEdgeChars) +
                   MakeTLD(TLD_COM_REG_REPLY_MIN_ACC_LEN, PackDWord(kMinAccountLen));
    C.Send(BEX_COM, BEX_COM_REG_REPLY, P.ReqID, reply);
    // The connection is closed after the reply, whether registration succeeded or not.
    C.Close(rc == kRegOk ? "registered " + name : "registration refused (code " + std::to_string(rc) + ")");
}

}  // namespace kavro::server
