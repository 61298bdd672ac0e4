// Wall time per inbound message through the library on either platform: a
// host that knows only lib/kavro_dll.h loads the library named on the
// command line (libkavrolib.so natively, kavrolib.dll under wine), logs in
// to a server thread of its own on loopback, and times the messages the
// server streams after the login, from LoginSuccess to the last
// MsgReceived. It pumps the library as such a host does: KavroProcessEvents
// on Linux, the thread's message loop on Windows.
//
//   lib_stream_host LIBRARY [MESSAGES]
// prints "ns_per_message=<figure>"; tests/bench/lib_wine_vs_native.sh runs
// the native and the Windows build one after the other and prints both.
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "lib/kavro_dll.h"
#include "tests/bench/im_receive_common.h"

namespace {

using namespace kavro;
using Clock = std::chrono::steady_clock;

#if defined(_WIN32)
using TSock = SOCKET;
void CloseSock(TSock S) { closesocket(S); }
#else
using TSock = int;
void CloseSock(TSock S) { close(S); }
#endif

// Every packet the server sends carries request id 0, and the sequence argument of RawPacket is
// left at its default.
std::string Packet(uint16_t Type, uint16_t Sub, const std::string& Body) { return test::RawPacket(Type, Sub, 0, Body); }

// Loops until every octet is written, passing at most 262144 octets per send call so the count
// fits the int it is cast to. A short write continues from where send stopped; for example, 600000
// octets go out as at least 262144, 262144 and 75712. A return of zero or less ends the loop with
// false.
bool SendAll(TSock S, std::string_view Data) {
    while (!Data.empty()) {
        const int chunk = static_cast<int>(Data.size() < 262144 ? Data.size() : 262144);
        const int n = static_cast<int>(send(S, Data.data(), chunk, 0));
        if (n <= 0) return false;
        Data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// One connection: answers the login and streams Stream after the presence
// activation that ends it; then reads until the client closes.
class TServer {
public:
    // The address leaves sin_port at zero, so the system picks a free loopback port, which
    // getsockname reads back into port_. The serving thread starts only after port_ is set. The
    // backlog of 1 matches the single connection Serve accepts.
    explicit TServer(std::string Stream) : stream_(std::move(Stream)) {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listen_, 1);
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // join blocks until Serve returns, which happens only when the client closes its connection or
    // a send fails. The client socket must therefore be closed, or the process ended, before this
    // destructor runs.
    ~TServer() {
        thread_.join();
        CloseSock(listen_);
    }
    uint16_t Port() const { return port_; }

private:
    // Received octets pile up in `in`. Each complete packet is cut by its header and answered with
    // a fixed reply, and the consumed prefix is erased. A packet split across reads stays in `in`
    // until the rest arrives. Packets of any other type or subtype are consumed without an answer.
    void Serve() {
        const TSock c = accept(listen_, nullptr, nullptr);
        const std::string families = PackWord(1) + PackWord(9) + PackWord(2) + PackWord(21) + PackWord(3) +
                                     PackWord(12) + PackWord(4) + PackWord(12);
        const std::string versions = PackWord(3) + PackWord(0) + PackWord(1) + PackWord(3);
        const std::string props = MakeSTLD(0x0002, "bob") + MakeSTLD(0x0003, "bob");
        const std::string list = PackDWord(1) + PackWord(2) + PackDWord(10) + PackDWord(0) +
                                 PackDWord(static_cast<uint32_t>(props.size())) + props;
        std::string in;
        char buf[65536];
        for (;;) {
            const int n = static_cast<int>(recv(c, buf, sizeof buf, 0));
            if (n <= 0) break;
            in.append(buf, static_cast<size_t>(n));
            size_t off = 0;
            TKavroPacketView p;
            bool ok = true;
            // After a failed send, ok stops both loops; off still covers the packets already
            // handled.
            while (ok && ParseHeader(std::string_view(in).substr(off), p)) {
                off += KAVRO_HEADER_LEN + p.DataLen;
                if (p.BexType == BEX_COM && p.BexSub == BEX_COM_HELLO)
                    ok = SendAll(c, Packet(BEX_COM, BEX_COM_HELLO_REPLY, MakeTLD(2, "0123456789abcdef")));
                else if (p.BexType == BEX_COM && p.BexSub == BEX_COM_LOGIN)
                    ok = SendAll(c, Packet(BEX_COM, BEX_COM_LOGIN_REPLY, MakeTLD(2, families) + MakeTLD(8, versions)));
                else if (p.BexType == BEX_CL && p.BexSub == BEX_CL_LIST_REQ)
                    ok = SendAll(c, Packet(BEX_CL, BEX_CL_LIST_REPLY, MakeTLD(1, list)));
                else if (p.BexType == BEX_PRES && p.BexSub == BEX_PRES_ACTIVATE)
                    ok = SendAll(c, stream_);
            }
            in.erase(0, off);
            if (!ok) break;
        }
        CloseSock(c);
    }

    std::string stream_;
    TSock listen_;
    uint16_t port_ = 0;
    std::thread thread_;
};

// The event sink handed to the library. It lives in main's frame, so AddRef and Release only
// return 1 and never delete it. Its counters are read by main's pump loop.
class TSink final : public IKavroEvents {
public:
    size_t expected = 0, messages = 0, units = 0;
    bool loggedIn = false, failed = false;
    Clock::time_point t0, t1;

    // No other interface is offered; the out pointer is cleared before the error is returned.
    KavroHResult KAVRO_STDCALL QueryInterface(const KavroIID&, void** Object) override {
        *Object = nullptr;
        return KAVRO_E_NOINTERFACE;
    }
    KavroRefCount KAVRO_STDCALL AddRef() override { return 1; }
    KavroRefCount KAVRO_STDCALL Release() override { return 1; }
    uint32_t KAVRO_STDCALL GetProtoIntfVer() override { return KAVRO_PROTO_INTF_VER; }
    void KAVRO_STDCALL ConnectionFailed() override { failed = true; }
    // The timed span starts here, so the connect and the login exchange are left out of the
    // per-message figure.
    void KAVRO_STDCALL LoginSuccess() override {
        loggedIn = true;
        t0 = Clock::now();
    }
    void KAVRO_STDCALL LoginFailed(uint16_t) override { failed = true; }
    void KAVRO_STDCALL ServerBye(uint16_t) override { failed = true; }
    // Each ImStream message carries 100 one-octet characters, so main expects units to reach n *
    // 100. t1 is taken when the count reaches expected, and only then.
    void KAVRO_STDCALL MsgReceived(const TRcvdMsgInfo* Info) override {
        units += KavroStringLength(Info->MsgText);
        if (++messages == expected) t1 = Clock::now();
    }
    void KAVRO_STDCALL MsgAckRcvd(const TMsgAck*) override {}
    void KAVRO_STDCALL AuthReqRcvd(const TRcvdAuthReq*) override {}
    void KAVRO_STDCALL AuthReplyRcvd(const TRcvdAuthReply*) override {}
    void KAVRO_STDCALL AuthRevokeRcvd(const TRcvdAuthRevoke*) override {}
};

// The string is allocated by the library and must be released with KavroFreeString, as main does
// after Release.
KavroWideString Wide(std::u16string_view Text) {
    return KavroAllocString(reinterpret_cast<const KavroWChar*>(Text.data()), static_cast<uint32_t>(Text.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s LIBRARY|--raw [MESSAGES]\n", argv[0]);
        return 2;
    }
    const size_t n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 200000;
#if defined(_WIN32)
    // Windows sockets need WSAStartup before the server or client creates any socket.
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
    if (std::string(argv[1]) == "--raw") {
        // The same stream over a plain blocking socket, read in 16 KiB
        // pieces: what the platform's sockets cost without the library.
        const std::string stream = bench::ImStream(n);
        TServer server(stream);
        const TSock c = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(server.Port());
        // _Exit skips destructors: otherwise TServer's destructor would join a thread still
        // blocked in accept.
        if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::_Exit(1);
        // This span includes sending the activation and every recv, so it measures the sockets
        // alone against the library figure.
        const auto t0 = Clock::now();
        SendAll(c, Packet(BEX_PRES, BEX_PRES_ACTIVATE, ""));
        static char buf[16384];
        size_t got = 0;
        while (got < stream.size()) {
            const int r = static_cast<int>(recv(c, buf, sizeof buf, 0));
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(n);
        CloseSock(c);
        // A short count means recv failed or the server closed early.
        if (got != stream.size()) std::_Exit(1);
        std::printf("ns_per_message=%.1f messages=%zu (raw reads)\n", ns, n);
        return 0;
    }
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(argv[1]);
    auto create =
        module ? reinterpret_cast<TCreateKavro>(reinterpret_cast<void*>(GetProcAddress(module, KAVRO_CREATE_NAME)))
               : nullptr;
    // Waits up to 100 ms for any input, then dispatches every queued message; on Windows the
    // library's events arrive through this thread's message loop.
    auto pump = [] {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    };
#else
    // RTLD_NOW resolves all of the library's symbols at load, so an unresolved dependency fails
    // here instead of during the run.
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    auto create = module ? reinterpret_cast<TCreateKavro>(dlsym(module, KAVRO_CREATE_NAME)) : nullptr;
    auto process = module ? reinterpret_cast<TKavroProcessEvents>(dlsym(module, KAVRO_PROCESS_EVENTS_NAME)) : nullptr;
    auto pump = [process] { process(100); };
    // Clearing create when the event-pump entry point is missing lets the single check below
    // report either failure.
    if (!process) create = nullptr;
#endif
    if (!create) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    // The server is up and listening before the library starts its login.
    TServer server(bench::ImStream(n));
    TSink sink;
    sink.expected = n;
    IKavroProto* proto = nullptr;
    create(&proto, &sink);
    TLoginInfo login{Wide(u"127.0.0.1"), server.Port(), Wide(u"alice"), Wide(u"secret")};
    TClientInfo client{Wide(u"bench"), 1, 0, 0, 0, 1, 1};
    TStatusInfo status{0, nullptr};
    // Failures end the process at once: the server thread may still wait.
    if (!proto || proto->Login(&login, &client, &status) != 0) std::_Exit(1);
    const auto limit = Clock::now() + std::chrono::minutes(5);
    while (sink.messages < n && !sink.failed && Clock::now() < limit) pump();
    const bool ok = sink.messages == n && sink.units == n * 100;
    proto->Logoff();
    proto->Release();
    KavroFreeString(login.Host);
    KavroFreeString(login.Account);
    KavroFreeString(login.Password);
    KavroFreeString(client.ClientName);
    // stderr is flushed by hand because _Exit does not flush stdio buffers. Destructors are
    // skipped for the same reason as at login.
    if (!ok) {
        std::fprintf(stderr, "received %zu of %zu messages\n", sink.messages, n);
        std::fflush(stderr);
        std::_Exit(1);
    }
    // For example, 200000 messages over 1.5 s between LoginSuccess and the last message give
    // 7500.0 ns per message.
    const double ns = std::chrono::duration<double, std::nano>(sink.t1 - sink.t0).count() / static_cast<double>(n);
    std::printf("ns_per_message=%.1f messages=%zu\n", ns, n);
    return 0;
}
