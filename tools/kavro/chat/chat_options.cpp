/*
 * Parses the chat tool's command line into TChatOptions. ParseChatOptions walks the arguments once
 * and takes option values either inline after "=" or from the next argument. It hands the single
 * ACCOUNT@SERVER[:PORT] word to ParseTarget and a --proxy URL to ParseProxyUrl; both split host
 * and port with SplitHostPort. After the walk it checks the options that depend on each other,
 * though --help skips those checks and the target requirement. Each failure gives false, or a
 * TChatParse with Ok false, and a sentence in Error.
 */
#include "tools/kavro/chat/chat_options.h"
#include "tools/kavro/chat/chat_text.h"

#include <optional>
#include <string>

namespace kavro::tools::chat {

namespace {

// Any byte up to 0x20 (space and control characters) counts, as does DEL. Bytes above 0x7F, such
// as UTF-8 letters, do not.
bool HasControlOrBlank(std::string_view S) {
    for (const unsigned char c : S) {
        if (c <= 0x20 || c == 0x7F) return true;
    }
    return false;
}

// Only 1 to 5 decimal digits are taken, so the value fits in uint32_t before the range check.
// "65535" passes, "65536" and "0" fail, and "080" gives 80.
std::optional<uint16_t> ParsePort(std::string_view S) {
    if (S.empty() || S.size() > 5) return std::nullopt;
    uint32_t v = 0;
    for (const char c : S) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (v == 0 || v > 65535) return std::nullopt;
    return static_cast<uint16_t>(v);
}

// "HOST:PORT" or "[V6]:PORT" (PortRequired) or the same without ":PORT".
bool SplitHostPort(std::string_view S, bool PortRequired, std::string& Host, std::string& Port, std::string& Error,
                   std::string_view What) {
    std::string_view host, port;
    bool hasPort = false;
    // A leading "[" marks a bracketed IPv6 address. "[::1]:7023" gives host "::1" and port "7023",
    // while "[::1]" gives no port.
    if (!S.empty() && S.front() == '[') {
        const size_t close = S.find(']');
        if (close == std::string_view::npos) {
            Error = std::string(What) + ": missing ']' after the IPv6 address";
            return false;
        }
        host = S.substr(1, close - 1);
        const std::string_view rest = S.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                Error = std::string(What) + ": unexpected text after ']'";
                return false;
            }
            port = rest.substr(1);
            hasPort = true;
        }
    } else {
        // Without brackets at most one colon is allowed, so a bare IPv6 address like "::1" is
        // refused rather than split at its first colon.
        const size_t colon = S.find(':');
        if (colon != std::string_view::npos && S.find(':', colon + 1) != std::string_view::npos) {
            Error = std::string(What) + ": write an IPv6 address in brackets, e.g. [::1]:7023";
            return false;
        }
        // With no colon, substr(0, npos) takes the whole text as the host.
        host = S.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = S.substr(colon + 1);
            hasPort = true;
        }
    }
    if (host.empty()) {
        Error = std::string(What) + ": the host is missing";
        return false;
    }
    if (HasControlOrBlank(host)) {
        Error = std::string(What) + ": the host name contains blanks or control characters";
        return false;
    }
    // A colon with nothing after it gives an empty port, which ParsePort rejects, so "host:" fails
    // here.
    if (hasPort && !ParsePort(port)) {
        Error = std::string(What) + ": the port must be a number from 1 to 65535";
        return false;
    }
    if (!hasPort && PortRequired) {
        Error = std::string(What) + ": the port is missing (HOST:PORT)";
        return false;
    }
    Host = std::string(host);
    Port = std::string(port);
    return true;
}

}  // namespace

bool ParseTarget(std::string_view Text, TChatOptions& Out, std::string& Error) {
    // The last "@" splits the text, so the account may itself contain "@": "a@b@host:7023" gives
    // account "a@b". An "@" at the start leaves no account and fails.
    const size_t at = Text.rfind('@');
    if (at == std::string_view::npos || at == 0) {
        Error = "name the account and the server as ACCOUNT@SERVER[:PORT]";
        return false;
    }
    const std::string_view account = Text.substr(0, at);
    if (HasControlOrBlank(account)) {
        Error = "the account name contains blanks or control characters";
        return false;
    }
    // The port is optional here; Out.Port stays empty when none is given.
    if (!SplitHostPort(Text.substr(at + 1), false, Out.Server, Out.Port, Error, "server")) return false;
    Out.Account = std::string(account);
    return true;
}

bool ParseProxyUrl(std::string_view Url, TProxySetting& Out, std::string& Error) {
    const size_t sep = Url.find("://");
    if (sep == std::string_view::npos) {
        Error = "--proxy needs a URL such as socks5://HOST:PORT";
        return false;
    }
    std::string scheme(Url.substr(0, sep));
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    TProxySetting p;
    // Each kind maps to a number in Type. ParseChatOptions later treats Type 0 as no proxy, and 3
    // and 4 as the SOCKS4 kinds.
    if (scheme == "http")
        p.Type = 1;
    else if (scheme == "socks4")
        p.Type = 3;
    else if (scheme == "socks4a")
        p.Type = 4;
    else if (scheme == "socks5")
        p.Type = 5;
    else {
        Error = "--proxy: unknown kind '" + scheme + "' (use http, socks4, socks4a or socks5)";
        return false;
    }
    std::string_view rest = Url.substr(sep + 3);
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    // The user part ends at the last "@". A ":" in it would carry a password, which is refused
    // outright.
    const size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view user = rest.substr(0, at);
        if (user.find(':') != std::string_view::npos) {
            Error =
                "--proxy: do not put the proxy password on the command line; use "
                "--proxy-password-env NAME or type it when asked";
            return false;
        }
        if (user.empty() || HasControlOrBlank(user)) {
            Error = "--proxy: the user name is empty or contains blanks or control characters";
            return false;
        }
        p.User = std::string(user);
        rest = rest.substr(at + 1);
    }
    std::string port;
    // The port is required here, so after success ParsePort(port) holds a value for the
    // dereference below.
    if (!SplitHostPort(rest, true, p.Host, port, Error, "--proxy")) return false;
    p.Port = *ParsePort(port);
    // Out is written only after every check passes, so a failed parse leaves the earlier proxy
    // setting untouched.
    Out = p;
    return true;
}

