// TChatSession: the user directory (/whois, /profile, /set, /search,
// /passwd) and transports (/transports), and the events of both families.
#include "core/model/u_cl_const.h"
#include "core/model/u_kavro_tp.h"
#include "core/wire/u_kavro_codes.h"
#include "core/wire/utf.h"
#include "tools/kavro/chat/chat_directory.h"
#include "tools/kavro/chat/chat_secrets.h"
#include "tools/kavro/chat/chat_session.h"
#include "tools/kavro/chat/chat_text.h"

namespace kavro::tools::chat {
namespace {

// Details requests waiting for their answer at most; older ones are
// forgotten (their answers are then not shown).
constexpr size_t kMaxDetailsWaiting = 100;

// Formats a nonzero result code for messages: 5 gives "the server answered with code 5".
std::string Code(uint16_t ResCode) { return "the server answered with code " + std::to_string(ResCode); }

}  // namespace

void TChatSession::WireDirectory() {
    engine_.OnDetailsRcvd = [this](uint32_t ReqID, uint16_t ResCode, const TKavroUser& User) {
        // Only answers to ids this session recorded are handled. Ids it never issued, or forgot
        // after 100 were waiting, are ignored.
        const auto it = detailsShown_.find(ReqID);
        if (it == detailsShown_.end()) return;
        const bool shown = it->second;
        // The entry is erased before the answer is shown, so a second answer with the same id is
        // dropped.
        detailsShown_.erase(it);
        // The own details requested after the login are stored as false; their answer is taken
        // here without printing anything.
        if (!shown) return;
        if (ResCode != 0) {
            Say("No details of " + SafeText(User.Account) + ": " + Code(ResCode) + ".");
            return;
        }
        const std::vector<std::string> lines = FormatDetails(User);
        Say("Details of " + SafeText(User.Account) + (lines.empty() ? ": none given." : ":"));
        for (const std::string& l : lines) Say(l);
    };
    engine_.OnDetailsUpd = [this](uint16_t ResCode, uint32_t, uint32_t) {
        Say(ResCode == 0 ? "Your details were updated." : "Your details were not updated: " + Code(ResCode) + ".",
            ResCode == 0 ? TLineKind::Plain : TLineKind::Problem);
    };
    // Results arrive one reply per user. searchFound_ counts them until the reply marked LastReply
    // prints the total and resets the count: Total 50 after 20 replies prints "Found 50 users (20
    // shown)."
    engine_.OnSearchReply = [this](uint16_t ResCode, const TSearchReply& R, uint32_t Total, uint32_t) {
        if (ResCode != 0) {
            // The failure line is skipped when results were already shown and this reply is not
            // the last one. Either way, the count resets.
            if (R.LastReply || searchFound_ == 0) Say("Nobody found (" + Code(ResCode) + ").");
            searchFound_ = 0;
            return;
        }
        ++searchFound_;
        std::string line = "  " + SafeText(R.AccountName);
        std::string names = SafeText(R.NickName);
        // First and last names are joined by a space only when the last name is present. Nickname
        // and full name are separated by ", " when both exist.
        const std::string full = SafeText(R.FirstName + (R.LastName.empty() ? u"" : u" " + R.LastName));
        if (!full.empty()) names += (names.empty() ? "" : ", ") + full;
        if (!names.empty()) line += " (" + names + ")";
        // An age of 0 is left out.
        if (R.Age != 0) line += ", " + std::to_string(R.Age);
        line += R.Online ? " - online" : "";
        Say(line);
        if (R.LastReply) {
            Say("Found " + std::to_string(Total) + (Total == 1 ? " user" : " users") +
                (Total > searchFound_ ? " (" + std::to_string(searchFound_) + " shown)." : "."));
            searchFound_ = 0;
        }
    };
    engine_.OnSecureUpd = [this](uint16_t ResCode) {
        if (ResCode == 0)
            Say("Your password was changed.");
        else
            Say("Your password was not changed: " + Code(ResCode) + ".", TLineKind::Problem);
    };
    // States are kept for the transport items of the list only, so that a
    // server naming other ids cannot grow the map.
    const auto keep = [this](uint32_t TranspID, std::string State) {
        const TKavroItem* item = engine_.KavroCL.GetItem(TranspID);
        if (item && item->ItemType == CL_ITEM_TRANSPORT) tpState_[TranspID] = std::move(State);
    };
    // Both transport handlers capture keep by value. It refers to the session only through this,
    // so the handlers hold no reference to the local variable.
    engine_.OnTpItemReady = [this, keep](uint32_t TranspID, const TTranspOptions&) {
        keep(TranspID, "ready");
        Say("* transport " + std::to_string(TranspID) + " is ready", TLineKind::Notice);
    };
    engine_.OnTpStateChanged = [this, keep](uint16_t State, uint32_t TranspID) {
        keep(TranspID, "state " + std::to_string(State));
        Say("* transport " + std::to_string(TranspID) + " changed to state " + std::to_string(State),
            TLineKind::Notice);
    };
    engine_.OnTpUpdReply = [this](uint16_t ResCode, uint32_t TranspID) {
        if (ResCode != 0) Say("* transport " + std::to_string(TranspID) + ": " + Code(ResCode), TLineKind::Problem);
    };
    engine_.OnTpShowNotif = [this](uint32_t TranspID, const TShowNotifInfo& N) {
        Say("* transport " + std::to_string(TranspID) + ": " + SafeText(N.TitleText) +
                (N.ContentText.empty() ? "" : " - " + SafeText(N.ContentText)),
            N.IsWarning ? TLineKind::Problem : TLineKind::Notice);
    };
}

void TChatSession::RequestOwnDetails() {
    if (!engine_.BexSupported(BEX_UD, 0)) return;
    // At 100 waiting requests, the smallest id is forgotten to make room for the new one.
    if (detailsShown_.size() >= kMaxDetailsWaiting) detailsShown_.erase(detailsShown_.begin());
    const uint32_t id = nextDetailsId_++;
    detailsShown_[id] = false;
    engine_.RequestDetails(engine_.LoginAccount(), 0, id);
}

void TChatSession::Whois(const std::string& Account) {
    if (!engine_.BexSupported(BEX_UD, 0)) {
        Say("This server keeps no user details.");
        return;
    }
    if (detailsShown_.size() >= kMaxDetailsWaiting) detailsShown_.erase(detailsShown_.begin());
    const uint32_t id = nextDetailsId_++;
    detailsShown_[id] = true;
    engine_.RequestDetails(Utf8ToUtf16(Account), 0, id);
}

void TChatSession::SetDetail(const std::string& Field, const std::string& Value) {
    if (!engine_.BexSupported(BEX_UD, 0)) {
        Say("This server keeps no user details.");
        return;
    }
    // Starts from the engine's current details with the login account set, and changes one field
    // through SetDetailField. If the result equals the current details, nothing is sent.
    TKavroUser user = engine_.KavroUser();
    user.Account = engine_.LoginAccount();
    std::string error;
    if (!SetDetailField(user, Field, Value, error)) {
        Say(error);
        return;
    }
    if (user == engine_.KavroUser()) {
        Say("Nothing changed.");
        return;
    }
    engine_.UpdateDetails(user, 0, 0);
    Say("Updating your details...");
}

void TChatSession::Search(const std::vector<std::string>& Words) {
    TSearchRequest request;
    std::string error;
    if (!ParseSearch(Words, request, error)) {
        Say(error);
        return;
    }
    searchFound_ = 0;
    engine_.SearchRequest(request, 0);
    Say("Searching...");
}

void TChatSession::ChangePassword() {
    std::string current, fresh, again;
    const auto wipe = [&] {
        Wipe(current);
        Wipe(fresh);
        Wipe(again);
    };
    // The prompts short-circuit: once one fails (no terminal, input ended), the later ones are not
    // asked.
    if (!front_.AskSecret("Current password: ", current) || !front_.AskSecret("New password: ", fresh) ||
        !front_.AskSecret("New password again: ", again)) {
        // Every path out of this method wipes the three UTF-8 copies of the passwords.
        wipe();
        Say("The password can be changed only when it can be typed on a terminal.");
        return;
    }
    // An empty new password, or two that differ, stops here before anything reaches the engine.
    if (fresh.empty() || fresh != again) {
        wipe();
        Say(fresh.empty() ? "The new password is empty; nothing changed."
                          : "The new passwords differ; nothing changed.");
        return;
    }
    // The UTF-16 copies are made before the wipe, and zeroed right after UpdateSecure returns.
    std::u16string cur16 = Utf8ToUtf16(current), new16 = Utf8ToUtf16(fresh);
    wipe();
    engine_.UpdateSecure(cur16, u"", new16);
    std::fill(cur16.begin(), cur16.end(), u'\0');
    std::fill(new16.begin(), new16.end(), u'\0');
    Say("Changing your password...");
}

void TChatSession::ShowTransports() {
    const TKavroTP& tp = engine_.KavroTP;
    Say("Transports this server offers: " + std::to_string(tp.GetTransportItemsCount()) + ".");
    int32_t i = 0;
    TTranspItem* kind = nullptr;
    // First the kinds of transport the server offers, then the user's own transport items.
    while (tp.EnumTranspItems(i, kind)) {
        std::string line = "  " + SafeText(kind->TransportFullName);
        if (!kind->TransportShortName.empty()) line += " (" + SafeText(kind->TransportShortName) + ")";
        Say(line);
    }
    TKavroCL& cl = engine_.KavroCL;
    const uint32_t count = cl.GetItemTypeCount(CL_ITEM_TRANSPORT);
    Say("Your transport accounts: " + std::to_string(count) + ".");
    uint32_t ci = 0;
    TKavroItem* item = nullptr;
    while (cl.EnumItems(ci, CL_ITEM_TRANSPORT, item)) {
        const TItemData& d = item->ItemData;
        // Each item's network is looked up by its UUID; an unknown UUID is shown as "an unknown
        // network".
        const TTranspItem* k = tp.GetTransport(d.sTLD_1002_TP_UUID);
        // Items for which no ready or state event arrived have no entry in tpState_ and show "not
        // set up".
        const auto state = tpState_.find(item->ItemID);
        Say("  " + std::to_string(item->ItemID) + ": " + SafeText(d.sTLD_1003_TP_ACC_NAME) + " on " +
            (k ? SafeText(k->TransportFullName) : std::string("an unknown network")) + " - " +
            (state == tpState_.end() ? std::string("not set up") : state->second));
    }
}

}  // namespace kavro::tools::chat
