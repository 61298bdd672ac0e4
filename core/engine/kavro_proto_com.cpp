// TKavroClient: the COM family: hello, login (MD5 challenge or plain),
// redirects, bye, keep-alive and account registration.
#include <algorithm>

#include "core/engine/u_kavro_proto.h"
#include "core/sys/ansi_code_page.h"
#include "core/sys/base64.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "core/wire/utf.h"

namespace kavro {
namespace {

// Request id of the registration request.
constexpr uint32_t kRegReqID = 1000;
// Result code of a registration the server does not allow, and of a reply
// without a result code.
constexpr uint16_t kRegNotAllowed = 1;
constexpr uint16_t kRegNoResult = 4;
// Error code reported when the server wants a newer client version.
constexpr uint32_t kErrVersionTooLow = 2;

// Widens each decimal digit of Port to one UTF-16 unit, so 5190 becomes u"5190"; FPort holds the
// port as text.
std::u16string PortText(uint32_t Port) {
    const std::string s = std::to_string(Port);
    return std::u16string(s.begin(), s.end());
}

// True for an empty string as well as for one made only of spaces and control units (every unit at
// or below U+0020), so RegisterAcc also rejects an empty account name.
bool IsBlankOnly(const std::u16string& s) {
    return std::all_of(s.begin(), s.end(), [](char16_t c) { return c <= u' '; });
}

}  // namespace

// Creates the registration record on first use, so every caller below can use it without a null
// check. The record persists between registrations until fields are cleared explicitly.
TKavroRegReply& TKavroClient::RegReply() {
    if (!FRegReply) FRegReply = std::make_unique<TKavroRegReply>();
    return *FRegReply;
}

// ---- public requests ---------------------------------------------------------

void TKavroClient::SendPing() {
    // Outside a session the ping is dropped silently rather than queued.
    if (FConnectState == CONNECT_STATE_LOGGED_IN) SendBex(BEX_COM, BEX_COM_PING, {}, 0, true);
}

void TKavroClient::RequestLimits(uint16_t BexType) {
    if (FConnectState == CONNECT_STATE_LOGGED_IN) SendBex(BexType, BEX_PARAMS_REQ, {}, 0, true);
}

void TKavroClient::RequestBexParams() {
    // Walks every family code from BEX_CL to BEX_TP inclusive, and asks for limits only for those
    // the login reply listed.
    for (uint16_t type = BEX_CL; type <= BEX_TP; ++type)
        if (BexSupported(type, 0)) RequestLimits(type);
}

// Uses the first entry for the family. Subtype 0 asks only whether the family is listed; any other
// subtype must not exceed SubMax, so with SubMax 5 subtype 6 is unsupported.
bool TKavroClient::BexSupported(uint16_t BexType, uint16_t BexSubType) const {
    const auto& list = KavroInfo.GenSupBexs;
    const auto it = std::find_if(list.begin(), list.end(), [&](const TBexTypeSub& e) { return e.BexType == BexType; });
    if (it == list.end()) return false;
    return BexSubType == 0 || BexSubType <= it->SubMax;
}

// A family missing from the login reply's version list fails. Only entries with BexDev 1 are
// compared at all.
bool TKavroClient::CheckBexVer(uint16_t BexType, uint16_t VerMajor, uint16_t VerMinor) const {
    const auto& list = KavroInfo.GenBexsVers;
    const auto it = std::find_if(list.begin(), list.end(), [&](const TBexVersion& e) { return e.BexType == BexType; });
    if (it == list.end()) return false;
    // With BexDev 1, server 1.5 against required 1.3 passes, because 1 >= 1 and 5 >= 3.
    if (it->BexDev != 1) return true;
    // Two separate comparisons, as servers expect: 2.0 does not satisfy 1.3.
    return it->VerMajor >= VerMajor && it->VerMinor >= VerMinor;
}

void TKavroClient::RegisterAcc(const std::u16string& Acc, const std::u16string& Pass, const std::u16string& SecEmail,
                               const std::u16string& SrvKey) {
    // A blank name fails at once with code 0 and no text, before any registration state is stored
    // or a connection is started.
    if (IsBlankOnly(Acc)) {
        Raise(OnLoginFailed, 0u, std::u16string());
        return;
    }
    // Drops a URL from an earlier registration, so the reply reports only what this attempt's
    // hello says.
    RegReply().RegURL.clear();
    RegReply().NewAcc = Acc;
    RegReply().NewPass = Pass;
    RegReply().SecEmail = SecEmail;
    // Kept for SendRegRequest, which runs only once the hello reply allows registration.
    FRegSrvKey = SrvKey;
    StartAttempt();  // a login attempt that stays in registration mode
}

// ---- senders -------------------------------------------------------------------

void TKavroClient::EndAttempt() {
    // Common exit of every refused, redirected or finished attempt in this file. Callers that do
    // anything afterwards take an FLife watch first and return if the engine ended while the
    // connection was dropped.
    FTrigger_Sock = true;
    DropConnection();
}

void TKavroClient::Redirect(const std::u16string& Host, uint32_t Port) {
    const sys::TLifeWatch watch = FLife.Watch();
    EndAttempt();
    // If the engine ended during EndAttempt, its members must not be touched.
    if (watch.Ended()) return;
    FServer = Host;
    FPort = PortText(Port);
    FTimerConnect.SetEnabled(true);  // reconnects to the named server shortly
}

// Sets the result code and clears every naming rule, so rules from an earlier reply never reach a
// later OnRegReply.
void TKavroClient::ResetRegResult(uint16_t ResCode) {
    RegReply().ResCode = ResCode;
    RegReply().AllowedChars.clear();
    RegReply().DisallFirst.clear();
    RegReply().DisallLast.clear();
    RegReply().MinAccNameLen = 0;
}

void TKavroClient::SendHello() {
    TBytes body;
    if (RegistrationMode()) {
        // A registration hello carries no account and no cookie.
        AppendTLD(body, TLD_COM_HELLO_REGISTRATION, {});
    } else {
        AppendTLD(body, TLD_COM_HELLO_ACCOUNT, Utf16ToUtf8(FAccount));
        // FCookie is set only by a login reply that redirected, and goes to the server it named.
        if (!FCookie.empty()) AppendTLD(body, TLD_COM_HELLO_COOKIE, FCookie);
    }
    SendBex(BEX_COM, BEX_COM_HELLO, std::move(body), 0, true);
}

void TKavroClient::SendLoginMD5(const TBytes& Key) {
    TBytes body;
    AppendTLD(body, TLD_COM_LOGIN_ACCOUNT, Utf16ToUtf8(FAccount));
    // The password never goes out here: the digest is MD5 over the stored password hash followed
    // by the key from the hello reply, so each key yields a different digest.
    AppendTLD(body, TLD_COM_LOGIN_DIGEST, MD5Raw(FAccPassHash + Key));
    SendBex(BEX_COM, BEX_COM_LOGIN, std::move(body), 0, true);
}

void TKavroClient::SendLoginPlain() {
    TBytes body;
    AppendTLD(body, TLD_COM_LOGIN_ACCOUNT, Utf16ToUtf8(FAccount));
    // Reached only after HandleHelloReply checked the TLS rule and found a stored password. The
    // decoded password goes out as UTF-8, Base64-encoded.
    AppendTLD(body, TLD_COM_LOGIN_PASSWORD, sys::Base64Encode(Utf16ToUtf8(DecodePass(FPassenc))));
    SendBex(BEX_COM, BEX_COM_LOGIN, std::move(body), 0, true);
}

void TKavroClient::SendRegRequest() {
    TBytes body;
    AppendTLD(body, TLD_COM_REG_REQ_ACCOUNT, Utf16ToUtf8(RegReply().NewAcc));
    AppendTLD(body, TLD_COM_REG_REQ_PASSWORD, Utf16ToUtf8(RegReply().NewPass));
    AppendTLD(body, TLD_COM_REG_REQ_SEC_EMAIL, Utf16ToUtf8(RegReply().SecEmail));
    // The key goes as octets of the system's ANSI code page.
    if (!FRegSrvKey.empty()) AppendTLD(body, TLD_COM_REG_REQ_SRV_KEY, sys::AnsiOctets(FRegSrvKey));
    // Unlike the other COM senders, which pass request id 0, this request carries kRegReqID.
    SendBex(BEX_COM, BEX_COM_REG_REQ, std::move(body), kRegReqID, true);
}

// ---- handler -------------------------------------------------------------------

void TKavroClient::HandleBexCOM(const TKavroPacketView& Header) {
    switch (Header.BexSub) {
        case BEX_COM_HELLO_REPLY: HandleHelloReply(Header); break;
        case BEX_COM_LOGIN_REPLY: HandleLoginReply(Header); break;
        case BEX_COM_BYE: {
            uint16_t reason = 0;
            std::string_view body = Header.Data;
            uint32_t type, len;
            // A reply without a reason TLD reports 0, and if the TLD repeats, the last value wins.
            while (NextTLD(body, type, len)) {
                if (type == TLD_COM_BYE_REASON)
                    reason = ReadWord(body, len);
                else
                    Skip(body, len);
            }
            const sys::TLifeWatch watch = FLife.Watch();
            EndAttempt();
            if (watch.Ended()) return;
            // The host hears of the bye only after the connection is already dropped.
            Raise(OnServerBye, uint32_t{reason}, std::u16string());
            break;
        }
        // The pong echoes the ping's request id so the server can match them.
        case BEX_COM_PING: SendBex(BEX_COM, BEX_COM_PONG, {}, Header.ReqID, true); break;
        case BEX_COM_REG_REPLY: {
            // Only an answer to our own registration request counts; one
            // that arrives in a login or a session changes nothing.
            if (!RegistrationMode() || FConnectState != CONNECT_STATE_CONNECTING) break;
            // Defaults to kRegNoResult, so a reply lacking a result TLD still finishes the
            // registration with a code.
            ResetRegResult(kRegNoResult);
            std::string_view body = Header.Data;
            uint32_t type, len;
            while (NextTLD(body, type, len)) {
                switch (type) {
                    case TLD_COM_REG_REPLY_RESULT: RegReply().ResCode = ReadWord(body, len); break;
                    case TLD_COM_REG_REPLY_ALLOWED_CHARS: RegReply().AllowedChars = ReadUtf8(body, len); break;
                    case TLD_COM_REG_REPLY_DISALL_FIRST: RegReply().DisallFirst = ReadUtf8(body, len); break;
                    case TLD_COM_REG_REPLY_DISALL_LAST: RegReply().DisallLast = ReadUtf8(body, len); break;
                    case TLD_COM_REG_REPLY_MIN_ACC_LEN: RegReply().MinAccNameLen = ReadDWord(body, len); break;
                    default: Skip(body, len); break;
                }
            }
            FinishRegistration();
            break;
        }
        default: break;  // a pong, and subtypes only a client sends
    }
}

// Acts on the first case that applies, in this order: version too low, registration mode, error,
// key, redirect host, plain login. For example, a reply with both a key and a redirect host leads
// to an MD5 login, and the redirect is ignored.
void TKavroClient::HandleHelloReply(const TKavroPacketView& Header) {
    uint16_t error = 0;
    TBytes key;
    std::u16string redirectHost;
    // Used when a redirect names a host but no port.
    uint32_t redirectPort = KAVRO_DEFAULT_PORT;
    bool regAllowed = false;
    std::u16string regUrl;
    bool plainWanted = false;
    uint32_t minVersion = 0;
    std::string_view body = Header.Data;
    uint32_t type, len;
    while (NextTLD(body, type, len)) {
        switch (type) {
            case TLD_COM_HELLO_REPLY_ERROR: error = ReadWord(body, len); break;
            case TLD_COM_HELLO_REPLY_KEY: key = ReadRaw(body, len); break;
            case TLD_COM_HELLO_REPLY_REDIRECT_HOST: redirectHost = ReadUtf8(body, len); break;
            case TLD_COM_HELLO_REPLY_REDIRECT_PORT: redirectPort = ReadDWord(body, len); break;
            case TLD_COM_HELLO_REPLY_REG_ALLOWED: regAllowed = ReadBool(body, len); break;
            case TLD_COM_HELLO_REPLY_REG_URL: regUrl = ReadUtf8(body, len); break;
            case TLD_COM_HELLO_REPLY_PLAIN_LOGIN: plainWanted = true; break;  // a flag: nothing to remove
            case TLD_COM_HELLO_REPLY_MIN_VERSION: minVersion = ReadDWord(body, len); break;
            default: Skip(body, len); break;
        }
    }
    const sys::TLifeWatch watch = FLife.Watch();
    // minVersion stays 0 when the TLD is absent, so it never fails this test.
    if (minVersion > FMicroKavro) {
        EndAttempt();
        if (watch.Ended()) return;
        Raise(OnLoginFailed, kErrVersionTooLow, std::u16string(u"hello"));
        return;
    }
    // In registration mode the error, key and redirect TLDs are not looked at.
    if (RegistrationMode()) {
        RegReply().RegURL = regUrl;
        if (regAllowed) {
            SendRegRequest();
            return;
        }
        ResetRegResult(kRegNotAllowed);
        FinishRegistration();
        return;
    }
    if (error > 0) {
        EndAttempt();
        if (watch.Ended()) return;
        Raise(OnLoginFailed, uint32_t{error}, std::u16string(u"hello"));
        return;
    }
    if (!key.empty()) {
        FLoginKeySeen = true;
        // Raise returns false when the handler destroyed the engine.
        if (!Raise(OnUsedMD5, *this)) return;
        if (FConnectState != CONNECT_STATE_CONNECTING) return;  // the handler ended the attempt
        SendLoginMD5(key);
        return;
    }
    if (!redirectHost.empty()) {
        Redirect(redirectHost, redirectPort);
        return;
    }
    if (plainWanted) {
        // With the rule on, the password is never sent over an unencrypted transport.
        if (FPlainLoginNeedsTls && !FTransport->IsSecure()) {
            EndAttempt();
            if (watch.Ended()) return;
            Raise(OnLoginFailed, 0u, std::u16string(kPlainLoginRefused));
            return;
        }
        // Without a stored password, the attempt ends and the host is asked for one; the next
        // attempt starts over.
        if (!FPassenc.empty()) {
            FLoginKeySeen = true;
            SendLoginPlain();
            return;
        }
        EndAttempt();
        if (watch.Ended()) return;
        Raise(OnEnterPass, *this);
        return;
    }
    // Nothing to act on: the connection stays open.
}

// Checked in this order: error, success (a families list), redirect. A reply with none of these
// changes nothing.
void TKavroClient::HandleLoginReply(const TKavroPacketView& Header) {
    uint16_t error = 0;
    std::string_view families;
    uint32_t maxBexLen = KAVRO_DEFAULT_MAX_BEX_LEN;
    std::u16string redirectHost;
    uint32_t redirectPort = KAVRO_DEFAULT_PORT;
    TBytes cookie;
    std::u16string errorText;
    std::string_view versions;
    std::string_view body = Header.Data;
    uint32_t type, len;
    while (NextTLD(body, type, len)) {
        switch (type) {
            case TLD_COM_LOGIN_REPLY_ERROR: error = ReadWord(body, len); break;
            case TLD_COM_LOGIN_REPLY_FAMILIES: families = ReadView(body, len); break;
            case TLD_COM_LOGIN_REPLY_MAX_BEX_LEN: maxBexLen = ReadDWord(body, len); break;
            case TLD_COM_LOGIN_REPLY_REDIRECT_HOST: redirectHost = ReadUtf8(body, len); break;
            case TLD_COM_LOGIN_REPLY_REDIRECT_PORT: redirectPort = ReadDWord(body, len); break;
            case TLD_COM_LOGIN_REPLY_COOKIE: cookie = ReadRaw(body, len); break;
            case TLD_COM_LOGIN_REPLY_ERROR_TEXT: errorText = ReadUtf8(body, len); break;
            case TLD_COM_LOGIN_REPLY_VERSIONS: versions = ReadView(body, len); break;
            default: Skip(body, len); break;
        }
    }
    const sys::TLifeWatch watch = FLife.Watch();
    if (error > 0) {
        EndAttempt();
        if (watch.Ended()) return;
        Raise(OnLoginFailed, uint32_t{error}, errorText);
        return;
    }
    // Success is marked by a non-empty families list, not merely by the absence of an error.
    if (!families.empty()) {
        // The state is set before DoLogin, because every sender returns early unless logged in,
        // and OnLogin handlers may send at once.
        FConnectState = CONNECT_STATE_LOGGED_IN;
        FTimerLogin.SetEnabled(false);
        KavroCL.SetSendAllowed(true);
        // Cleared before parsing so that families, versions and limits from an earlier session do
        // not survive.
        KavroInfo = TKavroInfo{};  // parameters of an earlier login are forgotten
        ParseSupBexs(families);
        ParseBexVers(versions);
        KavroInfo.GenMaxBexLen = maxBexLen;
        DoLogin();
        return;
    }
    if (!redirectHost.empty()) {
        FCookie = cookie;  // presented in the hello to the named server
        Redirect(redirectHost, redirectPort);
    }
}

// Each entry takes four octets (family, then highest subtype), so 8 octets yield two entries.
void TKavroClient::ParseSupBexs(std::string_view Data) {
    KavroInfo.GenSupBexs.clear();
    while (!Data.empty()) {
        TBexTypeSub& e = KavroInfo.GenSupBexs.emplace_back();
        e.BexType = ReadWord(Data, 2);
        e.SubMax = ReadWord(Data, 2);
    }
}

// Each entry takes eight octets: family, BexDev, major and minor.
void TKavroClient::ParseBexVers(std::string_view Data) {
    KavroInfo.GenBexsVers.clear();
    while (!Data.empty()) {
        TBexVersion& e = KavroInfo.GenBexsVers.emplace_back();
        e.BexType = ReadWord(Data, 2);
        e.BexDev = ReadWord(Data, 2);
        e.VerMajor = ReadWord(Data, 2);
        e.VerMinor = ReadWord(Data, 2);
    }
}

void TKavroClient::DoLogin() { Raise(OnLogin, *this); }

void TKavroClient::FinishRegistration() {
    const sys::TLifeWatch watch = FLife.Watch();
    EndAttempt();
    if (watch.Ended()) return;
    // The registration is over before the host hears of it, so that a
    // RegisterAcc from inside OnRegReply (another name, say) stands.
    const TKavroRegReply reply = RegReply();
    RegReply().NewAcc.clear();
    RegReply().NewPass.clear();
    RegReply().SecEmail.clear();
    Raise(OnRegReply, reply);
}

}  // namespace kavro
