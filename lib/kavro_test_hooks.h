// IKavroTestHooks: a test-only interface of the API object, compiled only
// into the test build of the library (kavrolib_testhooks). The shipped
// library does not know its identifier, so QueryInterface refuses it there.
//
// It lets tests reach the keep-alive counter without waiting a minute: run
// the keep-alive timer's handler at once, or read and preset the engine's
// idle counter. It adds no behaviour of its own.
#pragma once

#include "lib/kavro_dll.h"

// {4b617672-6f54-6573-7448-6f6f6b730001}
inline constexpr KavroIID IID_IKavroTestHooks = {
    0x4b617672, 0x6f54, 0x6573, {0x74, 0x48, 0x6f, 0x6f, 0x6b, 0x73, 0x00, 0x01}};

struct IKavroTestHooks : public KavroUnknown {
    // Runs the handler of the 1000 ms keep-alive timer once.
    virtual void KAVRO_STDCALL KeepAliveTick() = 0;
    // The engine's idle counter (PingTime), and a way to preset it.
    virtual uint32_t KAVRO_STDCALL PingTime() = 0;
    virtual void KAVRO_STDCALL SetPingTime(uint32_t Value) = 0;
    // 1 while the keep-alive timer is enabled.
    virtual uint8_t KAVRO_STDCALL KeepAliveEnabled() = 0;

protected:
    ~IKavroTestHooks() = default;
};
