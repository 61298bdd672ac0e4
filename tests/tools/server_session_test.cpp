// The reference server's CL, PRES and IM families through the library:
// contact-list edits, presence between accounts, messages with reports,
// authorization, offline delivery, many clients at once.
#include "tests/tools/server_fixture.h"

namespace kavro::servertest {
namespace {

// Waits for the answer to the one outstanding edit request.
const TClient::TAction* Edit(TClient& C, const std::function<void()>& Request) {
    // Counts the recorded actions first so that any action raised while the request is answered
    // shows up as growth. Returns null when nothing arrives within RunUntil's limit. The pointer
    // points into C.actions and holds only until the next action is recorded, because push_back
    // may move the vector's storage.
    const size_t before = C.actions.size();
    Request();
    if (!RunUntil([&] { return C.actions.size() > before; })) return nullptr;
    return &C.actions.back();
}

TEST(ServerSession, ContactListEditsAreConfirmedOrRefusedAndKept) {
    TServerFixture f;
    auto alice = f.Client("alice");
    ASSERT_TRUE(alice->LogIn());
    TKavroCL& cl = alice->e->KavroCL;
    // The fixture adds accounts with empty lists, so a fresh login receives no items.
    EXPECT_EQ(cl.GetItemsCount(), 0u);

    // Parent 0 is the root. The server's answer reaches OnItemAction, which records the result
    // code and the new item's ID.
    const auto* a = Edit(*alice, [&] { cl.Req_AddGroup(0, u"Friends"); });
    ASSERT_TRUE(a);
    ASSERT_EQ(a->ResCode, server::kClOk);
    const uint32_t group = a->ItemID;
    ASSERT_NE(group, 0u);
    a = Edit(*alice, [&] { cl.Req_AddContact(group, 0, u"Bob", u"Bobby", 0); });
    ASSERT_EQ(a->ResCode, server::kClOk);
    const uint32_t bob = a->ItemID;
    a = Edit(*alice, [&] { cl.Req_AddNote(group, 1, u"todo", u"call bob", 1700000000, ""); });
    ASSERT_EQ(a->ResCode, server::kClOk);

    // Each request runs against the list built above. "group not empty" is refused because the
    // contact and the note were both added inside the group.
    struct {
        const char* what;
        std::function<void()> request;
        uint16_t code;
    } refused[] = {
        {"same group name", [&] { cl.Req_AddGroup(0, u"FRIENDS"); }, server::kClDuplicate},
        {"same contact", [&] { cl.Req_AddContact(0, 0, u"bob", u"", 0); }, server::kClDuplicate},
        {"unknown account", [&] { cl.Req_AddContact(0, 0, u"nobody", u"", 0); }, server::kClNoSuchUser},
        {"unknown parent", [&] { cl.Req_AddGroup(4242, u"Work"); }, server::kClNotFound},
        {"unknown transport", [&] { cl.Req_AddContact(0, 77, u"x", u"", 0); }, server::kClNotFound},
        {"group not empty", [&] { cl.Req_DelItem(group); }, server::kClGroupNotEmpty},
        {"same note name", [&] { cl.Req_AddNote(0, 1, u"TODO", u"", 0, ""); }, server::kClDuplicate},
    };
    // ASSERT_TRUE stops the loop if the server never answers, so a null pointer is never read.
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        a = Edit(*alice, r.request);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->ResCode, r.code);
    }
    // Renames the group. The contact update below passes 0 after the ID, and the later GroupID
    // check expects the contact to end up at the root.
    a = Edit(*alice, [&] { cl.Req_UpdGroup(group, 0, u"Pals"); });
    EXPECT_EQ(a->ResCode, server::kClOk);
    a = Edit(*alice, [&] { cl.Req_UpdContact(bob, 0, u"bob", u"Robert", 0); });
    EXPECT_EQ(a->ResCode, server::kClOk);
    // Three items: the group, the contact and the note. The refused requests added nothing.
    EXPECT_EQ(cl.GetItemsCount(), 3u);

