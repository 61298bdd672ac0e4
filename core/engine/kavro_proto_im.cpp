// TKavroClient: the instant-message family: messages and delivery reports,
// notifications, public keys, messages to several recipients, the family's
// limits and the delivery of messages stored while the account was offline.
//
// The engine never interprets message text, keys or notification codes: it
// frames what the host hands over and passes on what the server sends.
#include <cstring>
#include <memory>

#include "core/engine/u_kavro_proto.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "core/wire/utf.h"

namespace kavro {
namespace {

// The only message type this library sends (text), and the only encryption
// type whose payload layout is known.
constexpr uint32_t kMsgTypeText = 1;
constexpr uint32_t kEncrypTypeSessionKey = 1;

// Head of a TLD: type and length, 8 octets.
constexpr size_t kTldHead = 8;

void AppendDWordTLD(TBytes& Out, uint32_t Type, uint32_t Value) {
    AppendDWord(Out, Type);
    AppendDWord(Out, 4);
    AppendDWord(Out, Value);
}

// Splits the payload of a message of encryption type 1: a 32-bit length and
// the encrypted session key, then a 32-bit length and the encrypted text.
// A length larger than what follows it stops the split there: the key stays
// empty (or the text keeps everything after its length).
void SplitEncrypted(TKavroMsg& Msg) {
    std::string_view d = Msg.Data;
    std::string_view key;
    const uint32_t keyLen = ReadDWord(d, 4);
    if (keyLen <= d.size()) {
        key = d.substr(0, keyLen);
        d.remove_prefix(keyLen);
        const uint32_t textLen = ReadDWord(d, 4);
        if (textLen <= d.size()) d = d.substr(0, textLen);  // anything after the text is dropped
    }
    // Both views point into Msg.Data: build the new values before replacing it.
    TBytes text(d);
    Msg.EncSesKey.assign(key);
    Msg.Data = std::move(text);
}

}  // namespace

// ---- senders -----------------------------------------------------------------

void TKavroClient::SendIM(std::u16string_view Account, std::string_view MsgUTF8, uint32_t MsgUniqID, uint32_t TranspID,
                          bool AckRequired) {
    SendIMPacket(Account, &MsgUTF8, {}, MsgUniqID, TranspID, AckRequired);
}

void TKavroClient::SendIMText(std::u16string_view Account, std::u16string_view MsgText, uint32_t MsgUniqID,
                              uint32_t TranspID, bool AckRequired) {
    SendIMPacket(Account, nullptr, MsgText, MsgUniqID, TranspID, AckRequired);
}

namespace {
// Outgoing messages up to this size are built on the stack.
constexpr size_t kStackPacket = 2048;

// Writers for a packet built through a pointer in a buffer sized once.
char* PutDWord(char* W, uint32_t V) { return detail::StoreBE32(W, V); }

char* PutDWordTLD(char* W, uint32_t Type, uint32_t Value) { return PutDWord(PutDWord(PutDWord(W, Type), 4), Value); }

char* PutTLD(char* W, uint32_t Type, std::string_view Value) {
    W = PutDWord(PutDWord(W, Type), static_cast<uint32_t>(Value.size()));
    if (!Value.empty()) std::memcpy(W, Value.data(), Value.size());
    return W + Value.size();
}

// A TLD whose value is Text encoded as UTF-8 (room: 3 octets per unit); the
// length is filled in once the value is there.
char* PutUtf8TLD(char* W, uint32_t Type, std::u16string_view Text) {
    char* const len = PutDWord(W, Type);
    char* const end = WriteUtf8(len + 4, Text);
    PutDWord(len, static_cast<uint32_t>(end - len - 4));
    return end;
}
}  // namespace

void TKavroClient::SendIMPacket(std::u16string_view Account, const std::string_view* Utf8, std::u16string_view Utf16,
                                uint32_t MsgUniqID, uint32_t TranspID, bool AckRequired) {
    if (FConnectState != CONNECT_STATE_LOGGED_IN) return;
    // Each code unit is at least one octet on the wire: texts longer than
    // the send queue's bound make a packet the queue refuses anyway, so it
    // is refused the same way without building it (which also keeps the
    // sizes below far from overflowing, and every TLD length in 32 bits).
    const size_t textUnits = Utf8 ? Utf8->size() : Utf16.size();
    if (Account.size() > FMaxSendQueue || textUnits > FMaxSendQueue - Account.size() ||
        Account.size() + textUnits > UINT32_MAX / 4) {
        SendQueueOverflow();
        return;
    }
    const size_t textRoom = Utf8 ? Utf8->size() : 3 * Utf16.size();
    // Header room, then the body written in place, each text encoded
    // straight into it (at most 3 octets per UTF-16 unit). The usual short
    // message is built on the stack; only a long one allocates.
    const size_t room = KAVRO_HEADER_LEN + 6 * kTldHead + 3 * Account.size() + 12 + textRoom;
    char onStack[kStackPacket];
    std::unique_ptr<char[]> onHeap;
    char* const pkt = room <= sizeof onStack ? onStack : (onHeap = std::make_unique_for_overwrite<char[]>(room)).get();
    char* w = pkt + KAVRO_HEADER_LEN;
    w = PutUtf8TLD(w, TLD_IM_MSG_ACCOUNT, Account);
    w = PutDWordTLD(w, TLD_IM_MSG_UNIQ_ID, MsgUniqID);
    w = PutDWordTLD(w, TLD_IM_MSG_TYPE, kMsgTypeText);
    w = Utf8 ? PutTLD(w, TLD_IM_MSG_DATA, *Utf8) : PutUtf8TLD(w, TLD_IM_MSG_DATA, Utf16);
    if (AckRequired) w = PutTLD(w, TLD_IM_MSG_ACK_REQUIRED, {});
    if (TranspID != 0) w = PutDWordTLD(w, TLD_TRANSP_ID, TranspID);
    SendBuiltBex(BEX_IM, BEX_IM_MSG_OUT, pkt, static_cast<size_t>(w - pkt), 0);
}

void TKavroClient::SendEncryptedIM(std::u16string_view Account, std::string_view EncText, std::string_view SessionKey,
                                   uint32_t MsgUniqID) {
    if (FConnectState != CONNECT_STATE_LOGGED_IN) return;
    TBytes data;
    data.reserve(8 + SessionKey.size() + EncText.size());
    AppendDWord(data, static_cast<uint32_t>(SessionKey.size()));
    data.append(SessionKey);
    AppendDWord(data, static_cast<uint32_t>(EncText.size()));
    data.append(EncText);
    const std::string account = Utf16ToUtf8(Account);
    TBytes body;
    body.reserve(6 * kTldHead + account.size() + 12 + data.size());
    AppendTLD(body, TLD_IM_MSG_ACCOUNT, account);
    AppendDWordTLD(body, TLD_IM_MSG_UNIQ_ID, MsgUniqID);
    AppendDWordTLD(body, TLD_IM_MSG_TYPE, kMsgTypeText);
    AppendTLD(body, TLD_IM_MSG_DATA, data);
    AppendTLD(body, TLD_IM_MSG_ACK_REQUIRED, {});  // encrypted messages always ask for a report
    AppendDWordTLD(body, TLD_IM_MSG_ENCRYP_TYPE, kEncrypTypeSessionKey);
    SendBex(BEX_IM, BEX_IM_MSG_OUT, std::move(body), 0, true);
}

void TKavroClient::SendIM_Report(std::u16string_view Account, uint32_t UniqueID, uint32_t TranspID) {
    if (FConnectState != CONNECT_STATE_LOGGED_IN) return;
    TBytes body;
    AppendTLD(body, TLD_IM_MSG_REPORT_ACCOUNT, Utf16ToUtf8(Account));
    AppendDWordTLD(body, TLD_IM_MSG_REPORT_UNIQ_ID, UniqueID);
    if (TranspID != 0) AppendDWordTLD(body, TLD_TRANSP_ID, TranspID);
    SendBex(BEX_IM, BEX_IM_MSG_REPORT, std::move(body), 0, true);
}

void TKavroClient::SendNotify(std::u16string_view Account, uint32_t NotifType, uint32_t NotifValue, uint32_t TranspID) {
    if (FConnectState != CONNECT_STATE_LOGGED_IN) return;
    TBytes body;
    AppendTLD(body, TLD_IM_NOTIFY_ACCOUNT, Utf16ToUtf8(Account));
    AppendDWordTLD(body, TLD_IM_NOTIFY_TYPE, NotifType);
    AppendDWordTLD(body, TLD_IM_NOTIFY_VALUE, NotifValue);
    if (TranspID != 0) AppendDWordTLD(body, TLD_TRANSP_ID, TranspID);
    SendBex(BEX_IM, BEX_IM_NOTIFY, std::move(body), 0, true);
}

void TKavroClient::SendPubKeyRequest(std::u16string_view Account) {
    if (FConnectState != CONNECT_STATE_LOGGED_IN) return;
    SendBex(BEX_IM, BEX_IM_KEY_REQ, MakeTLD(TLD_IM_KEY_ACCOUNT, Utf16ToUtf8(Account)), 0, true);
}

// Like every other sender, this one and SendMultiIM send only while logged
// in: outside a session the packet would either be refused by the closed
// socket (reported as a failed connection that never was) or, during a
// connection attempt, reach the server ahead of the hello.
void TKavroClient::SendPubKeyReply(const TKavroEncrypt& KavroEncrypt) {
    if (FConnectState != CONNECT_STATE_LOGGED_IN) return;
    TBytes body;
    AppendTLD(body, TLD_IM_KEY_ACCOUNT, Utf16ToUtf8(KavroEncrypt.Account));
    AppendDWordTLD(body, TLD_IM_KEY_ENCRYPT_TYPE, KavroEncrypt.EncryptType);
    // Encryption type 0 means "no key": a key the record still holds is not sent.
    if (KavroEncrypt.EncryptType != 0) AppendTLD(body, TLD_IM_KEY_PUB_KEY, KavroEncrypt.PubKey);
    SendBex(BEX_IM, BEX_IM_KEY_REPLY, std::move(body), 0, true);
}

void TKavroClient::SendMultiIM(const std::vector<std::u16string>& ListAccs, std::string_view MsgUTF8) {
    if (FConnectState != CONNECT_STATE_LOGGED_IN) return;
    TBytes recipients;
    for (const std::u16string& account : ListAccs) AppendSTLD(recipients, sTLD_IM_RECIPIENT, Utf16ToUtf8(account));
    TBytes body;
    body.reserve(2 * kTldHead + recipients.size() + MsgUTF8.size());
    AppendTLD(body, TLD_IM_MULTI_MSG_RECIPIENTS, recipients);  // present even for an empty list
    AppendTLD(body, TLD_IM_MULTI_MSG_DATA, MsgUTF8);
    SendBex(BEX_IM, BEX_IM_MULTI_MSG, std::move(body), 0, true);
}

// ---- handler -------------------------------------------------------------------

TKavroMsg& TKavroClient::TakeMsgRecord(std::unique_ptr<TKavroMsg>& Own) {
    if (FMsgInBusy) {
        Own = std::make_unique<TKavroMsg>();
        return *Own;
    }
    if (!FMsgIn) FMsgIn = std::make_unique<TKavroMsg>();
    TKavroMsg& m = *FMsgIn;
    // Every field of the record, as a new one holds it.
    m.Account.clear();
    m.UniqID = 0;
    m.MsgType = 0;
    m.Data.clear();
    m.AckRequired = false;
    m.Encrypted = false;
    m.EncrypType = 0;
    m.EncSesKey.clear();
    m.OfflineMsg = false;
    m.OfflineDT = 0;
    m.SystemMsg = false;
    m.SysMsgPos = 0;
    m.TranspID = 0;
    return m;
}

void TKavroClient::RaiseMsgRecord(const TOnMsgRcvd& Handler, TKavroMsg& Msg, bool Own) {
    if (Own) {
        Raise(Handler, Msg);
        return;
    }
    FMsgInBusy = true;
    if (!Raise(Handler, Msg)) return;  // the handler destroyed the engine
    // A handler that threw leaves the record marked busy: later messages
    // then get records of their own, which is still right.
    FMsgInBusy = false;
    // An idle session keeps no buffer sized for the longest message it saw.
    constexpr size_t kKeep = 1024;
    if (Msg.Data.capacity() > kKeep || Msg.EncSesKey.capacity() > kKeep || Msg.Account.capacity() > kKeep)
        FMsgIn.reset();
}

void TKavroClient::HandleMsgIn(std::string_view Body) {
    std::unique_ptr<TKavroMsg> own;
    TKavroMsg& msg = TakeMsgRecord(own);
    uint32_t type, len;
    while (NextTLD(Body, type, len)) {
        switch (type) {
            case TLD_IM_MSG_ACCOUNT: AssignUtf8(msg.Account, ReadView(Body, len)); break;
            case TLD_IM_MSG_UNIQ_ID: msg.UniqID = ReadDWord(Body, len); break;
            case TLD_IM_MSG_TYPE: msg.MsgType = ReadDWord(Body, len); break;
            case TLD_IM_MSG_DATA: msg.Data.assign(ReadView(Body, len)); break;
            // Flags: their presence is the information. Their length is
            // expected to be 0 and is not skipped, as peers expect.
            case TLD_IM_MSG_ACK_REQUIRED: msg.AckRequired = true; break;
            case TLD_IM_MSG_OFFLINE: msg.OfflineMsg = true; break;
            case TLD_IM_MSG_SYSTEM: msg.SystemMsg = true; break;
            case TLD_IM_MSG_ENCRYP_TYPE:
                msg.Encrypted = true;
                msg.EncrypType = ReadDWord(Body, len);
                break;
            case TLD_IM_MSG_OFFLINE_DT:
                msg.OfflineDT = UtcToLocalTime(UnixSecToDateTime(static_cast<int64_t>(ReadQWord(Body, len))));
                break;
            case TLD_IM_MSG_SYS_POS: msg.SysMsgPos = ReadByte(Body, len); break;
            case TLD_TRANSP_ID: msg.TranspID = ReadDWord(Body, len); break;
            default: Skip(Body, len); break;
        }
    }
    if (msg.Encrypted && msg.EncrypType == kEncrypTypeSessionKey && !msg.Data.empty()) SplitEncrypted(msg);
    RaiseMsgRecord(OnMsgRcvd, msg, own != nullptr);
}

void TKavroClient::HandleBexIM(const TKavroPacketView& Header) {
    std::string_view body = Header.Data;
    uint32_t type, len;
    switch (Header.BexSub) {
        case BEX_IM_MSG_IN: HandleMsgIn(body); break;
        case BEX_IM_MSG_REPORT: {
            std::unique_ptr<TKavroMsg> own;
            TKavroMsg& msg = TakeMsgRecord(own);
            while (NextTLD(body, type, len)) {
                switch (type) {
                    case TLD_IM_MSG_REPORT_ACCOUNT: AssignUtf8(msg.Account, ReadView(body, len)); break;
                    case TLD_IM_MSG_REPORT_UNIQ_ID: msg.UniqID = ReadDWord(body, len); break;
                    case TLD_TRANSP_ID: msg.TranspID = ReadDWord(body, len); break;
                    default: Skip(body, len); break;
                }
            }
            RaiseMsgRecord(OnMsgAck, msg, own != nullptr);
            break;
        }
        case BEX_IM_NOTIFY: {
            TKavroNotif notif;
            while (NextTLD(body, type, len)) {
                switch (type) {
                    case TLD_IM_NOTIFY_ACCOUNT: notif.Account = ReadUtf8(body, len); break;
                    case TLD_IM_NOTIFY_TYPE: notif.NotifType = ReadDWord(body, len); break;
                    case TLD_IM_NOTIFY_VALUE: notif.NotifValue = ReadDWord(body, len); break;
                    case TLD_TRANSP_ID: notif.TranspID = ReadDWord(body, len); break;
                    default: Skip(body, len); break;
                }
            }
            Raise(OnNotifMsg, notif);
            break;
        }
        case BEX_IM_KEY_REQ:
        case BEX_IM_KEY_REPLY: {
            const bool reply = Header.BexSub == BEX_IM_KEY_REPLY;
            TKavroEncrypt key;
            while (NextTLD(body, type, len)) {
                if (type == TLD_IM_KEY_ACCOUNT)
                    key.Account = ReadUtf8(body, len);
                else if (reply && type == TLD_IM_KEY_ENCRYPT_TYPE)
                    key.EncryptType = ReadDWord(body, len);
                else if (reply && type == TLD_IM_KEY_PUB_KEY)
                    key.PubKey = ReadRaw(body, len);
                else
                    Skip(body, len);
            }
            Raise(reply ? OnPubKeyRcvd : OnPubKeyRequest, key);
            break;
        }
        case BEX_IM_PARAMS_REPLY: {
            // Not zeroed first: a value the reply leaves out keeps what it was.
            TInstantMessagingParams& params = KavroInfo.KavroParams.BEX_IM_PARAMS;
            while (NextTLD(body, type, len)) {
                switch (type) {
                    case TLD_IM_PARAMS_REPLY_MAX_ACCOUNT_LEN: params.MaxAccountNameLen = ReadDWord(body, len); break;
                    case TLD_IM_PARAMS_REPLY_MAX_MSG_LEN: params.MaxMsgDataLen = ReadDWord(body, len); break;
                    case TLD_IM_PARAMS_REPLY_OFFLINE_MSGS: FOfflineMsgCount = ReadDWord(body, len); break;
                    case TLD_IM_PARAMS_REPLY_MULTIPLE: params.MultipleEnabled = ReadBool(body, len); break;
                    default: Skip(body, len); break;
                }
            }
            break;
        }
        case BEX_IM_OFFLINE_DONE:
            // Every stored message was delivered: the server may delete them.
            SendBex(BEX_IM, BEX_IM_OFFLINE_DEL, {}, 0, true);
            break;
        default: break;  // subtypes only a client sends, and unknown ones
    }
}

}  // namespace kavro
