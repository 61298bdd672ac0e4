// The server-side contact list of one account: checked edits and the
// binary form.
#include "tools/kavro/server/contact_list.h"

#include <cstdint>
#include <cstring>
#include <span>

#include "core/model/u_cl_const.h"
#include "core/sys/case_map.h"
#include "core/wire/u_im_utils.h"
#include "core/wire/utf.h"

namespace kavro::server {
namespace {

// Slot of a property: its row in the item-property table; -1 for an
// unknown property.
int SlotOf(uint16_t Type) {
    // The slot is the element's offset in the property table, found by pointer difference.
    const std::span<const TElement> props = ItemPropertyElements();
    const TElement* e = FindElement(props, Type);
    return e ? static_cast<int>(e - props.data()) : -1;
}

// Slot must be a valid row, as SlotOf returned for a known property.
TElemKind KindOf(size_t Slot) { return ItemPropertyElements()[Slot].Kind; }

// Slots of the properties the checks look at.
const size_t kGroupName = SlotOf(sTLD_0001_GROUP_NAME), kAccount = SlotOf(sTLD_0002_ACCOUNT_NAME),
             kContactName = SlotOf(sTLD_0003_CONTACT_NAME), kAuthFlag = SlotOf(sTLD_0005_AUTH_FLAG),
             kTpItem = SlotOf(sTLD_1001_TP_ITEM_ID), kTpUuid = SlotOf(sTLD_1002_TP_UUID),
             kTpAccount = SlotOf(sTLD_1003_TP_ACC_NAME), kTpName = SlotOf(sTLD_1004_TP_FRLY_NAME),
             kNoteName = SlotOf(sTLD_2001_NOTE_NAME), kNoteText = SlotOf(sTLD_2003_NOTE_TEXT);
// The length cap for text properties. Build exempts note text, which has its own limit.
constexpr size_t kMaxTextLen = 255;

// Octets a property of this kind must hold; SIZE_MAX for any length.
size_t KindWidth(TElemKind Kind) {
    // A flag holds no value, so its width is 0. Text and other kinds take any length.
    switch (Kind) {
        case TElemKind::Byte: return 1;
        case TElemKind::Flag: return 0;
        case TElemKind::DWord: return 4;
        case TElemKind::QWord: return 8;
        default: return SIZE_MAX;
    }
}

// Lower-cased UTF-16 lets group and note names clash regardless of case.
std::u16string NameKey(const TBytes& Utf8) { return sys::LowerCaseDefault(Utf8ToUtf16(Utf8)); }

// Reads a property block into Props; false when it is malformed (a truncated
// element, or a fixed-width property of another width).
bool ParseProps(std::string_view Block, TItemProps& Props) {
    uint16_t type, len;
    while (NextSTLD(Block, type, len)) {
        // A declared length beyond the remaining block means a truncated element.
        if (Block.size() < len) return false;
        const std::string_view value = ReadView(Block, len);
        const int slot = SlotOf(type);
        // Unknown properties are kept verbatim and in arrival order, to be written after the known
        // ones.
        if (slot < 0) {
            AppendSTLD(Props.User, type, value);
            continue;
        }
        const size_t width = KindWidth(KindOf(static_cast<size_t>(slot)));
        // For example, a DWord property of 3 octets is refused.
        if (width != SIZE_MAX && value.size() != width) return false;
        // A repeated known property keeps its last value.
        Props.Has[slot] = true;
        // Text as the client writes it back: repaired UTF-8.
        Props.Value[slot] =
            KindOf(static_cast<size_t>(slot)) == TElemKind::Text ? Utf16ToUtf8(Utf8ToUtf16(value)) : TBytes(value);
    }
    return true;
}

}  // namespace

// Checks the length first, then folds only ASCII A-Z. A NUL octet is refused explicitly, because
// strchr would match the string's terminator.
std::string NormalizeAccount(std::string_view Name) {
    if (Name.size() < kMinAccountLen || Name.size() > kMaxAccountLen) return {};
    std::string out(Name);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == 0 || !std::strchr(kAccountChars, c)) return {};
    }
    // After folding, the first and last characters must not be edge characters.
    if (std::strchr(kAccountEdgeChars, out.front()) || std::strchr(kAccountEdgeChars, out.back())) return {};
    return out;
}

