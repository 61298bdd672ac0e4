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
// callers never free it. Lookups by ItemID are O(1) on average; the other
// lookups scan in list order and return the first match.
//
// Events are raised synchronously on the owner's thread, only when assigned.
// Handlers may call back into the store (edit it, even empty it); the store
// stays consistent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/model/u_cl_const.h"
#include "core/wire/u_kavro_const.h"

namespace kavro {

class TKavroCL {
public:
    TKavroCL();
    // Empties the list (raising OnClearItems if it held items) and frees the
    // pending requests.
    ~TKavroCL();
    TKavroCL(const TKavroCL&) = delete;
    TKavroCL& operator=(const TKavroCL&) = delete;

    // ---- the list ----
    // Replaces the whole list by the items of a contact-list binary form
    // (4-octet count, then the item records). Reading stops at the end of
    // the data, whatever the count says.
    void ParseContactList(std::string_view Data);
    // Fills an item's properties from a property (sTLD) block. Properties
    // that do not occur keep their values; unknown ones replace User_sTLDs.
    void GetItemTLDs(TKavroItem& KavroItem, std::string_view sTLDs);
    // The binary form of the current list; updates every ItemDataLen.
    TBytes GetContactListBin();
    // MD5 of GetContactListBin as 32 upper-case hexadecimal characters.
    std::string GetContactListMD5();
    // Chained MD5 over the MD5 values of the link notes (note type 2), in
    // list order: 16 octets, or empty when there is no link note.
    TBytes GetNotesLinksHash() const;

    // ---- lookups (null / false when nothing matches) ----
    TKavroItem* GetItem(uint32_t ItemID) const;
    uint32_t GetItemsCount() const { return static_cast<uint32_t>(FListItems.size()); }
    // Number of items of one type; 0 counts every item.
    uint32_t GetItemTypeCount(uint16_t ItemType) const;
    // Iteration: start with iCounter 0 and call until false. ItemType 0
    // visits every item.
    bool EnumItems(uint32_t& iCounter, uint16_t ItemType, TKavroItem*& KavroItem) const;
    // Names compare case-insensitively by the user's locale. ExcludeItemID
    // skips the item being edited.
    TKavroItem* GetGroupItem(std::u16string_view GroupName, uint32_t ExcludeItemID) const;
    // TranspID 0 finds contacts of the server's own network.
    TKavroItem* GetContactItem(std::u16string_view Account, uint32_t TranspID) const;
    TKavroItem* GetTransportItem(std::string_view UUID, std::u16string_view Account, uint32_t ExcludeItemID) const;
    TKavroItem* GetNoteItem(std::u16string_view NoteName, uint32_t ExcludeItemID) const;

    // ---- edit requests (the outcome arrives through OnItemAction) ----
    void Req_AddGroup(uint32_t ParentGroupID, std::u16string_view GroupName);
    void Req_AddContact(uint32_t ParentGroupID, uint32_t TranspID, std::u16string_view Account,
                        std::u16string_view ContactName, uint8_t PrivType);
    void Req_AddTransport(uint32_t ParentGroupID, std::string_view UUID, std::u16string_view Account,
                          std::u16string_view FriendlyName);
    void Req_AddNote(uint32_t ParentGroupID, uint8_t NoteType, std::u16string_view NoteName,
                     std::u16string_view NoteText, int64_t NoteDate, std::string_view NotePicMD5);
    void Req_DelItem(uint32_t ItemID);
    void Req_UpdContact(uint32_t ItemID, uint32_t NewParentGroupID, std::u16string_view Account,
                        std::u16string_view ContactName, uint8_t PrivType);
    void Req_UpdGroup(uint32_t ItemID, uint32_t NewParentGroupID, std::u16string_view GroupName);
    void Req_UpdTransport(uint32_t ItemID, uint32_t NewParentGroupID, std::u16string_view FriendlyName);
    void Req_UpdNote(uint32_t ItemID, uint32_t NewParentGroupID, uint8_t NoteType, std::u16string_view NoteName,
                     std::u16string_view NoteText, int64_t NoteDate, std::string_view NotePicMD5);

    // ---- called by the engine's contact-list handler ----
    // The server's answer to the pending request RequestID.
    void SrvReply(uint32_t RequestID, uint16_t ResCode, uint32_t NewItemID);
    // A change the server made on its own: CL_OPER_ADD, _DEL or _UPD.
    void SrvOper(uint16_t OperCode, const TKavroItem& KavroItem);
    // An inbound authorization message: updates the contact's authorization
    // flag and raises OnAuthMsg (replies and revocations about accounts not
    // in the list are dropped).
    void AuthMsg(const TKavroAuthMsg& KavroAuthMsg);

    // True while an edit request is outstanding; raises OnBusy then.
    bool CheckBusy();
    bool BusyOper() const { return FBusyOper; }
    void SetBusyOper(bool Value) { FBusyOper = Value; }
    // Pending edit requests, in sending order.
    const std::vector<std::unique_ptr<TRequestItem>>& Requests() const { return FListReq; }

    // ---- events ----
    TOnSendBex OnSendBex;
    TOnItemAction OnItemAction;
    TCLNotifyEvent OnClearItems;
    TCLNotifyEvent OnBusy;
    TOnAuthMsg OnAuthMsg;

    // Limits of the session, copied in by the engine from the parameters
    // reply; no request is checked against them.
    TContactListParams BEX_CL_PARAMS;

private:
    void ClearItems();
    TBytes GetItemBin(TKavroItem& KavroItem);
    void DelItem(uint32_t ItemID);

    uint32_t NextReqID() { return ++FCurReqID; }
    void AddRequest(uint32_t RequestID, uint16_t BexCmd, const TKavroItem& KavroItem);
    TRequestItem* GetRequest(uint32_t RequestID) const;
    void DelRequest(uint32_t RequestID);
    void DoSendBex(uint16_t BexType, uint16_t BexSub, const TBytes& Data, uint32_t ReqID);
    void ClearRequests();

    std::vector<std::unique_ptr<TKavroItem>> FListItems;
    std::vector<std::unique_ptr<TRequestItem>> FListReq;
    uint32_t FCurReqID = 0;
    bool FBusyOper = false;
};

}  // namespace kavro
