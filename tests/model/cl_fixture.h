// Builders of contact-list bytes and a recorder of the store's events,
// shared by the contact-list store tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/u_kavro_cl_client.h"
#include "core/wire/u_im_utils.h"

namespace kavro::cltest {

// One property: word type, word length, value.
inline TBytes S(uint16_t Type, std::string_view Value = {}) { return MakeSTLD(Type, Value); }

// A property whose length field says Len, whatever follows.
inline TBytes SRaw(uint16_t Type, uint16_t Len, std::string_view Value = {}) {
    TBytes out = PackWord(Type) + PackWord(Len);
    out.append(Value);
    return out;
}

// One item record of the binary form.
inline TBytes Rec(uint16_t Type, uint32_t ID, uint32_t Group, std::string_view Block) {
    return PackWord(Type) + PackDWord(ID) + PackDWord(Group) + PackDWord(static_cast<uint32_t>(Block.size())) +
           TBytes(Block);
}

// The binary form: the count of Records, then the records.
inline TBytes List(std::initializer_list<TBytes> Records) {
    TBytes out = PackDWord(static_cast<uint32_t>(Records.size()));
    for (const auto& r : Records) out += r;
    return out;
}

// A body TLD.
inline TBytes T(uint32_t Type, std::string_view Value) { return MakeTLD(Type, Value); }

// Copies of every item, in list order.
inline std::vector<TKavroItem> Items(const TKavroCL& Store) {
    std::vector<TKavroItem> out;
    uint32_t i = 0;
    TKavroItem* item = nullptr;
    while (Store.EnumItems(i, 0, item)) out.push_back(*item);
    return out;
}

// True while Item (compared by address) is one of the store's items.
inline bool Listed(const TKavroCL& Store, const TKavroItem* Item) {
    uint32_t i = 0;
    TKavroItem* it = nullptr;
    while (Store.EnumItems(i, 0, it))
        if (it == Item) return true;
    return false;
}

// What the store sent and raised, in order.
struct TSent {
    uint16_t BexType;
    uint16_t BexSub;
    TBytes Data;
    uint32_t ReqID;
};

struct TAction {
    uint16_t ResCode;
    uint16_t BexCmd;
    const TKavroItem* Item;
    bool IsSrvOper;
    bool ItemListed;  // the item was in the list while the handler ran
};

struct TRecorder {
    std::vector<TSent> Sent;
    std::vector<TAction> Actions;
    std::vector<TKavroAuthMsg> Auth;
    int Busy = 0;
    int Cleared = 0;

    explicit TRecorder(TKavroCL& Store) {
        Store.OnSendBex = [this](uint16_t Type, uint16_t Sub, const TBytes& Data, uint32_t ReqID) {
            Sent.push_back({Type, Sub, Data, ReqID});
        };
        Store.OnItemAction = [this, &Store](uint16_t Res, uint16_t Cmd, const TKavroItem* Item, bool Srv) {
            Actions.push_back({Res, Cmd, Item, Srv, Item && Listed(Store, Item)});
        };
        Store.OnAuthMsg = [this](const TKavroAuthMsg& Msg) { Auth.push_back(Msg); };
        Store.OnBusy = [this](TKavroCL&) { ++Busy; };
        Store.OnClearItems = [this](TKavroCL&) { ++Cleared; };
    }
};

}  // namespace kavro::cltest
