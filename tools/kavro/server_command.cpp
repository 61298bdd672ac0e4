// `kavro server`: options, accounts, and the run until a signal.
#include "tools/kavro/server_command.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

#include "core/sys/event_loop.h"
#include "core/wire/utf.h"
#include "tools/kavro/server/kavro_server.h"

namespace kavro::tools {
namespace {

// Set by the stop request (a signal handler, or on Windows the console's
// handler thread); the loop polls it.
std::atomic<bool> gStop{false};
// Only a lock-free atomic may be written from a signal handler; this assertion stops the build on
// a platform where that does not hold.
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// The loop checks the stop flag every 200 ms, so a stop takes effect within that time.
constexpr uint32_t kSignalPollMs = 200;
// After Stop, the loop keeps running this long so the byes can go out before the process exits.
constexpr uint32_t kStopGraceMs = 300;

#ifdef _WIN32
// Ctrl-C and Ctrl-Break stop the server. Closing the console window (or
// logging off, shutting down) ends the process as soon as the handler
// returns, so the handler waits until the byes went out, within the time
// the system grants.
constexpr DWORD kCloseWaitMs = 3000;
// A manual-reset event, unsignalled until StopRequestsDone, which the close handler waits on.
HANDLE gByesSent = nullptr;

// The handler runs on the console's own thread. Ctrl-C and Ctrl-Break return at once so the main
// loop can stop normally. For other events the handler waits up to kCloseWaitMs, because the
// process ends as soon as it returns. Returning TRUE marks the event as handled.
BOOL WINAPI OnConsoleEvent(DWORD Event) {
    gStop = true;
    if (Event != CTRL_C_EVENT && Event != CTRL_BREAK_EVENT && gByesSent) WaitForSingleObject(gByesSent, kCloseWaitMs);
    return TRUE;
}

void CatchStopRequests() {
    if (!gByesSent) gByesSent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}
void StopRequestsDone() {
    if (gByesSent) SetEvent(gByesSent);
}
#else
// The handler only stores to the atomic flag; all further work happens in the polling timer.
extern "C" void OnSignal(int) { gStop = true; }

void CatchStopRequests() {
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
}
void StopRequestsDone() {}
#endif

// Exit code 2 marks a usage error; a server that fails to start returns 1.
int Usage(const std::string& Message) {
    std::fprintf(stderr, "kavro server: %s (see kavro help)\n", Message.c_str());
    return 2;
}

}  // namespace

// Splits at the last colon, so a bracketed IPv6 address works: "[::1]:8080" gives host "::1" and
// port 8080. On failure Host and Port are left untouched.
bool SplitHostPort(std::string_view Text, std::string& Host, uint16_t& Port) {
    const size_t colon = Text.rfind(':');
    // Rejects a missing colon, an empty port, and a port of more than five characters (colon + 6 <
    // size).
    if (colon == std::string_view::npos || colon + 1 >= Text.size() || colon + 6 < Text.size()) return false;
    uint32_t port = 0;
    for (char c : Text.substr(colon + 1)) {
        if (c < '0' || c > '9') return false;
        port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    // Five digits can still exceed the 16-bit range, for example 99999.
    if (port > 65535) return false;
    std::string_view host = Text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) return false;
    Host = std::string(host);
    Port = static_cast<uint16_t>(port);
    return true;
}

// All arguments are parsed first, and any error returns 2 before a server is built. Accounts are
// added next, and the server is started only when they are all accepted.
int RunServerCommand(const std::vector<std::string_view>& Args) {
    server::TServerOptions options;
    std::string accountsFile;
    struct TNamed {
        std::string Name, Env;
    };
    std::vector<TNamed> named;
    bool quiet = false;
    for (size_t i = 0; i < Args.size(); ++i) {
        const std::string_view a = Args[i];
        // The lambda consumes the following argument by advancing i, so the loop skips it.
        auto value = [&](std::string_view& Out) {
            if (i + 1 >= Args.size()) return false;
            Out = Args[++i];
            return true;
        };
        std::string_view v;
        if (a == "--listen") {
            std::string host;
            uint16_t port = 0;
            if (!value(v) || !SplitHostPort(v, host, port)) return Usage("--listen needs ADDRESS:PORT");
            // TSockAddr::Parse takes numeric addresses only, so the one common name is mapped by
            // hand.
            if (host == "localhost") host = "127.0.0.1";
            sys::TSockAddr addr;
            if (!sys::TSockAddr::Parse(host, port, addr)) return Usage("--listen needs a numeric address, not " + host);
            // Each --listen adds another address; they accumulate in order.
            options.Listen.push_back(addr);
        } else if (a == "--accounts") {
            if (!value(v)) return Usage("--accounts needs a file");
            accountsFile = std::string(v);
        } else if (a == "--account") {
            if (!value(v)) return Usage("--account needs a name");
            named.push_back({std::string(v), ""});
        } else if (a == "--password-env") {
            // Each --account takes exactly one --password-env, right after it, so the password
            // comes from the environment and never appears on the command line.
            if (!value(v) || named.empty() || !named.back().Env.empty())
                return Usage("--password-env VARIABLE follows an --account NAME");
            named.back().Env = std::string(v);
        } else if (a == "--plain-login") {
            options.PlainLogin = true;
        } else if (a == "--registration") {
            options.AllowRegistration = true;
        } else if (a == "--no-registration") {
            options.AllowRegistration = false;  // the default; kept for scripts that say so
        } else if (a == "--redirect") {
            uint16_t port = 0;
            // The redirect host stays as text and is not parsed into an address.
            if (!value(v) || !SplitHostPort(v, options.RedirectHost, port)) return Usage("--redirect needs HOST:PORT");
            options.RedirectPort = port;
        } else if (a == "--quiet") {
            quiet = true;
        } else {
            return Usage("unknown option " + std::string(a));
        }
    }
    // Without --quiet, server log lines go to stderr; with it, options.Log is never set.
    if (!quiet) options.Log = [](const std::string& Line) { std::fprintf(stderr, "kavro server: %s\n", Line.c_str()); };

    server::TKavroServer srv(options);
    std::string error;
    // The file is loaded before the named accounts, so a name given with --account that the file
    // already holds is reported as given twice.
    if (!accountsFile.empty() && !srv.Accounts().LoadFile(accountsFile, error)) return Usage(error);
    for (const TNamed& n : named) {
        if (n.Env.empty()) return Usage("--account " + n.Name + " needs --password-env VARIABLE");
        const char* pass = std::getenv(n.Env.c_str());
        if (!pass || !*pass) return Usage("the environment variable " + n.Env + " holds no password");
        const uint16_t rc = srv.Accounts().Add(n.Name, Utf8ToUtf16(pass));
        if (rc == server::kRegTaken) return Usage("account " + n.Name + " given twice");
        if (rc != server::kRegOk) return Usage("account " + n.Name + " not accepted (name: 2 to 32 of a-z 0-9 . _ -)");
    }
    if (!srv.Start(error)) {
        std::fprintf(stderr, "kavro server: %s\n", error.c_str());
        return 1;
    }
    // The addresses printed are the ones actually bound, taken from the started server.
    for (const sys::TSockAddr& a : srv.LocalAddrs())
        std::printf("kavro server listening on %s\n", a.ToString().c_str());
    std::printf("%zu account(s)%s\n", srv.Accounts().Count(), options.AllowRegistration ? ", registration open" : "");
    // The flush makes the startup lines visible at once when stdout is a pipe.
    std::fflush(stdout);

    // Stop handlers are installed only after startup, so a signal before this point still acts in
    // the default way.
    CatchStopRequests();
    sys::TEventLoop& loop = sys::TEventLoop::Current();
    loop.AddTimer(kSignalPollMs, true, [&loop] {
        if (gStop) loop.Quit();
    });
    loop.Run();
    // The order matters: Stop, then a short run so the byes leave, then the signal that lets a
    // waiting Windows close handler return.
    srv.Stop();
    loop.RunFor(kStopGraceMs);  // lets the byes go out
    StopRequestsDone();
    return 0;
}

}  // namespace kavro::tools
