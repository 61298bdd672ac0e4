// Numbers of the reference server: result and reason codes it sends, the
// limits it announces and enforces, and its options.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/sys/sock_addr.h"

namespace kavro::server {

// Login reply error codes (TLD 1). One code for an unknown account and a
// wrong password, so that a peer cannot probe which accounts exist.
inline constexpr uint16_t kLoginBadCredentials = 1;
// Hello reply error code: the server is full.
inline constexpr uint16_t kHelloServerFull = 3;

// Bye reasons (TLD 1 of BEX_COM_BYE).
inline constexpr uint16_t kByeOtherLogin = 1;     // the account logged in on another connection
inline constexpr uint16_t kByeProtocolError = 2;  // a broken packet header or an oversized packet
inline constexpr uint16_t kByeIdle = 3;           // nothing heard for too long
inline constexpr uint16_t kByeShutdown = 4;       // the server stops
inline constexpr uint16_t kByeLoginTimeout = 5;   // no login within the login time limit

// Registration result codes (TLD 1 of BEX_COM_REG_REPLY).
inline constexpr uint16_t kRegOk = 0;
inline constexpr uint16_t kRegNotAllowed = 1;
inline constexpr uint16_t kRegTaken = 2;
inline constexpr uint16_t kRegBadName = 3;
inline constexpr uint16_t kRegBadPassword = 5;
inline constexpr uint16_t kRegFull = 6;

// Contact-list edit result codes (TLD 1 of the item replies).
inline constexpr uint16_t kClOk = 0;
inline constexpr uint16_t kClBadRequest = 1;  // missing or malformed elements
inline constexpr uint16_t kClNotFound = 2;    // unknown item id (or parent group)
inline constexpr uint16_t kClDuplicate = 3;   // an item of that name / account exists
inline constexpr uint16_t kClLimit = 4;       // the list holds the most items of that kind
inline constexpr uint16_t kClNoSuchUser = 5;  // a contact names no account of this server
inline constexpr uint16_t kClGroupNotEmpty = 6;

// Account names: 2 to 32 of a-z 0-9 . _ - (upper case is folded), not
// starting or ending with . _ -.
inline constexpr uint32_t kMinAccountLen = 2;
inline constexpr uint32_t kMaxAccountLen = 32;
inline constexpr const char* kAccountChars = "abcdefghijklmnopqrstuvwxyz0123456789._-";
inline constexpr const char* kAccountEdgeChars = "._-";
inline constexpr uint32_t kMinPasswordLen = 1;
inline constexpr uint32_t kMaxPasswordLen = 128;

// Contact-list limits, announced in the parameters reply and enforced.
// Lengths are in UTF-8 octets.
struct TClLimits {
    uint32_t MaxGroups = 100;
    uint32_t MaxGroupNameLen = 64;
    uint32_t MaxContacts = 500;
    uint32_t MaxContactNameLen = 64;
    uint32_t MaxAuthReasonLen = 512;
    uint32_t MaxUserSTLDs = 16;
    uint32_t MaxUserSTLDLen = 256;
    uint32_t MaxNotes = 100;
    uint32_t MaxNoteNameLen = 64;
    uint32_t MaxNoteTextLen = 4096;
    uint32_t MaxTransports = 10;
};

// Presence limits, announced in the parameters reply; longer values are cut.
inline constexpr uint32_t kMaxStatusNameLen = 256;
inline constexpr uint32_t kMaxStatusPicDescLen = 256;
inline constexpr uint32_t kMaxClientNameLen = 64;
inline constexpr uint32_t kMaxCapsCount = 32;
inline constexpr uint32_t kMaxClientTextLen = 256;  // OS, description, host

// Messages: the longest message body, and the most recipients of one
// multi-recipient message.
inline constexpr uint32_t kMaxMsgDataLen = 8192;
inline constexpr uint32_t kMaxMultiRecipients = 50;

// Avatar result codes (TLD 1 of the avatar reply and the set reply).
inline constexpr uint16_t kUaOk = 0;
inline constexpr uint16_t kUaNotFound = 1;     // no picture with that hash
inline constexpr uint16_t kUaBadHash = 2;      // the hash is not the MD5 of the picture
inline constexpr uint16_t kUaTooLarge = 4;     // empty, or larger than MaxAvatarBytes
inline constexpr uint16_t kUaStoreFull = 5;    // the server holds MaxAvatars pictures
inline constexpr uint16_t kUaNoTransport = 6;  // a transport id: no transports here

// File transfer: the reply code the server answers an offer with when it
// cannot deliver it (the account is offline, unknown, or the two accounts
// do not list each other: one code, so that an offer cannot probe which).
inline constexpr uint16_t kFtUnavailable = 2;
// File-transfer limits announced in the parameters reply (octets).
inline constexpr uint32_t kMaxFtHostLen = 64;
inline constexpr uint32_t kMaxFtFileNameLen = 255;
inline constexpr uint32_t kMaxFtFilePathLen = 1024;

// Families and highest subtypes announced at login, and the family versions.
struct TFamily {
    uint16_t BexType;
    uint16_t SubMax;
    uint16_t VerMajor;
    uint16_t VerMinor;
};
inline constexpr TFamily kFamilies[] = {{1, 9, 1, 0},  {2, 21, 1, 0}, {3, 12, 1, 5}, {4, 12, 1, 0},
                                        {5, 10, 1, 0}, {6, 6, 1, 0},  {7, 5, 1, 0},  {8, 9, 1, 0}};

// User directory: result codes of the details, update, search and secure
// replies, and the limits announced in the parameters reply and enforced
// (UTF-8 octets).
inline constexpr uint16_t kUdOk = 0;
inline constexpr uint16_t kUdBadRequest = 1;     // missing or malformed elements
inline constexpr uint16_t kUdNotFound = 2;       // no such account; a search that found nobody
inline constexpr uint16_t kUdWrongPassword = 3;  // the current password of a secure update is wrong
inline constexpr uint16_t kUdTooLong = 4;        // a value over its limit
inline constexpr uint16_t kUdNotAllowed = 5;     // another account's details or secure data
inline constexpr uint32_t kMaxDetailsFieldLen = 255;
inline constexpr uint32_t kMaxAboutFieldLen = 2048;

// Transports: the one kind this server offers, a loopback "echo network"
// whose contacts answer every message with the same text. Its transport
// accounts become ready when their settings arrive.
inline constexpr const char* kEchoNetworkName = "Echo network";
inline constexpr char kEchoNetworkUuid[] = "kavro-echo-net-1";  // 16 octets
static_assert(sizeof(kEchoNetworkUuid) == 17);
// Management codes a client sends for a transport account: 1 connect with
// a status, 2 change the status, 3 disconnect.
inline constexpr uint16_t kTpManageConnect = 1;
inline constexpr uint16_t kTpManageStatus = 2;
inline constexpr uint16_t kTpManageDisconnect = 3;
// State codes reported for a transport account.
inline constexpr uint16_t kTpStateOffline = 0;
inline constexpr uint16_t kTpStateOnline = 1;
// Result codes of the transport update reply.
inline constexpr uint16_t kTpOk = 0;
inline constexpr uint16_t kTpNotFound = 2;  // no transport item of a kind this server offers
inline constexpr uint16_t kTpNotReady = 3;  // its settings have not arrived yet
inline constexpr uint16_t kTpBadCode = 4;   // a management code this server does not know

// Everything the server is started with.
struct TServerOptions {
    // Addresses to listen on; empty: 127.0.0.1 on a free port.
    std::vector<sys::TSockAddr> Listen;
    // Ask for the plain password login instead of the MD5 challenge.
    bool PlainLogin = false;
    // Accept registrations of new accounts (off by default: anyone could
    // otherwise make accounts, each with its own offline store).
    bool AllowRegistration = false;
    // When RedirectHost is set, each account's first login is sent there
    // with a one-time cookie that this server accepts in a hello (port 0:
    // this server's first port).
    std::string RedirectHost;
    uint32_t RedirectPort = 0;

