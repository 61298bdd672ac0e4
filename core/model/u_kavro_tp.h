// TKavroTP: the catalogue of transports the server offers. Filled by the
// transports family from the server's parameters reply; the engine owns one
// for its whole life.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/u_kavro_tp_types.h"

namespace kavro {

// Feature numbers of Supports (and of the engine's TranspSupports and
// TranspCountSupport). 0, 17 and 24 to 255 name no feature: false.
enum TTranspSupportType : uint8_t {
    TP_SUPPORT_ADDIT_ST_PICS = 1,  // additional status pictures, at least one
    TP_SUPPORT_ADD_ACCS = 2,
    TP_SUPPORT_UPD_ACCS = 3,
    TP_SUPPORT_DEL_ACCS = 4,
    TP_SUPPORT_VIS_LIST = 5,
    TP_SUPPORT_INVIS_LIST = 6,
    TP_SUPPORT_IGNORE_LIST = 7,
    TP_SUPPORT_MOVE_IGNORE = 8,
    TP_SUPPORT_AUTH_REQUEST = 9,
    TP_SUPPORT_AUTH_REVOKE = 10,
    TP_SUPPORT_MSG_ACKS = 11,
    TP_SUPPORT_NOTIF_MSGS = 12,
    TP_SUPPORT_DETAILS_REQ = 13,
    TP_SUPPORT_UPD_OWN_DETS = 14,
    TP_SUPPORT_USERS_SEARCH = 15,
    TP_SUPPORT_AVATARS = 16,
    TP_SUPPORT_UPD_OWN_AVATAR = 18,
    TP_SUPPORT_OFF_MSG = 19,
    TP_SUPPORT_PRES_INFO_REQ = 20,
    TP_SUPPORT_AUTH_REQ_MSGS = 21,
    TP_SUPPORT_AUTH_REV_MSGS = 22,
    TP_SUPPORT_OWN_MAIL_URL = 23,
};

class TKavroTP {
public:
    TKavroTP() = default;
    TKavroTP(const TKavroTP&) = delete;
    TKavroTP& operator=(const TKavroTP&) = delete;

    // Replaces the whole catalogue with the entries of a catalogue block:
    // a 4-octet count, then per entry a 16-octet UUID, a 4-octet length and
    // that many octets of properties (sTLDs in any order; unknown ones are
    // skipped, a repeated one overwrites). Never fails: short data gives
    // zero values, empty texts and empty UUIDs.
    //
    // The count is not trusted: parsing stops once the block is exhausted,
    // so the catalogue never holds more entries than the block has octets
    // for (an entry cut short keeps what was there, its missing parts at
    // their defaults). Memory stays bounded by the block's size.
    //
    // Pointers handed out before this call stay valid until the parse
    // after it (the previous entries are kept one parse longer), so a
    // handler that holds an entry while something parses a new block does
    // not see it freed under its feet.
    void ParseTransportItems(std::string_view Data);

    // The first entry whose UUID equals UUID octet for octet, or nullptr.
    TTranspItem* GetTransport(std::string_view UUID) const;
    int32_t GetTransportItemsCount() const { return static_cast<int32_t>(FListItems.size()); }
    // Appends each entry's full name in catalogue order (List is not cleared).
    void GetTransportsList(std::vector<std::u16string>& List) const;
    // UUID of the first entry whose full name equals TranspFullName ignoring
    // case (locale-aware); empty when none.
    TBytes GetTransportUUID(std::u16string_view TranspFullName) const;
    // Iteration: start with ItemIndex 0. Sets TranspItem to entry ItemIndex
    // and advances ItemIndex; past the end, TranspItem is nullptr, ItemIndex
    // is left alone and the result is false.
    bool EnumTranspItems(int32_t& ItemIndex, TTranspItem*& TranspItem) const;
    // Whether the kind UUID supports the feature SupportType
    // (TTranspSupportType); false for an unknown kind or feature number.
    bool Supports(std::string_view UUID, uint8_t SupportType) const;

private:
    std::vector<std::unique_ptr<TTranspItem>> FListItems;
    // The entries the last parse replaced, freed by the next one.
    std::vector<std::unique_ptr<TTranspItem>> FRetired;
};

// A catalogue block holding Items in order, every property written (the
// server's side of ParseTransportItems). A UUID is cut or padded with zeros
// to 16 octets; a text whose UTF-8 form is longer than an sTLD can hold
// (65535 octets) is left out.
TBytes BuildTransportItems(const std::vector<TTranspItem>& Items);

// The value of feature SupportType of one entry (false for numbers that
// name no feature).
bool TranspItemSupports(const TTranspItem& Item, uint8_t SupportType);

}  // namespace kavro
