// TKavroClient: the presence family: the client's identity and status, the
// presence activation after login (which also fetches what the server kept
// while the account was offline), contacts' and our own presence, and the
// mail notifications and mail page addresses of transport accounts.
#include <algorithm>
#include <memory>

#include "core/engine/u_kavro_proto.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "core/wire/utf.h"

namespace kavro {
namespace {

// Family versions that add elements or requests.
constexpr uint16_t kVerMajor = 1;
constexpr uint16_t kVerMinorClientDetails = 3;  // language, OS, description, flags; presence info
constexpr uint16_t kVerMinorClientHost = 4;     // host name
constexpr uint16_t kVerMinorMailUrl = 5;        // mail page address
// Highest status a contact may report; anything above becomes 0.
constexpr uint32_t kMaxContactStatus = 10;
// Status given to a contact that went offline.
constexpr uint32_t kStatusOffline = 0xFFFF;

// A date element: Unix seconds (UTC) as local time; 0 when absent or out of range.
TDateTime ReadDate(std::string_view& Body, uint32_t Len) {
    return UtcToLocalTime(UnixSecToDateTime(static_cast<int64_t>(ReadQWord(Body, Len))));
}

// Whether Text holds anything but blanks and control characters.
bool HasVisibleText(const std::u16string& Text) {
    return std::any_of(Text.begin(), Text.end(), [](char16_t c) { return c > u' '; });
}

// A body with the transport element only when there is a transport.
TBytes TranspBody(uint32_t TranspID) {
    TBytes body;
    if (TranspID != 0) AppendTLD(body, TLD_TRANSP_ID, PackDWord(TranspID));
    return body;
}

TQorStatusInfo ReadContactOnline(std::string_view Body) {
    TQorStatusInfo s;
    uint32_t type, len;
    while (NextTLD(Body, type, len)) {
        switch (type) {
            case TLD_PRES_CONTACT_ONLINE_ACCOUNT: s.Account = ReadUtf8(Body, len); break;
            case TLD_PRES_CONTACT_ONLINE_STATUS: s.Status = ReadDWord(Body, len); break;
            case TLD_PRES_CONTACT_ONLINE_STATUS_NAME: s.StatusName = ReadUtf8(Body, len); break;
            case TLD_PRES_CONTACT_ONLINE_PIC_NUM: s.AdditStatusPicNum = ReadDWord(Body, len); break;
            case TLD_PRES_CONTACT_ONLINE_PIC_DESC: s.AdditStatusPicDesc = ReadUtf8(Body, len); break;
            case TLD_PRES_CONTACT_ONLINE_CAPS: s.ClientCaps = ReadRaw(Body, len); break;
            case TLD_PRES_CONTACT_ONLINE_CLIENT_TYPE: s.ClientType = ReadWord(Body, len); break;
            case TLD_PRES_CONTACT_ONLINE_CLIENT_NAME: s.ClientName = ReadUtf8(Body, len); break;
            case TLD_PRES_CONTACT_ONLINE_CLIENT_VER: s.ClientVer = ReadRaw(Body, len); break;
            case TLD_PRES_CONTACT_ONLINE_ONLINE_SINCE: s.OnlineSince = ReadDate(Body, len); break;
            case TLD_PRES_CONTACT_ONLINE_REG_DATE: s.RegDate = ReadDate(Body, len); break;
            case TLD_PRES_CONTACT_ONLINE_AVATAR_HASH: s.AvatarHash = ReadRaw(Body, len); break;
            case TLD_PRES_CONTACT_ONLINE_CLIENT_IP: s.ClientIP = ReadUtf8(Body, len); break;
            // The picture as its 16-octet identifier; the later of this and
            // TLD_PRES_CONTACT_ONLINE_PIC_NUM wins.
            case TLD_PRES_CONTACT_ONLINE_PIC_ID:
                s.AdditStatusPicNum = static_cast<uint32_t>(AdditStPicNumOf(ReadView(Body, len)));
                break;
            case TLD_PRES_CONTACT_ONLINE_CLIENT_OS: s.ClientOS = ReadUtf8(Body, len); break;
            case TLD_PRES_CONTACT_ONLINE_CLIENT_DESC: s.ClientDesc = ReadUtf8(Body, len); break;
            case TLD_PRES_CONTACT_ONLINE_CUST_PIC_ID: s.CustStatusPicID = ReadByte(Body, len); break;
            case TLD_PRES_CONTACT_ONLINE_CLIENT_ID_BLK: s.ClientIdBlk = ReadRaw(Body, len); break;
            case TLD_PRES_CONTACT_ONLINE_CLIENT_HOST: s.ClientHost = ReadUtf8(Body, len); break;
            case TLD_TRANSP_ID: s.TranspID = ReadDWord(Body, len); break;
            default: Skip(Body, len); break;
        }
    }
    if (s.Status > kMaxContactStatus) s.Status = 0;
    return s;
}

TQorStatusInfo ReadContactOffline(std::string_view Body) {
    TQorStatusInfo s;
    uint32_t type, len;
    while (NextTLD(Body, type, len)) {
        switch (type) {
            case TLD_PRES_CONTACT_OFFLINE_ACCOUNT: s.Account = ReadUtf8(Body, len); break;
            case TLD_TRANSP_ID: s.TranspID = ReadDWord(Body, len); break;
            default: Skip(Body, len); break;
        }
    }
    s.Status = kStatusOffline;
    return s;
}

TOwnPresInfo ReadOwnPresInfo(std::string_view Body, uint32_t& TranspID) {
    TOwnPresInfo p;
    TranspID = 0;
    uint32_t type, len;
    while (NextTLD(Body, type, len)) {
        switch (type) {
            case TLD_PRES_INFO_ACCOUNT: p.Account = ReadUtf8(Body, len); break;
            case TLD_PRES_INFO_REG_DATE: p.RegDate = ReadDate(Body, len); break;
            case TLD_PRES_INFO_ONLINE_SINCE: p.OnlineSince = ReadDate(Body, len); break;
            case TLD_PRES_INFO_PREV_ONLINE: p.PrevOnline = ReadDate(Body, len); break;
            case TLD_PRES_INFO_CUR_IP: p.CurSessionIP = ReadUtf8(Body, len); break;
            case TLD_PRES_INFO_PREV_IP: p.PrevSessionIP = ReadUtf8(Body, len); break;
            case TLD_PRES_INFO_INST_COUNT: p.CurInstCount = ReadWord(Body, len); break;
            case TLD_PRES_INFO_SRV_DESCR: p.SrvAddedDescr = ReadUtf8(Body, len); break;
            case TLD_TRANSP_ID: TranspID = ReadDWord(Body, len); break;
            default: Skip(Body, len); break;
        }
    }
    return p;
}

TMailNotif ReadMailNotif(std::string_view Body, uint32_t& TranspID) {
    TMailNotif m;
    TranspID = 0;
    uint32_t type, len;
    while (NextTLD(Body, type, len)) {
        switch (type) {
            case TLD_PRES_MAIL_NOTIF_TOTAL_UNREAD: m.TotalUnread = ReadDWord(Body, len); break;
            case TLD_PRES_MAIL_NOTIF_NEW_MAIL: m.NewMailRcvd = ReadBool(Body, len); break;
            case TLD_PRES_MAIL_NOTIF_RCVR_EMAIL: m.RcvrEmail = ReadUtf8(Body, len); break;
            case TLD_PRES_MAIL_NOTIF_SENDER_NAME: m.SenderName = ReadUtf8(Body, len); break;
            case TLD_PRES_MAIL_NOTIF_SENDER_EMAIL: m.SenderEmail = ReadUtf8(Body, len); break;
            case TLD_PRES_MAIL_NOTIF_SUBJECT: m.MailSubject = ReadUtf8(Body, len); break;
            case TLD_PRES_MAIL_NOTIF_TEXT: m.MailText = ReadUtf8(Body, len); break;
            case TLD_PRES_MAIL_NOTIF_CLICK_URL: m.ClickUrl = ReadUtf8(Body, len); break;
            case TLD_TRANSP_ID: TranspID = ReadDWord(Body, len); break;
            default: Skip(Body, len); break;
        }
    }
    return m;
}

}  // namespace

// ---- requests ------------------------------------------------------------------

void TKavroClient::SetCapsAndClient() {
    if (FConnectState != CONNECT_STATE_LOGGED_IN) return;
    TBytes body;
    AppendTLD(body, TLD_PRES_SET_CAPS_CAPS, FCaps);
    AppendTLD(body, TLD_PRES_SET_CAPS_CLIENT_TYPE, PackWord(FClientType));
    AppendTLD(body, TLD_PRES_SET_CAPS_CLIENT_NAME, Utf16ToUtf8(FClientName));
    AppendTLD(body, TLD_PRES_SET_CAPS_CLIENT_VER,
              PackWord(FClientVerMaj) + PackWord(FClientVerMin) + PackWord(FClientVerRel) + PackWord(FClientVerBuild));
    if (CheckBexVer(BEX_PRES, kVerMajor, kVerMinorClientDetails)) {
        AppendTLD(body, TLD_PRES_SET_CAPS_CLIENT_LANG, PackWord(FClientLang));
        if (!FClientOS.empty()) AppendTLD(body, TLD_PRES_SET_CAPS_CLIENT_OS, Utf16ToUtf8(FClientOS));
        if (!FClientDesc.empty()) AppendTLD(body, TLD_PRES_SET_CAPS_CLIENT_DESC, Utf16ToUtf8(FClientDesc));
        AppendTLD(body, TLD_PRES_SET_CAPS_CLIENT_FLAGS, PackDWord(FClientFlags));
    }
    // Sent also when empty: servers that know it expect it.
    if (CheckBexVer(BEX_PRES, kVerMajor, kVerMinorClientHost))
        AppendTLD(body, TLD_PRES_SET_CAPS_CLIENT_HOST, Utf16ToUtf8(FClientHost));
    SendBex(BEX_PRES, BEX_PRES_SET_CAPS, std::move(body), 0, true);
}

void TKavroClient::UpdateStatus() {
    if (FConnectState != CONNECT_STATE_LOGGED_IN) return;
    TBytes body;
    AppendTLD(body, TLD_PRES_SET_STATUS_STATUS, PackDWord(FStatus));
    if (HasVisibleText(FStatusName)) AppendTLD(body, TLD_PRES_SET_STATUS_NAME, Utf16ToUtf8(FStatusName));
    if (FAdditStPicNum != 0) {
        FWasXstatus = true;
        AppendTLD(body, TLD_PRES_SET_STATUS_PIC_NUM, PackDWord(FAdditStPicNum));
        AppendTLD(body, TLD_PRES_SET_STATUS_PIC_DESC, Utf16ToUtf8(FAdditStPicDesc));
    } else if (FWasXstatus) {
        // The picture announced before must be cleared explicitly, once.
        FWasXstatus = false;
        AppendTLD(body, TLD_PRES_SET_STATUS_PIC_NUM, PackDWord(0));
        AppendTLD(body, TLD_PRES_SET_STATUS_PIC_DESC, {});
    }
    SendBex(BEX_PRES, BEX_PRES_SET_STATUS, std::move(body), 0, true);
}

void TKavroClient::ActivatePresence() {
    if (FConnectState != CONNECT_STATE_LOGGED_IN) return;
    // A send can fail at once and report it through OnLoginFailed, whose
    // handler may end the session or destroy the engine: each further step
    // runs only while the session lasts.
    const sys::TLifeWatch watch = FLife.Watch();
    const auto loggedIn = [&] { return !watch.Ended() && FConnectState == CONNECT_STATE_LOGGED_IN; };
    SendBex(BEX_PRES, BEX_PRES_ACTIVATE, {}, 0, true);
    if (!loggedIn()) return;
    if (FOffAuthCount != 0) {
        FOffAuthCount = 0;
        SendBex(BEX_CL, BEX_CL_OFFAUTH_REQ, {}, 0, true);
        if (!loggedIn()) return;
    }
    if (FOfflineMsgCount != 0) {
        FOfflineMsgCount = 0;
        SendBex(BEX_IM, BEX_IM_OFFLINE_REQ, {}, 0, true);
    }
}

void TKavroClient::RequestPresenceInfo(uint32_t TranspID) {
    if (FConnectState != CONNECT_STATE_LOGGED_IN || !CheckBexVer(BEX_PRES, kVerMajor, kVerMinorClientDetails)) return;
    SendBex(BEX_PRES, BEX_PRES_INFO_REQ, TranspBody(TranspID), 0, true);
}

void TKavroClient::RequestMailUrl(uint32_t TranspID) {
    if (FConnectState != CONNECT_STATE_LOGGED_IN || !CheckBexVer(BEX_PRES, kVerMajor, kVerMinorMailUrl)) return;
    // The request id names the transport, so that the reply can be matched.
    SendBex(BEX_PRES, BEX_PRES_MAIL_URL_REQ, TranspBody(TranspID), TranspID, true);
}

// ---- handler -------------------------------------------------------------------

void TKavroClient::HandleBexPRES(const TKavroPacketView& Header) {
    std::string_view body = Header.Data;
    uint32_t type, len;
    switch (Header.BexSub) {
        case BEX_PRES_PARAMS_REPLY: {
            // Values whose elements are absent keep what they held.
            TPresenceParams& p = KavroInfo.KavroParams.BEX_PRES_PARAMS;
            while (NextTLD(body, type, len)) {
                switch (type) {
                    case TLD_PRES_PARAMS_REPLY_MAX_STATUS_NAME_LEN: p.MaxStatusNameLen = ReadDWord(body, len); break;
                    case TLD_PRES_PARAMS_REPLY_MAX_PIC_DESC_LEN: p.MaxStatusPicDescLen = ReadDWord(body, len); break;
                    case TLD_PRES_PARAMS_REPLY_MAX_CLIENT_NAME_LEN: p.MaxClientNameLen = ReadDWord(body, len); break;
                    case TLD_PRES_PARAMS_REPLY_MAX_CAPS: p.MaxCapsCount = ReadDWord(body, len); break;
                    case TLD_PRES_PARAMS_REPLY_REQ_OPT_FLAGS: p.ReqOptPresFlags = ReadDWord(body, len); break;
                    default: Skip(body, len); break;
                }
            }
            break;
        }
        case BEX_PRES_CONTACT_ONLINE: {
            const TQorStatusInfo info = ReadContactOnline(body);
            Raise(OnStatusInfo, info);
            break;
        }
        case BEX_PRES_CONTACT_OFFLINE: {
            const TQorStatusInfo info = ReadContactOffline(body);
            Raise(OnStatusInfo, info);
            break;
        }
        case BEX_PRES_INFO: {
            uint32_t transp = 0;
            const TOwnPresInfo info = ReadOwnPresInfo(body, transp);
            // Only the Kavro account's own information is kept; a transport
            // account's is passed on.
            if (transp == 0) KavroInfo.OwnPresInfo = info;
            Raise(OnOwnPresInfo, info, transp);
            break;
        }
        case BEX_PRES_MAIL_NOTIF: {
            uint32_t transp = 0;
            const TMailNotif notif = ReadMailNotif(body, transp);
            Raise(OnMailNotif, transp, notif);
            break;
        }
        case BEX_PRES_MAIL_URL: {
            std::u16string url;
            uint32_t transp = 0;
            while (NextTLD(body, type, len)) {
                switch (type) {
                    case TLD_PRES_MAIL_URL_URL: url = ReadUtf8(body, len); break;
                    case TLD_TRANSP_ID: transp = ReadDWord(body, len); break;
                    default: Skip(body, len); break;
                }
            }
            // Only the answer to our request for that transport counts.
            if (!url.empty() && Header.ReqID == transp) Raise(OnMailUrlRcvd, transp, url);
            break;
        }
        default: break;  // subtypes only a client sends, and unknown ones
    }
}

}  // namespace kavro
