// The library's exports: CreateKavro on every platform, and on posix the
// event pump that stands in for a Windows thread's message loop.
#include <new>

#include "core/sys/event_loop.h"
#include "lib/kavro_proto.h"

#if defined(_WIN32)
#define KAVRO_EXPORT
#else
#define KAVRO_EXPORT __attribute__((visibility("default")))
#endif

extern "C" KAVRO_EXPORT void KAVRO_STDCALL CreateKavro(IKavroProto** Result, IKavroEvents* Events) {
    if (!Result) return;
    *Result = nullptr;
    if (!Events) return;
    try {
        auto* proto = new kavro::lib::TKavroProto(Events);
        proto->AddRef();  // the host's reference
        *Result = proto;
    } catch (...) {
        // Out of memory: the host's variable stays null.
    }
}

#if !defined(_WIN32)
extern "C" KAVRO_EXPORT int KavroProcessEvents(uint32_t TimeoutMs) {
    // Pumping from inside an event would run the loop inside one of its own
    // callbacks: RunUntilHandled refuses that.
    int handled = 0;
    try {
        handled = kavro::sys::TEventLoop::Current().RunUntilHandled(TimeoutMs);
    } catch (...) {
        // The library's handlers catch everything; nothing may cross into
        // the host.
    }
    return handled;
}
#endif
