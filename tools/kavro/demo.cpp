// `kavro demo`: two accounts, one server, one thread; every step is an
// expectation with a time limit.
#include "tools/kavro/demo.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/u_kavro_proto.h"
#include "core/net/socket_transport.h"
#include "core/sys/event_loop.h"
#include "core/sys/tcp_listener.h"
#include "core/sys/tcp_socket.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/utf.h"
#include "tools/kavro/server/kavro_server.h"

namespace kavro::tools {
namespace {

// Each Expect polls the event loop until its condition holds or this many milliseconds have
// passed; on timeout it prints FAILED and Run returns 1 at once, so no later step runs.
constexpr int kStepLimitMs = 3000;
// The status bob announces and alice's check compares with; this code treats status 0xFFFF as
// offline.
constexpr uint32_t kStatusAway = 2;

// Turns a UTF-16 value into UTF-8 for the printf-based transcript.
std::string U8(std::u16string_view S) { return Utf16ToUtf8(S); }

// One account's library client, with what the demo waits for recorded.
struct TDemoClient {
    std::string name;
    // Each demo client has its own library client on its own socket transport. The callbacks
    // installed below capture this TDemoClient's address, so the object must stay where it is
    // built; bob is held by unique_ptr and replaced by a new object rather than reassigned.
    std::unique_ptr<TKavroClient> e = std::make_unique<TKavroClient>(std::make_unique<TSocketTransport>());
    std::FILE* out;
    // loggedIn is set by OnLogin and listed by OnContactListRcvd; the login steps wait on listed,
    // which comes after the login itself.
    bool loggedIn = false, listed = false;
    // The recorded vectors only grow; Expect conditions test them for being non-empty, for a size,
    // or for growth past a count taken before a request.
    std::vector<std::u16string> failures;
    std::vector<TQorStatusInfo> statuses;
    std::vector<TKavroMsg> msgs, acks;
    std::vector<TKavroAuthMsg> auths;
    uint32_t lastItem = 0;
    // Result code of the latest contact-list request from OnItemAction; 0xFFFF marks "no answer
    // yet", and Run resets it to 0xFFFF before a request whose wait checks lastRc == 0, so an
    // earlier confirmation cannot satisfy it.
    uint16_t lastRc = 0xFFFF;
    std::vector<TKavroUser> details;
    std::vector<uint16_t> updates;
    std::vector<TSearchReply> found;
    std::vector<uint32_t> tpReady;
    std::vector<uint16_t> avatarAcks;
    std::vector<std::pair<TBytes, TBytes>> avatars;  // hash, picture
    std::vector<TFileMsg> offers, fileReplies;

