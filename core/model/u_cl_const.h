// Records and numbers of the contact list: items with their typed properties,
// authorization messages, pending edit requests, and the event types of the
// contact-list store.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/wire/u_im_types.h"
#include "core/wire/u_kavro_const.h"
#include "core/wire/u_kavro_elements.h"

namespace kavro {

class TKavroCL;

// Item types (`TKavroItem::ItemType`). A pending delete request holds 0.
inline constexpr uint16_t CL_ITEM_GROUP = 1;
inline constexpr uint16_t CL_ITEM_CONTACT = 2;
inline constexpr uint16_t CL_ITEM_TRANSPORT = 3;  // a gateway account on another network
inline constexpr uint16_t CL_ITEM_NOTE = 4;

// Property types of an item (sTLD types): sTLD_0001_GROUP_NAME ... in
// u_kavro_elements.h, each named like the pair of `TItemData` fields that
// holds the property.

// Note type of the link notes whose MD5 values are chained into the notes
// links hash.
inline constexpr uint8_t CL_NOTE_TYPE_LINK = 2;

// Kinds of authorization message (`TKavroAuthMsg::AuthType`).
inline constexpr uint8_t AUTH_TYPE_REQUEST = 1;
inline constexpr uint8_t AUTH_TYPE_REPLY = 2;
inline constexpr uint8_t AUTH_TYPE_REVOKE = 3;
// Codes of an authorization reply (`TKavroAuthMsg::Code`).
inline constexpr uint16_t AUTH_CODE_GRANTED = 1;
inline constexpr uint16_t AUTH_CODE_DENIED = 2;

// Operation codes of a change the server makes on its own.
inline constexpr uint16_t CL_OPER_ADD = 1;
inline constexpr uint16_t CL_OPER_DEL = 2;
inline constexpr uint16_t CL_OPER_UPD = 3;

// Result code of an edit request that the server never answered because
// the session ended first (passed to OnItemAction like a server's code).
inline constexpr uint16_t CL_RES_NO_ANSWER = 0xFFFF;

// What an edit request of the store did.
enum TCLRequestResult : uint8_t {
    CL_REQ_SENT = 0,      // sent; the outcome arrives through OnItemAction
    CL_REQ_OFFLINE = 1,   // not sent: no session
    CL_REQ_BUSY = 2,      // not sent: another request is outstanding
    CL_REQ_NO_ITEM = 3,   // not sent: no item of that ItemID and type
    CL_REQ_TOO_LONG = 4,  // not sent: a value longer than 65535 octets
};

// The properties of one item. For every property type the store knows there
// is a presence flag (`b...`) and, except for the two flags, a value
// (`s...`); the four hexadecimal digits in each name are the property type.
struct TItemData {
    bool bTLD_0001_GROUP_NAME = false;
    std::u16string sTLD_0001_GROUP_NAME;
    bool bTLD_0002_ACCOUNT_NAME = false;
    std::u16string sTLD_0002_ACCOUNT_NAME;
    bool bTLD_0003_CONTACT_NAME = false;
    std::u16string sTLD_0003_CONTACT_NAME;
    bool bTLD_0004_PRIVACY_TYPE = false;
    uint8_t sTLD_0004_PRIVACY_TYPE = 0;
    // Set while authorization from this contact is outstanding.
    bool bTLD_0005_AUTH_FLAG = false;
    bool bTLD_0006_GEN_FLAG = false;
    // The transport item a contact belongs to (its `ItemID`); 0 if none.
    bool bTLD_1001_TP_ITEM_ID = false;
    uint32_t sTLD_1001_TP_ITEM_ID = 0;
    // Kind of a transport item: a catalogue identifier.
    bool bTLD_1002_TP_UUID = false;
    TBytes sTLD_1002_TP_UUID;
    bool bTLD_1003_TP_ACC_NAME = false;
    std::u16string sTLD_1003_TP_ACC_NAME;
    bool bTLD_1004_TP_FRLY_NAME = false;
    std::u16string sTLD_1004_TP_FRLY_NAME;
    bool bTLD_2001_NOTE_NAME = false;
    std::u16string sTLD_2001_NOTE_NAME;
    bool bTLD_2002_NOTE_TYPE = false;
    uint8_t sTLD_2002_NOTE_TYPE = 0;
    bool bTLD_2003_NOTE_TEXT = false;
    std::u16string sTLD_2003_NOTE_TEXT;
    bool bTLD_2004_NOTE_DATE = false;
    int64_t sTLD_2004_NOTE_DATE = 0;
    bool bTLD_2005_NOTE_MD5 = false;
    TBytes sTLD_2005_NOTE_MD5;
    // Every property of an unknown type, kept whole (type, length, value)
    // and concatenated in arrival order, so that it survives a round trip.
    TBytes User_sTLDs;

