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
#include "tools/kavro/help.h"
#include "tools/kavro/sample.h"
#include "tools/kavro/server_command.h"
#ifndef _WIN32
#include "tools/kavro/chat/chat_run.h"
#endif

namespace {

void PrintUsage(std::FILE* Out) {
    const std::string text = kavro::tools::FormatOverview();
    std::fputs(text.c_str(), Out);
}

// Reads to end of file, appending to out; end of file is success, and false comes only when ferror
// reports a read error, leaving in out whatever was read before it.
bool ReadAll(std::FILE* f, std::string& out) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return !std::ferror(f);
}

// A usage error: nothing was done.
int Fail(const std::string& message) {
    std::fprintf(stderr, "kavro: %s\n", message.c_str());
    return 2;
}

// The command ran and failed.
int Failed(const std::string& message) {
    std::fprintf(stderr, "kavro: %s\n", message.c_str());
    return 1;
}

// `kavro help [COMMAND]`.
int Help(const std::vector<std::string_view>& args) {
    if (args.empty()) {
        PrintUsage(stdout);
        return 0;
    }
    // Zero arguments were handled above, so exactly one known command name is required here; two
    // or more names, or an unknown one, give null and so the usage error.
    const kavro::tools::TCommandHelp* c = args.size() == 1 ? kavro::tools::FindCommand(args[0]) : nullptr;
    if (!c) return Fail("help takes one command name; the commands are listed by kavro help");
    const std::string text = kavro::tools::FormatCommand(*c);
    std::fputs(text.c_str(), stdout);
    return 0;
}

int Decode(const std::vector<std::string_view>& args) {
    kavro::tools::DecodeOptions options;
    std::string path;
    // Options and the file name may come in any order; the --hex and --raw clash is checked after
    // the loop so it is caught whichever comes first.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--hex")
            options.Hex = true;
        else if (a == "--raw")
            options.Raw = true;
        else if (a == "--show-secrets")
            options.ShowSecrets = true;
        else if (a == "--full")
            options.MaxRawShown = SIZE_MAX;
        else if (a == "--from") {
            if (i + 1 >= args.size()) return Fail("--from needs client or server");
            // --from consumes the following argument, so i is advanced past it here.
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
        // Binary mode stops the Windows runtime from translating line endings in the capture read
        // from stdin.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        if (!ReadAll(stdin, input)) return Failed("cannot read standard input");
    } else {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return Failed("cannot open " + path + ": " + std::strerror(errno));
        const bool ok = ReadAll(f, input);
        std::fclose(f);
        if (!ok) return Failed("cannot read " + path);
    }
    const std::string text = kavro::tools::DecodeCapture(input, options);
    std::fwrite(text.data(), 1, text.size(), stdout);
    // DecodeCapture reports problems inside its text, so the exit code is 1 when the output
    // contains "input error:" and 0 otherwise.
    return text.find("input error:") == std::string::npos ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // With no command the overview goes to stderr with exit code 2, unlike `kavro help`, which
    // prints it to stdout and returns 0.
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    const std::string_view command = argv[1];
    std::vector<std::string_view> args(argv + 2, argv + argc);
    if (command == "--version") {
        std::fputs(kavro::tools::FormatVersion().c_str(), stdout);
        return 0;
    }
    if (command == "help" || command == "--help" || command == "-h") return Help(args);
    // `kavro COMMAND --help` is `kavro help COMMAND`.
    if (kavro::tools::FindCommand(command)) {
        for (const std::string_view a : args) {
            if (a == "--help" || a == "-h") return Help({command});
        }
    }
    if (command == "decode") return Decode(args);
    if (command == "server") return kavro::tools::RunServerCommand(args);
    // demo and sample reject arguments before dispatch, so `kavro sample extra` exits with 2 and
    // writes no capture.
    if ((command == "demo" || command == "sample") && !args.empty())
        return Fail(std::string(command) + " takes no arguments (see kavro help " + std::string(command) + ")");
    if (command == "demo") return kavro::tools::RunDemo(stdout);
#ifndef _WIN32
    if (command == "chat") return kavro::tools::chat::RunChat(args);
#endif
    if (command == "sample") {
        const std::string s = kavro::tools::BuildSampleCapture();
        std::fwrite(s.data(), 1, s.size(), stdout);
        return 0;
    }
    return Fail("unknown command " + std::string(command) + " (see kavro help)");
}