    // The server's list hashes as the client's copy does.
    alice->e->RequestMD5Verify();
    // The server's hash arrives through OnVerifyReply. Comparing it with the client's hash shows
    // that both copies hold the same items.
    ASSERT_TRUE(RunUntil([&] { return !alice->verify.empty(); }));
    EXPECT_EQ(alice->verify[0], cl.GetContactListMD5());

    // A new session receives the edited list.
    auto again = f.Client("alice");
    ASSERT_TRUE(again->LogIn());
    // The second session gets the list at login and must match it byte for byte, so the server
    // kept every edit.
    EXPECT_EQ(again->e->KavroCL.GetContactListBin(), cl.GetContactListBin());
    const TKavroItem* contact = again->e->KavroCL.GetContactItem(u"bob", 0);
    ASSERT_NE(contact, nullptr);
    EXPECT_EQ(contact->ItemData.sTLD_0003_CONTACT_NAME, u"Robert");
    EXPECT_EQ(contact->GroupID, 0u);
    EXPECT_TRUE(contact->ItemData.bTLD_0005_AUTH_FLAG);  // bob has not authorized alice
}

TEST(ServerSession, PresenceGoesToContactsThatWereAuthorized) {
    TServerFixture f;
    // Alice and bob list each other as authorized. Carol lists alice, but her entry is then marked
    // pending, so alice's presence must never reach carol.
    f.Befriend("alice", "bob");
    f.Befriend("bob", "alice");
    f.Befriend("carol", "alice");
    f.srv->Accounts().Find("carol")->List.SetAuthPending("alice", true);  // not authorized
    auto alice = f.Client("alice");
    auto bob = f.Client("bob");
    auto carol = f.Client("carol");
    ASSERT_TRUE(alice->LogIn());
    ASSERT_TRUE(carol->LogIn());
    // Bob logs in last, so he hears alice when he activates, and alice hears bob when he arrives.
    ASSERT_TRUE(bob->LogIn());
    // Each learns of the other: bob at his activation, alice when bob came.
    ASSERT_TRUE(RunUntil([&] { return alice->Online(u"bob") && bob->Online(u"alice"); }));
    // The client name is the one set in TClient's constructor.
    EXPECT_EQ(bob->LastStatus(u"alice")->ClientName, u"servertest");

    bob->e->SetStatus(2);
    bob->e->SetStatusName(u"away");
    bob->e->SetAdditStPicNum(5);
    bob->e->SetAdditStPicDesc(u"coffee");
    bob->e->UpdateStatus();
    // LastStatus is not null here, because the wait above already saw bob online.
    ASSERT_TRUE(RunUntil([&] { return alice->LastStatus(u"bob")->Status == 2; }));
    EXPECT_EQ(alice->LastStatus(u"bob")->StatusName, u"away");
    EXPECT_EQ(alice->LastStatus(u"bob")->AdditStatusPicNum, 5u);

    bob->e->Logoff();
    // Online is false either when there is no report or when the status is 0xFFFF. Logging off
    // must produce such a report for alice.
    ASSERT_TRUE(RunUntil([&] { return !alice->Online(u"bob"); }));
    // Gives any stray presence report to carol time to arrive before its absence is checked.
    RunFor(50);
    EXPECT_EQ(carol->LastStatus(u"alice"), nullptr);  // never saw alice
}

