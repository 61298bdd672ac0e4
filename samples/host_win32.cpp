// A minimal kavrolib host for Windows: logs one account in, then off.
//
//   i686-w64-mingw32-g++ -std=c++17 host_win32.cpp -loleaut32 -static -o host.exe
//   set KAVRO_PASSWORD=secret
//   host.exe HOST PORT ACCOUNT
//
// kavrolib.dll is loaded from the folder of host.exe. It prints "logged in"
// and exits 0 when the server accepted the login, and exits 1 on a failure
// or after 10 seconds without an answer.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kavro_dll.h"

// ASCII text as a BSTR (enough for this sample).
static BSTR Str(const char* s) {
    const std::wstring w(s, s + std::strlen(s));
    return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

struct Sink : IKavroEvents {
    ULONG refs = 1;
    bool ok = false;
    HRESULT __stdcall QueryInterface(REFIID, void** p) override {
        *p = nullptr;
        return E_NOINTERFACE;
    }
    ULONG __stdcall AddRef() override { return ++refs; }
    ULONG __stdcall Release() override { return --refs; }
    uint32_t __stdcall GetProtoIntfVer() override { return KAVRO_PROTO_INTF_VER; }
    void __stdcall ConnectionFailed() override {
        std::puts("connection failed");
        PostQuitMessage(1);
    }
    void __stdcall LoginSuccess() override {
        std::puts("logged in");
        ok = true;
        PostQuitMessage(0);
    }
    void __stdcall LoginFailed(uint16_t code) override {
        std::printf("login failed %u\n", code);
        PostQuitMessage(1);
    }
    void __stdcall ServerBye(uint16_t code) override {
        std::printf("bye %u\n", code);
        PostQuitMessage(1);
    }
    void __stdcall MsgReceived(const TRcvdMsgInfo*) override {}
    void __stdcall MsgAckRcvd(const TMsgAck*) override {}
    void __stdcall AuthReqRcvd(const TRcvdAuthReq*) override {}
    void __stdcall AuthReplyRcvd(const TRcvdAuthReply*) override {}
    void __stdcall AuthRevokeRcvd(const TRcvdAuthRevoke*) override {}
};

int main(int argc, char** argv) {
    const char* password = std::getenv("KAVRO_PASSWORD");
    if (argc != 4 || !password) {
        std::fputs("usage: set KAVRO_PASSWORD=... & host HOST PORT ACCOUNT\n", stderr);
        return 2;
    }
    HMODULE dll = LoadLibraryW(L"kavrolib.dll");
    auto create = dll ? reinterpret_cast<TCreateKavro>(GetProcAddress(dll, KAVRO_CREATE_NAME)) : nullptr;
    if (!create) {
        std::puts("kavrolib.dll not found");
        return 1;
    }
    Sink sink;
    IKavroProto* kavro = nullptr;
    create(&kavro, &sink);
    if (!kavro) return 1;

    BSTR host = Str(argv[1]), account = Str(argv[3]), pass = Str(password), client = Str("MyClient");
    TLoginInfo login{host, static_cast<uint32_t>(std::atoi(argv[2])), account, pass};
    TClientInfo info{client, 1, 0, 0, 1, 1, 1};
    TStatusInfo status{0, nullptr};
    if (kavro->Login(&login, &info, &status) == 0) {
        // The ordinary message loop drives the library; the timer bounds the wait.
        SetTimer(nullptr, 0, 10000, nullptr);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_TIMER && msg.hwnd == nullptr) break;
            DispatchMessageW(&msg);
        }
        kavro->Logoff();
    }
    kavro->Release();  // frees the object
    SysFreeString(host);
    SysFreeString(account);
    SysFreeString(pass);
    SysFreeString(client);
    std::fflush(stdout);
    return sink.ok ? 0 : 1;
}
