// Fuzz target of the contact-list binary form: parse, write back, parse the
// written form again. The second parse must give the same items and the
// second written form the same octets; the list never outgrows the input.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/model/u_kavro_cl_client.h"
#include "core/wire/utf.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace kavro;
using kavro::fuzz::Require;

std::vector<TKavroItem> Items(const TKavroCL& Cl) {
    std::vector<TKavroItem> out;
    uint32_t i = 0;
    TKavroItem* item = nullptr;
    while (Cl.EnumItems(i, 0, item)) out.push_back(*item);
    return out;
}

// A text whose UTF-8 form outgrew a property (ill-formed octets decode to
// U+FFFD, three octets each) is written as an empty property: the one case
// where writing back loses data by design.
bool HasOversizedText(const std::vector<TKavroItem>& Items) {
    for (const auto& item : Items) {
        const TItemData& d = item.ItemData;
        for (const std::u16string* s :
             {&d.sTLD_0001_GROUP_NAME, &d.sTLD_0002_ACCOUNT_NAME, &d.sTLD_0003_CONTACT_NAME, &d.sTLD_1003_TP_ACC_NAME,
              &d.sTLD_1004_TP_FRLY_NAME, &d.sTLD_2001_NOTE_NAME, &d.sTLD_2003_NOTE_TEXT})
            if (Utf8Length(*s) > 0xFFFF) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string_view input(reinterpret_cast<const char*>(Data), Size);
    TKavroCL first;
    first.ParseContactList(input);
    // Every record but a truncated last one takes 14 octets after the count.
    Require(first.GetItemsCount() <= Size / 14 + 1);

    const TBytes bin = first.GetContactListBin();
    const std::vector<TKavroItem> parsed = Items(first);  // with the lengths just written
    TKavroCL second;
    second.ParseContactList(bin);
    const std::vector<TKavroItem> reparsed = Items(second);
    Require(reparsed.size() == parsed.size());
    if (!HasOversizedText(parsed)) {
        Require(reparsed == parsed);
        Require(second.GetContactListBin() == bin);
    }

    // The index agrees with a scan from the front.
    for (size_t i = 0; i < parsed.size() && i < 64; ++i) {
        size_t firstMatch = 0;
        while (parsed[firstMatch].ItemID != parsed[i].ItemID) ++firstMatch;
        const TKavroItem* found = first.GetItem(parsed[i].ItemID);
        Require(found && *found == parsed[firstMatch]);
    }

    const std::string md5 = first.GetContactListMD5();
    Require(md5.size() == 32);
    for (const char c : md5) Require((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    const size_t links = first.GetNotesLinksHash().size();
    Require(links == 0 || links == 16);
    return 0;
}