// Walks the slots in table order, which gives the canonical block. A contact's flag comes from
// AuthPending, not from the props. Flags are written with an empty value, and the unknown
// properties go last.
TBytes TServerItem::Block() const {
    TBytes out;
    for (size_t i = 0; i < kPropCount; ++i) {
        const bool has = (Type == CL_ITEM_CONTACT && i == kAuthFlag) ? AuthPending : Props.Has[i];
        if (!has) continue;
        const TElement& prop = ItemPropertyElements()[i];
        AppendSTLD(out, static_cast<uint16_t>(prop.Number),
                   prop.Kind == TElemKind::Flag ? std::string_view() : Props.Value[i]);
    }
    return out + Props.User;
}

uint16_t TServerContactList::Build(uint16_t Type, std::string_view Block, uint32_t ExcludeId, TAccountExists Exists,
                                   const void* Ctx, TServerItem& Out) const {
    Out.Type = Type;
    // A malformed block refuses the edit before any check reads the values.
    if (!ParseProps(Block, Out.Props)) return kClBadRequest;
    const TItemProps& p = Out.Props;
    // Unknown properties: bounded in number and size.
    {
        std::string_view user = p.User;
        uint16_t t, len;
        uint32_t count = 0;
        // For example, with MaxUserSTLDs at 2, the third unknown property gives kClLimit.
        while (NextSTLD(user, t, len)) {
            if (++count > limits_.MaxUserSTLDs || len > limits_.MaxUserSTLDLen) return kClLimit;
            Skip(user, len);
        }
    }
    for (size_t i = 0; i < kPropCount; ++i)
        if (KindOf(i) == TElemKind::Text && p.Value[i].size() > kMaxTextLen && i != kNoteText) return kClLimit;

    // An item clashes only with items of the same type and another id. An add passes ExcludeId 0,
    // and ids start at 1, so nothing is excluded.
    auto clash = [&](auto Same) {
        for (const TServerItem& it : items_)
            if (it.Id != ExcludeId && it.Type == Type && Same(it)) return true;
        return false;
    };
    switch (Type) {
        case CL_ITEM_GROUP: {
            const TBytes& name = p.Value[kGroupName];
            if (!p.Has[kGroupName] || name.empty()) return kClBadRequest;
            if (name.size() > limits_.MaxGroupNameLen) return kClLimit;
            Out.NameKey = NameKey(name);
            if (clash([&](const TServerItem& it) { return it.NameKey == Out.NameKey; })) return kClDuplicate;
            return kClOk;
        }
        case CL_ITEM_CONTACT: {
            const TBytes& acc = p.Value[kAccount];
            if (!p.Has[kAccount] || acc.empty()) return kClBadRequest;
            if (p.Value[kContactName].size() > limits_.MaxContactNameLen) return kClLimit;
            if (p.Has[kTpItem]) {
                std::string_view v = p.Value[kTpItem];
                // ParseProps already required the DWord width, so 4 octets are there.
                Out.TranspId = ReadDWord(v, 4);
            }
            // A contact of a transport needs that transport in this list. Its account is only
            // lower-cased, not checked against this server's accounts.
            if (Out.TranspId != 0) {
                bool found = false;
                for (const TServerItem& it : items_)
                    found = found || (it.Type == CL_ITEM_TRANSPORT && it.Id == Out.TranspId);
                if (!found) return kClNotFound;
                Out.Account = Utf16ToUtf8(NameKey(acc));
            } else {
                // A contact of the server's own network must be a valid name of an existing
                // account.
                Out.Account = NormalizeAccount(acc);
                if (Out.Account.empty() || !Exists(Ctx, Out.Account)) return kClNoSuchUser;
            }
            // The same account under another transport is a separate contact.
            if (clash([&](const TServerItem& it) { return it.Account == Out.Account && it.TranspId == Out.TranspId; }))
                return kClDuplicate;
            return kClOk;
        }
        case CL_ITEM_TRANSPORT: {
            // A transport needs both its uuid and its account.
            if (!p.Has[kTpUuid] || p.Value[kTpUuid].empty() || !p.Has[kTpAccount] || p.Value[kTpAccount].empty())
                return kClBadRequest;
            if (p.Value[kTpName].size() > limits_.MaxContactNameLen) return kClLimit;
            Out.TpUuid = p.Value[kTpUuid];
            Out.Account = Utf16ToUtf8(NameKey(p.Value[kTpAccount]));
            if (clash([&](const TServerItem& it) { return it.TpUuid == Out.TpUuid && it.Account == Out.Account; }))
                return kClDuplicate;
            return kClOk;
        }
        case CL_ITEM_NOTE: {
            const TBytes& name = p.Value[kNoteName];
            if (!p.Has[kNoteName] || name.empty()) return kClBadRequest;
            // Note text may exceed kMaxTextLen but not MaxNoteTextLen.
            if (name.size() > limits_.MaxNoteNameLen || p.Value[kNoteText].size() > limits_.MaxNoteTextLen)
                return kClLimit;
            Out.NameKey = NameKey(name);
            if (clash([&](const TServerItem& it) { return it.NameKey == Out.NameKey; })) return kClDuplicate;
            return kClOk;
        }
        default: return kClBadRequest;
    }
}

