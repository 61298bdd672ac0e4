// The presence family handler with arbitrary packets: an engine that has
// just logged in (presence version 1.5) receives packets of family 3 (any
// subtype, request id and body). Checks: no crash, no leak; a contact's
// status is 0 to 10, or 65535 in an offline report; our own presence is
// kept when it names no transport; a mail page address is reported only
// when not empty and for the transport the request id names. The options octet may have a handler
// destroy the engine.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/fuzz/engine/fuzz_family_input.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr uint8_t kDestroyOnStatus = 0x01;  // OnStatusInfo destroys the engine
constexpr uint8_t kDestroyOnOwn = 0x02;     // OnOwnPresInfo destroys the engine
constexpr uint8_t kDestroyOnMail = 0x04;    // OnMailNotif or OnMailUrlRcvd destroys the engine

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace kavro;
    if (Size < 1) return 0;
    const uint8_t options = Data[0];
    std::string_view input(reinterpret_cast<const char*>(Data + 1), Size - 1);

    auto engine = fuzz::LoggedInEngine();
    fuzz::TFamilyRecord r;
    TKavroClient* e = engine.get();
    e->OnStatusInfo = [&](const TQorStatusInfo& s) {
        fuzz::Require(s.Status <= 10 || (s.Status == 0xFFFF && r.Sub == BEX_PRES_CONTACT_OFFLINE));
        if (options & kDestroyOnStatus) engine.reset();
    };
    e->OnOwnPresInfo = [&](const TOwnPresInfo& p, uint32_t TranspID) {
        if (TranspID == 0) fuzz::Require(engine->KavroInfo.OwnPresInfo == p);
        if (options & kDestroyOnOwn) engine.reset();
    };
    e->OnMailNotif = [&](uint32_t, const TMailNotif&) {
        if (options & kDestroyOnMail) engine.reset();
    };
    e->OnMailUrlRcvd = [&](uint32_t TranspID, const std::u16string& Url) {
        fuzz::Require(!Url.empty() && TranspID == r.ReqID);
        if (options & kDestroyOnMail) engine.reset();
    };

    while (engine && fuzz::NextRecord(input, r)) {
        r.Sub &= 0x0F;
        fuzz::Feed(*engine, fuzz::PacketOf(BEX_PRES, r.Sub, r.ReqID, r.Body));
    }
    return 0;
}