TEST(ServerSession, MessagesReportsAndNotificationsAreRoutedWithTheSenderChecked) {
    TServerFixture f;
    auto alice = f.Client("alice");
    auto bob = f.Client("bob");
    ASSERT_TRUE(alice->LogIn());
    ASSERT_TRUE(bob->LogIn());
    // The recipient is written "Bob", yet bob receives the message, so the lookup ignores case. 7
    // becomes the UniqID, and true asks for a delivery report.
    alice->e->SendIM(u"Bob", "hello bob", 7, 0, true);
    ASSERT_TRUE(RunUntil([&] { return !bob->msgs.empty(); }));
    const TKavroMsg& m = bob->msgs[0];
    EXPECT_EQ(m.Account, u"alice");
    EXPECT_EQ(m.Data, "hello bob");
    EXPECT_EQ(m.UniqID, 7u);
    EXPECT_EQ(m.MsgType, 1u);
    EXPECT_TRUE(m.AckRequired);
    EXPECT_FALSE(m.OfflineMsg);
    EXPECT_FALSE(m.SystemMsg);

    // The report is addressed with the sender and UniqID taken from the received message. Alice's
    // ack then names bob and the same ID.
    bob->e->SendIM_Report(m.Account, m.UniqID, 0);
    ASSERT_TRUE(RunUntil([&] { return !alice->acks.empty(); }));
    EXPECT_EQ(alice->acks[0].Account, u"bob");
    EXPECT_EQ(alice->acks[0].UniqID, 7u);

    std::vector<TKavroNotif> notes;
    alice->e->OnNotifMsg = [&](const TKavroNotif& N) { notes.push_back(N); };
    // The third argument comes back as NotifValue, and the server fills in bob as the sender.
    bob->e->SendNotify(u"alice", 1, 2, 0);
    ASSERT_TRUE(RunUntil([&] { return !notes.empty(); }));
    EXPECT_EQ(notes[0].Account, u"bob");
    EXPECT_EQ(notes[0].NotifValue, 2u);

    // One message to several recipients (duplicates and unknown names skipped).
    bob->e->SendMultiIM({u"alice", u"ALICE", u"carol", u"nobody"}, "to all");
    // "ALICE" repeats "alice", so only one copy may arrive. The pause and recount catch a late
    // duplicate.
    ASSERT_TRUE(RunUntil([&] { return alice->msgs.size() == 1; }));
    EXPECT_EQ(alice->msgs[0].Data, "to all");
    RunFor(50);
    EXPECT_EQ(alice->msgs.size(), 1u);
    // Carol is not logged in, so her copy is stored rather than dropped.
    EXPECT_EQ(f.srv->Accounts().Find("carol")->OfflineMsgs.Count(), 1u);  // carol is offline

    // A message over the size limit goes nowhere.
    alice->e->SendIM(u"bob", std::string(server::kMaxMsgDataLen + 1, 'x'), 8, 0, false);
    alice->e->SendIM(u"bob", "after", 9, 0, false);
    // Bob's second message must be UniqID 9, not 8. This proves the oversized message was dropped
    // and the one after it still went through.
    ASSERT_TRUE(RunUntil([&] { return bob->msgs.size() == 2; }));
    EXPECT_EQ(bob->msgs[1].UniqID, 9u);
}

TEST(ServerSession, AuthorizationGrantShowsPresenceAndRevocationHidesIt) {
    TServerFixture f;
    auto alice = f.Client("alice");
    auto bob = f.Client("bob");
    ASSERT_TRUE(alice->LogIn());
    ASSERT_TRUE(bob->LogIn());
    // No Befriend here, so the new contact starts out pending.
    const auto* a = Edit(*alice, [&] { alice->e->KavroCL.Req_AddContact(0, 0, u"bob", u"Bob", 0); });
    ASSERT_EQ(a->ResCode, server::kClOk);
    RunFor(50);
    // The pause lets any presence arrive. None may come before bob authorizes.
    EXPECT_FALSE(alice->Online(u"bob"));  // not authorized yet

    alice->e->SendAuthRequest(u"bob", u"may I?", 0);
    ASSERT_TRUE(RunUntil([&] { return !bob->auths.empty(); }));
    EXPECT_EQ(bob->auths[0].AuthType, AUTH_TYPE_REQUEST);
    EXPECT_EQ(bob->auths[0].Account, u"alice");
    EXPECT_EQ(bob->auths[0].Text, u"may I?");

    bob->e->SendAuthReply(u"alice", true, 0);
    // The grant both records an auth event at alice and starts bob's presence reaching her.
    ASSERT_TRUE(RunUntil([&] { return !alice->auths.empty() && alice->Online(u"bob"); }));
    EXPECT_EQ(alice->auths[0].Code, AUTH_CODE_GRANTED);
    // The grant clears the pending flag in the client's copy and in the server's list.
    EXPECT_FALSE(alice->e->KavroCL.GetContactItem(u"bob", 0)->ItemData.bTLD_0005_AUTH_FLAG);
    EXPECT_FALSE(f.srv->Accounts().Find("alice")->List.FindContact("bob")->AuthPending);

    // Editing the contact cannot take authorization for granted again later.
    bob->e->SendAuthRevoke(u"alice", u"bye", 0);
    // A second auth event, the revocation, must arrive, and bob must appear offline again.
    ASSERT_TRUE(RunUntil([&] { return alice->auths.size() == 2 && !alice->Online(u"bob"); }));
    EXPECT_TRUE(alice->e->KavroCL.GetContactItem(u"bob", 0)->ItemData.bTLD_0005_AUTH_FLAG);
    const uint32_t id = alice->e->KavroCL.GetContactItem(u"bob", 0)->ItemID;
    // Updating the contact must leave the server's AuthPending flag set. An edit cannot restore
    // the revoked authorization.
    a = Edit(*alice, [&] { alice->e->KavroCL.Req_UpdContact(id, 0, u"bob", u"B", 0); });
    EXPECT_EQ(a->ResCode, server::kClOk);
    EXPECT_TRUE(f.srv->Accounts().Find("alice")->List.FindContact("bob")->AuthPending);
}

