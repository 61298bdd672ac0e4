// CL family of the reference server: the contact list, its edits, and
// authorization messages.
#include "core/wire/u_kavro_codes.h"
#include "tools/kavro/server/kavro_server.h"

namespace kavro::server {
namespace {

bool AccountExists(const void* Ctx, std::string_view Name) {
    return static_cast<const TAccountStore*>(Ctx)->Find(Name) != nullptr;
}

std::string Tag(const TServerConn& C) { return "#" + std::to_string(C.Id()) + " " + C.Account->Name + ": "; }

// The longest prefix of Text of at most Max octets that does not cut a
// UTF-8 sequence.
std::string_view CutUtf8(std::string_view Text, size_t Max) {
    if (Text.size() <= Max) return Text;
    size_t n = Max;
    while (n > 0 && (static_cast<unsigned char>(Text[n]) & 0xC0) == 0x80) --n;
    return Text.substr(0, n);
}

}  // namespace

TBytes TClHandler::ParamsBody(const TAccount& A) const {
    const TClLimits& l = server_.Options().ClLimits;
    const uint32_t values[] = {l.MaxGroups,        l.MaxGroupNameLen, l.MaxContacts,  kMaxAccountLen,
                               l.MaxContactNameLen, l.MaxAuthReasonLen, l.MaxUserSTLDs, l.MaxUserSTLDLen};
    TBytes body;
    for (uint32_t i = 0; i < 8; ++i) AppendTLD(body, i + 1, PackDWord(values[i]));
    AppendTLD(body, 9, PackDWord(static_cast<uint32_t>(A.OfflineAuths.Count())));
    AppendTLD(body, 10, PackByte(0));  // authorization is not removed automatically
    AppendTLD(body, 11, PackDWord(l.MaxNotes));
    AppendTLD(body, 12, PackDWord(l.MaxNoteNameLen));
    AppendTLD(body, 13, PackDWord(l.MaxNoteTextLen));
    return body;
}

void TClHandler::Handle(TServerConn& C, const TKavroPacketView& P) {
    TAccount& a = *C.Account;
    switch (P.BexSub) {
        case BEX_CL_PARAMS_REQ: C.Send(BEX_CL, BEX_CL_PARAMS_REPLY, P.ReqID, ParamsBody(a)); return;
        case BEX_CL_LIST_REQ: C.Send(BEX_CL, BEX_CL_LIST_REPLY, P.ReqID, MakeTLD(1, a.List.Binary())); return;
        case BEX_CL_VERIFY_REQ: C.Send(BEX_CL, BEX_CL_VERIFY_REPLY, P.ReqID, MakeTLD(1, a.List.Md5Hex())); return;
        case BEX_CL_ADD_ITEM:
        case BEX_CL_DEL_ITEM:
        case BEX_CL_UPD_ITEM: EditItem(C, P); return;
        case BEX_CL_AUTH_REQ:
        case BEX_CL_AUTH_REPLY:
        case BEX_CL_AUTH_REVOKE: Auth(C, P); return;
        case BEX_CL_OFFAUTH_REQ: DeliverOffline(C); return;
        case BEX_CL_OFFAUTH_DEL: a.OfflineAuths.Confirm(); return;
        default: return;
    }
}

void TClHandler::EditItem(TServerConn& C, const TKavroPacketView& P) {
    std::string_view body = P.Data;
    uint32_t type, len;
    uint32_t first = 0, parent = 0;
    std::string_view block;
    bool hasFirst = false;
    while (NextTLD(body, type, len)) {
        if (type == 1) {
            // An add names the item type (a word), the others the item id.
            first = P.BexSub == BEX_CL_ADD_ITEM ? ReadWord(body, len) : ReadDWord(body, len);
            hasFirst = true;
        } else if (type == 2) {
            parent = ReadDWord(body, len);
        } else if (type == 3) {
            block = ReadView(body, len);
        } else {
            Skip(body, len);
        }
    }
    TServerContactList& list = C.Account->List;
    const void* ctx = &server_.Accounts();
    uint16_t rc = kClBadRequest;
    uint32_t newId = 0;
    const char* what = "";
    switch (P.BexSub) {
        case BEX_CL_ADD_ITEM:
            what = "add";
            if (hasFirst) rc = list.Add(static_cast<uint16_t>(first), parent, block, AccountExists, ctx, newId);
            C.Send(BEX_CL, BEX_CL_ADD_ITEM_REPLY, P.ReqID,
                   MakeTLD(1, PackWord(rc)) + (rc == kClOk ? MakeTLD(2, PackDWord(newId)) : TBytes()));
            break;
        case BEX_CL_DEL_ITEM:
            what = "delete";
            if (hasFirst) rc = list.Delete(first);
            C.Send(BEX_CL, BEX_CL_DEL_ITEM_REPLY, P.ReqID, MakeTLD(1, PackWord(rc)));
            break;
        default:
            what = "update";
            if (hasFirst) rc = list.Update(first, parent, block, AccountExists, ctx);
            C.Send(BEX_CL, BEX_CL_UPD_ITEM_REPLY, P.ReqID, MakeTLD(1, PackWord(rc)));
            break;
    }
    server_.Log(Tag(C) + "contact list " + what + (rc == kClOk ? " done" : " refused (code " + std::to_string(rc) + ")"));
}

void TClHandler::Auth(TServerConn& C, const TKavroPacketView& P) {
    std::string_view body = P.Data;
    uint32_t type, len;
    std::string_view account, second;
    uint32_t transp = 0;
    while (NextTLD(body, type, len)) {
        if (type == 1) account = ReadView(body, len);
        else if (type == 2) second = ReadView(body, len);
        else if (type == TLD_TRANSP_ID) transp = ReadDWord(body, len);
        else Skip(body, len);
    }
    TAccount* target = server_.Accounts().Find(account);
    if (transp != 0 || !target) return;  // no transports here; unknown accounts get nothing
    const std::string& from = C.Account->Name;
    TBytes out = MakeTLD(1, from);
    if (P.BexSub == BEX_CL_AUTH_REPLY) {
        std::string_view v = second;
        const uint16_t code = ReadWord(v, 2);
        out += MakeTLD(2, PackWord(code));
        // A grant lets the target see the sender; a revocation takes it back.
        if (code == 1) target->List.SetAuthPending(from, false);
    } else {
        out += MakeTLD(2, CutUtf8(second, server_.Options().ClLimits.MaxAuthReasonLen));
        if (P.BexSub == BEX_CL_AUTH_REVOKE) target->List.SetAuthPending(from, true);
    }
    const char* names[] = {"authorization request", "authorization reply", "authorization revocation"};
    const std::string what = names[P.BexSub - BEX_CL_AUTH_REQ];
    if (TServerConn* s = server_.Session(target->Name)) {
        s->Send(BEX_CL, P.BexSub, 0, out);
        if (P.BexSub != BEX_CL_AUTH_REQ && s->Pres.Active) server_.Pres().Report(*s, from);
        server_.Log(Tag(C) + what + " to " + target->Name);
    } else if (target->OfflineAuths.Push({BEX_CL, P.BexSub, out, TKavroServer::NowUnix()})) {
        server_.Log(Tag(C) + what + " to " + target->Name + " stored (offline)");
    } else {
        server_.Log(Tag(C) + what + " to " + target->Name + " dropped: offline store full");
    }
}

void TClHandler::DeliverOffline(TServerConn& C) {
    for (const TStoredMsg& m : C.Account->OfflineAuths.Deliver())
        C.Send(m.BexType, m.BexSub, 0, m.Body + MakeTLD(3, {}) + MakeTLD(4, PackQWord(static_cast<uint64_t>(m.Date))));
    C.Send(BEX_CL, BEX_CL_OFFAUTH_DONE, 0, {});
}

}  // namespace kavro::server
