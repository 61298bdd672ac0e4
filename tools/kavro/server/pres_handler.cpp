// PRES family of the reference server: identity, status, activation, and
// the reports of contacts going on- and offline.
//
// An account's presence goes only to sessions whose contact list holds it
// as a contact that has authorized them (no authorization flag).
#include "core/model/u_cl_const.h"
#include "core/wire/u_kavro_codes.h"
#include "tools/kavro/server/kavro_server.h"

namespace kavro::server {
namespace {

// Keeps at most Max octets of V; shorter values pass whole.
TBytes Cut(std::string_view V, size_t Max) { return TBytes(V.substr(0, Max)); }

}  // namespace

// Dispatches one PRES packet on its subtype and edits the session's presence in C.Pres; each
// element loop reads until NextTLD fails and skips types it does not know.
void TPresHandler::Handle(TServerConn& C, const TKavroPacketView& P) {
    std::string_view body = P.Data;
    uint32_t type, len;
    TPresence& p = C.Pres;
    switch (P.BexSub) {
        // Announces the limits this handler cuts values to, with no required option flags.
        case BEX_PRES_PARAMS_REQ:
            C.Send(BEX_PRES, BEX_PRES_PARAMS_REPLY, P.ReqID,
                   MakeTLD(TLD_PRES_PARAMS_REPLY_MAX_STATUS_NAME_LEN, PackDWord(kMaxStatusNameLen)) +
                       MakeTLD(TLD_PRES_PARAMS_REPLY_MAX_PIC_DESC_LEN, PackDWord(kMaxStatusPicDescLen)) +
                       MakeTLD(TLD_PRES_PARAMS_REPLY_MAX_CLIENT_NAME_LEN, PackDWord(kMaxClientNameLen)) +
                       MakeTLD(TLD_PRES_PARAMS_REPLY_MAX_CAPS, PackDWord(kMaxCapsCount)) +
                       MakeTLD(TLD_PRES_PARAMS_REPLY_REQ_OPT_FLAGS, PackDWord(0)));
            return;
        case BEX_PRES_SET_CAPS:
            // A later duplicate of an element overwrites the earlier one.
            while (NextTLD(body, type, len)) {
                switch (type) {
                    // The capability cut is in octets, twice kMaxCapsCount: with 32 that keeps 64
                    // octets.
                    case TLD_PRES_SET_CAPS_CAPS: p.Caps = Cut(ReadView(body, len), 2 * kMaxCapsCount); break;
                    case TLD_PRES_SET_CAPS_CLIENT_TYPE: p.ClientType = ReadWord(body, len); break;
                    case TLD_PRES_SET_CAPS_CLIENT_NAME:
                        p.ClientName = Cut(ReadView(body, len), kMaxClientNameLen);
                        break;
                    // Eight octets hold the four 16-bit version parts.
                    case TLD_PRES_SET_CAPS_CLIENT_VER: p.ClientVer = Cut(ReadView(body, len), 8); break;
                    case TLD_PRES_SET_CAPS_CLIENT_OS: p.ClientOS = Cut(ReadView(body, len), kMaxClientTextLen); break;
                    case TLD_PRES_SET_CAPS_CLIENT_DESC:
                        p.ClientDesc = Cut(ReadView(body, len), kMaxClientTextLen);
                        break;
                    case TLD_PRES_SET_CAPS_CLIENT_HOST:
                        p.ClientHost = Cut(ReadView(body, len), kMaxClientTextLen);
                        break;
                    default: Skip(body, len); break;
                }
            }
            // Before activation nothing is sent; ACTIVATE then broadcasts whatever was set by
            // then.
            if (p.Active) Broadcast(C);
            return;
        case BEX_PRES_SET_STATUS:
            // Each status update replaces the whole status: what it leaves
            // out (the text, the picture) is gone.
            p.Status = 0;
            p.StatusName.clear();
            p.PicNum = 0;
            p.PicDesc.clear();
            while (NextTLD(body, type, len)) {
                switch (type) {
                    case TLD_PRES_SET_STATUS_STATUS: p.Status = ReadDWord(body, len); break;
                    case TLD_PRES_SET_STATUS_NAME: p.StatusName = Cut(ReadView(body, len), kMaxStatusNameLen); break;
                    case TLD_PRES_SET_STATUS_PIC_NUM: p.PicNum = ReadDWord(body, len); break;
                    case TLD_PRES_SET_STATUS_PIC_DESC:
                        p.PicDesc = Cut(ReadView(body, len), kMaxStatusPicDescLen);
                        break;
                    default: Skip(body, len); break;
                }
            }
            server_.Log("#" + std::to_string(C.Id()) + " " + C.Account->Name + ": status " + std::to_string(p.Status));
            if (p.Active) Broadcast(C);
            return;
        case BEX_PRES_ACTIVATE:
            // A repeated activation is ignored, so the contact reports and the broadcast below go
            // out only on the first one.
            if (p.Active) return;
            p.Active = true;
            // The contacts online now, then the account to those who see it.
            for (const TServerItem& it : C.Account->List.Items()) {
                // Only contact items of this server's own accounts are checked, not other item
                // types or transport contacts.
                if (it.Type != CL_ITEM_CONTACT || it.TranspId != 0) continue;
                const TServerConn* s = server_.Session(it.Account);
                // Only online contacts are reported here, and only those the new account may see;
                // contacts that are offline or have not authorized it get no report at activation.
                if (s && s->Pres.Active && MaySee(*C.Account, it.Account)) Report(C, it.Account);
            }
            // Unlike BroadcastOffline, this does not skip the sender's own session; it hears
            // itself only if its own list holds its account as an authorized contact.
            Broadcast(C);
            return;
        case BEX_PRES_INFO_REQ: {
            uint32_t transp = 0;
            while (NextTLD(body, type, len)) {
                if (type == TLD_TRANSP_ID)
                    transp = ReadDWord(body, len);
                else
                    Skip(body, len);
            }
            // A request about a transport's account gets no reply at all.
            if (transp != 0) return;  // no transports here
            const TAccount& a = *C.Account;
            const std::string peer = C.Peer();
            C.Send(BEX_PRES, BEX_PRES_INFO, P.ReqID,
                   MakeTLD(TLD_PRES_INFO_ACCOUNT, a.Name) +
                       MakeTLD(TLD_PRES_INFO_REG_DATE, PackQWord(static_cast<uint64_t>(a.RegDate))) +
                       MakeTLD(TLD_PRES_INFO_ONLINE_SINCE, PackQWord(static_cast<uint64_t>(p.OnlineSince))) +
                       MakeTLD(TLD_PRES_INFO_PREV_ONLINE, PackQWord(static_cast<uint64_t>(p.PrevOnline))) +
                       MakeTLD(TLD_PRES_INFO_CUR_IP, peer.substr(0, peer.rfind(':'))) +
                       MakeTLD(TLD_PRES_INFO_PREV_IP, p.PrevIP) + MakeTLD(TLD_PRES_INFO_INST_COUNT, PackWord(1)));
            return;
        }
        default: return;  // mail addresses belong to transports, which this server has none of
    }
}

// Visibility follows the watcher's own list: Target must be a contact there whose authorization is
// not pending; the target's list is not consulted.
bool TPresHandler::MaySee(const TAccount& Watcher, std::string_view Target) const {
    const TServerItem* contact = Watcher.List.FindContact(Target);
    return contact && !contact->AuthPending;
}

// Builds the online report for C's account; unset texts and a zero picture are left out, while
// status, caps, client type and name, and both times always go.
TBytes TPresHandler::OnlineBody(const TServerConn& C) const {
    const TPresence& p = C.Pres;
    TBytes b = MakeTLD(TLD_PRES_CONTACT_ONLINE_ACCOUNT, C.Account->Name);
    AppendTLD(b, TLD_PRES_CONTACT_ONLINE_STATUS, PackDWord(p.Status));
    if (!p.StatusName.empty()) AppendTLD(b, TLD_PRES_CONTACT_ONLINE_STATUS_NAME, p.StatusName);
    // The picture description goes only with a nonzero picture number, and then even when empty.
    if (p.PicNum != 0) {
        AppendTLD(b, TLD_PRES_CONTACT_ONLINE_PIC_NUM, PackDWord(p.PicNum));
        AppendTLD(b, TLD_PRES_CONTACT_ONLINE_PIC_DESC, p.PicDesc);
    }
    if (!C.Account->AvatarHash.empty()) AppendTLD(b, TLD_PRES_CONTACT_ONLINE_AVATAR_HASH, C.Account->AvatarHash);
    AppendTLD(b, TLD_PRES_CONTACT_ONLINE_CAPS, p.Caps);
    AppendTLD(b, TLD_PRES_CONTACT_ONLINE_CLIENT_TYPE, PackWord(p.ClientType));
    AppendTLD(b, TLD_PRES_CONTACT_ONLINE_CLIENT_NAME, p.ClientName);
    if (!p.ClientVer.empty()) AppendTLD(b, TLD_PRES_CONTACT_ONLINE_CLIENT_VER, p.ClientVer);
    AppendTLD(b, TLD_PRES_CONTACT_ONLINE_ONLINE_SINCE, PackQWord(static_cast<uint64_t>(p.OnlineSince)));
    AppendTLD(b, TLD_PRES_CONTACT_ONLINE_REG_DATE, PackQWord(static_cast<uint64_t>(C.Account->RegDate)));
    // The client's address stays with the server; what the client chose to
    // announce goes to its contacts.
    if (!p.ClientOS.empty()) AppendTLD(b, TLD_PRES_CONTACT_ONLINE_CLIENT_OS, p.ClientOS);
    if (!p.ClientDesc.empty()) AppendTLD(b, TLD_PRES_CONTACT_ONLINE_CLIENT_DESC, p.ClientDesc);
    if (!p.ClientHost.empty()) AppendTLD(b, TLD_PRES_CONTACT_ONLINE_CLIENT_HOST, p.ClientHost);
    return b;
}

void TPresHandler::Broadcast(TServerConn& C) {
    // The body is built once and shared by every recipient.
    const TBytes body = OnlineBody(C);
    for (TServerConn* s : server_.Sessions())
        if (s->Pres.Active && MaySee(*s->Account, C.Account->Name)) s->Send(BEX_PRES, BEX_PRES_CONTACT_ONLINE, 0, body);
}

// Tells every other active session whose list shows C's account as an authorized contact that it
// went offline; C's own presence state is not checked.
void TPresHandler::BroadcastOffline(TServerConn& C) {
    const TBytes body = MakeTLD(TLD_PRES_CONTACT_OFFLINE_ACCOUNT, C.Account->Name);
    for (TServerConn* s : server_.Sessions())
        if (s != &C && s->Pres.Active && MaySee(*s->Account, C.Account->Name))
            s->Send(BEX_PRES, BEX_PRES_CONTACT_OFFLINE, 0, body);
}

// Gives the watcher one report on Target: online with its full body, otherwise offline, so a
// target that has not authorized the watcher looks the same as one that is offline.
void TPresHandler::Report(TServerConn& Watcher, std::string_view Target) {
    const TServerConn* t = server_.Session(Target);
    if (t && t->Pres.Active && MaySee(*Watcher.Account, Target))
        Watcher.Send(BEX_PRES, BEX_PRES_CONTACT_ONLINE, 0, OnlineBody(*t));
    else
        Watcher.Send(BEX_PRES, BEX_PRES_CONTACT_OFFLINE, 0, MakeTLD(TLD_PRES_CONTACT_OFFLINE_ACCOUNT, Target));
}

}  // namespace kavro::server
