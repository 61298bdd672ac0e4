// Fuzz target of the transport catalogue block: parse, then every lookup on
// every entry; write the entries back and parse the written block again.
// The catalogue never holds more entries than the block has octets for, and
// the second parse gives the same entries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/u_kavro_tp.h"
#include "core/wire/utf.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace kavro;
using kavro::fuzz::Require;

std::vector<TTranspItem> Entries(const TKavroTP& Tp) {
    std::vector<TTranspItem> out;
    int32_t i = 0;
    TTranspItem* item = nullptr;
    while (Tp.EnumTranspItems(i, item)) out.push_back(*item);
    Require(item == nullptr && i == Tp.GetTransportItemsCount());
    return out;
}

// A text whose UTF-8 form outgrew an sTLD (ill-formed octets decode to
// U+FFFD, three octets each) is left out when written: the one case where
// writing back loses data by design.
bool HasOversizedText(const std::vector<TTranspItem>& Items) {
    for (const TTranspItem& t : Items)
        for (const std::u16string* s :
             {&t.TransportFullName, &t.TransportShortName, &t.AccountIDsName, &t.DefServerHostIP,
              &t.PngRc.StatusPicsURLs, &t.PngRc.AdditStPicsURLs, &t.PngRc.CustomStPicsURLs})
            if (Utf8Length(*s) > 0xFFFF) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string_view input(reinterpret_cast<const char*>(Data), Size);
    TKavroTP tp;
    tp.ParseTransportItems(input);
    // Every entry but a truncated last one takes 20 octets after the count.
    Require(static_cast<size_t>(tp.GetTransportItemsCount()) <= Size / 20 + 1);

    const std::vector<TTranspItem> entries = Entries(tp);
    std::vector<std::u16string> names;
    tp.GetTransportsList(names);
    Require(names.size() == entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const TTranspItem& e = entries[i];
        Require(names[i] == e.TransportFullName);
        Require(e.UUID.size() <= 16);
        const TTranspItem* found = tp.GetTransport(e.UUID);
        Require(found != nullptr && found->UUID == e.UUID);
        const TBytes uuid = tp.GetTransportUUID(e.TransportFullName);
        Require(tp.GetTransport(uuid) != nullptr);
        for (int type = 0; type <= 255; ++type) {
            const bool s = tp.Supports(e.UUID, static_cast<uint8_t>(type));
            Require(s == TranspItemSupports(*found, static_cast<uint8_t>(type)));
            if (type == 0 || type == 17 || type > 23) Require(!s);
        }
    }

    TKavroTP second;
    second.ParseTransportItems(BuildTransportItems(entries));
    const std::vector<TTranspItem> reparsed = Entries(second);
    Require(reparsed.size() == entries.size());
    if (!HasOversizedText(entries)) {
        for (size_t i = 0; i < entries.size(); ++i) {
            TTranspItem want = entries[i];
            want.UUID.resize(16, '\0');  // a cut UUID is written padded
            Require(reparsed[i] == want);
        }
    }
    return 0;
}
