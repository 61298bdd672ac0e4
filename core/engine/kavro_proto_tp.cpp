// TKavroClient: the transports family: the catalogue and the per-client
// limit, transport accounts' settings, management, state changes,
// notifications and avatar hashes, and the feature queries that join the
// contact list's transport items with the catalogue.
//
// The codes this family carries (management, result and state codes,
// notification flags) are the server's; the engine passes them through.
#include "core/engine/u_kavro_proto.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "core/wire/utf.h"

namespace kavro {
namespace {

// Management codes that carry a status with them.
constexpr uint16_t kManageWithStatus1 = 1;
constexpr uint16_t kManageWithStatus2 = 2;

// Result or state code reported when the reply leaves it out.
constexpr uint16_t kMissingCode = 3;

void AppendDWordTLD(TBytes& Out, uint32_t Type, uint32_t Value) {
    AppendDWord(Out, Type);
    AppendDWord(Out, 4);
    AppendDWord(Out, Value);
}

}  // namespace

// ---- senders -----------------------------------------------------------------

// Like the other families' senders, these send only while logged in: outside
// a session the packet would be refused by the closed connection (reported
// as a failure of a connection that never was) or, during a connection
// attempt, reach the server ahead of the hello; the settings carry a
// password besides.
void TKavroClient::SendTranspSettings(uint32_t ItemID, const TSavedTransp& SavedTransp) {
    if (FConnectState != CONNECT_STATE_LOGGED_IN) return;
    TBytes body;
    AppendDWordTLD(body, TLD_TP_SETTINGS_ITEM_ID, ItemID);
    AppendTLD(body, TLD_TP_SETTINGS_PASSWORD, SavedTransp.Password);
    AppendTLD(body, TLD_TP_SETTINGS_HOST, Utf16ToUtf8(SavedTransp.SrvHost));
    AppendDWordTLD(body, TLD_TP_SETTINGS_PORT, SavedTransp.SrvPort);
    const TTranspOptions& opts = SavedTransp.TranspOpts;
    if (opts.SettingsFlags != 0 || !opts.OptionsArray.empty())
        AppendTLD(body, TLD_TP_SETTINGS_OPTIONS, BuildTranspOptions(opts));
    SendBex(BEX_TP, BEX_TP_SETTINGS, std::move(body), 0, true);
}

void TKavroClient::SendTranspManage(uint32_t ItemID, uint16_t TpConManCode, uint32_t KavroStatus, uint32_t TpStPicNum,
                                    std::u16string_view TpStPicDesc, bool SendNow) {
    if (FConnectState != CONNECT_STATE_LOGGED_IN) return;
    TBytes body;
    AppendDWordTLD(body, TLD_TP_MANAGE_ITEM_ID, ItemID);
    AppendTLD(body, TLD_TP_MANAGE_CODE, PackWord(TpConManCode));
    if (TpConManCode == kManageWithStatus1 || TpConManCode == kManageWithStatus2) {
        AppendDWordTLD(body, TLD_TP_MANAGE_STATUS, KavroStatus);
        AppendDWordTLD(body, TLD_TP_MANAGE_PIC_NUM, TpStPicNum);
        AppendTLD(body, TLD_TP_MANAGE_PIC_DESC, Utf16ToUtf8(TpStPicDesc));
    }
    SendBex(BEX_TP, BEX_TP_MANAGE, std::move(body), 0, SendNow);
}

// ---- feature queries -----------------------------------------------------------

TBytes TKavroClient::GetTranspUUID(uint32_t TranspID) const {
    if (TranspID == 0) return {};
    const TKavroItem* item = KavroCL.GetItem(TranspID);
    if (item == nullptr || item->ItemType != CL_ITEM_TRANSPORT) return {};
    return item->ItemData.sTLD_1002_TP_UUID;
}

bool TKavroClient::TranspSupports(uint32_t TranspID, uint8_t SupportType) const {
    if (TranspID == 0) return true;
    const TKavroItem* item = KavroCL.GetItem(TranspID);
    if (item == nullptr || item->ItemType != CL_ITEM_TRANSPORT) return false;
    return KavroTP.Supports(item->ItemData.sTLD_1002_TP_UUID, SupportType);
}

int32_t TKavroClient::TranspCountSupport(uint8_t SupportType) const {
    int32_t count = 0;
    uint32_t i = 0;
    TKavroItem* item = nullptr;
    while (KavroCL.EnumItems(i, CL_ITEM_TRANSPORT, item))
        if (KavroTP.Supports(item->ItemData.sTLD_1002_TP_UUID, SupportType)) ++count;
    return count;
}

// ---- handler -------------------------------------------------------------------

void TKavroClient::HandleBexTP(const TKavroPacketView& Header) {
    std::string_view body = Header.Data;
    uint32_t type, len;
    switch (Header.BexSub) {
        case BEX_TP_PARAMS_REPLY: {
            // A value the reply leaves out keeps what it was: without the
            // catalogue element the catalogue stays as it is.
            while (NextTLD(body, type, len)) {
                if (type == TLD_TP_PARAMS_REPLY_MAX_PER_CLIENT)
                    KavroInfo.KavroParams.BEX_TP_PARAMS.MaxTpCountPerCli = ReadDWord(body, len);
                else if (type == TLD_TP_PARAMS_REPLY_CATALOG)
                    KavroTP.ParseTransportItems(ReadView(body, len));
                else
                    Skip(body, len);
            }
            Raise(OnTpParams, *this);
            break;
        }
        case BEX_TP_ITEM_READY: {
            uint32_t transp = 0;
            TTranspOptions opts;
            while (NextTLD(body, type, len)) {
                if (type == TLD_TP_ITEM_READY_TRANSP)
                    transp = ReadDWord(body, len);
                else if (type == TLD_TP_ITEM_READY_OPTIONS)
                    ParseTranspOptions(ReadView(body, len), opts);
                else
                    Skip(body, len);
            }
            if (transp != 0) Raise(OnTpItemReady, transp, opts);  // without an id: dropped
            break;
        }
        case BEX_TP_UPD_REPLY:
        case BEX_TP_STATE_CHANGED: {
            // Both bodies: the transport id in element 1, the code in element 2.
            static_assert(TLD_TP_UPD_REPLY_TRANSP == TLD_TP_STATE_CHANGED_TRANSP &&
                          TLD_TP_UPD_REPLY_RESULT == TLD_TP_STATE_CHANGED_STATE);
            uint32_t transp = 0;
            uint16_t code = kMissingCode;
            while (NextTLD(body, type, len)) {
                if (type == TLD_TP_UPD_REPLY_TRANSP)
                    transp = ReadDWord(body, len);
                else if (type == TLD_TP_UPD_REPLY_RESULT)
                    code = ReadWord(body, len);
                else
                    Skip(body, len);
            }
            Raise(Header.BexSub == BEX_TP_UPD_REPLY ? OnTpUpdReply : OnTpStateChanged, code, transp);
            break;
        }
        case BEX_TP_SHOW_NOTIF: {
            uint32_t transp = 0;
            TShowNotifInfo info;
            while (NextTLD(body, type, len)) {
                switch (type) {
                    case TLD_TP_SHOW_NOTIF_TRANSP: transp = ReadDWord(body, len); break;
                    case TLD_TP_SHOW_NOTIF_AUTO_CLOSE: info.AutoClose = ReadBool(body, len); break;
                    case TLD_TP_SHOW_NOTIF_WARNING: info.IsWarning = ReadBool(body, len); break;
                    case TLD_TP_SHOW_NOTIF_TITLE: info.TitleText = ReadUtf8(body, len); break;
                    case TLD_TP_SHOW_NOTIF_CONTENT: info.ContentText = ReadUtf8(body, len); break;
                    default: Skip(body, len); break;
                }
            }
            Raise(OnTpShowNotif, transp, info);
            break;
        }
        case BEX_TP_AVATAR_HASH: {
            uint32_t transp = 0;
            TBytes hash;
            while (NextTLD(body, type, len)) {
                if (type == TLD_TP_AVATAR_HASH_TRANSP)
                    transp = ReadDWord(body, len);
                else if (type == TLD_TP_AVATAR_HASH_HASH)
                    hash = ReadRaw(body, len);
                else
                    Skip(body, len);
            }
            Raise(OnTpAvatarHash, transp, hash);
            break;
        }
        default: break;  // subtypes only a client sends, and unknown ones
    }
}

}  // namespace kavro
