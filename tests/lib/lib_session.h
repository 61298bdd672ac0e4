// A kavrolib API object with a recording sink and a scripted peer, and the
// server's side of a whole login (hello, MD5 login, family parameters,
// contact list) for the tests that need a session.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "tests/lib/lib_host.h"
#include "tests/support/kavro_peer.h"

namespace kavro::test {

// What the server announces during a login.
struct TLoginScript {
    uint32_t OffAuthCount = 0;     // contact-list parameters: stored authorization messages
    uint32_t OfflineMsgCount = 0;  // message parameters: stored messages
};

// The value of TLD Type in Body (empty when absent).
std::string Tld(const std::string& Body, uint32_t Type, bool* Present = nullptr);
// UTF-8 of ASCII/UTF-16 text, for building bodies.
std::string U8(std::u16string_view Text);
// A contact-list body holding one contact per account (ItemIDs from 10).
std::string ContactList(std::initializer_list<const char*> Accounts);

// The server's side of a login on Peer, for any client of the API (the
// kavrolib object, the COM object): PeerStartLogin waits for the hello of
// the connection after Before, answers it with a key and waits for the
// login request; PeerFinishLogin accepts it, waits for the client's family
// parameter requests, own presence request and contact-list request, sends
// the contact list (with Contacts) and waits for the identity, status and
// presence activation (and the offline requests Script asks for). False
// (with a test failure) when a step fails.
bool PeerStartLogin(TKavroPeer& Peer, int Before);
bool PeerFinishLogin(TKavroPeer& Peer, const TLoginScript& Script, std::initializer_list<const char*> Contacts);

class TSession {
public:
    // A new API object of Lib for a new sink (the test holds one reference).
    explicit TSession(const TLib& Lib = ShippedLib());
    // Releases the test's reference if it still holds it.
    ~TSession();
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    TKavroPeer Peer;
    TSink Sink;
    IKavroProto* Proto = nullptr;
    TLoginRecords Records;

    // Login with Records; the server side up to the login request (hello
    // answered with a key). False (with a test failure) when a step fails.
    bool StartLogin();
    // The whole login up to LoginSuccess: the client's family parameter
    // requests, own presence request and contact-list request, then the
    // contact list (with Contacts), then the client identity, status and
    // presence activation (and the offline requests Script asks for).
    bool LogIn(const TLoginScript& Script = {}, std::initializer_list<const char*> Contacts = {"bob"});
    // The test's reference: released once (also from inside an event).
    void ReleaseProto();
};

}  // namespace kavro::test