    uint32_t MaxClients = 4096;
    uint32_t MaxAccounts = 10000;
    // Largest packet body accepted before and after login (octets).
    uint32_t MaxBodyBeforeLogin = 4096;
    uint32_t MaxBody = 131072;
    // Octets waiting to be written to one client before it is dropped.
    uint32_t SendQueueLimit = 1u << 20;
    // Stored offline messages, and stored authorization messages, per account.
    uint32_t OfflineMsgsPerAccount = 100;
    uint32_t OfflineAuthsPerAccount = 100;
    // What the offline stores of all accounts hold together (octets).
    size_t OfflineBytesTotal = size_t{64} << 20;
    // Connections that have not logged in yet, in all and from one address:
    // more are refused, so that idle connections cannot lock out a login.
    uint32_t MaxPendingLogins = 1024;
    uint32_t MaxPendingLoginsPerAddress = 64;
    // Ping after this much silence; drop after IdleTimeoutMs of silence.
    uint32_t PingIdleMs = 60000;
    uint32_t IdleTimeoutMs = 180000;
    // A connection must log in (or register) within this time.
    uint32_t LoginTimeoutMs = 15000;
    TClLimits ClLimits;
    // Most users one search reports (the total count still says how many
    // matched).
    uint32_t MaxSearchResults = 50;
    // Avatars: the largest picture (octets) and the most pictures the
    // server keeps (each kept once, however many accounts use it).
    uint32_t MaxAvatarBytes = 32768;
    uint32_t MaxAvatars = 1024;

    // Receives the readable log lines (no newline); null: nothing is logged.
    std::function<void(const std::string& Line)> Log;
};

}  // namespace kavro::server
