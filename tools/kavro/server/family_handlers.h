// The server's handlers of the families it speaks, one class (and one
// source file) each. Each takes the packets of its family from a client
// connection and answers them, routing to other accounts' sessions through
// the server.
//
// Handlers read bodies with the wire readers, which never read past the
// end: malformed bodies give zeros and empties and are answered (or
// ignored) like any other request.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "core/wire/u_im_types.h"
#include "core/wire/u_im_utils.h"

namespace kavro::server {

class TKavroServer;
class TServerConn;
struct TAccount;
struct TStoredMsg;

// COM: hello, MD5 and plain login, redirect with cookie, registration,
// ping and pong.
class TComHandler {
public:
    explicit TComHandler(TKavroServer& Server) : server_(Server) {}
    void Handle(TServerConn& C, const TKavroPacketView& P);

private:
    void Hello(TServerConn& C, const TKavroPacketView& P);
    void Login(TServerConn& C, const TKavroPacketView& P);
    void Register(TServerConn& C, const TKavroPacketView& P);
    // Sends the successful login reply and starts the session.
    void Accept(TServerConn& C, TAccount& A);
    TKavroServer& server_;
};

// CL: parameters, the list and its hash, item edits, authorization
// messages (live and stored).
class TClHandler {
public:
    explicit TClHandler(TKavroServer& Server) : server_(Server) {}
    void Handle(TServerConn& C, const TKavroPacketView& P);
    // The parameters reply body (TLD 9: stored authorization messages of A).
    TBytes ParamsBody(const TAccount& A) const;

private:
    void EditItem(TServerConn& C, const TKavroPacketView& P);
    void Auth(TServerConn& C, const TKavroPacketView& P);
    void DeliverOffline(TServerConn& C);
    TKavroServer& server_;
};

// PRES: parameters, client identity, status, activation, own presence
// information; reports of contacts going on- and offline.
class TPresHandler {
public:
    explicit TPresHandler(TKavroServer& Server) : server_(Server) {}
    void Handle(TServerConn& C, const TKavroPacketView& P);

    // Reports C's account (online, with its status and identity) to every
    // active session whose list holds it as an authorized contact.
    void Broadcast(TServerConn& C);
    // Reports C's account offline to the same sessions.
    void BroadcastOffline(TServerConn& C);
    // Tells Watcher how Target's account stands now: online when Target is
    // an active session that Watcher may see, otherwise offline.
    void Report(TServerConn& Watcher, std::string_view Target);

private:
    TBytes OnlineBody(const TServerConn& C) const;
    bool MaySee(const TAccount& Watcher, std::string_view Target) const;
    TKavroServer& server_;
};

// IM: parameters, messages (routed live, stored while the recipient is
// offline, handed out on request), reports, notifications, keys.
class TImHandler {
public:
    explicit TImHandler(TKavroServer& Server) : server_(Server) {}
    void Handle(TServerConn& C, const TKavroPacketView& P);

private:
    // Routes a message body (already naming the sender) to Recipient:
    // live when a session exists, else stored when Store.
    void Route(TServerConn& From, std::string_view Recipient, uint16_t Sub, const TBytes& Body, bool Store);
    void Message(TServerConn& C, const TKavroPacketView& P);
    void Multi(TServerConn& C, const TKavroPacketView& P);
    void DeliverOffline(TServerConn& C);
    TKavroServer& server_;
};

// UD: parameters, details of any account (the secure e-mail only to its
// owner), updates of the own details, the directory search, and the secure
// update of the password and secure e-mail.
class TUdHandler {
public:
    explicit TUdHandler(TKavroServer& Server) : server_(Server) {}
    void Handle(TServerConn& C, const TKavroPacketView& P);

private:
    void Details(TServerConn& C, const TKavroPacketView& P);
    void Update(TServerConn& C, const TKavroPacketView& P);
    void Search(TServerConn& C, const TKavroPacketView& P);
    void Secure(TServerConn& C, const TKavroPacketView& P);
    TKavroServer& server_;
};

// TP: parameters with the catalogue (the echo network), transport account
// settings and management, and the echo network's answers to messages.
class TTpHandler {
public:
    explicit TTpHandler(TKavroServer& Server) : server_(Server) {}
    void Handle(TServerConn& C, const TKavroPacketView& P);
    // A message C sent through its transport item TranspID: the echo
    // network's contact answers with the same message.
    void Message(TServerConn& C, uint32_t TranspID, std::string_view Body);

private:
    TKavroServer& server_;
};

// UA: parameters (with the account's own avatar hash), pictures fetched by
// hash from any account, the account's avatar set or cleared; contacts
// learn the new hash through the presence report.
class TUaHandler {
public:
    explicit TUaHandler(TKavroServer& Server) : server_(Server) {}
    void Handle(TServerConn& C, const TKavroPacketView& P);

private:
    void Set(TServerConn& C, const TKavroPacketView& P);
    TKavroServer& server_;
};

// FT: parameters; offers, replies and control messages relayed between two
// accounts that list each other, naming the sender (put in by the server)
// and the sender's own address as the server sees it.
class TFtHandler {
public:
    explicit TFtHandler(TKavroServer& Server) : server_(Server) {}
    void Handle(TServerConn& C, const TKavroPacketView& P);

private:
    TKavroServer& server_;
};

// A body for the recipient of a client's message: the account element
// (TLD_IM_MSG_ACCOUNT, numbered alike in every IM body) names Account (the
// sender; what the client wrote there is the recipient), then the TLDs of
// Body whose types are in Keep, in their order. Flag TLDs (types in Flags)
// carry no value and consume none, as clients read them; they are written
// with length 0. Everything else (the server's own offline and system
// marks among it) is left out, so a client cannot forge them.
TBytes RewriteSender(std::string_view Body, std::string_view Account, std::initializer_list<uint32_t> Keep,
                     std::initializer_list<uint32_t> Flags = {});

}  // namespace kavro::server
