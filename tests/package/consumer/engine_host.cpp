// A host of the C++ engine (kavro::core, pkg-config kavro-core): one
// TKavroClient logs an account in on this thread's event loop, then off.
// Arguments HOST PORT ACCOUNT, the password in KAVRO_PASSWORD; prints
// "engine logged in" and exits 0 when the server accepted the login.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/engine/u_kavro_proto.h"
#include "core/net/socket_transport.h"
#include "core/sys/event_loop.h"
#include "core/wire/utf.h"

int main(int argc, char** argv) {
    const char* password = std::getenv("KAVRO_PASSWORD");
    if (argc != 4 || !password) {
        std::fputs("usage: KAVRO_PASSWORD=... engine_host HOST PORT ACCOUNT\n", stderr);
        return 2;
    }
    using namespace kavro;
    TKavroClient engine(std::make_unique<TSocketTransport>());
    engine.SetLoginServer(Utf8ToUtf16(argv[1]));
    engine.SetLoginPort(Utf8ToUtf16(argv[2]));
    engine.SetLoginAccount(Utf8ToUtf16(argv[3]));
    engine.LoginPassword(Utf8ToUtf16(argv[3]), Utf8ToUtf16(password));
    engine.SetMicroKavro(KAVRO_CLIENT_PROTO_VERSION);
    engine.SetClientName(u"engine_host");
    int result = -1;
    engine.OnLogin = [&result](TKavroClient&) { result = 0; };
    engine.OnLoginFailed = [&result](uint32_t Code, const std::u16string& Text) {
        std::printf("login failed %u %s\n", Code, Utf16ToUtf8(Text).c_str());
        result = 1;
    };
    engine.Login();
    sys::TEventLoop& loop = sys::TEventLoop::Current();
    for (int waited = 0; result < 0 && waited < 10000; waited += 50) loop.RunOnce(50);
    if (result == 0) std::puts("engine logged in");
    engine.Logoff();
    return result == 0 ? 0 : 1;
}