uint16_t TServerContactList::CheckParent(uint16_t Type, uint32_t Id, uint32_t ParentId) const {
    // Walks up from the parent: it must be a group, and a group must not end
    // up inside itself. The walk is bounded by the number of items.
    uint32_t g = ParentId;
    // Id is 0 on an add. Example: group 2 lies inside group 1, and moving group 1 into 2 reaches
    // parent 1 after one step, which gives kClBadRequest. More steps than items means the chain
    // loops.
    for (size_t steps = 0; g != 0; ++steps) {
        if (steps > items_.size()) return kClBadRequest;
        const TServerItem* parent = nullptr;
        for (const TServerItem& it : items_)
            if (it.Id == g) parent = &it;
        if (!parent || parent->Type != CL_ITEM_GROUP) return kClNotFound;
        if (Type == CL_ITEM_GROUP && Id != 0 && parent->Id == Id) return kClBadRequest;
        g = parent->GroupId;
    }
    return kClOk;
}

size_t TServerContactList::CountType(uint16_t Type) const {
    size_t n = 0;
    for (const TServerItem& it : items_) n += it.Type == Type;
    return n;
}

// The pointer stays valid only until items_ is next changed.
TServerItem* TServerContactList::Find(uint32_t Id) {
    for (TServerItem& it : items_)
        if (it.Id == Id) return &it;
    return nullptr;
}

uint16_t TServerContactList::Add(uint16_t Type, uint32_t ParentId, std::string_view Block, TAccountExists Exists,
                                 const void* Ctx, uint32_t& NewId) {
    NewId = 0;
    // Indexed by the item type, so row 0 is unused. The range check comes next, before any lookup.
    const uint32_t limits[] = {0, limits_.MaxGroups, limits_.MaxContacts, limits_.MaxTransports, limits_.MaxNotes};
    if (Type < 1 || Type > 4) return kClBadRequest;
    // For example, MaxGroups 10 with 10 groups already stored gives kClLimit.
    if (CountType(Type) >= limits[Type]) return kClLimit;
    TServerItem item;
    // A non-zero result is returned as it is. All checks run before items_ changes, so a refused
    // add leaves the list as it was.
    if (const uint16_t rc = Build(Type, Block, 0, Exists, Ctx, item)) return rc;
    if (const uint16_t rc = CheckParent(Type, 0, ParentId)) return rc;
    // Ids come from a counter and are never reused after a delete.
    item.Id = nextId_++;
    item.GroupId = ParentId;
    item.AuthPending = Type == CL_ITEM_CONTACT;  // the new contact has not authorized the owner yet
    NewId = item.Id;
    items_.push_back(std::move(item));
    return kClOk;
}

uint16_t TServerContactList::Update(uint32_t Id, uint32_t ParentId, std::string_view Block, TAccountExists Exists,
                                    const void* Ctx) {
    TServerItem* old = Find(Id);
    if (!old) return kClNotFound;
    TServerItem item;
    // The stored type is kept, and ExcludeId keeps the item from clashing with itself.
    if (const uint16_t rc = Build(old->Type, Block, Id, Exists, Ctx, item)) return rc;
    if (const uint16_t rc = CheckParent(old->Type, Id, ParentId)) return rc;
    old = Find(Id);
    item.Id = Id;
    item.GroupId = ParentId;
    // The client cannot settle authorization by editing: the flag stays as
    // stored, and a contact that now names another account needs it again.
    item.AuthPending = old->Type == CL_ITEM_CONTACT &&
                       (old->AuthPending || old->Account != item.Account || old->TranspId != item.TranspId);
    *old = std::move(item);
    return kClOk;
}

