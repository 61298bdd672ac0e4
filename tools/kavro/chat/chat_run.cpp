#include "tools/kavro/chat/chat_run.h"

#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "core/sys/event_loop.h"
#include "core/wire/utf.h"
#include "tools/kavro/chat/chat_options.h"
#include "tools/kavro/chat/chat_secrets.h"
#include "tools/kavro/chat/chat_session.h"
#include "tools/kavro/chat/chat_terminal.h"
#include "tools/kavro/help.h"

namespace kavro::tools::chat {
namespace {

void Put(int Fd, const std::string& Text) {
    std::string_view rest = Text;
    while (!rest.empty()) {
        const ssize_t n = write(Fd, rest.data(), rest.size());
        if (n <= 0) return;
        rest.remove_prefix(static_cast<size_t>(n));
    }
}

int Usage(int Fd, const std::string& Error) {
    Put(Fd, "kavro chat: " + Error + "\n");
    return 2;
}

// Moves a UTF-8 secret into UTF-16 and wipes the UTF-8 copy.
std::u16string TakeSecret(std::string& Utf8) {
    std::u16string s = Utf8ToUtf16(Utf8);
    Wipe(Utf8);
    return s;
}

}  // namespace

int RunChat(const std::vector<std::string_view>& Args, int InFd, int OutFd, int ErrFd) {
    const TChatParse parsed = ParseChatOptions(Args);
    if (!parsed.Ok) return Usage(ErrFd, parsed.Error);
    const TChatOptions& o = parsed.Options;
    if (o.Help) {
        Put(OutFd, FormatCommand(*FindCommand("chat")));
        return 0;
    }
    // A peer that closes the connection must not end the process through
    // SIGPIPE (the sockets use MSG_NOSIGNAL; this covers the output).
    signal(SIGPIPE, SIG_IGN);

    TChatSecrets secrets;
    std::string secret, error, warning;
    if (!o.PasswordFile.empty()) {
        if (!ReadPasswordFile(o.PasswordFile, secret, error, warning)) return Usage(ErrFd, error);
        if (!warning.empty()) Put(ErrFd, "kavro chat: warning: " + warning + "\n");
    } else if (!o.PasswordEnv.empty()) {
        if (!ReadPasswordEnv(o.PasswordEnv, secret, error)) return Usage(ErrFd, error);
    } else if (!PromptHidden(InFd, OutFd, "Password for " + o.Account + "@" + o.Server + ": ", secret, error)) {
        return Usage(ErrFd, error + "; use --password-file FILE or --password-env NAME");
    }
    secrets.Password = TakeSecret(secret);

    // HTTP and SOCKS5 proxies with a user name take a password; SOCKS4
    // sends the user name alone.
    const bool proxyPassword = !o.Proxy.User.empty() && (o.Proxy.Type == 1 || o.Proxy.Type == 5);
    if (proxyPassword) {
        if (!o.ProxyPasswordEnv.empty()) {
            if (!ReadPasswordEnv(o.ProxyPasswordEnv, secret, error)) return Usage(ErrFd, error);
        } else if (!PromptHidden(InFd, OutFd, "Password for the proxy user " + o.Proxy.User + "@" + o.Proxy.Host + ": ",
                                 secret, error)) {
            return Usage(ErrFd, error + "; use --proxy-password-env NAME");
        }
        secrets.ProxyPassword = TakeSecret(secret);
    }

    TChatTerminal terminal(InFd, OutFd);
    int code;
    {
        TChatSession session(o, std::move(secrets), terminal);
        session.Start();
        terminal.StartInput(session);
        // Run also when the session ended inside Start: it clears the loop's quit
        // request, which must not outlive the session.
        sys::TEventLoop::Current().Run();
        terminal.StopInput();
        code = terminal.ExitCode() < 0 ? 1 : terminal.ExitCode();
    }
    return code;
}

}  // namespace kavro::tools::chat
