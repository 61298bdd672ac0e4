// TP family of the reference server: the catalogue with its one kind, the
// loopback echo network, whose transport accounts become ready when their
// settings arrive, report their state when managed, and whose contacts
// answer every message with the same text.
#include <algorithm>
#include <string>

#include "core/model/u_kavro_tp.h"
#include "core/model/u_cl_const.h"
#include "core/wire/u_kavro_codes.h"
#include "core/wire/utf.h"
#include "tools/kavro/server/kavro_server.h"

namespace kavro::server {
namespace {

TBytes EchoUuid() { return TBytes(kEchoNetworkUuid, 16); }

// The catalogue block: the echo network, which lets its users add and
// delete contacts, and change their nick name there.
const TBytes& CatalogueBlock() {
    static const TBytes block = [] {
        TTranspItem echo;
        echo.UUID = EchoUuid();
        echo.TransportFullName = Utf8ToUtf16(kEchoNetworkName);
        echo.TransportShortName = u"echo";
        echo.AccountIDsName = u"Echo name";
        echo.AddAccsSupport = true;
        echo.DelAccsSupport = true;
        echo.UpdOwnDetsSupport = true;
        echo.AuthReqMsgsSupport = true;
        echo.AuthRevMsgsSupport = true;
        echo.DetsFields.NickNameField = true;
        return BuildTransportItems({echo});
    }();
    return block;
}

TBytes DWordTLD(uint32_t Type, uint32_t Value) { return MakeTLD(Type, PackDWord(Value)); }

// The echo-network transport item Id of C's own list, or null.
const TServerItem* EchoItem(const TServerConn& C, uint32_t Id) {
    for (const TServerItem& it : C.Account->List.Items())
        if (it.Id == Id && it.Type == CL_ITEM_TRANSPORT && it.TpUuid == EchoUuid()) return &it;
    return nullptr;
}

bool Ready(const TServerConn& C, uint32_t Id) {
    return std::find(C.TpReady.begin(), C.TpReady.end(), Id) != C.TpReady.end();
}

void Reply(TServerConn& C, uint16_t Sub, uint32_t Id, uint16_t Code) {
    static_assert(TLD_TP_UPD_REPLY_TRANSP == TLD_TP_STATE_CHANGED_TRANSP &&
                  TLD_TP_UPD_REPLY_RESULT == TLD_TP_STATE_CHANGED_STATE);
    C.Send(BEX_TP, Sub, 0, DWordTLD(TLD_TP_UPD_REPLY_TRANSP, Id) + MakeTLD(TLD_TP_UPD_REPLY_RESULT, PackWord(Code)));
}

}  // namespace

void TTpHandler::Handle(TServerConn& C, const TKavroPacketView& P) {
    std::string_view body = P.Data;
    uint32_t type, len;
    uint32_t id = 0;
    uint16_t code = 0;
    switch (P.BexSub) {
        case BEX_TP_PARAMS_REQ:
            C.Send(BEX_TP, BEX_TP_PARAMS_REPLY, P.ReqID,
                   DWordTLD(TLD_TP_PARAMS_REPLY_MAX_PER_CLIENT, server_.Options().ClLimits.MaxTransports) +
                       MakeTLD(TLD_TP_PARAMS_REPLY_CATALOG, CatalogueBlock()));
            return;
        case BEX_TP_SETTINGS: {
            // The password, host and port mean nothing to the echo network;
            // the password is neither kept nor logged.
            while (NextTLD(body, type, len)) {
                if (type == TLD_TP_SETTINGS_ITEM_ID)
                    id = ReadDWord(body, len);
                else
                    Skip(body, len);
            }
            if (EchoItem(C, id) == nullptr) {
                Reply(C, BEX_TP_UPD_REPLY, id, kTpNotFound);
                return;
            }
            // Items deleted since leave the ready list, so that it stays
            // bounded by the transports a list may hold.
            std::erase_if(C.TpReady, [&](uint32_t Item) { return EchoItem(C, Item) == nullptr; });
            if (!Ready(C, id)) C.TpReady.push_back(id);
            Reply(C, BEX_TP_UPD_REPLY, id, kTpOk);
            C.Send(BEX_TP, BEX_TP_ITEM_READY, 0,
                   DWordTLD(TLD_TP_ITEM_READY_TRANSP, id) +
                       MakeTLD(TLD_TP_ITEM_READY_OPTIONS, BuildTranspOptions(TTranspOptions{})));
            server_.Log("#" + std::to_string(C.Id()) + " " + C.Account->Name + ": echo network item " +
                        std::to_string(id) + " ready");
            return;
        }
        case BEX_TP_MANAGE: {
            while (NextTLD(body, type, len)) {
                if (type == TLD_TP_MANAGE_ITEM_ID)
                    id = ReadDWord(body, len);
                else if (type == TLD_TP_MANAGE_CODE)
                    code = ReadWord(body, len);
                else
                    Skip(body, len);
            }
            if (EchoItem(C, id) == nullptr) {
                Reply(C, BEX_TP_UPD_REPLY, id, kTpNotFound);
            } else if (!Ready(C, id)) {
                Reply(C, BEX_TP_UPD_REPLY, id, kTpNotReady);
            } else if (code == kTpManageConnect || code == kTpManageStatus) {
                Reply(C, BEX_TP_STATE_CHANGED, id, kTpStateOnline);
            } else if (code == kTpManageDisconnect) {
                Reply(C, BEX_TP_STATE_CHANGED, id, kTpStateOffline);
            } else {
                Reply(C, BEX_TP_UPD_REPLY, id, kTpBadCode);
            }
            return;
        }
        default: return;  // subtypes only the server sends, and unknown ones
    }
}

void TTpHandler::Message(TServerConn& C, uint32_t TranspID, std::string_view Body) {
    if (EchoItem(C, TranspID) == nullptr || !Ready(C, TranspID)) return;
    // The contact answers from the account the message went to, through
    // the same transport item.
    std::string_view to, data;
    uint32_t uniq = 0;
    uint32_t type, len;
    while (NextTLD(Body, type, len)) {
        if (type == TLD_IM_MSG_ACK_REQUIRED) continue;  // a flag: no value octets
        if (type == TLD_IM_MSG_ACCOUNT)
            to = ReadView(Body, len);
        else if (type == TLD_IM_MSG_DATA)
            data = ReadView(Body, len);
        else if (type == TLD_IM_MSG_UNIQ_ID)
            uniq = ReadDWord(Body, len);
        else
            Skip(Body, len);
    }
    if (to.empty()) return;
    C.Send(BEX_IM, BEX_IM_MSG_IN, 0,
           MakeTLD(TLD_IM_MSG_ACCOUNT, to) + DWordTLD(TLD_IM_MSG_UNIQ_ID, uniq) + DWordTLD(TLD_IM_MSG_TYPE, 1) +
               MakeTLD(TLD_IM_MSG_DATA, data) + DWordTLD(TLD_TRANSP_ID, TranspID));
}

}  // namespace kavro::server
