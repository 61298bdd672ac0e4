// TKavroCL, the editing side: edit requests, the pending records, the
// server's answers and its own changes, authorization flags.
#include <utility>

#include "core/model/u_kavro_cl_client.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/u_kavro_codes.h"
#include "core/wire/utf.h"

namespace kavro {

namespace {

// The property block of a request. A property value holds at most 65535
// octets: a longer one marks the block as not fitting, so that the request
// is refused instead of sent with the value missing.
class TPropertyBlock {
public:
    // The 65535-octet limit is checked on the value Utf16ToUtf8 returns, not on the count of
    // UTF-16 units: 30000 characters of three UTF-8 octets each make 90000 octets and mark the
    // block as not fitting.
    void Text(uint16_t Type, std::u16string_view Value) { Bytes(Type, Utf16ToUtf8(Value)); }
    void Bytes(uint16_t Type, std::string_view Value) {
        // A value of exactly 65535 octets still fits and 65536 does not. Once set, FTooLong never
        // clears, and later properties are still appended; the caller then drops the whole block.
        if (Value.size() > 0xFFFF)
            FTooLong = true;
        else
            AppendSTLD(FOctets, Type, Value);
    }
    // One octet, sent as a property whose value is a single octet.
    void Byte(uint16_t Type, uint8_t Value) {
        const char c = static_cast<char>(Value);
        Bytes(Type, std::string_view(&c, 1));
    }
    // A flag is a property with an empty value: being present is what it says.
    void Flag(uint16_t Type) { Bytes(Type, {}); }
    // Properties kept whole from the stored item.
    void Raw(std::string_view Properties) { FOctets.append(Properties); }
    // Callers check this only after building the pending item, and before anything is recorded or
    // sent.
    bool Fits() const { return !FTooLong; }
    const TBytes& Octets() const { return FOctets; }

private:
    // The property records in the order the calls were made.
    TBytes FOctets;
    bool FTooLong = false;
};

// The add body holds the item type, the parent group and the property block as TLDs, in that
// order.
TBytes AddBody(uint16_t ItemType, uint32_t ParentGroupID, const TBytes& Block) {
    TBytes body;
    AppendTLD(body, TLD_CL_ADD_ITEM_TYPE, PackWord(ItemType));
    AppendTLD(body, TLD_CL_ADD_ITEM_GROUP, PackDWord(ParentGroupID));
    AppendTLD(body, TLD_CL_ADD_ITEM_PROPS, Block);
    return body;
}

// The same layout as AddBody, with the ItemID in place of the item type.
TBytes UpdBody(uint32_t ItemID, uint32_t NewParentGroupID, const TBytes& Block) {
    TBytes body;
    AppendTLD(body, TLD_CL_UPD_ITEM_ID, PackDWord(ItemID));
    AppendTLD(body, TLD_CL_UPD_ITEM_GROUP, PackDWord(NewParentGroupID));
    AppendTLD(body, TLD_CL_UPD_ITEM_PROPS, Block);
    return body;
}

// The pending record of an update: the stored item under its new parent,
// with no block length yet.
TKavroItem UpdPending(const TKavroItem& Stored, uint32_t ItemID, uint32_t NewParentGroupID) {
    // The copy keeps the stored flags, unknown properties and every other field; each update then
    // overwrites only the values the caller supplies.
    TKavroItem p = Stored;
    p.ItemID = ItemID;
    p.GroupID = NewParentGroupID;
    // Zeroed because the block length is only known when GetContactListBin writes the item again
    // and sets it.
    p.ItemDataLen = 0;
    return p;
}

}  // namespace

// ---- pending records ------------------------------------------------------

uint32_t TKavroCL::NextReqID() {
    // After 0xFFFFFFFF the increment wraps to 0, which is skipped, so the next ID is 1.
    if (++FCurReqID == 0) ++FCurReqID;
    return FCurReqID;
}

// Appending keeps FListReq in sending order, which Requests() exposes; the record holds its own
// copy of the item.
void TKavroCL::AddRequest(uint32_t RequestID, uint16_t BexCmd, const TKavroItem& KavroItem) {
    auto req = std::make_unique<TRequestItem>();
    req->RequestID = RequestID;
    req->BexCmd = BexCmd;
    req->KavroItem = KavroItem;
    FListReq.push_back(std::move(req));
}

// A linear scan that takes the first record with this ID; two records could share an ID only after
// the counter wraps.
std::unique_ptr<TRequestItem> TKavroCL::TakeRequest(uint32_t RequestID) {
    for (auto it = FListReq.begin(); it != FListReq.end(); ++it) {
        if ((*it)->RequestID == RequestID) {
            std::unique_ptr<TRequestItem> req = std::move(*it);
            FListReq.erase(it);
            return req;
        }
    }
    return nullptr;
}

void TKavroCL::ClearRequests() { FListReq.clear(); }

// Only the three edit subtypes mark the store busy. The mark is set before the handler runs, so
// any request the handler tries gets CL_REQ_BUSY unless it clears the mark first.
void TKavroCL::DoSendBex(uint16_t BexType, uint16_t BexSub, const TBytes& Data, uint32_t ReqID) {
    if (BexType == BEX_CL && (BexSub == BEX_CL_ADD_ITEM || BexSub == BEX_CL_DEL_ITEM || BexSub == BEX_CL_UPD_ITEM))
        FBusyOper = true;
    if (OnSendBex) {
        // Calling a copy lets the handler reassign OnSendBex while it runs.
        const TOnSendBex handler = OnSendBex;
        handler(BexType, BexSub, Data, ReqID);
    }
}

// The ID is taken and the pending record stored before OnSendBex runs, so a SrvReply for this ID
// delivered from inside the handler finds the record.
void TKavroCL::SendRequest(uint16_t BexCmd, const TBytes& Body, const TKavroItem& Pending) {
    const uint32_t id = NextReqID();
    AddRequest(id, BexCmd, Pending);
    DoSendBex(BEX_CL, BexCmd, Body, id);
}

// Offline is checked first, so a request made outside a session returns CL_REQ_OFFLINE without
// raising OnBusy.
TCLRequestResult TKavroCL::RequestGate() {
    if (!FSendAllowed) return CL_REQ_OFFLINE;
    if (CheckBusy()) return CL_REQ_BUSY;
    return CL_REQ_SENT;
}

bool TKavroCL::CheckBusy() {
    // Read before the handler, which may change the mark; the state on entry is returned.
    const bool busy = FBusyOper;
    if (busy && OnBusy) {
        const TCLNotifyEvent handler = OnBusy;
        handler(*this);
    }
    return busy;
}

// ---- add requests -----------------------------------------------------------

TCLRequestResult TKavroCL::Req_AddGroup(uint32_t ParentGroupID, std::u16string_view GroupName) {
    // Every request passes this gate first; a refusal here leaves no record, uses no request ID
    // and sends nothing.
    if (const TCLRequestResult gate = RequestGate(); gate != CL_REQ_SENT) return gate;
    TPropertyBlock block;
    block.Text(sTLD_0001_GROUP_NAME, GroupName);
    TKavroItem p;
    p.ItemType = CL_ITEM_GROUP;
    p.GroupID = ParentGroupID;
    p.ItemData.bTLD_0001_GROUP_NAME = true;
    p.ItemData.sTLD_0001_GROUP_NAME = GroupName;
    // A refusal for length comes after the gate but before SendRequest, so the store does not
    // become busy and FCurReqID does not advance.
    if (!block.Fits()) return CL_REQ_TOO_LONG;
    SendRequest(BEX_CL_ADD_ITEM, AddBody(CL_ITEM_GROUP, ParentGroupID, block.Octets()), p);
    return CL_REQ_SENT;
}

TCLRequestResult TKavroCL::Req_AddContact(uint32_t ParentGroupID, uint32_t TranspID, std::u16string_view Account,
                                          std::u16string_view ContactName, uint8_t PrivType) {
    if (const TCLRequestResult gate = RequestGate(); gate != CL_REQ_SENT) return gate;
    TPropertyBlock block;
    block.Text(sTLD_0002_ACCOUNT_NAME, Account);
    block.Text(sTLD_0003_CONTACT_NAME, ContactName);
    block.Byte(sTLD_0004_PRIVACY_TYPE, PrivType);
    // The pending item sets the same flag, so a confirmed contact is stored with authorization
    // outstanding until AuthMsg clears it on a granted reply.
    block.Flag(sTLD_0005_AUTH_FLAG);  // authorization is outstanding from now on
    // TranspID 0 sends no transport property, which is how GetContactItem with TranspID 0 later
    // finds the contact.
    if (TranspID != 0) block.Bytes(sTLD_1001_TP_ITEM_ID, PackDWord(TranspID));
    TKavroItem p;
    p.ItemType = CL_ITEM_CONTACT;
    p.GroupID = ParentGroupID;
    TItemData& d = p.ItemData;
    d.bTLD_0002_ACCOUNT_NAME = true;
    d.sTLD_0002_ACCOUNT_NAME = Account;
    d.bTLD_0003_CONTACT_NAME = true;
    d.sTLD_0003_CONTACT_NAME = ContactName;
    d.bTLD_0004_PRIVACY_TYPE = true;
    d.sTLD_0004_PRIVACY_TYPE = PrivType;
    d.bTLD_0005_AUTH_FLAG = true;
    d.bTLD_1001_TP_ITEM_ID = TranspID != 0;
    d.sTLD_1001_TP_ITEM_ID = TranspID;
    if (!block.Fits()) return CL_REQ_TOO_LONG;
    SendRequest(BEX_CL_ADD_ITEM, AddBody(CL_ITEM_CONTACT, ParentGroupID, block.Octets()), p);
    return CL_REQ_SENT;
}

TCLRequestResult TKavroCL::Req_AddTransport(uint32_t ParentGroupID, std::string_view UUID, std::u16string_view Account,
                                            std::u16string_view FriendlyName) {
    if (const TCLRequestResult gate = RequestGate(); gate != CL_REQ_SENT) return gate;
    TPropertyBlock block;
    // The UUID goes out as raw octets, with no UTF-16 conversion.
    block.Bytes(sTLD_1002_TP_UUID, UUID);
    block.Text(sTLD_1003_TP_ACC_NAME, Account);
    block.Text(sTLD_1004_TP_FRLY_NAME, FriendlyName);
    TKavroItem p;
    p.ItemType = CL_ITEM_TRANSPORT;
    p.GroupID = ParentGroupID;
    TItemData& d = p.ItemData;
    d.bTLD_1002_TP_UUID = true;
    d.sTLD_1002_TP_UUID = UUID;
    d.bTLD_1003_TP_ACC_NAME = true;
    d.sTLD_1003_TP_ACC_NAME = Account;
    d.bTLD_1004_TP_FRLY_NAME = true;
    d.sTLD_1004_TP_FRLY_NAME = FriendlyName;
    if (!block.Fits()) return CL_REQ_TOO_LONG;
    SendRequest(BEX_CL_ADD_ITEM, AddBody(CL_ITEM_TRANSPORT, ParentGroupID, block.Octets()), p);
    return CL_REQ_SENT;
}

TCLRequestResult TKavroCL::Req_AddNote(uint32_t ParentGroupID, uint8_t NoteType, std::u16string_view NoteName,
                                       std::u16string_view NoteText, int64_t NoteDate, std::string_view NotePicMD5) {
    if (const TCLRequestResult gate = RequestGate(); gate != CL_REQ_SENT) return gate;
    TPropertyBlock block;
    block.Text(sTLD_2001_NOTE_NAME, NoteName);
    block.Byte(sTLD_2002_NOTE_TYPE, NoteType);
    // Empty text is left out of the block and marked absent in the pending item (see below).
    if (!NoteText.empty()) block.Text(sTLD_2003_NOTE_TEXT, NoteText);
    // The cast keeps the bit pattern of the signed date: -1 becomes 0xFFFFFFFFFFFFFFFF and is
    // packed as such.
    block.Bytes(sTLD_2004_NOTE_DATE, PackQWord(static_cast<uint64_t>(NoteDate)));
    // An empty picture MD5 is not sent, and its flag stays false in the pending item.
    if (!NotePicMD5.empty()) block.Bytes(sTLD_2005_NOTE_MD5, NotePicMD5);
    TKavroItem p;
    p.ItemType = CL_ITEM_NOTE;
    p.GroupID = ParentGroupID;
    TItemData& d = p.ItemData;
    d.bTLD_2001_NOTE_NAME = true;
    d.sTLD_2001_NOTE_NAME = NoteName;
    d.bTLD_2002_NOTE_TYPE = true;
    d.sTLD_2002_NOTE_TYPE = NoteType;
    d.bTLD_2003_NOTE_TEXT = !NoteText.empty();
    d.sTLD_2003_NOTE_TEXT = NoteText;
    d.bTLD_2004_NOTE_DATE = true;
    d.sTLD_2004_NOTE_DATE = NoteDate;
    d.bTLD_2005_NOTE_MD5 = !NotePicMD5.empty();
    d.sTLD_2005_NOTE_MD5 = NotePicMD5;
    if (!block.Fits()) return CL_REQ_TOO_LONG;
    SendRequest(BEX_CL_ADD_ITEM, AddBody(CL_ITEM_NOTE, ParentGroupID, block.Octets()), p);
    return CL_REQ_SENT;
}

// ---- delete -----------------------------------------------------------------

TCLRequestResult TKavroCL::Req_DelItem(uint32_t ItemID) {
    // The body holds only the ItemID; it is sent even when the list lacks that ItemID, and
    // SrvReply then finds no item and raises nothing.
    if (const TCLRequestResult gate = RequestGate(); gate != CL_REQ_SENT) return gate;
    // Sent even for an ItemID the list does not hold: the server decides.
    TBytes body;
    AppendTLD(body, TLD_CL_DEL_ITEM_ID, PackDWord(ItemID));
    TKavroItem p;
    // The pending record needs only the ItemID, which SrvReply uses to find the item again.
    p.ItemID = ItemID;
    SendRequest(BEX_CL_DEL_ITEM, body, p);
    return CL_REQ_SENT;
}

// ---- update requests --------------------------------------------------------
// Each re-sends what the server keeps of the stored item (its flags and
// unknown properties) with the caller's new values.

TCLRequestResult TKavroCL::Req_UpdContact(uint32_t ItemID, uint32_t NewParentGroupID, std::u16string_view Account,
                                          std::u16string_view ContactName, uint8_t PrivType) {
    if (const TCLRequestResult gate = RequestGate(); gate != CL_REQ_SENT) return gate;
    // GetItem yields the first item with this ItemID; if that one has another type the update is
    // refused, even when a later item with the same ID has the right type.
    const TKavroItem* stored = GetItem(ItemID);
    if (!stored || stored->ItemType != CL_ITEM_CONTACT) return CL_REQ_NO_ITEM;
    const TItemData& s = stored->ItemData;
    TPropertyBlock block;
    block.Text(sTLD_0002_ACCOUNT_NAME, Account);
    block.Text(sTLD_0003_CONTACT_NAME, ContactName);
    block.Byte(sTLD_0004_PRIVACY_TYPE, PrivType);
    // Stored flags are re-sent only when set; Raw then appends the unknown properties as received,
    // after the known ones.
    if (s.bTLD_0005_AUTH_FLAG) block.Flag(sTLD_0005_AUTH_FLAG);
    if (s.bTLD_0006_GEN_FLAG) block.Flag(sTLD_0006_GEN_FLAG);
    if (s.bTLD_1001_TP_ITEM_ID) block.Bytes(sTLD_1001_TP_ITEM_ID, PackDWord(s.sTLD_1001_TP_ITEM_ID));
    block.Raw(s.User_sTLDs);
    TKavroItem p = UpdPending(*stored, ItemID, NewParentGroupID);
    TItemData& d = p.ItemData;
    d.bTLD_0002_ACCOUNT_NAME = true;
    d.sTLD_0002_ACCOUNT_NAME = Account;
    d.bTLD_0003_CONTACT_NAME = true;
    d.sTLD_0003_CONTACT_NAME = ContactName;
    d.bTLD_0004_PRIVACY_TYPE = true;
    d.sTLD_0004_PRIVACY_TYPE = PrivType;
    if (!block.Fits()) return CL_REQ_TOO_LONG;
    SendRequest(BEX_CL_UPD_ITEM, UpdBody(ItemID, NewParentGroupID, block.Octets()), p);
    return CL_REQ_SENT;
}

TCLRequestResult TKavroCL::Req_UpdGroup(uint32_t ItemID, uint32_t NewParentGroupID, std::u16string_view GroupName) {
    if (const TCLRequestResult gate = RequestGate(); gate != CL_REQ_SENT) return gate;
    const TKavroItem* stored = GetItem(ItemID);
    if (!stored || stored->ItemType != CL_ITEM_GROUP) return CL_REQ_NO_ITEM;
    const TItemData& s = stored->ItemData;
    TPropertyBlock block;
    block.Text(sTLD_0001_GROUP_NAME, GroupName);
    if (s.bTLD_0006_GEN_FLAG) block.Flag(sTLD_0006_GEN_FLAG);
    block.Raw(s.User_sTLDs);
    TKavroItem p = UpdPending(*stored, ItemID, NewParentGroupID);
    p.ItemData.bTLD_0001_GROUP_NAME = true;
    p.ItemData.sTLD_0001_GROUP_NAME = GroupName;
    if (!block.Fits()) return CL_REQ_TOO_LONG;
    SendRequest(BEX_CL_UPD_ITEM, UpdBody(ItemID, NewParentGroupID, block.Octets()), p);
    return CL_REQ_SENT;
}

TCLRequestResult TKavroCL::Req_UpdTransport(uint32_t ItemID, uint32_t NewParentGroupID,
                                            std::u16string_view FriendlyName) {
    if (const TCLRequestResult gate = RequestGate(); gate != CL_REQ_SENT) return gate;
    const TKavroItem* stored = GetItem(ItemID);
    if (!stored || stored->ItemType != CL_ITEM_TRANSPORT) return CL_REQ_NO_ITEM;
    const TItemData& s = stored->ItemData;
    // The UUID and the account name cannot change: they are re-sent as stored.
    TPropertyBlock block;
    // Both are taken from the stored item, so the caller cannot change them through this request.
    block.Bytes(sTLD_1002_TP_UUID, s.sTLD_1002_TP_UUID);
    block.Text(sTLD_1003_TP_ACC_NAME, s.sTLD_1003_TP_ACC_NAME);
    block.Text(sTLD_1004_TP_FRLY_NAME, FriendlyName);
    block.Raw(s.User_sTLDs);
    TKavroItem p = UpdPending(*stored, ItemID, NewParentGroupID);
    p.ItemData.bTLD_1004_TP_FRLY_NAME = true;
    p.ItemData.sTLD_1004_TP_FRLY_NAME = FriendlyName;
    if (!block.Fits()) return CL_REQ_TOO_LONG;
    SendRequest(BEX_CL_UPD_ITEM, UpdBody(ItemID, NewParentGroupID, block.Octets()), p);
    return CL_REQ_SENT;
}

TCLRequestResult TKavroCL::Req_UpdNote(uint32_t ItemID, uint32_t NewParentGroupID, uint8_t NoteType,
                                       std::u16string_view NoteName, std::u16string_view NoteText, int64_t NoteDate,
                                       std::string_view NotePicMD5) {
    if (const TCLRequestResult gate = RequestGate(); gate != CL_REQ_SENT) return gate;
    const TKavroItem* stored = GetItem(ItemID);
    if (!stored || stored->ItemType != CL_ITEM_NOTE) return CL_REQ_NO_ITEM;
    const TItemData& s = stored->ItemData;
    TPropertyBlock block;
    block.Text(sTLD_2001_NOTE_NAME, NoteName);
    block.Byte(sTLD_2002_NOTE_TYPE, NoteType);
    // Sent even when empty, and the pending item marks the text present, unlike Req_AddNote.
    block.Text(sTLD_2003_NOTE_TEXT, NoteText);  // also when empty: clears the text
    block.Bytes(sTLD_2004_NOTE_DATE, PackQWord(static_cast<uint64_t>(NoteDate)));
    if (s.bTLD_0006_GEN_FLAG) block.Flag(sTLD_0006_GEN_FLAG);
    // An empty NotePicMD5 sends no picture property; the pending item's flag then stays as copied
    // from the stored item.
    if (!NotePicMD5.empty()) block.Bytes(sTLD_2005_NOTE_MD5, NotePicMD5);
    block.Raw(s.User_sTLDs);
    TKavroItem p = UpdPending(*stored, ItemID, NewParentGroupID);
    TItemData& d = p.ItemData;
    d.bTLD_2001_NOTE_NAME = true;
    d.sTLD_2001_NOTE_NAME = NoteName;
    d.bTLD_2002_NOTE_TYPE = true;
    d.sTLD_2002_NOTE_TYPE = NoteType;
    d.bTLD_2003_NOTE_TEXT = true;
    d.sTLD_2003_NOTE_TEXT = NoteText;
    d.bTLD_2004_NOTE_DATE = true;
    d.sTLD_2004_NOTE_DATE = NoteDate;
    if (!NotePicMD5.empty()) d.bTLD_2005_NOTE_MD5 = true;
    d.sTLD_2005_NOTE_MD5 = NotePicMD5;
    if (!block.Fits()) return CL_REQ_TOO_LONG;
    SendRequest(BEX_CL_UPD_ITEM, UpdBody(ItemID, NewParentGroupID, block.Octets()), p);
    return CL_REQ_SENT;
}

// ---- the server's answers and its own changes --------------------------------

void TKavroCL::ItemAction(uint16_t ResCode, uint16_t BexCmd, const TKavroItem* KavroItem, bool IsSrvOper) {
    // Called through a copy, so a handler may replace OnItemAction while it runs.
    if (OnItemAction) {
        const TOnItemAction handler = OnItemAction;
        handler(ResCode, BexCmd, KavroItem, IsSrvOper);
    }
}

void TKavroCL::SrvReply(uint32_t RequestID, uint16_t ResCode, uint32_t NewItemID) {
    // The answered record leaves the pending list before any handler runs:
    // a handler that answers the same request again finds nothing to apply
    // twice, and a throwing handler cannot leave it behind.
    const std::unique_ptr<TRequestItem> req = TakeRequest(RequestID);
    // Unknown or already answered IDs return here without touching BusyOper.
    if (!req) return;
    // Handlers may edit the list, send new requests or destroy the store:
    // keep removed items' memory until this call ends, find items again by
    // address after the handler, and stop if the store is gone.
    TOperation op(*this);
    // A snapshot of the request counter: a handler that sends a new request advances it (7 to 8,
    // say), and finish then leaves BusyOper set for that request.
    const uint32_t lastReqID = FCurReqID;
    // The delete is deferred so that OnItemAction still sees the item it reports.
    const TKavroItem* removeAfter = nullptr;
    const auto finish = [&] {
        // If a handler destroyed the store, finish touches nothing.
        if (!op.Alive()) return;
        // By address: if a handler has already removed the item, nothing is removed.
        if (removeAfter) DelItem(removeAfter);
        // A handler may have sent a new request, which is outstanding now.
        if (FCurReqID == lastReqID) FBusyOper = false;
    };
    // Runs finish on both the normal and the throwing path, so the store never stays busy after a
    // handler throws.
    try {
        switch (req->BexCmd) {
            case BEX_CL_ADD_ITEM: {
                TKavroItem* added = nullptr;
                if (ResCode == 0) {
                    // The pending record gets the server's ItemID before it is copied into the
                    // list.
                    req->KavroItem.ItemID = NewItemID;
                    added = FItems.Append(std::make_unique<TKavroItem>(req->KavroItem));
                }
                // On failure added is still null, so the handler sees no item.
                ItemAction(ResCode, BEX_CL_ADD_ITEM, added, false);
                break;
            }
            case BEX_CL_DEL_ITEM: {
                const TKavroItem* stored = GetItem(req->KavroItem.ItemID);
                // The item has gone meanwhile: nothing is raised, but finish still clears
                // BusyOper.
                if (!stored) break;
                if (ResCode == 0) removeAfter = stored;  // the server has removed it
                ItemAction(ResCode, BEX_CL_DEL_ITEM, stored, false);
                break;
            }
            case BEX_CL_UPD_ITEM: {
                TKavroItem* stored = GetItem(req->KavroItem.ItemID);
                if (!stored) break;
                // Content is replaced in place, so pointers to the item stay valid and the handler
                // sees the new values.
                if (ResCode == 0) FItems.Replace(*stored, req->KavroItem);
                ItemAction(ResCode, BEX_CL_UPD_ITEM, stored, false);
                break;
            }
            // An unknown command is applied to nothing, but BusyOper is still cleared.
            default: break;
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void TKavroCL::SrvOper(uint16_t OperCode, const TKavroItem& KavroItem) {
    // Keeps removed items allocated while handlers run, and tells this call whether the store
    // still exists afterwards.
    TOperation op(*this);
    switch (OperCode) {
        case CL_OPER_ADD: {
            // No check for an existing ItemID: lookups keep finding the
            // first one.
            const TKavroItem* added = FItems.Append(std::make_unique<TKavroItem>(KavroItem));
            // Result 0 and IsSrvOper true: a server change always reports success.
            ItemAction(0, BEX_CL_ADD_ITEM, added, true);
            break;
        }
        case CL_OPER_DEL: {
            // KavroItem may be the stored item itself; only its ItemID is used here.
            const TKavroItem* stored = GetItem(KavroItem.ItemID);
            if (!stored) break;
            // The server has removed it: remove it even if the handler throws.
            try {
                ItemAction(0, BEX_CL_DEL_ITEM, stored, true);
            } catch (...) {
                // The server has removed the item, so the list follows even when the handler
                // throws, unless the store itself is gone.
                if (op.Alive()) DelItem(stored);
                throw;
            }
            if (op.Alive()) DelItem(stored);
            break;
        }
        case CL_OPER_UPD: {
            TKavroItem* stored = GetItem(KavroItem.ItemID);
            if (!stored) break;
            // The content changes before the handler runs, so the handler sees the server's
            // values.
            FItems.Replace(*stored, KavroItem);
            ItemAction(0, BEX_CL_UPD_ITEM, stored, true);
            break;
        }
        default: break;
    }
}

void TKavroCL::AuthMsg(const TKavroAuthMsg& KavroAuthMsg) {
    // Only replies and revocations touch a flag; every other type goes straight to OnAuthMsg
    // without a lookup.
    if (KavroAuthMsg.AuthType == AUTH_TYPE_REPLY || KavroAuthMsg.AuthType == AUTH_TYPE_REVOKE) {
        TKavroItem* contact = GetContactItem(KavroAuthMsg.Account, KavroAuthMsg.TranspID);
        if (!contact) return;  // not about one of our contacts
        // A revocation marks authorization outstanding again, a granted reply clears the mark, and
        // any other reply code leaves the flag unchanged.
        if (KavroAuthMsg.AuthType == AUTH_TYPE_REVOKE)
            contact->ItemData.bTLD_0005_AUTH_FLAG = true;
        else if (KavroAuthMsg.Code == AUTH_CODE_GRANTED)
            contact->ItemData.bTLD_0005_AUTH_FLAG = false;
    }
    // Reached for every message type except a reply or revocation about an unlisted contact, which
    // returned above.
    if (OnAuthMsg) {
        const TOnAuthMsg handler = OnAuthMsg;
        handler(KavroAuthMsg);
    }
}

}  // namespace kavro