    // Only configures the client (loopback server at Port, the account Name and its password) and
    // installs the callbacks; nothing connects until Run calls Login.
    TDemoClient(std::FILE* Out, std::string Name, const std::string& Password, uint16_t Port)
        : name(std::move(Name)), out(Out) {
        TKavroClient& c = *e;
        const std::string port = std::to_string(Port);
        c.SetLoginServer(u"127.0.0.1");
        // The port string holds only ASCII digits, so widening each char to char16_t gives its
        // correct UTF-16 form.
        c.SetLoginPort(std::u16string(port.begin(), port.end()));
        c.SetLoginAccount(Utf8ToUtf16(name));
        c.LoginPassword(Utf8ToUtf16(name), Utf8ToUtf16(Password));
        c.SetMicroKavro(KAVRO_CLIENT_PROTO_VERSION);
        c.SetClientName(u"kavro demo");
        c.SetCaps(PackWord(1));
        c.OnUsedMD5 = [this](TKavroClient&) { Say("server asked for the MD5 challenge login"); };
        // After login it asks for parameters, presence and the contact list; the arrival of the
        // list then runs OnContactListRcvd, which finishes the login sequence.
        c.OnLogin = [this](TKavroClient& E) {
            loggedIn = true;
            Say("logged in");
            E.RequestBexParams();
            E.RequestPresenceInfo(0);
            E.RequestContactList();
        };
        c.OnContactListRcvd = [this](TKavroClient& E) {
            listed = true;
            Say("contact list received (" + std::to_string(E.KavroCL.GetItemsCount()) + " items)");
            uint32_t i = 0;
            TKavroItem* item = nullptr;
            // `i` is passed as the enumeration cursor; the loop prints each item EnumItems yields
            // into `item` until it returns false.
            while (E.KavroCL.EnumItems(i, 0, item)) {
                const TItemData& d = item->ItemData;
                std::string line = "  item " + std::to_string(item->ItemID) + ": ";
                // Types 1, 2 and 4 are printed with their group, contact or note names; any other
                // type only by its number.
                if (item->ItemType == 1)
                    line += "group \"" + U8(d.sTLD_0001_GROUP_NAME) + "\"";
                else if (item->ItemType == 2)
                    line += "contact " + U8(d.sTLD_0002_ACCOUNT_NAME) + " (\"" + U8(d.sTLD_0003_CONTACT_NAME) + "\")";
                else if (item->ItemType == 4)
                    line += "note \"" + U8(d.sTLD_2001_NOTE_NAME) + "\"";
                else
                    line += "item of type " + std::to_string(item->ItemType);
                Say(line);
            }
            // Caps, status and presence are sent only once the list has arrived, which is why the
            // login steps wait for the list before checking presence.
            E.SetCapsAndClient();
            E.UpdateStatus();
            E.ActivatePresence();
        };
        c.OnLoginFailed = [this](uint32_t Code, const std::u16string& Text) {
            failures.push_back(Text);
            Say("login failed: code " + std::to_string(Code) + " " + U8(Text));
        };
        c.OnStatusInfo = [this](const TQorStatusInfo& S) {
            statuses.push_back(S);
            // 0xFFFF is offline here, the same test Online() applies.
            if (S.Status == 0xFFFF)
                Say("sees " + U8(S.Account) + " offline");
            else
                Say("sees " + U8(S.Account) + " online, status " + std::to_string(S.Status) +
                    (S.StatusName.empty() ? "" : " \"" + U8(S.StatusName) + "\"") + ", client \"" + U8(S.ClientName) +
                    "\"");
        };
        c.OnMsgRcvd = [this](const TKavroMsg& M) {
            msgs.push_back(M);
            Say(std::string("message from ") + U8(M.Account) + ": \"" + M.Data + "\"" +
                (M.OfflineMsg ? " (stored while offline)" : ""));
            // A message asking for acknowledgement is answered with a delivery report using its
            // account, unique id and transport id; these reports are what fill the sender's acks,
            // for the offline-stored message too.
            if (M.AckRequired) e->SendIM_Report(M.Account, M.UniqID, M.TranspID);
        };
        c.OnMsgAck = [this](const TKavroMsg& M) {
            acks.push_back(M);
            Say("delivery report from " + U8(M.Account) + " for message " + std::to_string(M.UniqID));
        };
        c.OnAvatarAck = [this](uint16_t Rc, uint32_t, uint32_t) {
            avatarAcks.push_back(Rc);
            Say(Rc == 0 ? "avatar change confirmed" : "avatar change refused, code " + std::to_string(Rc));
        };
        c.OnAvatarReply = [this](uint16_t Rc, const TBytes& Hash, const TBytes& Picture, uint32_t, uint32_t) {
            avatars.emplace_back(Hash, Picture);
            Say("avatar received, code " + std::to_string(Rc) + ", " + std::to_string(Picture.size()) + " octets");
        };
        c.OnFileMsgRcvd = [this](const TFileMsg& M) {
            offers.push_back(M);
            Say("file offer from " + U8(M.Account) + ": " + U8(M.FileName) + ", " + std::to_string(M.FilesSize) +
                " octets, at " + U8(M.ClientIP) + ":" + std::to_string(M.ClientPort));
        };
        c.OnFileMsgReply = [this](const TFileMsg& M) {
            fileReplies.push_back(M);
            Say("file reply from " + U8(M.Account) + ": code " + std::to_string(M.Code));
        };
        // Authorization messages arrive through the contact list object, not through the client
        // itself.
        c.KavroCL.OnAuthMsg = [this](const TKavroAuthMsg& A) {
            auths.push_back(A);
            const char* kinds[] = {"?", "authorization request", "authorization reply", "authorization revocation"};
            // AuthType 1 to 3 pick their names; 0 or anything above 3 prints "?", e.g. AuthType 7
            // gives kinds[0].
            std::string line = std::string(kinds[A.AuthType <= 3 ? A.AuthType : 0]) + " from " + U8(A.Account);
            // For a reply (type 2) Code 1 prints granted and any other code denied; requests and
            // revocations show their text when there is one.
            if (A.AuthType == 2)
                line += A.Code == 1 ? ": granted" : ": denied";
            else if (!A.Text.empty())
                line += ": \"" + U8(A.Text) + "\"";
            Say(line);
        };
        // Item may be null; lastItem is then 0, which the transport step treats as "not added".
        c.KavroCL.OnItemAction = [this](uint16_t Rc, uint16_t Cmd, const TKavroItem* Item, bool) {
            lastRc = Rc;
            lastItem = Item ? Item->ItemID : 0;
            // Cmd 7 is reported as an addition, 9 as a deletion and any other command as an
            // update.
            Say(std::string("contact list ") +
                (Cmd == 7   ? "addition"
                 : Cmd == 9 ? "deletion"
                            : "update") +
                (Rc == 0 ? " confirmed, item " + std::to_string(lastItem) : " refused, code " + std::to_string(Rc)));
        };
    }
    // The user directory and transports.
    void WireDirectory() {
        TKavroClient& c = *e;
        // Run installs these only after the status step, right before the first directory request.
        c.OnDetailsUpd = [this](uint16_t Rc, uint32_t, uint32_t) {
            updates.push_back(Rc);
            Say(Rc == 0 ? "details update confirmed" : "details update refused, code " + std::to_string(Rc));
        };
        c.OnDetailsRcvd = [this](uint32_t, uint16_t Rc, const TKavroUser& U) {
            details.push_back(U);
            Say("details of " + U8(U.Account) + " (code " + std::to_string(Rc) + "): nick \"" + U8(U.NickName) +
                "\", city \"" + U8(U.City) + "\"");
        };
        c.OnSearchReply = [this](uint16_t Rc, const TSearchReply& R, uint32_t Total, uint32_t) {
            found.push_back(R);
            // LastReply marks the final result of a search; only then is the total count printed.
            Say("search result (code " + std::to_string(Rc) + "): " + U8(R.AccountName) + (R.Online ? ", online" : "") +
                (R.LastReply ? ", the last of " + std::to_string(Total) : ""));
        };
        c.OnTpItemReady = [this](uint32_t TranspID, const TTranspOptions&) {
            tpReady.push_back(TranspID);
            Say("transport account " + std::to_string(TranspID) + " is ready");
        };
    }
    // Each line is indented two blanks and the account name is padded to six columns, e.g. "
    // alice  logged in".
    void Say(const std::string& Line) const { std::fprintf(out, "  %-6s %s\n", name.c_str(), Line.c_str()); }
    // Searches the recorded statuses newest first, so the latest presence of Account wins; null
    // when none was ever seen.
    const TQorStatusInfo* Last(std::u16string_view Account) const {
        for (auto it = statuses.rbegin(); it != statuses.rend(); ++it)
            if (it->Account == Account) return &*it;
        return nullptr;
    }
};

// Runs the scripted session: Step prints a heading, Expect waits for its condition while turning
// the event loop, and the first unmet expectation ends the run with 1.
class TDemo {
public:
    explicit TDemo(std::FILE* Out) : out_(Out) {}

