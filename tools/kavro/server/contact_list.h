// One account's server-side contact list: groups, contacts, transport
// accounts and notes, each with its id, parent group and property block.
//
// Edits are checked before they change anything: a refused edit returns a
// non-zero result code (server_const.h) and leaves the list as it was. Item
// property blocks are kept in the client store's canonical form (known
// properties in a fixed order, then the unknown ones as received), so that
// the hash of the binary form matches the one the client computes.
//
// The authorization flag of a contact (the contact has not authorized the
// owner yet) is the server's own state: a new contact always carries it, an
// update keeps the stored state, and only the contact's authorization reply
// clears it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/wire/u_im_types.h"
#include "core/wire/u_kavro_elements.h"
#include "tools/kavro/server/server_const.h"

namespace kavro::server {

// The known item properties are the element table's (ItemPropertyElements,
// in the order the client store writes them); an item keeps one slot per
// property, in that order.
inline constexpr size_t kPropCount = ITEM_PROPERTY_COUNT;

struct TItemProps {
    bool Has[kPropCount] = {};
    TBytes Value[kPropCount];
    TBytes User;  // unknown properties, whole, in arrival order
};

struct TServerItem {
    uint16_t Type = 0;  // 1 group, 2 contact, 3 transport, 4 note
    uint32_t Id = 0;
    uint32_t GroupId = 0;  // parent group (0: top level)
    TItemProps Props;

    // Lookup keys taken from the block.
    std::u16string NameKey;    // group or note name, lower-cased
    std::string Account;       // contact: account name, lower-cased; transport: its account
    uint32_t TranspId = 0;     // contact of a transport
    TBytes TpUuid;             // transport kind
    bool AuthPending = false;  // contact: waiting for the contact's authorization

    // The canonical property block (the authorization flag of a contact
    // from AuthPending).
    TBytes Block() const;
};

class TServerContactList {
public:
    // Answers whether an account of this server exists (for new contacts).
    using TAccountExists = bool (*)(const void* Ctx, std::string_view Account);

    explicit TServerContactList(const TClLimits& Limits) : limits_(Limits) {}

    // Adds an item from an add request; NewId receives its id on success.
    uint16_t Add(uint16_t Type, uint32_t ParentId, std::string_view Block, TAccountExists Exists, const void* Ctx,
                 uint32_t& NewId);
    // Updates an item from an update request (its type stays).
    uint16_t Update(uint32_t Id, uint32_t ParentId, std::string_view Block, TAccountExists Exists, const void* Ctx);
    uint16_t Delete(uint32_t Id);

    // Adds a contact whose authorization is already settled (seeding).
    uint32_t AddTrustedContact(std::string_view Account, std::string_view ContactName, uint32_t GroupId);
    // Adds a group without checks beyond the name (seeding); 0 on failure.
    uint32_t AddTrustedGroup(std::string_view Name);

    // The contact of the server's own network named Account (lower-case), or null.
    const TServerItem* FindContact(std::string_view Account) const;
    // Sets or clears the authorization flag of the contact Account; true
    // when the flag changed.
    bool SetAuthPending(std::string_view Account, bool Pending);

    // The contact-list binary form: count, then the item records.
    TBytes Binary() const;
    // MD5 of the binary form as 32 upper-case hexadecimal characters.
    std::string Md5Hex() const;

    const std::vector<TServerItem>& Items() const { return items_; }

private:
    // Parses and checks Block for an item of Type into Out (keys and the
    // canonical block); ExcludeId is the item being updated.
    uint16_t Build(uint16_t Type, std::string_view Block, uint32_t ExcludeId, TAccountExists Exists, const void* Ctx,
                   TServerItem& Out) const;
    uint16_t CheckParent(uint16_t Type, uint32_t Id, uint32_t ParentId) const;
    size_t CountType(uint16_t Type) const;
    TServerItem* Find(uint32_t Id);

    TClLimits limits_;
    std::vector<TServerItem> items_;
    uint32_t nextId_ = 1;
};

// a-z 0-9 . _ - folded to lower case; empty when Name is no valid account name.
std::string NormalizeAccount(std::string_view Name);

}  // namespace kavro::server
