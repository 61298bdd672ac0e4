// The contact-list family handler with arbitrary packets: an engine that
// has just logged in receives packets of family 2 (any subtype, request id
// and body) and may have edit requests pending in its store. Handlers may
// log off or destroy the engine, as the options octet says. Checks: no
// crash, no leak, and the store grows at most in step with the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/fuzz/engine/fuzz_family_input.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// Options octet.
constexpr uint8_t kLogoffOnList = 0x01;     // OnContactListRcvd logs off
constexpr uint8_t kDestroyOnList = 0x02;    // OnContactListRcvd destroys the engine
constexpr uint8_t kDestroyOnVerify = 0x04;  // OnVerifyReply destroys the engine
constexpr uint8_t kLogoffOnAuth = 0x08;     // the store's OnAuthMsg logs off
constexpr uint8_t kLogoffOnItem = 0x10;     // the store's OnItemAction logs off
constexpr uint8_t kRequests = 0x20;  // records with the top bit of the subtype set first ask the store for an edit

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace kavro;
    if (Size < 1) return 0;
    const uint8_t options = Data[0];
    std::string_view input(reinterpret_cast<const char*>(Data + 1), Size - 1);

    auto engine = fuzz::LoggedInEngine();
    TKavroClient* e = engine.get();
    e->OnContactListRcvd = [&](TKavroClient& Sender) {
        if (options & kDestroyOnList)
            engine.reset();
        else if (options & kLogoffOnList)
            Sender.Logoff();
    };
    e->OnVerifyReply = [&](const TBytes&) {
        if (options & kDestroyOnVerify) engine.reset();
    };
    e->KavroCL.OnAuthMsg = [&](const TKavroAuthMsg&) {
        if (options & kLogoffOnAuth) engine->Logoff();
    };
    e->KavroCL.OnItemAction = [&](uint16_t, uint16_t, const TKavroItem*, bool) {
        if (options & kLogoffOnItem) engine->Logoff();
    };

    fuzz::TFamilyRecord r;
    while (engine && fuzz::NextRecord(input, r)) {
        if ((options & kRequests) && (r.Sub & 0x80)) {
            // An edit request the next replies may answer (request ids
            // count from 1, so small ids in the input match them).
            if (r.ReqID & 1)
                engine->KavroCL.Req_DelItem(r.ReqID);
            else
                engine->KavroCL.Req_AddGroup(r.ReqID, u"g");
        }
        fuzz::Feed(*engine, fuzz::PacketOf(BEX_CL, r.Sub & 0x7F, r.ReqID, r.Body));
    }
    if (engine) {
        // Every item came from the input: a list element or a server change.
        fuzz::Require(engine->KavroCL.GetItemsCount() <= Size);
        engine->KavroCL.GetContactListMD5();
    }
    return 0;
}
