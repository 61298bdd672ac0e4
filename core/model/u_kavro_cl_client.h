// TKavroCL: the engine's contact-list store.
//
// Keeps the account's server-side contact list as one flat list of items
// (groups, contacts, transport accounts, notes) in the server's order,
// additions appended. Parses the list the server sends, writes it back in
// the same binary form, hashes it, and answers lookups. It also builds the
// edit requests (add, delete, update), keeps them pending until the server
// answers, applies the answers and the changes the server makes on its own,
// and keeps each contact's authorization flag in step with authorization
// messages.
//
// Editing is pessimistic: a request changes nothing in the list; the item as
// it will be waits in a pending record until the server confirms. Only one
// edit request may be outstanding at a time (BusyOper).
//
// Ownership: the store owns every item. A pointer that a lookup or an event
// hands out stays valid until that item is removed or the list is emptied;
// an item removed while an event handler runs is freed only when the store
// operation that raised the event returns. Callers never free an item and
// never change its ItemID through the pointer (the index by ItemID relies on
// it); other fields may be changed in place. Lookups by ItemID are O(1) on
// average; the other lookups scan in list order and return the first match.
//
// Events are raised synchronously on the owner's thread, only when assigned.
// Handlers may call back into the store (edit it, even empty it, replace
// the handlers) or destroy it (with the engine that owns it): the store
// stays consistent, and once destroyed it touches nothing of itself when
// the handler returns. An exception thrown by a handler propagates to the
// caller of the operation that raised the event, after the store has
// finished what that operation must not leave half done (see SrvReply,
// SrvOper). Not thread-safe: one thread owns the store.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/cl_item_list.h"
#include "core/model/u_cl_const.h"
#include "core/wire/u_kavro_const.h"

namespace kavro {

class TKavroCL {
public:
    // An empty list, no pending request, not busy; request IDs start at 1.
    TKavroCL();
    // Empties the list (raising OnClearItems if it held items; an exception
    // from that handler is swallowed, as nothing may leave a destructor) and
    // frees the pending requests. May run inside one of the store's own
    // handlers: the operations that raised them then stop where they are.
    ~TKavroCL();
    TKavroCL(const TKavroCL&) = delete;
    TKavroCL& operator=(const TKavroCL&) = delete;

    // ---- the list ----
    // Replaces the whole list by the items of a contact-list binary form
    // (4-octet count, then the item records; short reads give zeros). Reading
    // stops at the end of the data, whatever the count says, so the list
    // grows at most in step with the data. OnClearItems is raised (when the
    // list held items) before the old items go; Data is read completely
    // before that, so the handler may free what Data views. If the handler
    // throws, the list keeps its old items.
    void ParseContactList(std::string_view Data);
    // Fills an item's properties from a property (sTLD) block. Each known
    // property sets its flag and value (a later one of the same type wins);
    // the two flags skip whatever value they were sent with; properties that
    // do not occur keep their values. Unknown properties, kept whole in
    // arrival order, replace User_sTLDs (a value cut short by the end of the
    // block is kept with its real length).
    void GetItemTLDs(TKavroItem& KavroItem, std::string_view sTLDs);
    // The binary form of the current list; updates every ItemDataLen.
    TBytes GetContactListBin();
    // MD5 of GetContactListBin as 32 upper-case hexadecimal characters.
    std::string GetContactListMD5();
    // Chained MD5 over the MD5 values of the link notes (note type 2), in
    // list order: 16 octets, or empty when there is no link note.
    TBytes GetNotesLinksHash() const;

