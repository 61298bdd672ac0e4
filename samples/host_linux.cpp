// A minimal kavrolib host for Linux: logs one account in, then off.
//
//   g++ -std=c++17 host_linux.cpp $(pkg-config --cflags --libs kavro)
//   KAVRO_PASSWORD=secret ./a.out HOST PORT ACCOUNT
//
// It prints "logged in" and exits 0 when the server accepted the login,
// and exits 1 on a failure or after 10 seconds without an answer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kavro_dll.h"

// ASCII text as the library's string (enough for this sample).
static KavroWideString Str(const char* s) {
    const std::u16string u(s, s + std::strlen(s));
    return KavroAllocString(u.data(), static_cast<uint32_t>(u.size()));
}

struct Sink : IKavroEvents {
    uint32_t refs = 1;
    bool done = false, ok = false;
    int32_t QueryInterface(const KavroIID&, void** p) override {
        *p = nullptr;
        return KAVRO_E_NOINTERFACE;
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override { return --refs; }
    uint32_t GetProtoIntfVer() override { return KAVRO_PROTO_INTF_VER; }
    void ConnectionFailed() override {
        std::puts("connection failed");
        done = true;
    }
    void LoginSuccess() override {
        std::puts("logged in");
        done = ok = true;
    }
    void LoginFailed(uint16_t code) override {
        std::printf("login failed %u\n", code);
        done = true;
    }
    void ServerBye(uint16_t code) override {
        std::printf("bye %u\n", code);
        done = true;
    }
    void MsgReceived(const TRcvdMsgInfo*) override {}
    void MsgAckRcvd(const TMsgAck*) override {}
    void AuthReqRcvd(const TRcvdAuthReq*) override {}
    void AuthReplyRcvd(const TRcvdAuthReply*) override {}
    void AuthRevokeRcvd(const TRcvdAuthRevoke*) override {}
};

int main(int argc, char** argv) {
    const char* password = std::getenv("KAVRO_PASSWORD");
    if (argc != 4 || !password) {
        std::fputs("usage: KAVRO_PASSWORD=... host HOST PORT ACCOUNT\n", stderr);
        return 2;
    }
    Sink sink;
    IKavroProto* kavro = nullptr;
    CreateKavro(&kavro, &sink);
    if (!kavro) return 1;

    KavroWideString host = Str(argv[1]), account = Str(argv[3]), pass = Str(password), client = Str("MyClient");
    TLoginInfo login{host, static_cast<uint32_t>(std::atoi(argv[2])), account, pass};
    TClientInfo info{client, 1, 0, 0, 1, 1, 1};
    TStatusInfo status{0, nullptr};
    int rc = 1;
    if (kavro->Login(&login, &info, &status) == 0) {
        // The library's work runs inside KavroProcessEvents, on this thread.
        for (int waited = 0; !sink.done && waited < 10000; waited += 100) KavroProcessEvents(100);
        rc = sink.ok ? 0 : 1;
        kavro->Logoff();
    }
    kavro->Release();  // frees the object
    KavroFreeString(host);
    KavroFreeString(account);
    KavroFreeString(pass);
    KavroFreeString(client);
    return rc;
}