    friend bool operator==(const TItemData&, const TItemData&) = default;
};

// One contact-list item: a group, a contact, a transport account or a note.
// Items live in the store; a pointer the store hands out stays valid until
// the item is removed or the list is emptied, and is never freed by its
// receiver.
struct TKavroItem {
    uint16_t ItemType = 0;     // CL_ITEM_GROUP ... CL_ITEM_NOTE
    uint32_t ItemID = 0;       // given by the server; 0 in a pending add
    uint32_t GroupID = 0;      // `ItemID` of the parent group
    uint32_t ItemDataLen = 0;  // length of the property block last read or
                               // written; 0 in pending records
    TItemData ItemData;

    friend bool operator==(const TKavroItem&, const TKavroItem&) = default;
};
using pKavroItem = TKavroItem*;

// One authorization request, reply or revocation.
struct TKavroAuthMsg {
    uint8_t AuthType = 0;      // AUTH_TYPE_REQUEST, _REPLY or _REVOKE
    std::u16string Account;    // the other party
    std::u16string Text;       // reason given with a request or revocation
    uint16_t Code = 0;         // of a reply: AUTH_CODE_GRANTED or _DENIED
    bool OfflineAuth = false;  // stored by the server while we were offline
    TDateTime OfflineDT = 0;   // when a stored message was sent, local time; 0 if absent
    uint32_t TranspID = 0;     // transport item; 0 for the Kavro network

    friend bool operator==(const TKavroAuthMsg&, const TKavroAuthMsg&) = default;
};
using pKavroAuthMsg = TKavroAuthMsg*;

// One edit request waiting for the server's answer. The store owns these
// records and keeps them in sending order; the item is what the list will
// hold once the server confirms.
struct TRequestItem {
    uint32_t RequestID = 0;  // the ReqID the request was sent with
    uint16_t BexCmd = 0;     // BEX_CL_ADD_ITEM, BEX_CL_DEL_ITEM or BEX_CL_UPD_ITEM
    TKavroItem KavroItem;    // for a delete: ItemType 0 and the ItemID only

    friend bool operator==(const TRequestItem&, const TRequestItem&) = default;
};

// Events of the contact-list store. Records passed to them belong to the
// store (or to its caller) and are valid only during the call.

// The store's notify events (emptied, busy) carry the store.
using TCLNotifyEvent = std::function<void(TKavroCL& Sender)>;
// A packet body the store built, to be sent by the engine.
using TOnSendBex = std::function<void(uint16_t BexType, uint16_t BexSub, const TBytes& Data, uint32_t ReqID)>;
// The outcome of an edit request (ResCode 0 is success), or a change the
// server made on its own (IsSrvOper). KavroItem points into the store, or is
// null after a failed add.
using TOnItemAction =
    std::function<void(uint16_t ResCode, uint16_t BexCmd, const TKavroItem* KavroItem, bool IsSrvOper)>;
// An inbound authorization message.
using TOnAuthMsg = std::function<void(const TKavroAuthMsg& KavroAuthMsg)>;

}  // namespace kavro
