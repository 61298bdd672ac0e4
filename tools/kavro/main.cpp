// kavro: command-line tool of the Kavro client library.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "tools/kavro/decode.h"
#include "tools/kavro/demo.h"
#include "tools/kavro/sample.h"
#include "tools/kavro/server_command.h"
#ifndef _WIN32
#include "tools/kavro/chat/chat_options.h"
#include "tools/kavro/chat/chat_run.h"
#endif

namespace {

constexpr const char* kUsage =
    "usage: kavro <command> [options]\n"
    "\n"
    "commands:\n"
    "  decode [options] [FILE]   print the packets of a capture (FILE or standard input)\n"
    "      --hex                 input is hex text (detected when every octet is printable)\n"
    "      --raw                 input is raw octets\n"
    "      --from client|server  direction of raw input (default: client)\n"
    "      --show-secrets        print password elements instead of masking them\n"
    "      --full                print raw values in full\n"
    "  sample                    write the sample capture (hex text) to standard output\n"
    "  server [options]          run a local reference server (until interrupted)\n"
    "      --listen ADDR:PORT    address to listen on, repeatable (default 127.0.0.1:0, a free port)\n"
    "      --accounts FILE       accounts, one a line: NAME PASSWORD, or NAME md5:HEX (the password hash)\n"
    "      --account NAME --password-env VAR   an account whose password is in environment variable VAR\n"
    "      --plain-login         ask clients for the plain password login instead of the MD5 challenge\n"
    "      --no-registration     refuse registrations of new accounts\n"
    "      --redirect HOST:PORT  send each account's first login there, with a cookie this server accepts\n"
    "      --quiet               do not log connection events to standard error\n"
    "  demo                      run the server and two clients in-process and show a session\n"
    "";

// The commands after those above; the chat command's lines go between.
constexpr const char* kUsageTail =
    "  help                      show this text\n"
    "\n"
    "Hex captures: '#' starts a comment, \"C:\" and \"S:\" mark the sending side,\n"
    "hex digits may be separated by blanks.\n";

void PrintUsage(std::FILE* Out) {
    std::fputs(kUsage, Out);
#ifndef _WIN32
    std::fputs(kavro::tools::chat::kChatUsage, Out);
#endif
    std::fputs(kUsageTail, Out);
}

bool ReadAll(std::FILE* f, std::string& out) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return !std::ferror(f);
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "kavro: %s\n", message.c_str());
    return 2;
}

int Decode(const std::vector<std::string_view>& args) {
    kavro::tools::DecodeOptions options;
    std::string path;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--hex") options.Hex = true;
        else if (a == "--raw") options.Raw = true;
        else if (a == "--show-secrets") options.ShowSecrets = true;
        else if (a == "--full") options.MaxRawShown = SIZE_MAX;
        else if (a == "--from") {
            if (i + 1 >= args.size()) return Fail("--from needs client or server");
            const std::string_view d = args[++i];
            if (d != "client" && d != "server") return Fail("--from needs client or server, not " + std::string(d));
            options.FromServer = d == "server";
        } else if (a.size() > 1 && a[0] == '-') {
            return Fail("unknown option " + std::string(a) + " (see kavro help)");
        } else if (path.empty()) {
            path = std::string(a);
        } else {
            return Fail("decode takes one capture file");
        }
    }
    if (options.Hex && options.Raw) return Fail("--hex and --raw exclude each other");

    std::string input;
    if (path.empty() || path == "-") {
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        if (!ReadAll(stdin, input)) return Fail("cannot read standard input");
    } else {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return Fail("cannot open " + path + ": " + std::strerror(errno));
        const bool ok = ReadAll(f, input);
        std::fclose(f);
        if (!ok) return Fail("cannot read " + path);
    }
    const std::string text = kavro::tools::DecodeCapture(input, options);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return text.find("input error:") == std::string::npos ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    const std::string_view command = argv[1];
    std::vector<std::string_view> args(argv + 2, argv + argc);
    if (command == "decode") return Decode(args);
    if (command == "server") return kavro::tools::RunServerCommand(args);
    if (command == "demo") return kavro::tools::RunDemo(stdout);
#ifndef _WIN32
    if (command == "chat") return kavro::tools::chat::RunChat(args);
#endif
    if (command == "sample") {
        const std::string s = kavro::tools::BuildSampleCapture();
        std::fwrite(s.data(), 1, s.size(), stdout);
        return 0;
    }
    if (command == "help" || command == "--help" || command == "-h") {
        PrintUsage(stdout);
        return 0;
    }
    return Fail("unknown command " + std::string(command) + " (see kavro help)");
}
