// TKavroClient: the contact-list family: the list and its hash, the limits,
// edit replies and server-made changes (handed to the store KavroCL), and
// authorization requests, replies and revocations in both directions,
// including those the server kept while the account was offline.
#include <memory>

#include "core/engine/u_kavro_proto.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "core/wire/utf.h"

namespace kavro {
namespace {

// Body of an outgoing authorization message: the account, then the reason
// or the reply code, then the transport only when there is one.
TBytes AuthBody(std::u16string_view Account, std::string_view Second, uint32_t TranspID) {
    TBytes body;
    AppendTLD(body, TLD_CL_AUTH_ACCOUNT, Utf16ToUtf8(Account));
    AppendTLD(body, TLD_CL_AUTH_REASON, Second);  // a reply's TLD_CL_AUTH_REPLY_CODE
    if (TranspID != 0) AppendTLD(body, TLD_TRANSP_ID, PackDWord(TranspID));
    return body;
}

// An inbound authorization message of kind AuthType (request, reply or
// revocation); absent elements stay zero or empty.
TKavroAuthMsg ReadAuthMsg(uint8_t AuthType, std::string_view Body) {
    TKavroAuthMsg msg;
    msg.AuthType = AuthType;
    uint32_t type, len;
    while (NextTLD(Body, type, len)) {
        switch (type) {
            case TLD_CL_AUTH_ACCOUNT: msg.Account = ReadUtf8(Body, len); break;
            case TLD_CL_AUTH_REASON:  // a reply's TLD_CL_AUTH_REPLY_CODE
                if (AuthType == AUTH_TYPE_REPLY)
                    msg.Code = ReadWord(Body, len);
                else
                    msg.Text = ReadUtf8(Body, len);
                break;
            case TLD_CL_AUTH_OFFLINE:
                // The offline mark is a flag: its presence is what counts.
                // A sender that gives it a value still frames that value
                // with the length, so the length is skipped to stay in step
                // with the following elements.
                msg.OfflineAuth = true;
                Skip(Body, len);
                break;
            case TLD_CL_AUTH_OFFLINE_DT:
                msg.OfflineDT = UtcToLocalTime(UnixSecToDateTime(static_cast<int64_t>(ReadQWord(Body, len))));
                break;
            case TLD_TRANSP_ID: msg.TranspID = ReadDWord(Body, len); break;
            default: Skip(Body, len); break;
        }
    }
    return msg;
}

// The result code of an add, delete or update reply (Present false when the
// reply carries none) and, for an add, the new item's identifier.
struct TEditReply {
    bool Present = false;
    uint16_t ResCode = 0;
    uint32_t NewItemID = 0;
};

TEditReply ReadEditReply(std::string_view Body, bool WithItemID) {
    TEditReply r;
    uint32_t type, len;
    while (NextTLD(Body, type, len)) {
        if (type == TLD_CL_EDIT_REPLY_RESULT) {
            r.Present = true;
            r.ResCode = ReadWord(Body, len);
        } else if (type == TLD_CL_EDIT_REPLY_ITEM_ID && WithItemID) {
            r.NewItemID = ReadDWord(Body, len);
        } else {
            Skip(Body, len);
        }
    }
    return r;
}

}  // namespace

// ---- requests ------------------------------------------------------------------

void TKavroClient::RequestContactList() {
    if (FConnectState == CONNECT_STATE_LOGGED_IN) SendBex(BEX_CL, BEX_CL_LIST_REQ, {}, 0, true);
}

void TKavroClient::RequestMD5Verify() {
    if (FConnectState == CONNECT_STATE_LOGGED_IN) SendBex(BEX_CL, BEX_CL_VERIFY_REQ, {}, 0, true);
}

void TKavroClient::SendAuthRequest(std::u16string_view Account, std::u16string_view AuthReason, uint32_t TranspID) {
    if (FConnectState != CONNECT_STATE_LOGGED_IN) return;
    SendBex(BEX_CL, BEX_CL_AUTH_REQ, AuthBody(Account, Utf16ToUtf8(AuthReason), TranspID), 0, true);
}

void TKavroClient::SendAuthReply(std::u16string_view Account, bool Granted, uint32_t TranspID) {
    if (FConnectState != CONNECT_STATE_LOGGED_IN) return;
    const uint16_t code = Granted ? AUTH_CODE_GRANTED : AUTH_CODE_DENIED;
    SendBex(BEX_CL, BEX_CL_AUTH_REPLY, AuthBody(Account, PackWord(code), TranspID), 0, true);
}

void TKavroClient::SendAuthRevoke(std::u16string_view Account, std::u16string_view RevokeReason, uint32_t TranspID) {
    if (FConnectState != CONNECT_STATE_LOGGED_IN) return;
    SendBex(BEX_CL, BEX_CL_AUTH_REVOKE, AuthBody(Account, Utf16ToUtf8(RevokeReason), TranspID), 0, true);
}

// ---- handler -------------------------------------------------------------------

// Handlers (of the engine or of the store) may log off, log in again or
// destroy the engine. After each one the walk stops if the engine is gone,
// and a packet that raises several events stops once the connection state
// changed: what is left of it belongs to a session that no longer exists.
void TKavroClient::HandleBexCL(const TKavroPacketView& Header) {
    const sys::TLifeWatch watch = FLife.Watch();
    const uint8_t state = FConnectState;
    const auto sameSession = [&] { return !watch.Ended() && FConnectState == state; };
    std::string_view body = Header.Data;
    uint32_t type, len;

    switch (Header.BexSub) {
        case BEX_CL_PARAMS_REPLY: {
            TContactListParams& p = KavroInfo.KavroParams.BEX_CL_PARAMS;
            while (NextTLD(body, type, len)) {
                switch (type) {
                    case TLD_CL_PARAMS_REPLY_MAX_GROUPS: p.MaxGroupsCount = ReadDWord(body, len); break;
                    case TLD_CL_PARAMS_REPLY_MAX_GROUP_NAME_LEN: p.MaxGroupNameLen = ReadDWord(body, len); break;
                    case TLD_CL_PARAMS_REPLY_MAX_CONTACTS: p.MaxContactsCount = ReadDWord(body, len); break;
                    case TLD_CL_PARAMS_REPLY_MAX_ACCOUNT_LEN: p.MaxAccountNameLen = ReadDWord(body, len); break;
                    case TLD_CL_PARAMS_REPLY_MAX_CONTACT_NAME_LEN: p.MaxContactNameLen = ReadDWord(body, len); break;
                    case TLD_CL_PARAMS_REPLY_MAX_AUTH_REASON_LEN: p.MaxAuthReasonLen = ReadDWord(body, len); break;
                    case TLD_CL_PARAMS_REPLY_MAX_USER_STLDS: p.MaxUserSTLDsCount = ReadDWord(body, len); break;
                    case TLD_CL_PARAMS_REPLY_MAX_USER_STLD_LEN: p.MaxUserSTLDLen = ReadDWord(body, len); break;
                    case TLD_CL_PARAMS_REPLY_OFFLINE_AUTHS: FOffAuthCount = ReadDWord(body, len); break;
                    case TLD_CL_PARAMS_REPLY_AUTO_REMOVE_AUTH: p.AutoRemoveAuth = ReadBool(body, len); break;
                    case TLD_CL_PARAMS_REPLY_MAX_NOTES: p.MaxNotesCount = ReadDWord(body, len); break;
                    case TLD_CL_PARAMS_REPLY_MAX_NOTE_NAME_LEN: p.MaxNoteNameLen = ReadDWord(body, len); break;
                    case TLD_CL_PARAMS_REPLY_MAX_NOTE_TEXT_LEN: p.MaxNoteTextLen = ReadDWord(body, len); break;
                    default: Skip(body, len); break;
                }
            }
            KavroCL.BEX_CL_PARAMS = p;
            break;
        }
        case BEX_CL_LIST_REPLY:
            while (NextTLD(body, type, len)) {
                if (type != TLD_CL_LIST_REPLY_LIST) {
                    Skip(body, len);
                    continue;
                }
                KavroCL.ParseContactList(ReadView(body, len));  // may raise OnClearItems
                if (!sameSession()) return;
                if (!Raise(OnContactListRcvd, *this) || !sameSession()) return;
            }
            break;
        case BEX_CL_VERIFY_REPLY:
            while (NextTLD(body, type, len)) {
                if (type != TLD_CL_VERIFY_REPLY_HASH) {
                    Skip(body, len);
                    continue;
                }
                const TBytes hash = ReadRaw(body, len);
                if (!Raise(OnVerifyReply, hash) || !sameSession()) return;
            }
            break;
        case BEX_CL_ADD_ITEM_REPLY:
        case BEX_CL_DEL_ITEM_REPLY:
        case BEX_CL_UPD_ITEM_REPLY: {
            // Without a result code the reply answers nothing: the request
            // stays pending and the store stays busy.
            const TEditReply r = ReadEditReply(body, Header.BexSub == BEX_CL_ADD_ITEM_REPLY);
            if (r.Present) KavroCL.SrvReply(Header.ReqID, r.ResCode, r.NewItemID);
            break;
        }
        case BEX_CL_AUTH_REQ:
        case BEX_CL_AUTH_REPLY:
        case BEX_CL_AUTH_REVOKE: {
            const uint8_t kind = Header.BexSub == BEX_CL_AUTH_REQ     ? AUTH_TYPE_REQUEST
                                 : Header.BexSub == BEX_CL_AUTH_REPLY ? AUTH_TYPE_REPLY
                                                                      : AUTH_TYPE_REVOKE;
            const TKavroAuthMsg msg = ReadAuthMsg(kind, body);
            KavroCL.AuthMsg(msg);  // raises the store's OnAuthMsg
            break;
        }
        case BEX_CL_OFFAUTH_DONE:
            // The stored messages have all been delivered: the server may
            // delete them now.
            SendBex(BEX_CL, BEX_CL_OFFAUTH_DEL, {}, 0, true);
            break;
        case BEX_CL_ITEM_OPER: {
            uint16_t oper = 0;
            TKavroItem item;
            while (NextTLD(body, type, len)) {
                switch (type) {
                    case TLD_CL_ITEM_OPER_CODE: oper = ReadWord(body, len); break;
                    case TLD_CL_ITEM_OPER_ITEM_TYPE: item.ItemType = ReadWord(body, len); break;
                    case TLD_CL_ITEM_OPER_ITEM_ID: item.ItemID = ReadDWord(body, len); break;
                    case TLD_CL_ITEM_OPER_GROUP_ID: item.GroupID = ReadDWord(body, len); break;
                    case TLD_CL_ITEM_OPER_PROPS: {
                        const std::string_view block = ReadView(body, len);
                        if (block.empty()) break;
                        item.ItemDataLen = static_cast<uint32_t>(block.size());
                        KavroCL.GetItemTLDs(item, block);
                        break;
                    }
                    default: Skip(body, len); break;
                }
            }
            if (oper != 0) KavroCL.SrvOper(oper, item);  // raises the store's OnItemAction
            break;
        }
        case BEX_CL_BEGIN_UPDATE: Raise(OnBeginUpdateCL, *this); break;
        case BEX_CL_END_UPDATE: Raise(OnEndUpdateCL, *this); break;
        default: break;  // subtypes only a client sends, and unknown ones
    }
}

}  // namespace kavro
