// Basic value types of the protocol core and the records shared by several
// protocol families: transport options, messages, notifications, keys and
// presence. Records handed to an event belong to the raiser and are valid
// only during the call; a handler that keeps one copies it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavro {

// A length-counted string of octets; may hold zero octets. Packet bodies,
// raw fields, keys and digests are byte strings.
using TBytes = std::string;

// A date-time as a day count from 1899-12-30 00:00 (1970-01-01 is 25569.0);
// 0 means "no date".
using TDateTime = double;

// One option of a transport account (an entry of a transport options block).
struct TTranspOption {
    uint16_t OptID = 0;
    uint8_t OptType = 0;
    uint32_t OptFlags = 0;
    std::u16string OptName;
    std::u16string OptValue;

    friend bool operator==(const TTranspOption&, const TTranspOption&) = default;
};

using TTranspOptionsArray = std::vector<TTranspOption>;

// The options of a transport account as carried by a transport options block.
struct TTranspOptions {
    uint16_t SettingsFlags = 0;
    TTranspOptionsArray OptionsArray;

    friend bool operator==(const TTranspOptions&, const TTranspOptions&) = default;
};

// One instant message, or one delivery report (then only `Account`,
// `UniqID` and `TranspID` are filled).
struct TKavroMsg {
    std::u16string Account;    // the other user's account name
    uint32_t UniqID = 0;       // chosen by the sender; a report quotes it
    uint32_t MsgType = 0;      // 1 is a text message; others are passed through
    TBytes Data;               // body as sent (UTF-8 for type 1); for encryption
                               // type 1 the encrypted text without the session key
    bool AckRequired = false;  // the sender asks for a delivery report
    bool Encrypted = false;    // the message named an encryption type
    uint32_t EncrypType = 0;   // encryption type; only 1 has a known layout
    TBytes EncSesKey;          // encrypted session key split off `Data` (type 1)
    bool OfflineMsg = false;   // stored by the server while we were offline
    TDateTime OfflineDT = 0;   // when a stored message was sent, local time; 0 if absent
    bool SystemMsg = false;    // sent by the server itself
    uint8_t SysMsgPos = 0;     // position code of a system message, passed through
    uint32_t TranspID = 0;     // transport item; 0 for the Kavro network

    friend bool operator==(const TKavroMsg&, const TKavroMsg&) = default;
};
using pKavroMsg = TKavroMsg*;

// A notification: a numeric type and value one user sends another. Both
// numbers are passed through uninterpreted.
struct TKavroNotif {
    std::u16string Account;
    uint32_t NotifType = 0;
    uint32_t NotifValue = 0;
    uint32_t TranspID = 0;

    friend bool operator==(const TKavroNotif&, const TKavroNotif&) = default;
};
using pKavroNotif = TKavroNotif*;

// A public-key request or reply. `EncryptType` 0 means no key is given.
struct TKavroEncrypt {
    std::u16string Account;
    uint32_t EncryptType = 0;
    TBytes PubKey;

    friend bool operator==(const TKavroEncrypt&, const TKavroEncrypt&) = default;
};
using pKavroEncrypt = TKavroEncrypt*;

// One contact's presence as the server reports it. Dates are local time.
struct TQorStatusInfo {
    std::u16string Account;
    uint32_t TranspID = 0;
    uint32_t Status = 0;  // 0 to 10, or 0xFFFF for offline
    std::u16string StatusName;
    uint32_t AdditStatusPicNum = 0;  // additional status picture; 0 = none
    std::u16string AdditStatusPicDesc;
    TBytes ClientCaps;  // capability list as sent
    uint16_t ClientType = 0;
    std::u16string ClientName;
    TBytes ClientVer;  // kept undecoded
    TDateTime OnlineSince = 0;
    TDateTime RegDate = 0;
    TBytes AvatarHash;
    std::u16string ClientIP;
    std::u16string ClientOS;
    std::u16string ClientDesc;
    uint8_t CustStatusPicID = 0;
    TBytes ClientIdBlk;
    std::u16string ClientHost;

    friend bool operator==(const TQorStatusInfo&, const TQorStatusInfo&) = default;
};
using pQorStatusInfo = TQorStatusInfo*;

// The account's own presence information (of the Kavro account itself, or of
// one of its transport accounts). Dates are local time.
struct TOwnPresInfo {
    std::u16string Account;
    TDateTime RegDate = 0;
    TDateTime OnlineSince = 0;
    TDateTime PrevOnline = 0;
    std::u16string CurSessionIP;
    std::u16string PrevSessionIP;
    uint16_t CurInstCount = 0;     // sessions of this account now logged in
    std::u16string SrvAddedDescr;  // description added by the server

    friend bool operator==(const TOwnPresInfo&, const TOwnPresInfo&) = default;
};
using pOwnPresInfo = TOwnPresInfo*;

// A mail notification delivered by a transport.
struct TMailNotif {
    uint32_t TotalUnread = 0;
    bool NewMailRcvd = false;  // a new mail has just arrived
    std::u16string RcvrEmail;
    std::u16string SenderName;
    std::u16string SenderEmail;
    std::u16string MailSubject;
    std::u16string MailText;
    std::u16string ClickUrl;  // page that shows the mail

    friend bool operator==(const TMailNotif&, const TMailNotif&) = default;
};

}  // namespace kavro
