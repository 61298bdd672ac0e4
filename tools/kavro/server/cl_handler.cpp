// CL family of the reference server: the contact list, its edits, and
// authorization messages.
#include "core/wire/u_kavro_codes.h"
#include "tools/kavro/server/kavro_server.h"

namespace kavro::server {
namespace {

bool AccountExists(const void* Ctx, std::string_view Name) {
    return static_cast<const TAccountStore*>(Ctx)->Find(Name) != nullptr;
}

// Builds the log prefix from the connection id and the account name, so it must only be called
// once C.Account is set, as it is for every CL request.
std::string Tag(const TServerConn& C) { return "#" + std::to_string(C.Id()) + " " + C.Account->Name + ": "; }

// The longest prefix of Text of at most Max octets that does not cut a
// UTF-8 sequence.
std::string_view CutUtf8(std::string_view Text, size_t Max) {
    // A text that already fits is returned whole. Otherwise Text[Max] exists, so the backward scan
    // below can read it.
    if (Text.size() <= Max) return Text;
    // UTF-8 continuation octets have the top bits 10. Stepping back while Text[n] is one drops the
    // whole sequence that starts before Max. For example, "h\xC3\xA9" with Max 2 stops at n 1 and
    // gives "h".
    size_t n = Max;
    while (n > 0 && (static_cast<unsigned char>(Text[n]) & 0xC0) == 0x80) --n;
    return Text.substr(0, n);
}

}  // namespace

// Gathers the limits from the server options, plus the number of authorizations waiting in the
// account's offline store at the time of the request.
TBytes TClHandler::ParamsBody(const TAccount& A) const {
    const TClLimits& l = server_.Options().ClLimits;
    TBytes body;
    AppendTLD(body, TLD_CL_PARAMS_REPLY_MAX_GROUPS, PackDWord(l.MaxGroups));
    AppendTLD(body, TLD_CL_PARAMS_REPLY_MAX_GROUP_NAME_LEN, PackDWord(l.MaxGroupNameLen));
    AppendTLD(body, TLD_CL_PARAMS_REPLY_MAX_CONTACTS, PackDWord(l.MaxContacts));
    AppendTLD(body, TLD_CL_PARAMS_REPLY_MAX_ACCOUNT_LEN, PackDWord(kMaxAccountLen));
    AppendTLD(body, TLD_CL_PARAMS_REPLY_MAX_CONTACT_NAME_LEN, PackDWord(l.MaxContactNameLen));
    AppendTLD(body, TLD_CL_PARAMS_REPLY_MAX_AUTH_REASON_LEN, PackDWord(l.MaxAuthReasonLen));
    AppendTLD(body, TLD_CL_PARAMS_REPLY_MAX_USER_STLDS, PackDWord(l.MaxUserSTLDs));
    AppendTLD(body, TLD_CL_PARAMS_REPLY_MAX_USER_STLD_LEN, PackDWord(l.MaxUserSTLDLen));
    const auto offlineAuths = static_cast<uint32_t>(A.OfflineAuths.Count());
    AppendTLD(body, TLD_CL_PARAMS_REPLY_OFFLINE_AUTHS, PackDWord(offlineAuths));
    // Authorization is not removed automatically.
    AppendTLD(body, TLD_CL_PARAMS_REPLY_AUTO_REMOVE_AUTH, PackByte(0));
    AppendTLD(body, TLD_CL_PARAMS_REPLY_MAX_NOTES, PackDWord(l.MaxNotes));
    AppendTLD(body, TLD_CL_PARAMS_REPLY_MAX_NOTE_NAME_LEN, PackDWord(l.MaxNoteNameLen));
    AppendTLD(body, TLD_CL_PARAMS_REPLY_MAX_NOTE_TEXT_LEN, PackDWord(l.MaxNoteTextLen));
    return body;
}

// Dispatches on the subtype and dereferences C.Account without a check, so the connection must
// already be logged in. Direct replies carry the request's ReqID. Unknown subtypes are dropped
// without a reply.
void TClHandler::Handle(TServerConn& C, const TKavroPacketView& P) {
    TAccount& a = *C.Account;
    switch (P.BexSub) {
        case BEX_CL_PARAMS_REQ: C.Send(BEX_CL, BEX_CL_PARAMS_REPLY, P.ReqID, ParamsBody(a)); return;
        case BEX_CL_LIST_REQ:
            C.Send(BEX_CL, BEX_CL_LIST_REPLY, P.ReqID, MakeTLD(TLD_CL_LIST_REPLY_LIST, a.List.Binary()));
            return;
        case BEX_CL_VERIFY_REQ:
            // The hash is taken over the same binary form the list request returns, so a client
            // can compare it with its own copy before fetching the whole list.
            C.Send(BEX_CL, BEX_CL_VERIFY_REPLY, P.ReqID, MakeTLD(TLD_CL_VERIFY_REPLY_HASH, a.List.Md5Hex()));
            return;
        case BEX_CL_ADD_ITEM:
        case BEX_CL_DEL_ITEM:
        case BEX_CL_UPD_ITEM: EditItem(C, P); return;
        case BEX_CL_AUTH_REQ:
        case BEX_CL_AUTH_REPLY:
        case BEX_CL_AUTH_REVOKE: Auth(C, P); return;
        case BEX_CL_OFFAUTH_REQ: DeliverOffline(C); return;
        // Confirming delivered offline authorizations sends no reply.
        case BEX_CL_OFFAUTH_DEL: a.OfflineAuths.Confirm(); return;
        default: return;
    }
}

// The three edit requests number their elements alike: the item type (add)
// or the item id, then the parent group, then the properties.
static_assert(TLD_CL_ADD_ITEM_TYPE == TLD_CL_DEL_ITEM_ID && TLD_CL_ADD_ITEM_TYPE == TLD_CL_UPD_ITEM_ID);
// Because the numbers match, EditItem checks only the ADD constants with one parsing loop,
// whichever of the three requests came in.
static_assert(TLD_CL_ADD_ITEM_GROUP == TLD_CL_UPD_ITEM_GROUP && TLD_CL_ADD_ITEM_PROPS == TLD_CL_UPD_ITEM_PROPS);

void TClHandler::EditItem(TServerConn& C, const TKavroPacketView& P) {
    std::string_view body = P.Data;
    uint32_t type, len;
    // A missing group element leaves parent at 0, the top level.
    uint32_t first = 0, parent = 0;
    std::string_view block;
    // Without the type or id element, rc stays kClBadRequest, but the request is still answered.
    bool hasFirst = false;
    // A repeated element overwrites the earlier value.
    while (NextTLD(body, type, len)) {
        if (type == TLD_CL_ADD_ITEM_TYPE) {
            // An add names the item type (a word), the others the item id.
            first = P.BexSub == BEX_CL_ADD_ITEM ? ReadWord(body, len) : ReadDWord(body, len);
            hasFirst = true;
        } else if (type == TLD_CL_ADD_ITEM_GROUP) {
            parent = ReadDWord(body, len);
        } else if (type == TLD_CL_ADD_ITEM_PROPS) {
            block = ReadView(body, len);
        } else {
            Skip(body, len);
        }
    }
    TServerContactList& list = C.Account->List;
    // The account store goes through the list as an opaque context and comes back to
    // AccountExists.
    const void* ctx = &server_.Accounts();
    uint16_t rc = kClBadRequest;
    uint32_t newId = 0;
    const char* what = "";
    switch (P.BexSub) {
        case BEX_CL_ADD_ITEM:
            what = "add";
            // The item type is narrowed to 16 bits. Add itself refuses any type outside 1 to 4.
            if (hasFirst) rc = list.Add(static_cast<uint16_t>(first), parent, block, AccountExists, ctx, newId);
            // The new item id is appended only when the add succeeded.
            C.Send(BEX_CL, BEX_CL_ADD_ITEM_REPLY, P.ReqID,
                   MakeTLD(TLD_CL_EDIT_REPLY_RESULT, PackWord(rc)) +
                       (rc == kClOk ? MakeTLD(TLD_CL_EDIT_REPLY_ITEM_ID, PackDWord(newId)) : TBytes()));
            break;
        case BEX_CL_DEL_ITEM:
            what = "delete";
            if (hasFirst) rc = list.Delete(first);
            C.Send(BEX_CL, BEX_CL_DEL_ITEM_REPLY, P.ReqID, MakeTLD(TLD_CL_EDIT_REPLY_RESULT, PackWord(rc)));
            break;
        // Handle routes only the three edit subtypes here, so this branch handles updates.
        default:
            what = "update";
            if (hasFirst) rc = list.Update(first, parent, block, AccountExists, ctx);
            C.Send(BEX_CL, BEX_CL_UPD_ITEM_REPLY, P.ReqID, MakeTLD(TLD_CL_EDIT_REPLY_RESULT, PackWord(rc)));
            break;
    }
    server_.Log(Tag(C) + "contact list " + what +
                (rc == kClOk ? " done" : " refused (code " + std::to_string(rc) + ")"));
}

// Relays an authorization message from the logged-in account to another account. The sender never
// gets a reply, whatever the outcome.
void TClHandler::Auth(TServerConn& C, const TKavroPacketView& P) {
    std::string_view body = P.Data;
    uint32_t type, len;
    std::string_view account, second;
    uint32_t transp = 0;
    while (NextTLD(body, type, len)) {
        if (type == TLD_CL_AUTH_ACCOUNT)
            account = ReadView(body, len);
        else if (type == TLD_CL_AUTH_REASON)
            second = ReadView(body, len);  // or TLD_CL_AUTH_REPLY_CODE
        else if (type == TLD_TRANSP_ID)
            transp = ReadDWord(body, len);
        else
            Skip(body, len);
    }
    // A missing account element leaves account empty, and an unknown target ends the relay without
    // any message.
    TAccount* target = server_.Accounts().Find(account);
    if (transp != 0 || !target) return;  // no transports here; unknown accounts get nothing
    const std::string& from = C.Account->Name;
    // Every relayed message starts with the sender's name, so the recipient knows who it comes
    // from.
    TBytes out = MakeTLD(TLD_CL_AUTH_ACCOUNT, from);
    if (P.BexSub == BEX_CL_AUTH_REPLY) {
        std::string_view v = second;
        // The code is read from a copy so that second stays intact. Only code 1 clears the flag in
        // the target's list.
        const uint16_t code = ReadWord(v, 2);
        out += MakeTLD(TLD_CL_AUTH_REPLY_CODE, PackWord(code));
        // A grant lets the target see the sender; a revocation takes it back.
        if (code == 1) target->List.SetAuthPending(from, false);
    } else {
        // The reason is cut to MaxAuthReasonLen octets without splitting a UTF-8 sequence.
        out += MakeTLD(TLD_CL_AUTH_REASON, CutUtf8(second, server_.Options().ClLimits.MaxAuthReasonLen));
        // A revocation sets the target's contact for the sender back to pending.
        if (P.BexSub == BEX_CL_AUTH_REVOKE) target->List.SetAuthPending(from, true);
    }
    const char* names[] = {"authorization request", "authorization reply", "authorization revocation"};
    // The array is indexed by the distance from BEX_CL_AUTH_REQ, so it matches only while the
    // three subtypes follow one another in this order.
    const std::string what = names[P.BexSub - BEX_CL_AUTH_REQ];
    // An online target gets the message at once with ReqID 0. After a reply or a revocation, the
    // target's presence view of the sender is reported again when the target's presence is active.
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

// Each stored message is re-sent with its original body, an offline marker and its stored time as
// a 64-bit value. BEX_CL_OFFAUTH_DONE follows the last one to close the batch.
void TClHandler::DeliverOffline(TServerConn& C) {
    for (const TStoredMsg& m : C.Account->OfflineAuths.Deliver())
        C.Send(m.BexType, m.BexSub, 0,
               m.Body + MakeTLD(TLD_CL_AUTH_OFFLINE, {}) +
                   MakeTLD(TLD_CL_AUTH_OFFLINE_DT, PackQWord(static_cast<uint64_t>(m.Date))));
    C.Send(BEX_CL, BEX_CL_OFFAUTH_DONE, 0, {});
}

}  // namespace kavro::server
