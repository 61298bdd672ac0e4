// The reference server's input path: arbitrary octets from one client
// connection, cut into packets and handled by every family. The server
// offers the plain password login with a known account, so inputs that
// begin with a hello and a login reach the handlers of a session. The
// server must never crash, hang or let a connection's buffers grow past
// their limits. State (accounts' lists and stored messages) carries over
// between inputs, bounded by the server's own limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/sys/event_loop.h"
#include "tests/fuzz/fuzz_check.h"
#include "tools/kavro/server/kavro_server.h"

namespace {

kavro::server::TKavroServer& Server() {
    static kavro::server::TKavroServer* srv = [] {
        kavro::server::TServerOptions o;
        o.PlainLogin = true;
        o.SendQueueLimit = 256 * 1024;
        auto* s = new kavro::server::TKavroServer(o);
        s->Accounts().Add("alice", u"pw");
        s->Accounts().Add("bob", u"pw");
        return s;
    }();
    return *srv;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    kavro::server::TKavroServer& srv = Server();
    const uint64_t id = srv.AttachDetached();
    const std::string_view input(reinterpret_cast<const char*>(Data), Size);
    // Fed in two pieces, so that packets split across reads are covered.
    const size_t cut = Size > 0 ? Data[0] % (Size + 1) : 0;
    if (srv.FeedDetached(id, input.substr(0, cut))) srv.FeedDetached(id, input.substr(cut));
    if (std::string* out = srv.DetachedOutput(id)) {
        kavro::fuzz::Require(out->size() <= srv.Options().SendQueueLimit);
        out->clear();
    }
    srv.DropDetached(id);
    kavro::sys::TEventLoop::Current().RunOnce(0);  // frees the ended connection
    kavro::fuzz::Require(srv.ConnectionCount() == 0);
    return 0;
}