TEST(ServerSession, OfflineMessagesAndAuthorizationsArriveAtTheNextLogin) {
    TServerFixture f;
    auto alice = f.Client("alice");
    ASSERT_TRUE(alice->LogIn());
    // Bob has not logged in, so the message and the auth request go to his offline stores.
    alice->e->SendIM(u"bob", "while you were out", 11, 0, true);
    alice->e->SendAuthRequest(u"bob", u"add me", 0);
    server::TAccount& bobAcc = *f.srv->Accounts().Find("bob");
    // Waits on the server's own counters, because no client sees anything yet.
    ASSERT_TRUE(RunUntil([&] { return bobAcc.OfflineMsgs.Count() == 1 && bobAcc.OfflineAuths.Count() == 1; }));

    auto bob = f.Client("bob");
    ASSERT_TRUE(bob->LogIn());
    ASSERT_TRUE(RunUntil([&] { return !bob->msgs.empty() && !bob->auths.empty(); }));
    EXPECT_EQ(bob->msgs[0].Account, u"alice");
    EXPECT_EQ(bob->msgs[0].Data, "while you were out");
    EXPECT_TRUE(bob->msgs[0].OfflineMsg);
    // Offline messages carry a stored time, which must lie past kUnixEpochDays.
    EXPECT_GT(bob->msgs[0].OfflineDT, kUnixEpochDays);
    EXPECT_TRUE(bob->auths[0].OfflineAuth);
    EXPECT_EQ(bob->auths[0].Text, u"add me");
    // The client confirmed both deliveries: the server forgot them.
    ASSERT_TRUE(RunUntil([&] { return bobAcc.OfflineMsgs.Count() == 0 && bobAcc.OfflineAuths.Count() == 0; }));

    // The report of an offline message reaches its sender.
    bob->e->SendIM_Report(u"alice", 11, 0);
    ASSERT_TRUE(RunUntil([&] { return !alice->acks.empty(); }));

    bob->e->Logoff();
    auto bob2 = f.Client("bob");
    // A new session must receive nothing, because the earlier deliveries were confirmed and
    // deleted.
    ASSERT_TRUE(bob2->LogIn());
    RunFor(50);
    EXPECT_TRUE(bob2->msgs.empty());
}

TEST(ServerSession, OfflineStoreIsBounded) {
    server::TServerOptions o;
    o.OfflineMsgsPerAccount = 3;
    TServerFixture f(o);
    auto alice = f.Client("alice");
    ASSERT_TRUE(alice->LogIn());
    // The store holds 3 messages per account. Of m1 to m5, m4 and m5 are refused and logged, and
    // m1 to m3 stay.
    for (uint32_t i = 1; i <= 5; ++i) alice->e->SendIM(u"bob", "m" + std::to_string(i), i, 0, false);
    ASSERT_TRUE(RunUntil([&] { return f.LogHas("offline store full"); }));
    auto bob = f.Client("bob");
    ASSERT_TRUE(bob->LogIn());
    // Exactly three arrive, so the refused ones were not queued elsewhere.
    ASSERT_TRUE(RunUntil([&] { return bob->msgs.size() == 3; }));
    EXPECT_EQ(bob->msgs[0].Data, "m1");  // the first ones were kept
    EXPECT_EQ(bob->msgs[2].Data, "m3");
}