uint16_t TServerContactList::Delete(uint32_t Id) {
    const TServerItem* it = Find(Id);
    if (!it) return kClNotFound;
    // A group with a child item of any type is refused. A transport is refused while contacts
    // still use it, with the same code.
    if (it->Type == CL_ITEM_GROUP)
        for (const TServerItem& child : items_)
            if (child.GroupId == Id) return kClGroupNotEmpty;
    if (it->Type == CL_ITEM_TRANSPORT)
        for (const TServerItem& child : items_)
            if (child.Type == CL_ITEM_CONTACT && child.TranspId == Id) return kClGroupNotEmpty;
    // Erases by the index taken from the found pointer.
    items_.erase(items_.begin() + (it - items_.data()));
    return kClOk;
}

// No count limit and no parent check apply, and the group sits at the top level. A null Exists is
// fine because group checks never call it.
uint32_t TServerContactList::AddTrustedGroup(std::string_view Name) {
    TServerItem item;
    const TBytes block = MakeSTLD(sTLD_0001_GROUP_NAME, Name);
    if (Build(CL_ITEM_GROUP, block, 0, nullptr, nullptr, item) != kClOk) return 0;
    item.Id = nextId_++;
    items_.push_back(std::move(item));
    return items_.back().Id;
}

// Exists always answers yes, so the account only has to be a valid name. AuthPending stays false,
// which makes the contact already authorized.
uint32_t TServerContactList::AddTrustedContact(std::string_view Account, std::string_view ContactName,
                                               uint32_t GroupId) {
    const TBytes block = MakeSTLD(sTLD_0002_ACCOUNT_NAME, Account) + MakeSTLD(sTLD_0003_CONTACT_NAME, ContactName) +
                         MakeSTLD(sTLD_0004_PRIVACY_TYPE, PackByte(0));
    TServerItem item;
    auto yes = [](const void*, std::string_view) { return true; };
    if (Build(CL_ITEM_CONTACT, block, 0, yes, nullptr, item) != kClOk ||
        CheckParent(CL_ITEM_CONTACT, 0, GroupId) != kClOk)
        return 0;
    item.Id = nextId_++;
    item.GroupId = GroupId;
    items_.push_back(std::move(item));
    return items_.back().Id;
}

// Matches only contacts of the server's own network. Account must already be lower-case to match.
const TServerItem* TServerContactList::FindContact(std::string_view Account) const {
    for (const TServerItem& it : items_)
        if (it.Type == CL_ITEM_CONTACT && it.TranspId == 0 && it.Account == Account) return &it;
    return nullptr;
}

// Changes the first own-network contact named Account whose flag differs. Returns false when there
// is no such contact or the flag already has the value asked for.
bool TServerContactList::SetAuthPending(std::string_view Account, bool Pending) {
    for (TServerItem& it : items_)
        if (it.Type == CL_ITEM_CONTACT && it.TranspId == 0 && it.Account == Account && it.AuthPending != Pending) {
            it.AuthPending = Pending;
            return true;
        }
    return false;
}

TBytes TServerContactList::Binary() const {
    // Layout: item count, then for each item a word type, dword id, dword parent and dword block
    // length, followed by the block.
    TBytes out = PackDWord(static_cast<uint32_t>(items_.size()));
    for (const TServerItem& it : items_) {
        const TBytes block = it.Block();
        AppendWord(out, it.Type);
        AppendDWord(out, it.Id);
        AppendDWord(out, it.GroupId);
        AppendDWord(out, static_cast<uint32_t>(block.size()));
        out += block;
    }
    return out;
}

std::string TServerContactList::Md5Hex() const {
    static const char kHex[] = "0123456789ABCDEF";
    const TBytes digest = MD5Raw(Binary());
    std::string out;
    // Each octet becomes two upper-case digits, high nibble first, so 0x3F gives "3F".
    for (unsigned char c : digest) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

}  // namespace kavro::server
