// IM family of the reference server: messages, reports, notifications and
// keys routed between accounts; messages stored for offline accounts.
#include <algorithm>
#include <vector>

#include "core/wire/u_kavro_codes.h"
#include "tools/kavro/server/kavro_server.h"

namespace kavro::server {
namespace {

// True when V is among the values of List, found by a linear search; the lists passed here hold a
// handful of element types.
bool In(std::initializer_list<uint32_t> List, uint32_t V) {
    return std::find(List.begin(), List.end(), V) != List.end();
}

// Every IM body that names an account (the sender or the recipient) names
// it in the same element.
constexpr uint32_t kAccountTLD = TLD_IM_MSG_ACCOUNT;
// Handle reads the recipient of reports, notifications and key messages with this one constant; if
// the code tables ever numbered these elements differently, the build would fail here rather than
// route by the wrong element.
static_assert(kAccountTLD == TLD_IM_MSG_REPORT_ACCOUNT && kAccountTLD == TLD_IM_NOTIFY_ACCOUNT &&
              kAccountTLD == TLD_IM_KEY_ACCOUNT);

// The log prefix "#<connection id> <account name>: ". It reads C.Account, so it suits only
// connections with an account, which every IM packet comes from, since Dispatch passes IM only
// within a session.
std::string Tag(const TServerConn& C) { return "#" + std::to_string(C.Id()) + " " + C.Account->Name + ": "; }

}  // namespace

// The account element is written first, from Account, and any account element in Body is skipped
// by the type check below even when Keep lists it. Example: a body of ACCOUNT "bob", UNIQ_ID, DATA
// and OFFLINE, with Keep {UNIQ_ID, DATA} and Account "alice", gives ACCOUNT "alice", UNIQ_ID,
// DATA.
TBytes RewriteSender(std::string_view Body, std::string_view Account, std::initializer_list<uint32_t> Keep,
                     std::initializer_list<uint32_t> Flags) {
    TBytes out = MakeTLD(kAccountTLD, Account);
    uint32_t type, len;
    while (NextTLD(Body, type, len)) {
        // Flags are tested before any value is read; reading len octets for a flag would swallow
        // the header of the next element and shift the rest of the parse.
        if (In(Flags, type)) {
            if (In(Keep, type)) AppendTLD(out, type, {});
            continue;  // a flag consumes no value octets
        }
        const std::string_view value = ReadView(Body, len);
        if (type != kAccountTLD && In(Keep, type)) AppendTLD(out, type, value);
    }
    return out;
}

// Subtypes not listed in the switch are ignored without a reply.
void TImHandler::Handle(TServerConn& C, const TKavroPacketView& P) {
    std::string_view body = P.Data;
    uint32_t type, len;
    std::string_view to;
    uint32_t transp = 0;
    switch (P.BexSub) {
        case BEX_IM_PARAMS_REQ:
            // The count of stored messages is taken as the reply is built, so a client learns
            // whether an offline request will bring anything.
            C.Send(BEX_IM, BEX_IM_PARAMS_REPLY, P.ReqID,
                   MakeTLD(TLD_IM_PARAMS_REPLY_MAX_ACCOUNT_LEN, PackDWord(kMaxAccountLen)) +
                       MakeTLD(TLD_IM_PARAMS_REPLY_MAX_MSG_LEN, PackDWord(kMaxMsgDataLen)) +
                       MakeTLD(TLD_IM_PARAMS_REPLY_OFFLINE_MSGS,
                               PackDWord(static_cast<uint32_t>(C.Account->OfflineMsgs.Count()))) +
                       MakeTLD(TLD_IM_PARAMS_REPLY_MULTIPLE, PackByte(1)));
            return;
        case BEX_IM_OFFLINE_REQ: DeliverOffline(C); return;
        case BEX_IM_OFFLINE_DEL: C.Account->OfflineMsgs.Confirm(); return;
        case BEX_IM_MSG_OUT: Message(C, P); return;
        case BEX_IM_MULTI_MSG: Multi(C, P); return;
        case BEX_IM_MSG_REPORT:
        case BEX_IM_NOTIFY:
        case BEX_IM_KEY_REQ:
        case BEX_IM_KEY_REPLY: {
            // Only the recipient and the transport id are read here; the body is filtered again
            // from P.Data by RewriteSender, which keeps only the elements of each subtype.
            while (NextTLD(body, type, len)) {
                if (type == kAccountTLD)
                    to = ReadView(body, len);
                else if (type == TLD_TRANSP_ID)
                    transp = ReadDWord(body, len);
                else
                    Skip(body, len);
            }
            // Any nonzero transport id drops the packet silently: the sender gets no answer.
            if (transp != 0) return;  // no transports here
            TBytes out;
            const std::string& from = C.Account->Name;
            if (P.BexSub == BEX_IM_MSG_REPORT)
                out = RewriteSender(P.Data, from, {TLD_IM_MSG_REPORT_UNIQ_ID});
            else if (P.BexSub == BEX_IM_NOTIFY)
                out = RewriteSender(P.Data, from, {TLD_IM_NOTIFY_TYPE, TLD_IM_NOTIFY_VALUE});
            else if (P.BexSub == BEX_IM_KEY_REQ)
                out = RewriteSender(P.Data, from, {});
            else
                out = RewriteSender(P.Data, from, {TLD_IM_KEY_ENCRYPT_TYPE, TLD_IM_KEY_PUB_KEY});
            // Reports, notifications and keys are for a session that is there
            // now; they are not stored.
            Route(C, to, P.BexSub, out, false);
            return;
        }
        default: return;
    }
}

// The first pass finds the recipient, the transport and the size of the data; the message itself
// is rebuilt from P.Data afterwards.
void TImHandler::Message(TServerConn& C, const TKavroPacketView& P) {
    std::string_view body = P.Data;
    uint32_t type, len;
    std::string_view to;
    uint32_t transp = 0;
    size_t dataLen = 0;
    while (NextTLD(body, type, len)) {
        // The flag has no value, so continuing at once keeps its length from being consumed as
        // value octets.
        if (type == TLD_IM_MSG_ACK_REQUIRED) continue;  // a flag: no value octets
        if (type == TLD_IM_MSG_ACCOUNT)
            to = ReadView(body, len);
        else if (type == TLD_IM_MSG_DATA)
            dataLen = ReadView(body, len).size();
        else if (type == TLD_TRANSP_ID)
            transp = ReadDWord(body, len);
        else
            Skip(body, len);
    }
    // Messages through a transport go to the TP handler with the raw body, not rewritten; over the
    // limit they are dropped without a log.
    if (transp != 0) {  // through a transport: the echo network answers
        if (dataLen <= kMaxMsgDataLen) server_.Tp().Message(C, transp, P.Data);
        return;
    }
    // The limit applies to the length of the data element alone, not to the whole body; the sender
    // is not told of the drop.
    if (dataLen > kMaxMsgDataLen) {
        server_.Log(Tag(C) + "message of " + std::to_string(dataLen) + " octets dropped (limit " +
                    std::to_string(kMaxMsgDataLen) + ")");
        return;
    }
    // ACK_REQUIRED is in both Keep and Flags, so it passes through as a zero-length element;
    // offline marks a client wrote are not kept, so only DeliverOffline adds them.
    const TBytes in = RewriteSender(
        P.Data, C.Account->Name,
        {TLD_IM_MSG_UNIQ_ID, TLD_IM_MSG_TYPE, TLD_IM_MSG_DATA, TLD_IM_MSG_ACK_REQUIRED, TLD_IM_MSG_ENCRYP_TYPE},
        {TLD_IM_MSG_ACK_REQUIRED});
    Route(C, to, BEX_IM_MSG_IN, in, true);
}

// One body is built for all recipients: the sender, message type 1 and the data; the recipients
// are short TLDs packed inside one element.
void TImHandler::Multi(TServerConn& C, const TKavroPacketView& P) {
    std::string_view body = P.Data;
    uint32_t type, len;
    std::string_view list, data;
    while (NextTLD(body, type, len)) {
        if (type == TLD_IM_MULTI_MSG_RECIPIENTS)
            list = ReadView(body, len);
        else if (type == TLD_IM_MULTI_MSG_DATA)
            data = ReadView(body, len);
        else
            Skip(body, len);
    }
    // Oversized data drops the whole message for every recipient, without a log.
    if (data.size() > kMaxMsgDataLen) return;
    const TBytes out = MakeTLD(TLD_IM_MSG_ACCOUNT, C.Account->Name) + MakeTLD(TLD_IM_MSG_TYPE, PackDWord(1)) +
                       MakeTLD(TLD_IM_MSG_DATA, data);
    std::vector<std::string> done;
    uint16_t t, l;
    // The cap counts distinct names accepted, so skipped duplicates, empty names and other entry
    // types do not use it up; entries beyond the cap are not read.
    while (NextSTLD(list, t, l) && done.size() < kMaxMultiRecipients) {
        // The value is read before the type test so that entries of other types are consumed and
        // skipped.
        const std::string_view name = ReadView(list, l);
        if (t != sTLD_IM_RECIPIENT) continue;
        const std::string to = NormalizeAccount(name);
        // Duplicates are compared after normalization, so two spellings with the same normalized
        // name get one copy.
        if (to.empty() || std::find(done.begin(), done.end(), to) != done.end()) continue;
        done.push_back(to);
        Route(C, to, BEX_IM_MSG_IN, out, true);
    }
}

// Unknown accounts are dropped; a live session is preferred; otherwise the message is stored only
// when Store is set and the store accepts it.
void TImHandler::Route(TServerConn& From, std::string_view Recipient, uint16_t Sub, const TBytes& Body, bool Store) {
    TAccount* to = server_.Accounts().Find(Recipient);
    // Every subtype other than incoming messages and reports, notifications and keys among them,
    // is logged as a notice.
    const char* what = Sub == BEX_IM_MSG_IN ? "message" : Sub == BEX_IM_MSG_REPORT ? "report" : "notice";
    if (!to) {
        server_.Log(Tag(From) + what + " to an unknown account dropped");
        return;
    }
    if (TServerConn* s = server_.Session(to->Name)) {
        s->Send(BEX_IM, Sub, 0, Body);
        server_.Log(Tag(From) + what + " to " + to->Name);
    } else if (!Store) {
        server_.Log(Tag(From) + what + " to " + to->Name + " dropped: offline");
    } else if (to->OfflineMsgs.Push({BEX_IM, Sub, Body, TKavroServer::NowUnix()})) {
        server_.Log(Tag(From) + what + " to " + to->Name + " stored (offline)");
    } else {
        server_.Log(Tag(From) + what + " to " + to->Name + " dropped: offline store full");
    }
}

// Each stored message goes out with its own family and subtype, its body followed by a zero-length
// offline flag and the date; OFFLINE_DONE closes the sequence, even when nothing was stored.
void TImHandler::DeliverOffline(TServerConn& C) {
    for (const TStoredMsg& m : C.Account->OfflineMsgs.Deliver())
        C.Send(m.BexType, m.BexSub, 0,
               m.Body + MakeTLD(TLD_IM_MSG_OFFLINE, {}) +
                   MakeTLD(TLD_IM_MSG_OFFLINE_DT, PackQWord(static_cast<uint64_t>(m.Date))));
    C.Send(BEX_IM, BEX_IM_OFFLINE_DONE, 0, {});
}

}  // namespace kavro::server