// The offline stores of all accounts share one budget: accounts made to
// hold messages cannot fill the server's memory between them.
TEST(ServerSession, OfflineStoresShareOneBudget) {
    server::TServerOptions o;
    // One byte budget for every account's offline store together.
    o.OfflineBytesTotal = 200;
    TServerFixture f(o);
    auto alice = f.Client("alice");
    ASSERT_TRUE(alice->LogIn());
    // Odd i go to bob and even i go to carol, so both stores draw on the budget.
    for (uint32_t i = 1; i <= 10; ++i)
        alice->e->SendIM(i % 2 ? u"bob" : u"carol", "message number " + std::to_string(i), i, 0, false);
    ASSERT_TRUE(RunUntil([&] { return f.LogHas("offline store full"); }));
    const size_t stored =
        f.srv->Accounts().Find("bob")->OfflineMsgs.Count() + f.srv->Accounts().Find("carol")->OfflineMsgs.Count();
    EXPECT_GT(stored, 0u);
    // Some messages were stored and some refused, and the shared counter never passed its budget.
    EXPECT_LT(stored, 10u);
    EXPECT_LE(f.srv->Accounts().OfflineBytes(), o.OfflineBytesTotal);
    // Delivered and deleted, the messages give their octets back.
    auto bob = f.Client("bob");
    ASSERT_TRUE(bob->LogIn());
    ASSERT_TRUE(RunUntil([&] { return f.srv->Accounts().Find("bob")->OfflineMsgs.Count() == 0; }));
    auto carol = f.Client("carol");
    ASSERT_TRUE(carol->LogIn());
    // Both recipients confirm delivery, so every stored byte is returned and the counter drops to
    // zero.
    ASSERT_TRUE(RunUntil([&] { return f.srv->Accounts().OfflineBytes() == 0; }));
}

TEST(ServerSession, ManyClientsAtOnceEachGetTheirMessage) {
    TServerFixture f;
    constexpr int kClients = 24;
    std::vector<std::unique_ptr<TClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        const std::string name = "user" + std::to_string(i);
        // Each account is created on the spot and must be accepted with kRegOk.
        ASSERT_EQ(f.srv->Accounts().Add(name, U16("pw-" + name)), server::kRegOk);
        clients.push_back(f.Client(name));
        // Login does not wait, so all 24 connections and logins are in progress at once.
        clients.back()->e->Login();  // all attempts run side by side
    }
    ASSERT_TRUE(RunUntil([&] {
        // A nonzero list count means autoSession finished that client's login sequence.
        for (const auto& c : clients)
            if (c->lists == 0) return false;
        return true;
    }));
    EXPECT_EQ(f.srv->SessionCount(), static_cast<size_t>(kClients));
    // Client i sends to (i+1)%24, so each client gets exactly one message. For example, client 23
    // sends to client 0. Every sender reuses UniqID 1.
    for (int i = 0; i < kClients; ++i)
        clients[i]->e->SendIM(U16("user" + std::to_string((i + 1) % kClients)), "ring " + std::to_string(i), 1, 0,
                              false);
    ASSERT_TRUE(RunUntil([&] {
        for (const auto& c : clients)
            if (c->msgs.empty()) return false;
        return true;
    }));
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(clients[i]->msgs.size(), 1u);
        // Client i's message comes from (i+23)%24. For example, client 0 gets "ring 23" and client
        // 5 gets "ring 4".
        EXPECT_EQ(clients[i]->msgs[0].Data, "ring " + std::to_string((i + kClients - 1) % kClients));
    }
}

}  // namespace
}  // namespace kavro::servertest