    // ---- lookups (null / false when nothing matches) ----
    // The first item in list order with this ItemID; O(1) on average.
    TKavroItem* GetItem(uint32_t ItemID) const;
    uint32_t GetItemsCount() const { return static_cast<uint32_t>(FItems.Count()); }
    // Number of items of one type; 0 counts every item.
    uint32_t GetItemTypeCount(uint16_t ItemType) const;
    // Iteration: start with iCounter 0 and call until false. Finds the first
    // item at or after list position iCounter whose type is ItemType (0
    // accepts every type), then sets KavroItem to it and iCounter past it.
    // When none is found both arguments stay as they were.
    bool EnumItems(uint32_t& iCounter, uint16_t ItemType, TKavroItem*& KavroItem) const;
    // Names compare case-insensitively by the user's locale. ExcludeItemID
    // skips the item being edited.
    TKavroItem* GetGroupItem(std::u16string_view GroupName, uint32_t ExcludeItemID) const;
    // A contact of this account on the network of transport item TranspID;
    // TranspID 0 finds contacts of the server's own network (contacts
    // without a transport item ID).
    TKavroItem* GetContactItem(std::u16string_view Account, uint32_t TranspID) const;
    // A transport account by account name. A non-empty UUID must also equal
    // the item's transport UUID (the same account name may exist on several
    // networks); an empty UUID matches any transport.
    TKavroItem* GetTransportItem(std::string_view UUID, std::u16string_view Account, uint32_t ExcludeItemID) const;
    TKavroItem* GetNoteItem(std::u16string_view NoteName, uint32_t ExcludeItemID) const;

    // ---- edit requests (the outcome arrives through OnItemAction) ----
    // Each request returns CL_REQ_SENT when it went out, else why nothing
    // was sent: CL_REQ_OFFLINE outside a session (SendAllowed false),
    // CL_REQ_BUSY while another request is outstanding (CheckBusy: OnBusy is
    // raised), CL_REQ_NO_ITEM when an update names no item of that ItemID
    // and of the request's type, CL_REQ_TOO_LONG when a text or octet value
    // does not fit the 65535 octets of a property. A sent request keeps a
    // pending record (the item as it will be) under the next request ID,
    // sets BusyOper, and OnSendBex carries the body. The list itself changes
    // only with the server's answer (SrvReply).
    TCLRequestResult Req_AddGroup(uint32_t ParentGroupID, std::u16string_view GroupName);
    TCLRequestResult Req_AddContact(uint32_t ParentGroupID, uint32_t TranspID, std::u16string_view Account,
                                    std::u16string_view ContactName, uint8_t PrivType);
    TCLRequestResult Req_AddTransport(uint32_t ParentGroupID, std::string_view UUID, std::u16string_view Account,
                                      std::u16string_view FriendlyName);
    TCLRequestResult Req_AddNote(uint32_t ParentGroupID, uint8_t NoteType, std::u16string_view NoteName,
                                 std::u16string_view NoteText, int64_t NoteDate, std::string_view NotePicMD5);
    TCLRequestResult Req_DelItem(uint32_t ItemID);
    TCLRequestResult Req_UpdContact(uint32_t ItemID, uint32_t NewParentGroupID, std::u16string_view Account,
                                    std::u16string_view ContactName, uint8_t PrivType);
    TCLRequestResult Req_UpdGroup(uint32_t ItemID, uint32_t NewParentGroupID, std::u16string_view GroupName);
    TCLRequestResult Req_UpdTransport(uint32_t ItemID, uint32_t NewParentGroupID, std::u16string_view FriendlyName);
    TCLRequestResult Req_UpdNote(uint32_t ItemID, uint32_t NewParentGroupID, uint8_t NoteType,
                                 std::u16string_view NoteName, std::u16string_view NoteText, int64_t NoteDate,
                                 std::string_view NotePicMD5);

    // ---- called by the engine's contact-list handler ----
    // The server's answer to the pending request RequestID (unknown IDs are
    // ignored, the store stays busy). The pending record leaves the list
    // first. ResCode 0 applies it: an add appends it with NewItemID, an
    // update replaces the stored item's content in place (same address), a
    // delete removes the item after OnItemAction, which still sees it. Each
    // raises OnItemAction with ResCode (a failed add with a null item; an
    // update or delete of an item no longer listed raises nothing). Then
    // BusyOper is cleared, also when a handler throws (the exception then
    // propagates, after the delete is done). During OnItemAction the store
    // is still busy; BusyOper stays set afterwards only when a handler has
    // managed to send a new request that is now outstanding.
    void SrvReply(uint32_t RequestID, uint16_t ResCode, uint32_t NewItemID);
    // A change the server made on its own: CL_OPER_ADD (appended, no check
    // for an existing ItemID), _DEL (removed after OnItemAction, also when
    // the handler throws), _UPD (content replaced in place, then
    // OnItemAction); other codes and unknown items are ignored. KavroItem
    // may point into the store.
    void SrvOper(uint16_t OperCode, const TKavroItem& KavroItem);
    // An inbound authorization message: updates the contact's authorization
    // flag and raises OnAuthMsg (replies and revocations about accounts not
    // in the list are dropped).
    void AuthMsg(const TKavroAuthMsg& KavroAuthMsg);

