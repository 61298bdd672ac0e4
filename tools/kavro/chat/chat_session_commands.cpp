// TChatSession: the user's commands (the rest of the class is in
// chat_session.cpp).
#include <algorithm>

#include "core/model/u_cl_const.h"
#include "core/sys/case_map.h"
#include "core/wire/utf.h"
#include "tools/kavro/chat/chat_session.h"
#include "tools/kavro/chat/chat_text.h"
#include "tools/kavro/help.h"

namespace kavro::tools::chat {
namespace {

// Caps the sent_ map of messages awaiting reports. SendText removes the entry with the smallest id
// once the map holds more than 1000, so the oldest message is forgotten first.
constexpr size_t kMaxSentTracked = 1000;

std::u16string U16(std::string_view Utf8) { return Utf8ToUtf16(Utf8); }

}  // namespace

// ---- commands ------------------------------------------------------------------

void TChatSession::HandleLine(std::string_view Line) {
    // Once the session ended or a quit began, every typed line is ignored rather than queued.
    if (finished_ || quitting_) return;
    const TChatCommand cmd = ParseCommand(Line);
    switch (cmd.Kind) {
        case TCmdKind::Empty: return;
        // Help, Quit and a line that failed to parse never wait for the login. They need no
        // server, and a parse error is shown at once instead of after the login.
        case TCmdKind::Help:
        case TCmdKind::Quit:
        case TCmdKind::Invalid: Run(cmd); return;
        default: break;
    }
    // A line runs at once only after the first contact list arrived and nothing is still queued.
    // Otherwise it joins the queue so typed order holds: after a queued "/msg bob hi", a following
    // plain line must run after it to find bob as the partner.
    if (ready_ && waiting_.empty()) {
        Run(cmd);
        return;
    }
    // At most kMaxWaitingLines (200) lines wait. The 201st line typed before the login is refused
    // with a message, not queued.
    if (waiting_.size() >= kMaxWaitingLines) {
        Say("Too many lines typed before the login completed; this one is dropped.");
        return;
    }
    // The raw text is kept and parsed again when RunWaiting takes it.
    waiting_.emplace_back(Line);
}

void TChatSession::RunWaiting() {
    // A command run below can end this session's lifetime. The watch reports that, and the loop
    // then returns without touching any member.
    const sys::TLifeWatch watch = life_.Watch();
    // Queued lines stop running as soon as one of them finished the session or began the quit; the
    // rest stay unrun.
    while (!waiting_.empty() && !finished_ && !quitting_) {
        // The line is moved out and popped before Run, so whatever Run does to the queue cannot
        // run the same line twice.
        const std::string line = std::move(waiting_.front());
        waiting_.pop_front();
        Run(ParseCommand(line));
        if (watch.Ended()) return;
    }
    // InputEnded leaves the quit alone while the login has not completed. When the input already
    // ended, the quit happens here, after the queued lines ran.
    if (inputEnded_ && !finished_) Quit();
}

void TChatSession::InputEnded() {
    inputEnded_ = true;
    // Before the login completed, the session goes on until it did (and
    // the waiting lines ran) or failed, so that its outcome is seen.
    if (finished_ || quitting_ || !ready_) return;
    Quit();
}

void TChatSession::Run(const TChatCommand& Cmd) {
    switch (Cmd.Kind) {
        case TCmdKind::Empty: break;
        case TCmdKind::Invalid: Say(Cmd.Error); break;
        case TCmdKind::Help:
            Say("commands:");
            // Splits the help text at each '\n' and prints each piece indented by two spaces. A
            // trailing newline leaves rest empty, so no blank line is printed: "a\nb\n" gives "
            // a" and "  b".
            for (std::string_view rest = ChatSessionCommands(); !rest.empty();) {
                const size_t nl = rest.find('\n');
                Say("  " + std::string(rest.substr(0, nl)));
                rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
            }
            break;
        case TCmdKind::List:
            if (ready_)
                ShowList();
            else
                Say("The contact list has not arrived yet.");
            break;
        case TCmdKind::Quit: Quit(); break;
        case TCmdKind::Say:
            // A plain line goes to partner_, which only SendText sets. It stays empty until the
            // first /msg.
            if (partner_.empty())
                Say("Start a conversation with /msg ACCOUNT TEXT.");
            else
                SendText(partner_, Cmd.Text);
            break;
        case TCmdKind::Msg: SendText(Cmd.Args[0], Cmd.Text); break;
        // std::stoul throws on text that is not a number. This relies on ParseCommand passing only
        // a numeric status argument.
        case TCmdKind::Status: SetStatus(static_cast<uint32_t>(std::stoul(Cmd.Args[0])), Cmd.Text); break;
        case TCmdKind::Auth:
            engine_.SendAuthRequest(U16(Cmd.Args[0]), U16(Cmd.Text), 0);
            Say("Authorization request sent to " + SafeUtf8(Cmd.Args[0]) + ".");
            break;
        case TCmdKind::Grant: AnswerAuth(Cmd, true); break;
        case TCmdKind::Deny: AnswerAuth(Cmd, false); break;
        case TCmdKind::Revoke:
            engine_.SendAuthRevoke(U16(Cmd.Args[0]), U16(Cmd.Text), 0);
            Say("Authorization of " + SafeUtf8(Cmd.Args[0]) + " revoked.");
            break;
        case TCmdKind::Add: AddContact(Cmd); break;
        case TCmdKind::Del: DeleteContact(Cmd.Args[0]); break;
        case TCmdKind::Group: AddGroup(Cmd.Text); break;
        case TCmdKind::Whois: Whois(Cmd.Args[0]); break;
        case TCmdKind::Profile: Whois(options_.Account); break;
        case TCmdKind::Set: SetDetail(Cmd.Args[0], Cmd.Text); break;
        case TCmdKind::Search: Search(Cmd.Args); break;
        case TCmdKind::Passwd: ChangePassword(); break;
        case TCmdKind::Transports: ShowTransports(); break;
        case TCmdKind::Avatar: AvatarCommand(Cmd); break;
        case TCmdKind::Send: OfferFiles(Cmd); break;
        case TCmdKind::Accept: AcceptOffer(Cmd); break;
        case TCmdKind::Decline: DeclineOffer(); break;
        case TCmdKind::Cancel: CancelTransfer(); break;
    }
}

void TChatSession::SendText(const std::string& Account, const std::string& Text) {
    // Typed text is taken as UTF-8; ill-formed octets are repaired.
    const std::string body = Utf16ToUtf8(U16(Text));
    // A limit of 0 means any length is sent. The size is counted in UTF-8 octets after repair:
    // with a limit of 4096, a body of 5000 octets is refused and uses no message id.
    const uint32_t limit = engine_.KavroInfo.KavroParams.BEX_IM_PARAMS.MaxMsgDataLen;
    if (limit != 0 && body.size() > limit) {
        Say("The message is too long: " + std::to_string(body.size()) + " octets, the server takes " +
            std::to_string(limit) + ".");
        return;
    }
    // Ids start at 1 and advance only for messages actually handed to the engine.
    const uint32_t id = nextMsgId_++;
    engine_.SendIM(U16(Account), body, id, 0, true);
    sent_[id] = Account;
    // sent_ is ordered by id, so begin() is the oldest message. With 1001 entries, the smallest id
    // is dropped.
    if (sent_.size() > kMaxSentTracked) sent_.erase(sent_.begin());
    // Each /msg makes its account the conversation partner for the plain lines that follow.
    partner_ = Account;
    const std::vector<std::string> lines = SafeLines(body);
    const std::string head = TimeStamp() + "-> " + SafeUtf8(Account) + ": ";
    // The "(#id)" tag follows a single-line message only. Continuation lines start with
    // head.size()-2 spaces and "| ": a 14-character head gives 12 spaces, then "| ", then the
    // text.
    Say(head + lines.front() + (lines.size() == 1 ? "  (#" + std::to_string(id) + ")" : ""));
    for (size_t i = 1; i < lines.size(); ++i) Say(std::string(head.size() - 2, ' ') + "| " + lines[i]);
}

void TChatSession::SetStatus(uint32_t Status, const std::string& Text) {
    // Status number and text are set first; UpdateStatus then sends both. The echo reports the
    // requested values, not an answer from the server.
    engine_.SetStatus(Status);
    engine_.SetStatusName(U16(Text));
    engine_.UpdateStatus();
    Say("Your status is now " + StatusName(Status) + (Text.empty() ? "" : " \"" + SafeUtf8(Text) + "\"") + ".");
}

// Without an account named, the newest waiting request is answered, because authRequests_ holds
// the oldest first.
void TChatSession::AnswerAuth(const TChatCommand& Cmd, bool Granted) {
    std::u16string account;
    if (!Cmd.Args.empty()) {
        account = U16(Cmd.Args[0]);
    } else if (!authRequests_.empty()) {
        account = authRequests_.back();
    } else {
        Say("No authorization request is waiting; name the account.");
        return;
    }
    const std::u16string lower = sys::LowerCaseDefault(account);
    // Every queued request from that account is removed, compared in lower case, so repeated or
    // differently cased requests clear together. An account named but never queued is still
    // answered.
    std::erase_if(authRequests_, [&](const std::u16string& A) { return sys::LowerCaseDefault(A) == lower; });
    engine_.SendAuthReply(account, Granted, 0);
    Say(std::string(Granted ? "Authorization granted to " : "Authorization denied to ") + SafeText(account) + ".");
}

void TChatSession::AddContact(const TChatCommand& Cmd) {
    TKavroCL& cl = engine_.KavroCL;
    const std::u16string account = U16(Cmd.Args[0]);
    // Checked before the group lookup and the busy check, so a duplicate is reported even while
    // another change is pending.
    if (cl.GetContactItem(account, 0)) {
        Say(SafeText(account) + " is already in your contact list.");
        return;
    }
    uint32_t group = 0;
    // Args[1] is the display name and Args[2] the group name; a named group must already exist.
    if (Cmd.Args.size() > 2) {
        const TKavroItem* g = cl.GetGroupItem(U16(Cmd.Args[2]), 0);
        if (!g) {
            Say("There is no group " + SafeUtf8(Cmd.Args[2]) + "; create it with /group " +
                QuoteArg(SafeUtf8(Cmd.Args[2])) + ".");
            return;
        }
        group = g->ItemID;
    } else {
        // The first group of the list, where there is one.
        uint32_t i = 0;
        TKavroItem* g = nullptr;
        // With no group named, the first group EnumItems yields is used; when the list has no
        // group, the id stays 0.
        if (cl.EnumItems(i, CL_ITEM_GROUP, g)) group = g->ItemID;
    }
    // Only one contact-list change may wait for the server at a time. The check comes after
    // validation, so input errors are reported first.
    if (cl.BusyOper()) {
        Say("Another contact-list change is still waiting for the server's answer; try again in a moment.");
        return;
    }
    // Without a display name, the account itself is used as the name.
    const std::u16string name = Cmd.Args.size() > 1 ? U16(Cmd.Args[1]) : account;
    cl.Req_AddContact(group, 0, account, name, 0);
    Say("Adding " + SafeText(account) + "... (ask for authorization with /auth " + QuoteArg(SafeText(account)) + ")");
}

void TChatSession::DeleteContact(const std::string& Account) {
    TKavroCL& cl = engine_.KavroCL;
    const TKavroItem* item = cl.GetContactItem(U16(Account), 0);
    if (!item) {
        Say(SafeUtf8(Account) + " is not in your contact list.");
        return;
    }
    if (cl.BusyOper()) {
        Say("Another contact-list change is still waiting for the server's answer; try again in a moment.");
        return;
    }
    // The item is deleted by its id, which the lookup above found by account.
    cl.Req_DelItem(item->ItemID);
    Say("Deleting " + SafeUtf8(Account) + "...");
}

void TChatSession::AddGroup(const std::string& Name) {
    TKavroCL& cl = engine_.KavroCL;
    if (cl.GetGroupItem(U16(Name), 0)) {
        Say("The group " + SafeUtf8(Name) + " exists already.");
        return;
    }
    if (cl.BusyOper()) {
        Say("Another contact-list change is still waiting for the server's answer; try again in a moment.");
        return;
    }
    cl.Req_AddGroup(0, U16(Name));
    Say("Adding group " + SafeUtf8(Name) + "...");
}

std::string TChatSession::PresenceText(const TKavroItem& Contact) const {
    const TItemData& d = Contact.ItemData;
    // Presence is keyed by account and transport item id, so one account seen through two
    // transports has two entries. A contact with no entry counts as offline.
    const auto it = presence_.find(PresenceKey(d.sTLD_0002_ACCOUNT_NAME, d.sTLD_1001_TP_ITEM_ID));
    return it == presence_.end() ? "offline" : FormatStatus(it->second.Status, it->second.StatusName);
}

void TChatSession::ShowList() {
    TKavroCL& cl = engine_.KavroCL;
    const uint32_t contacts = cl.GetItemTypeCount(CL_ITEM_CONTACT);
    const uint32_t groups = cl.GetItemTypeCount(CL_ITEM_GROUP);
    Say("Contact list: " + std::to_string(contacts) + (contacts == 1 ? " contact" : " contacts") + " in " +
        std::to_string(groups) + (groups == 1 ? " group" : " groups") + ".");
    auto showContact = [&](const TKavroItem& c) {
        const TItemData& d = c.ItemData;
        std::string line = "    " + SafeText(d.sTLD_0002_ACCOUNT_NAME);
        // The contact name is shown only when one is set and differs from the account.
        if (d.bTLD_0003_CONTACT_NAME && d.sTLD_0003_CONTACT_NAME != d.sTLD_0002_ACCOUNT_NAME)
            line += " (" + SafeText(d.sTLD_0003_CONTACT_NAME) + ")";
        line += " - " + PresenceText(c);
        if (d.bTLD_0005_AUTH_FLAG) line += " [not authorized yet]";
        if (d.sTLD_1001_TP_ITEM_ID != 0) line += " [transport " + std::to_string(d.sTLD_1001_TP_ITEM_ID) + "]";
        Say(line);
    };
    uint32_t gi = 0;
    TKavroItem* g = nullptr;
    // Groups are listed in enumeration order, each followed by its contacts. The contact
    // enumeration restarts for every group, so each contact is checked once per group.
    while (cl.EnumItems(gi, CL_ITEM_GROUP, g)) {
        Say("  " + SafeText(g->ItemData.sTLD_0001_GROUP_NAME));
        uint32_t ci = 0;
        TKavroItem* c = nullptr;
        while (cl.EnumItems(ci, CL_ITEM_CONTACT, c))
            if (c->GroupID == g->ItemID) showContact(*c);
    }
    // Contacts whose group is not in the list.
    bool header = false;
    uint32_t ci = 0;
    TKavroItem* c = nullptr;
    while (cl.EnumItems(ci, CL_ITEM_CONTACT, c)) {
        const TKavroItem* parent = cl.GetItem(c->GroupID);
        // Contacts whose GroupID names no item, or an item that is not a group, are listed last.
        // They come under a single "(no group)" header, printed only if at least one such contact
        // exists.
        if (parent && parent->ItemType == CL_ITEM_GROUP) continue;
        if (!header) Say("  (no group)");
        header = true;
        showContact(*c);
    }
}

}  // namespace kavro::tools::chat