    // Order matters: accounts and server-side lists are set before Start, and each request is sent
    // before the Expect that waits for its effect.
    int Run() {
        server::TServerOptions o;
        // Server log lines go to the same transcript, prefixed "server".
        o.Log = [this](const std::string& Line) { std::fprintf(out_, "  server %s\n", Line.c_str()); };
        server::TKavroServer srv(o);
        // Passwords made up for this run only.
        const std::string alicePass = Hex(server::TKavroServer::RandomBytes(8));
        // 8 random octets give a 16-digit hex password, made new for each run.
        const std::string bobPass = Hex(server::TKavroServer::RandomBytes(8));
        srv.Accounts().Add("alice", Utf8ToUtf16(alicePass));
        srv.Accounts().Add("bob", Utf8ToUtf16(bobPass));
        // bob's server list already trusts alice in Friends while alice only gets an empty Friends
        // group; the steps follow that: bob is expected to see alice online right after his login,
        // alice to see bob only after he grants authorization.
        server::TServerContactList& aliceList = srv.Accounts().Find("alice")->List;
        aliceList.AddTrustedGroup("Friends");
        server::TServerContactList& bobList = srv.Accounts().Find("bob")->List;
        bobList.AddTrustedContact("alice", "Alice", bobList.AddTrustedGroup("Friends"));
        std::string error;
        // Start reports its reason in `error` when it fails; the demo then ends with 1 before any
        // client exists.
        if (!srv.Start(error)) {
            std::fprintf(out_, "cannot start the server: %s\n", error.c_str());
            return 1;
        }
        const uint16_t port = srv.Port();
        Step("server up on 127.0.0.1:" + std::to_string(port) + " with accounts alice and bob");

        // alice lives on the stack for the whole run; bob is on the heap so a fresh client object
        // can take his place for the second login.
        TDemoClient alice(out_, "alice", alicePass, port);
        auto bob = std::make_unique<TDemoClient>(out_, "bob", bobPass, port);
        Step("alice logs in");
        alice.e->Login();
        if (!Expect("alice's contact list", [&] { return alice.listed; })) return 1;
        Step("bob logs in");
        bob->e->Login();
        if (!Expect("bob's contact list", [&] { return bob->listed; })) return 1;
        if (!Expect("bob sees alice online", [&] { return Online(*bob, u"alice"); })) return 1;

        Step("alice adds bob to Friends and asks for his authorization");
        // GetGroupItem may return null; the contact then goes to group 0.
        const TKavroItem* friends = alice.e->KavroCL.GetGroupItem(u"Friends", 0);
        alice.e->KavroCL.Req_AddContact(friends ? friends->ItemID : 0, 0, u"bob", u"Bob", 0);
        // lastRc still holds its initial 0xFFFF, so only this addition's confirmation passes.
        if (!Expect("the addition confirmed", [&] { return alice.lastRc == 0; })) return 1;
        alice.e->SendAuthRequest(u"bob", u"Hi Bob, it's Alice", 0);
        if (!Expect("bob gets the request", [&] { return !bob->auths.empty(); })) return 1;
        Step("bob grants it");
        bob->e->SendAuthReply(u"alice", true, 0);
        if (!Expect("alice gets the grant", [&] { return !alice.auths.empty(); })) return 1;
        if (!Expect("alice sees bob online", [&] { return Online(alice, u"bob"); })) return 1;

        Step("bob changes his status");
        bob->e->SetStatus(kStatusAway);
        bob->e->SetStatusName(u"at lunch");
        // The status and its name are sent together by UpdateStatus once both are set.
        bob->e->UpdateStatus();
        // Uses the latest status alice holds for bob, so his earlier "online" notice does not
        // satisfy it.
        if (!Expect("alice sees bob away", [&] {
                const TQorStatusInfo* s = alice.Last(u"bob");
                return s && s->Status == kStatusAway;
            }))
            return 1;

        Step("alice sets her city in her profile; bob looks her up, then finds her by city");
        alice.WireDirectory();
        bob->WireDirectory();
        TKavroUser profile;
        profile.Account = u"alice";
        profile.NickName = u"Ali";
        profile.City = u"Lisbon";
        alice.e->UpdateDetails(profile, 1, 0);
        if (!Expect("the update confirmed", [&] { return !alice.updates.empty() && alice.updates[0] == 0; })) return 1;
        bob->e->RequestDetails(u"alice", 0, 1);
        if (!Expect("bob sees her city", [&] { return !bob->details.empty() && bob->details[0].City == u"Lisbon"; }))
            return 1;
        TSearchRequest byCity;
        // Lower-case "lisbon" while the profile says "Lisbon"; the step passes only if the
        // server's search matches it anyway.
        byCity.City = u"lisbon";
        bob->e->SearchRequest(byCity, 0);
        if (!Expect("the search finds alice",
                    [&] { return !bob->found.empty() && bob->found[0].AccountName == u"alice"; }))
            return 1;

        Step("alice sets up an echo network transport account and writes through it");
        // The transport is looked up by its display name to get its UUID.
        const TBytes echo = alice.e->KavroTP.GetTransportUUID(u"Echo network");
        // Reset so the wait sees this addition's own confirmation, not the earlier contact
        // addition's code 0.
        alice.lastRc = 0xFFFF;
        alice.e->KavroCL.Req_AddTransport(0, echo, u"alice@echo", u"Echo");
        // Also needs a nonzero item id, because that id becomes the transport account used below.
        if (!Expect("the transport item added", [&] { return alice.lastRc == 0 && alice.lastItem != 0; })) return 1;
        const uint32_t tp = alice.lastItem;
        alice.e->SendTranspSettings(tp, TSavedTransp{});
        if (!Expect("the transport account ready", [&] { return !alice.tpReady.empty(); })) return 1;
        // Counts alice's messages first, so the wait recognizes the echo as growth past this
        // count.
        const size_t before = alice.msgs.size();
        alice.e->SendIM(u"parrot", "Hello, echo!", 2, tp, false);
        if (!Expect("the echo comes back", [&] { return alice.msgs.size() > before; })) return 1;
        // Reset again so the deletion's own confirmation is awaited.
        alice.lastRc = 0xFFFF;
        alice.e->KavroCL.Req_DelItem(tp);
        if (!Expect("the transport item deleted", [&] { return alice.lastRc == 0; })) return 1;
        if (!AvatarAndFile(srv, alice, *bob)) return 1;

        Step("alice sends bob a message and asks for a delivery report");
        alice.e->SendIM(u"bob", "Lunch tomorrow?", 1, 0, true);
        if (!Expect("bob gets the message", [&] { return !bob->msgs.empty(); })) return 1;
        if (!Expect("alice gets the delivery report", [&] { return !alice.acks.empty(); })) return 1;

        Step("bob logs off");
        // Only logs off; the old bob object stays alive until it is replaced below.
        bob->e->Logoff();
        if (!Expect("alice sees bob offline", [&] { return !Online(alice, u"bob"); })) return 1;
        Step("alice writes to bob while he is offline");
        alice.e->SendIM(u"bob", "See you at noon.", 2, 0, true);
        // Checks the server's store directly: exactly one message is kept for bob.
        if (!Expect("the server stores it", [&] { return srv.Accounts().Find("bob")->OfflineMsgs.Count() == 1; }))
            return 1;
        Step("bob logs in again");
        // Destroys the old bob object with its recorded messages, so msgs[0] of the new one is the
        // stored message.
        bob = std::make_unique<TDemoClient>(out_, "bob", bobPass, port);
        bob->e->Login();
        if (!Expect("bob gets the stored message", [&] { return !bob->msgs.empty() && bob->msgs[0].OfflineMsg; }))
            return 1;
        // The first report came for the message bob read online; the second is for the stored one,
        // sent once the new bob receives it.
        if (!Expect("alice gets its delivery report", [&] { return alice.acks.size() == 2; })) return 1;

        Step("both log off");
        alice.e->Logoff();
        bob->e->Logoff();
        // A session count of 0 shows both logoffs reached the server.
        if (!Expect("the server has no session left", [&] { return srv.SessionCount() == 0; })) return 1;
        std::fprintf(out_, "demo complete: every step happened\n");
        return 0;
    }

private:
    // alice sets an avatar that bob fetches by the hash her presence
    // announces; alice offers bob a small file, which moves over a
    // connection of their own once bob accepted, and bob checks its MD5.
    bool AvatarAndFile(server::TKavroServer& Srv, TDemoClient& Alice, TDemoClient& Bob) {
        namespace fs = std::filesystem;
        Step("alice sets an avatar");
        std::string picture = "demo avatar picture ";
        // 20 octets of prefix plus 40 letters ('a' to 'z', then 'a' to 'n') make a 60-octet
        // picture.
        for (int i = 0; i < 40; ++i) picture += static_cast<char>('a' + i % 26);
        // 8 random hex digits in the temp file name keep separate runs from sharing a file.
        const fs::path file = fs::temp_directory_path() / ("kavro-demo-avatar-" + Hex(Srv.RandomBytes(4)));
        // The temporary ofstream closes at the end of this statement, so the file is complete
        // before SetAvatar is called.
        std::ofstream(file, std::ios::binary).write(picture.data(), static_cast<std::streamsize>(picture.size()));
        const TBytes hash = MD5Raw(picture);
        // The hash is passed as hex text; the file is removed right after SetAvatar returns,
        // before any event loop turn.
        const bool queued = Alice.e->SetAvatar(file.u16string(), Utf8ToUtf16(Hex(hash)), 0, 1, false);
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing.
        fs::remove(file, ec);
        // The condition is a fixed value, so Expect returns at once; it serves to print the ok or
        // FAILED line.
        if (!Expect("the avatar is queued", [&] { return queued; })) return false;
        if (!Expect("the server confirms it", [&] { return !Alice.avatarAcks.empty() && Alice.avatarAcks[0] == 0; }))
            return false;
        if (!Expect("bob sees alice's avatar hash", [&] {
                const TQorStatusInfo* s = Bob.Last(u"alice");
                return s && s->AvatarHash == hash;
            }))
            return false;
        Step("bob fetches it by that hash");
        Bob.e->GetAvatar(hash, 0, 2);
        // Passes only if the fetched picture is the one written and its MD5 equals the hash
        // alice's presence announced.
        if (!Expect("bob gets the picture, its MD5 the announced hash", [&] {
                return !Bob.avatars.empty() && Bob.avatars[0].second == picture &&
                       MD5Raw(Bob.avatars[0].second) == hash;
            }))
            return false;

        Step("alice offers bob a file; bob accepts and receives it");
        // One text line of 30 octets plus 128 hex digits from 64 random octets: 158 octets.
        const std::string data = "Minutes of the lunch meeting.\n" + Hex(Srv.RandomBytes(64));
        // The listener and both sockets run on the loop Expect turns, so they make progress only
        // inside Expect waits.
        sys::TEventLoop& loop = sys::TEventLoop::Current();
        sys::TTcpListener listener(loop);
        sys::TSockAddr addr;
        // Port 0 lets the system pick a free port; LocalAddr then gives the real port, which the
        // offer announces.
        sys::TSockAddr::Parse("127.0.0.1", 0, addr);
        if (!Expect("alice listens for bob", [&] { return listener.Listen(addr) == 0; })) return false;
        std::unique_ptr<sys::TTcpSocket> sending, receiving;
        // alice writes the file and its MD5 to whoever connects, then closes.
        listener.OnAccept = [&](std::unique_ptr<sys::TTcpSocket> S) {
            sending = std::move(S);
            // The stream is the data followed by its raw 16-octet MD5; ShutdownSend then ends it
            // so the reader sees the close.
            const std::string out = data + MD5Raw(data);
            int error = 0;
            sending->Write(out.data(), out.size(), error);
            sending->ShutdownSend();
        };
        TFileMsg offer;
        offer.Account = u"bob";
        // bob's reply copies this id back.
        offer.FtUniqID = 0x5EED;
        offer.FilesCount = 1;
        offer.FilesSize = static_cast<int64_t>(data.size());
        offer.FileName = u"minutes.txt";
        offer.ClientIP = u"127.0.0.1";
        offer.ClientPort = listener.LocalAddr().Port();
        Alice.e->SendFile(offer);
        if (!Expect("bob gets the offer", [&] { return !Bob.offers.empty(); })) return false;
        const TFileMsg got = Bob.offers[0];
        TFileMsg reply;
        reply.Account = got.Account;
        reply.FtUniqID = got.FtUniqID;
        // Code 0 accepts the offer.
        reply.Code = 0;
        Bob.e->SendFileReply(reply);
        if (!Expect("alice gets bob's acceptance", [&] { return !Alice.fileReplies.empty(); })) return false;
        std::string received;
        bool ended = false;
        sys::TSockAddr peer;
        // bob connects to the address and port the offer carried, not to a fixed one.
        sys::TSockAddr::Parse(U8(got.ClientIP), static_cast<uint16_t>(got.ClientPort), peer);
        receiving = std::make_unique<sys::TTcpSocket>(loop);
        receiving->OnConnected = [](int) {};
        // Drains the socket on each readable event until Read returns 0 or less.
        receiving->OnReadable = [&] {
            char buf[4096];
            ptrdiff_t n;
            while ((n = receiving->Read(buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
        };
        // The wait below ends when alice's side closes the stream.
        receiving->OnClosed = [&](int) { ended = true; };
        receiving->Connect(peer);
        if (!Expect("bob receives the file to its end", [&] { return ended; })) return false;
        // With 158 octets of data, a whole stream is 174 octets whose first 158 hash to the
        // trailing 16.
        const bool whole = received.size() == data.size() + 16 &&
                           MD5Raw(std::string_view(received).substr(0, data.size())) == received.substr(data.size());
        Bob.Say("received minutes.txt, " + std::to_string(received.size() - 16) + " octets, MD5 " +
                (whole ? "checked" : "WRONG"));
        // Besides the MD5 check, the received content must equal the data alice sent.
        return Expect("the file's MD5 matches", [&] { return whole && received.substr(0, data.size()) == data; });
    }

    // Two lower-case digits per octet, high nibble first, e.g. octet 0x5E gives "5e".
    static std::string Hex(const std::string& Bytes) {
        static const char kDigits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : Bytes) out += {kDigits[c >> 4], kDigits[c & 15]};
        return out;
    }
    // An account never seen counts as offline, as does a latest status of 0xFFFF.
    static bool Online(const TDemoClient& C, std::u16string_view Account) {
        const TQorStatusInfo* s = C.Last(Account);
        return s && s->Status != 0xFFFF;
    }
    void Step(const std::string& Text) { std::fprintf(out_, "== %s\n", Text.c_str()); }
    // Done is tested before each turn, so an already true condition returns without running the
    // loop; otherwise the loop runs in turns of at most 10 ms until Done holds or more than
    // kStepLimitMs on the steady clock have passed.
    bool Expect(const std::string& What, const std::function<bool()>& Done) {
        sys::TEventLoop& loop = sys::TEventLoop::Current();
        const auto start = std::chrono::steady_clock::now();
        while (!Done()) {
            const auto waited = std::chrono::steady_clock::now() - start;
            if (waited > std::chrono::milliseconds(kStepLimitMs)) {
                std::fprintf(out_, "FAILED: %s did not happen within %d ms\n", What.c_str(), kStepLimitMs);
                return false;
            }
            loop.RunOnce(10);
        }
        std::fprintf(out_, "   ok: %s\n", What.c_str());
        return true;
    }

    std::FILE* out_;
};

}  // namespace

int RunDemo(std::FILE* Out) {
    // The demo object, its server and clients are destroyed when Run returns, before the loop turn
    // below.
    TDemo demo(Out);
    const int rc = demo.Run();
    // Lets the connections of the ended clients and server close.
    sys::TEventLoop::Current().RunFor(20);
    // Flushes so the whole transcript is written even when Out is buffered.
    std::fflush(Out);
    return rc;
}

}  // namespace kavro::tools
