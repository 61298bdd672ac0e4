// FT family of the reference server: file-transfer signalling relayed
// between two accounts that list each other.
//
// What goes to the recipient is rebuilt, never forwarded as it came: the
// account element names the sender (a client cannot name another), and
// the client address is the one the server sees the sender connect from,
// so that an offer cannot point the recipient at a third host. Proxy
// elements are dropped: this server offers no transfer proxy.
#include "core/wire/u_kavro_codes.h"
#include "tools/kavro/server/kavro_server.h"

namespace kavro::server {
namespace {

std::string Tag(const TServerConn& C) { return "#" + std::to_string(C.Id()) + " " + C.Account->Name + ": "; }

// Every FT message names the other account and the transfer id in the same
// elements.
constexpr uint32_t kAccountTLD = TLD_FT_FILE_OFFER_ACCOUNT;
constexpr uint32_t kIdTLD = TLD_FT_FILE_OFFER_TRANSFER_ID;
static_assert(kAccountTLD == TLD_FT_FILE_REPLY_ACCOUNT && kAccountTLD == TLD_FT_FILE_CTRL_ACCOUNT &&
              kAccountTLD == TLD_IM_MSG_ACCOUNT);
static_assert(kIdTLD == TLD_FT_FILE_REPLY_TRANSFER_ID && kIdTLD == TLD_FT_FILE_CTRL_TRANSFER_ID);

bool ListsEachOther(const TAccount& A, const TAccount& B) {
    return A.List.FindContact(B.Name) != nullptr && B.List.FindContact(A.Name) != nullptr;
}

}  // namespace

void TFtHandler::Handle(TServerConn& C, const TKavroPacketView& P) {
    if (P.BexSub == BEX_FT_PARAMS_REQ) {
        C.Send(BEX_FT, BEX_FT_PARAMS_REPLY, P.ReqID,
               MakeTLD(TLD_FT_PARAMS_REPLY_MAX_ACCOUNT_LEN, PackDWord(kMaxAccountLen)) +
                   MakeTLD(TLD_FT_PARAMS_REPLY_MAX_HOST_LEN, PackDWord(kMaxFtHostLen)) +
                   MakeTLD(TLD_FT_PARAMS_REPLY_MAX_FILE_NAME_LEN, PackDWord(kMaxFtFileNameLen)) +
                   MakeTLD(TLD_FT_PARAMS_REPLY_MAX_FILE_PATH_LEN, PackDWord(kMaxFtFilePathLen)) +
                   MakeTLD(TLD_FT_PARAMS_REPLY_ENABLED, PackByte(1)) +
                   MakeTLD(TLD_FT_PARAMS_REPLY_PROXIED, PackByte(0)));
        return;
    }
    if (P.BexSub != BEX_FT_FILE_OFFER && P.BexSub != BEX_FT_FILE_REPLY && P.BexSub != BEX_FT_FILE_CTRL) return;

    std::string_view body = P.Data;
    uint32_t type, len;
    std::string_view to, id;
    bool hasAddress = false;
    std::string_view name;
    while (NextTLD(body, type, len)) {
        const std::string_view value = ReadView(body, len);
        if (type == kAccountTLD) to = value;
        if (type == kIdTLD) id = value;
        if (P.BexSub == BEX_FT_FILE_OFFER && type == TLD_FT_FILE_OFFER_FILE_NAME) name = value;
        if ((P.BexSub == BEX_FT_FILE_OFFER && type == TLD_FT_FILE_OFFER_CLIENT_IP) ||
            (P.BexSub == BEX_FT_FILE_REPLY && type == TLD_FT_FILE_REPLY_CLIENT_IP))
            hasAddress = true;
    }
    TAccount* target = server_.Accounts().Find(to);
    TServerConn* session = target ? server_.Session(target->Name) : nullptr;
    const char* what = P.BexSub == BEX_FT_FILE_OFFER   ? "file offer"
                       : P.BexSub == BEX_FT_FILE_REPLY ? "file reply"
                                                       : "file control";
    if (!session || !ListsEachOther(*C.Account, *target) || name.size() > kMaxFtFileNameLen) {
        server_.Log(Tag(C) + what + " not delivered");
        if (P.BexSub == BEX_FT_FILE_OFFER) {
            // Answered on the target's behalf: the sender's transfer ends.
            C.Send(BEX_FT, BEX_FT_FILE_REPLY, 0,
                   MakeTLD(kAccountTLD, to) + MakeTLD(kIdTLD, id) +
                       MakeTLD(TLD_FT_FILE_REPLY_CODE, PackWord(kFtUnavailable)));
        }
        return;
    }
    TBytes out;
    if (P.BexSub == BEX_FT_FILE_OFFER) {
        out = RewriteSender(P.Data, C.Account->Name,
                            {TLD_FT_FILE_OFFER_TRANSFER_ID, TLD_FT_FILE_OFFER_FILES_COUNT, TLD_FT_FILE_OFFER_FILES_SIZE,
                             TLD_FT_FILE_OFFER_FILE_NAME, TLD_FT_FILE_OFFER_CLIENT_PORT});
        if (hasAddress) AppendTLD(out, TLD_FT_FILE_OFFER_CLIENT_IP, C.PeerHost());
    } else if (P.BexSub == BEX_FT_FILE_REPLY) {
        out = RewriteSender(P.Data, C.Account->Name,
                            {TLD_FT_FILE_REPLY_TRANSFER_ID, TLD_FT_FILE_REPLY_CODE, TLD_FT_FILE_REPLY_CLIENT_PORT});
        if (hasAddress) AppendTLD(out, TLD_FT_FILE_REPLY_CLIENT_IP, C.PeerHost());
    } else {
        out = RewriteSender(P.Data, C.Account->Name, {TLD_FT_FILE_CTRL_TRANSFER_ID, TLD_FT_FILE_CTRL_CODE});
    }
    session->Send(BEX_FT, P.BexSub, 0, out);
    server_.Log(Tag(C) + what + " to " + target->Name);
}

}  // namespace kavro::server
