// The file-transfer family handler with arbitrary packets: an engine that
// has just logged in receives packets of family 7 (any subtype, request id
// and body). Checks: no crash, no leak; a received message never carries
// the header's request id or a contact, a reply has no file fields and a
// control message no address; texts are never longer than the body.
//
// Input: octet 0 chooses what the handlers do (bits 0-1: nothing, answer
// every message, log off at event N, destroy the engine at event N); octet
// 1 is N; then records as fuzz_family_input.h describes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/fuzz/engine/fuzz_family_input.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    using namespace kavro;
    if (Size < 2) return 0;
    std::string_view input(reinterpret_cast<const char*>(Data), Size);
    fuzz::TFuzzActions actions = fuzz::TakeActions(input);

    auto engine = fuzz::LoggedInEngine();
    fuzz::TFamilyRecord r;
    auto handle = [&](const TFileMsg& m) {
        fuzz::Require(m.ReqID == 0 && m.Contact.empty());
        fuzz::Require(m.Account.size() + m.FileName.size() + m.ClientIP.size() + m.ProxyHost.size() <= r.Body.size());
        actions.Act(engine, [&] {
            TFileMsg answer = m;
            engine->SendFileReply(answer);
            engine->SendFileCtrl(answer);
            engine->SendFile(answer);
        });
    };
    TKavroClient* e = engine.get();
    e->OnFileMsgRcvd = [&](const TFileMsg& m) { handle(m); };
    e->OnFileMsgReply = [&](const TFileMsg& m) {
        fuzz::Require(m.FilesCount == 0 && m.FilesSize == 0 && m.FileName.empty() && m.ProxyHost.empty());
        handle(m);
    };
    e->OnFileCtrlMsg = [&](const TFileMsg& m) {
        fuzz::Require(m.ClientIP.empty() && m.ClientPort == 0 && m.FilesCount == 0 && m.FileName.empty());
        handle(m);
    };
    e->OnLoginFailed = [&](uint32_t, const std::u16string&) {};

    while (engine && fuzz::NextRecord(input, r)) {
        r.Sub &= 0x07;
        fuzz::Feed(*engine, fuzz::PacketOf(BEX_FT, r.Sub, r.ReqID, r.Body));
    }
    if (engine) engine->SendFileCtrl(TFileMsg{});
    return 0;
}
