/*
 * Builds the server's half of a test login and the body helpers it needs, and wraps an API object
 * with a recording sink and a scripted peer. Tld reads one element from a TLD body and ContactList
 * encodes a contact-list body. PeerStartLogin and PeerFinishLogin drive the peer through the
 * hello, the login, the parameter requests, the contact list and presence, in that fixed order.
 * TSession::StartLogin calls Login with Records, which are built from the peer's port, and then
 * hands over to PeerStartLogin. LogIn adds PeerFinishLogin and then waits for exactly one new
 * LoginSuccess event.
 */
#include "tests/lib/lib_session.h"

#include "core/wire/utf.h"

namespace kavro::test {

// Walks every TLD of Body. If Type occurs more than once, the last value wins, because each match
// overwrites value. Present tells an absent element apart from one whose value is empty, since
// both return an empty string.
std::string Tld(const std::string& Body, uint32_t Type, bool* Present) {
    std::string_view b = Body;
    uint32_t t, len;
    std::string value;
    if (Present) *Present = false;
    while (NextTLD(b, t, len)) {
        if (t == Type) {
            value = ReadRaw(b, len);
            if (Present) *Present = true;
        } else {
            Skip(b, len);
        }
    }
    return value;
}

std::string U8(std::u16string_view Text) { return Utf16ToUtf8(Text); }

// The body is a DWord count followed by one item per account: Word 2, an ItemID, a zero DWord, the
// byte length of props, then props. props holds the account as both element 0x0002 and element
// 0x0003. For {"bob", "eve"} the ItemIDs are 10 and 11.
std::string ContactList(std::initializer_list<const char*> Accounts) {
    std::string out = PackDWord(static_cast<uint32_t>(Accounts.size()));
    uint32_t id = 10;
    for (const char* account : Accounts) {
        const std::string props = MakeSTLD(0x0002, account) + MakeSTLD(0x0003, account);
        out += PackWord(2) + PackDWord(id++) + PackDWord(0) + PackDWord(static_cast<uint32_t>(props.size())) + props;
    }
    return out;
}

// Peer is declared before Records in the class, so it is constructed first and its port is already
// valid here.
TSession::TSession(const TLib& Lib) : Records(Peer.Port()) {
    if (!Lib.Create) {
        ADD_FAILURE() << "library not loaded: " << Lib.Error;
        return;
    }
    // When Create leaves Proto null, the failure is recorded but the object stays usable;
    // StartLogin then returns false.
    Lib.Create(&Proto, &Sink);
    if (!Proto) ADD_FAILURE() << "CreateKavro gave no object";
}

TSession::~TSession() { ReleaseProto(); }

void TSession::ReleaseProto() {
    if (!Proto) return;
    // Proto is cleared before Release, so a nested call, such as one from an event raised during
    // Release, sees null and does not release a second time.
    IKavroProto* p = Proto;
    Proto = nullptr;
    p->Release();
}

bool PeerStartLogin(TKavroPeer& Peer, int Before) {
    // The packets to expect are those of the new connection.
    RunUntil([&] { return Peer.Connections() > Before; });
    if (!Peer.ExpectPacket(BEX_COM, BEX_COM_HELLO)) return false;
    Peer.Send(BEX_COM, BEX_COM_HELLO_REPLY, 0, MakeTLD(2, "0123456789abcdef"));
    return Peer.ExpectPacket(BEX_COM, BEX_COM_LOGIN);
}

bool PeerFinishLogin(TKavroPeer& Peer, const TLoginScript& Script, std::initializer_list<const char*> Contacts) {
    // Families COM, CL, PRES, IM; the presence family in a version that
    // knows the own-presence request.
    const std::string families = PackWord(1) + PackWord(9) + PackWord(2) + PackWord(21) + PackWord(3) + PackWord(12) +
                                 PackWord(4) + PackWord(12);
    const std::string versions = PackWord(3) + PackWord(0) + PackWord(1) + PackWord(3);
    Peer.Send(BEX_COM, BEX_COM_LOGIN_REPLY, 0, MakeTLD(2, families) + MakeTLD(8, versions));
    // These checks run in this order, and the first one that fails ends the script before the
    // contact list is sent.
    if (!Peer.ExpectPacket(BEX_CL, BEX_PARAMS_REQ) || !Peer.ExpectPacket(BEX_PRES, BEX_PARAMS_REQ) ||
        !Peer.ExpectPacket(BEX_IM, BEX_PARAMS_REQ) || !Peer.ExpectPacket(BEX_PRES, BEX_PRES_INFO_REQ) ||
        !Peer.ExpectPacket(BEX_CL, BEX_CL_LIST_REQ))
        return false;
    // Parameter replies go out only for nonzero counts. The offline requests awaited at the end
    // depend on the same counts.
    if (Script.OffAuthCount) Peer.Send(BEX_CL, BEX_PARAMS_REPLY, 0, MakeTLD(9, PackDWord(Script.OffAuthCount)));
    if (Script.OfflineMsgCount) Peer.Send(BEX_IM, BEX_PARAMS_REPLY, 0, MakeTLD(3, PackDWord(Script.OfflineMsgCount)));
    Peer.Send(BEX_CL, BEX_CL_LIST_REPLY, 0, MakeTLD(1, ContactList(Contacts)));
    if (!Peer.ExpectPacket(BEX_PRES, BEX_PRES_SET_CAPS) || !Peer.ExpectPacket(BEX_PRES, BEX_PRES_SET_STATUS) ||
        !Peer.ExpectPacket(BEX_PRES, BEX_PRES_ACTIVATE))
        return false;
    if (Script.OffAuthCount && !Peer.ExpectPacket(BEX_CL, BEX_CL_OFFAUTH_REQ)) return false;
    if (Script.OfflineMsgCount && !Peer.ExpectPacket(BEX_IM, BEX_IM_OFFLINE_REQ)) return false;
    return true;
}

bool TSession::StartLogin() {
    if (!Proto) return false;
    // Taken before Login, so that PeerStartLogin waits for a connection made after this point
    // rather than an earlier one.
    const int before = Peer.Connections();
    const int32_t r = Proto->Login(&Records.Login, &Records.Client, &Records.Status);
    EXPECT_EQ(r, 0) << "Login refused";
    if (r != 0) return false;
    return PeerStartLogin(Peer, before);
}

bool TSession::LogIn(const TLoginScript& Script, std::initializer_list<const char*> Contacts) {
    // Counted first so that a LoginSuccess from an earlier login on the same object, as in a
    // re-login, does not satisfy the wait.
    const int successes = Sink.Count(TEvent::LoginSuccess);
    if (!StartLogin() || !PeerFinishLogin(Peer, Script, Contacts)) return false;
    RunUntil([&] { return Sink.Count(TEvent::LoginSuccess) > successes; });
    EXPECT_EQ(Sink.Count(TEvent::LoginSuccess), successes + 1);
    return Sink.Count(TEvent::LoginSuccess) == successes + 1;
}

}  // namespace kavro::test