TChatParse ParseChatOptions(const std::vector<std::string_view>& Args) {
    TChatParse r;
    TChatOptions& o = r.Options;
    bool haveTarget = false;
    // fail records the error and returns a copy of r, so each "return fail(...)" ends the parse at
    // once.
    auto fail = [&r](std::string Error) {
        r.Ok = false;
        r.Error = std::move(Error);
        return r;
    };
    for (size_t i = 0; i < Args.size(); ++i) {
        std::string_view a = Args[i];
        std::optional<std::string_view> inlineValue;
        // Only "--" options split at the first "=": "--ca-file=x" gives the option "--ca-file" and
        // the value "x".
        if (a.starts_with("--")) {
            const size_t eq = a.find('=');
            if (eq != std::string_view::npos) {
                inlineValue = a.substr(eq + 1);
                a = a.substr(0, eq);
            }
        }
        // The value of an option: "--opt=VALUE" or the next argument.
        auto value = [&](std::string_view& Out) -> bool {
            if (inlineValue) {
                Out = *inlineValue;
            } else {
                if (i + 1 >= Args.size()) return false;
                Out = Args[++i];
            }
            return !Out.empty();
        };
        std::string_view v;
        auto needs = [&](std::string_view What) { return std::string(a) + " needs " + std::string(What); };
        // Flags refuse any inline value, even an empty one, so "--tls=" fails.
        auto noValue = [&] { return !inlineValue; };
        if (a == "--help" || a == "-h") {
            o.Help = true;
        } else if (a == "--tls") {
            if (!noValue()) return fail("--tls takes no value");
            o.Tls = true;
        } else if (a == "--allow-plain-login") {
            if (!noValue()) return fail("--allow-plain-login takes no value");
            o.AllowPlainLogin = true;
        } else if (a == "--insecure") {
            if (!noValue()) return fail("--insecure takes no value");
            o.Insecure = true;
        } else if (a == "--ca-file") {
            if (!value(v)) return fail(needs("a file name"));
            o.CaFile = std::string(v);
        } else if (a == "--trust-file") {
            if (!value(v)) return fail(needs("a file name"));
            o.TrustFile = std::string(v);
        } else if (a == "--proxy") {
            if (!value(v)) return fail(needs("a URL such as socks5://HOST:PORT"));
            std::string err;
            if (!ParseProxyUrl(v, o.Proxy, err)) return fail(err);
        } else if (a == "--proxy-password-env") {
            if (!value(v)) return fail(needs("the name of an environment variable"));
            o.ProxyPasswordEnv = std::string(v);
        } else if (a == "--password-file") {
            if (!value(v)) return fail(needs("a file name"));
            o.PasswordFile = std::string(v);
        } else if (a == "--password-env") {
            if (!value(v)) return fail(needs("the name of an environment variable"));
            o.PasswordEnv = std::string(v);
        } else if (a == "--status") {
            // A missing value and an unknown status both give the same message.
            const std::optional<uint32_t> status = value(v) ? ParseStatus(v) : std::nullopt;
            if (!status) return fail("--status needs a status name (see kavro help chat) or a number from 0 to 10");
            o.Status = *status;
        } else if (a == "--password" || a == "-p" || a == "--pass") {
            return fail(
                "kavro chat never takes a password on the command line (other users can see it); use "
                "--password-file FILE, --password-env NAME, or type it when asked");
        } else if (a.size() > 1 && a[0] == '-') {
            return fail("unknown option " + std::string(a) + " (see kavro help)");
        } else if (haveTarget) {
            return fail("chat takes one ACCOUNT@SERVER[:PORT]");
        } else {
            std::string err;
            if (!ParseTarget(a, o, err)) return fail(err);
            haveTarget = true;
        }
    }
    // --help overrides every later check, even a missing target.
    if (o.Help) {
        r.Ok = true;
        return r;
    }
    if (!haveTarget) return fail("name the account and the server as ACCOUNT@SERVER[:PORT]");
    // These checks run after the loop because they need all options, and the options may come in
    // any order.
    if (!o.PasswordFile.empty() && !o.PasswordEnv.empty())
        return fail("--password-file and --password-env exclude each other");
    if (!o.Tls && (o.Insecure || !o.CaFile.empty() || !o.TrustFile.empty()))
        return fail("--insecure, --ca-file and --trust-file only apply with --tls");
    if (o.Insecure && (!o.CaFile.empty() || !o.TrustFile.empty()))
        return fail("--insecure checks no certificate: it excludes --ca-file and --trust-file");
    // A proxy password from the environment needs a proxy with a user name, and the SOCKS4 kinds
    // take no password.
    if (!o.ProxyPasswordEnv.empty() && (o.Proxy.Type == 0 || o.Proxy.User.empty()))
        return fail("--proxy-password-env needs a proxy with a user name (--proxy KIND://USER@HOST:PORT)");
    if (!o.ProxyPasswordEnv.empty() && (o.Proxy.Type == 3 || o.Proxy.Type == 4))
        return fail("a SOCKS4 proxy takes a user name but no password");
    r.Ok = true;
    return r;
}

}  // namespace kavro::tools::chat