    // True while an edit request is outstanding; raises OnBusy then. The
    // result is the state on entry, whatever the handler does.
    bool CheckBusy();
    bool BusyOper() const { return FBusyOper; }
    // For the engine, which clears the mark at the start of every login.
    void SetBusyOper(bool Value) { FBusyOper = Value; }
    // Whether requests may go out (true for a store of its own; the engine
    // allows them only while logged in).
    bool SendAllowed() const { return FSendAllowed; }
    void SetSendAllowed(bool Value) { FSendAllowed = Value; }
    // Pending edit requests, in sending order. The engine ends those still
    // pending when its session ends (SrvReply with CL_RES_NO_ANSWER).
    const std::vector<std::unique_ptr<TRequestItem>>& Requests() const { return FListReq; }

    // ---- events ----
    // A request body to send: BexType BEX_CL, the request's subtype, the
    // body, the request ID (the engine connects its send queue here).
    TOnSendBex OnSendBex;
    // The outcome of an edit request, or a change the server made on its
    // own (IsSrvOper). The item is the stored one (null after a failed add).
    TOnItemAction OnItemAction;
    // The list is about to be emptied; its items are still there.
    TCLNotifyEvent OnClearItems;
    // A request was refused because another one is outstanding.
    TCLNotifyEvent OnBusy;
    // An inbound authorization message, after the contact's flag changed.
    TOnAuthMsg OnAuthMsg;

    // Limits of the session, copied in by the engine from the parameters
    // reply; no request is checked against them.
    TContactListParams BEX_CL_PARAMS;

private:
    // One running store operation that raises events, on a stack of them.
    // While any is open, removed items stay allocated (deferred frees); the
    // destructor marks every open one dead, and a dead one touches the store
    // no more.
    class TOperation {
    public:
        explicit TOperation(TKavroCL& Store);
        ~TOperation();
        TOperation(const TOperation&) = delete;
        TOperation& operator=(const TOperation&) = delete;
        // False once a handler has destroyed the store.
        bool Alive() const { return FStore != nullptr; }

    private:
        friend class TKavroCL;
        TKavroCL* FStore;
        TOperation* FOuter;
    };

    // Raises OnClearItems (when the list holds items), then empties it.
    // False when the handler destroyed the store.
    bool ClearItems();
    // Appends the 4-octet length and the sTLD block of one item (known
    // properties in a fixed order, then User_sTLDs); sets ItemDataLen.
    void AppendItemBin(TBytes& Out, TKavroItem& KavroItem);
    // Removes this exact item if it is still listed. By address, not by
    // ItemID: when ItemIDs repeat, an ItemID could name another item than
    // the one just reported to the handler.
    void DelItem(const TKavroItem* KavroItem);
    // Raises OnItemAction when assigned. Each event is raised through a copy
    // of its handler, so that a handler may replace itself while it runs.
    void ItemAction(uint16_t ResCode, uint16_t BexCmd, const TKavroItem* KavroItem, bool IsSrvOper);

    // The next request ID (never 0, which marks packets outside the store).
    uint32_t NextReqID();
    void AddRequest(uint32_t RequestID, uint16_t BexCmd, const TKavroItem& KavroItem);
    // Removes the first pending record with this RequestID from the list
    // and hands it over; null if there is none.
    std::unique_ptr<TRequestItem> TakeRequest(uint32_t RequestID);
    // CL_REQ_SENT when a request may be built now, else why not.
    TCLRequestResult RequestGate();
    // Marks the store busy for an edit request, then raises OnSendBex.
    void DoSendBex(uint16_t BexType, uint16_t BexSub, const TBytes& Data, uint32_t ReqID);
    // Records the pending item under a new request ID and sends the body.
    void SendRequest(uint16_t BexCmd, const TBytes& Body, const TKavroItem& Pending);
    void ClearRequests();

    TCLItemList FItems;
    std::vector<std::unique_ptr<TRequestItem>> FListReq;
    uint32_t FCurReqID = 0;
    bool FBusyOper = false;
    bool FSendAllowed = true;
    TOperation* FOperations = nullptr;  // the innermost running operation
};

}  // namespace kavro
