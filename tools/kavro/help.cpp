/*
 * Holds the help text of every kavro command in one table and renders it three ways: a short
 * overview of all commands, the full help of one command, and a roff man page. BuildCommands fills
 * the TCommandHelp records (name, synopsis, summary, options, details), and Commands builds them
 * once into a function-local static, so every formatter and FindCommand read the same list in the
 * same order. Details are split into paragraphs at blank lines, then wrapped to 79 columns for the
 * terminal or escaped for roff. The chat command's in-session command list is appended to chat's
 * full help and man page section. The build fails unless KAVRO_VERSION is defined.
 */
#include "tools/kavro/help.h"

#include <cstddef>

#ifndef KAVRO_VERSION
#error "KAVRO_VERSION comes from the CMake project"
#endif

namespace kavro::tools {
namespace {

// One command per line, with continuation lines starting with blanks. It holds no blank line, so
// Paragraphs yields it as a single paragraph and FormatCommand prints every line of it indented by
// two; a blank line here would only add a paragraph break, not change the indentation.
constexpr const char* kChatSessionCommands =
    "/msg ACCOUNT TEXT          send a message (later lines without / go to the same account)\n"
    "/status NAME|N [TEXT]      set your status (a name below or 0 to 10) and status text\n"
    "/auth ACCOUNT [REASON]     ask ACCOUNT for authorization\n"
    "/grant [ACCOUNT]           grant authorization (default: the last request)\n"
    "/deny [ACCOUNT]            deny authorization (default: the last request)\n"
    "/revoke ACCOUNT [REASON]   revoke the authorization you gave ACCOUNT\n"
    "/add ACCOUNT [NAME] [GROUP]  add a contact (quote names with blanks)\n"
    "/del ACCOUNT               delete a contact\n"
    "/group NAME                add a group\n"
    "/list                      show the contact list with presence\n"
    "/whois ACCOUNT             show a user's details\n"
    "/profile                   show your own details\n"
    "/set FIELD VALUE           change one of your details (nick first last city birthday ...; /set without\n"
    "                           arguments lists the fields; an empty VALUE clears it)\n"
    "/search ACCOUNT | email ADDRESS | KEY=VALUE... [online]\n"
    "                           search the directory (keys: nick first last city country lang gender\n"
    "                           age=MIN-MAX zodiac interests)\n"
    "/passwd                    change your password (asked without echo)\n"
    "/transports                show the transports the server offers and your transport accounts\n"
    "/avatar set FILE           set your avatar (a picture of 1 to 32768 octets)\n"
    "/avatar get ACCOUNT [FILE] save a contact's avatar (default ACCOUNT-avatar)\n"
    "/avatar clear              remove your avatar\n"
    "/send ACCOUNT FILE...      offer files to ACCOUNT (sent directly once accepted)\n"
    "/accept [FOLDER]           accept the waiting offer, saving into FOLDER (default: here)\n"
    "/decline                   decline the waiting offer\n"
    "/cancel                    cancel the running transfer or your offer\n"
    "/help                      show this text\n"
    "/quit                      log off and leave\n"
    "TEXT                       send TEXT to the current conversation partner\n";

// Records are aggregates in field order name, synopsis, summary, options, details. The order of
// push_back is the order of the overview, the man page synopsis and the COMMANDS section. An empty
// synopsis or details string is allowed: Usage and the overview skip the blank before an empty
// synopsis, and Paragraphs yields nothing for empty details.
std::vector<TCommandHelp> BuildCommands() {
    std::vector<TCommandHelp> c;
    c.push_back({"decode",
                 "[options] [FILE]",
                 "print the packets of a capture (FILE or standard input)",
                 {{"--hex", "input is hex text (detected when every octet is printable)"},
                  {"--raw", "input is raw octets"},
                  {"--from client|server", "direction of raw input (default: client)"},
                  {"--show-secrets", "print password elements instead of masking them"},
                  {"--full", "print raw values in full"}},
                 "Hex captures: '#' starts a comment, \"C:\" and \"S:\" mark the sending side, hex digits may be "
                 "separated by blanks.\n\n"
                 "Exits 1 when the capture cannot be read (no such file, bad hex text), after printing the "
                 "packets before the error. A truncated last packet is shown as such and is no error."});
    c.push_back({"sample", "", "write the sample capture (hex text) to standard output", {}, ""});
    c.push_back({"server",
                 "[options]",
                 "run a local reference server (until interrupted)",
                 {{"--listen ADDR:PORT", "address to listen on, repeatable (default 127.0.0.1:0, a free port)"},
                  {"--accounts FILE", "accounts, one a line: NAME PASSWORD, or NAME md5:HEX (the password hash)"},
                  {"--account NAME --password-env VAR", "an account whose password is in environment variable VAR"},
                  {"--plain-login", "ask clients for the plain password login instead of the MD5 challenge"},
                  {"--registration", "accept registrations of new accounts (refused by default)"},
                  {"--redirect HOST:PORT", "send each account's first login there, with a cookie this server accepts"},
                  {"--quiet", "do not log connection events to standard error"}},
                 "It prints \"kavro server listening on ADDR:PORT\" for each address, then serves until SIGINT "
                 "or SIGTERM (on Windows: Ctrl-C, Ctrl-Break or closing the console), says bye to every client "
                 "and exits 0. Passwords are never taken from the command line.\n\n"
                 "Exits 1 when it cannot listen."});
    c.push_back({"demo",
                 "",
                 "run the server and two clients in-process and show a session",
                 {},
                 "Exits 0 only when every step of the session happened, 1 otherwise."});
#ifndef _WIN32
    // Only added when _WIN32 is undefined, so on Windows FindCommand("chat") returns null and
    // neither the overview nor the man page mentions chat or its in-session commands.
    c.push_back({"chat",
                 "[options] ACCOUNT@SERVER[:PORT]",
                 "log in and chat interactively (type /help inside)",
                 {{"--tls", "connect with TLS; the certificate is checked"},
                  {"--ca-file FILE", "trust the CA certificates in FILE (PEM) instead of the system's"},
                  {"--trust-file FILE", "remember certificates answered 'always' in FILE"},
                  {"--insecure", "accept any certificate without a check (not recommended)"},
                  {"--allow-plain-login",
                   "send the password itself when the server asks for it on a connection "
                   "without TLS (refused by default)"},
                  {"--proxy URL", "http|socks4|socks4a|socks5://[USER@]HOST:PORT"},
                  {"--proxy-password-env NAME", "the proxy password is in variable NAME (else asked)"},
                  {"--password-file FILE", "the password is the first line of FILE"},
                  {"--password-env NAME", "the password is in environment variable NAME"},
                  {"--status NAME|N", "status announced after login (a name below or 0 to 10; default online)"}},
                 "Without a port the server is looked up by DNS SRV, then port 7023 is used. The password is "
                 "asked without echo unless a file or variable is named; it is never taken from the command "
                 "line.\n\n"
                 "Status names: online (0), away (1), not-available (2), occupied (3), do-not-disturb (4), "
                 "free-for-chat (5), invisible (6), out-to-lunch (7), on-the-phone (8), at-work (9), "
                 "at-home (10).\n\n"
                 "Output is coloured when it goes to a terminal, never when the environment variable NO_COLOR "
                 "is set to a non-empty value.\n\n"
                 "Exits 0 after /quit or the end of the input, 1 when the session failed or the server ended "
                 "it."});
#endif
    c.push_back({"help", "[COMMAND]", "show this text, or the help of one command", {}, ""});
    return c;
}

// Text as roff: backslashes escaped, hyphens as minus signs, no line
// starting with a control character.
std::string Roff(std::string_view Text) {
    // Escapes character by character: a backslash becomes \e, each hyphen \- (so "--tls" prints as
    // \-\-tls), and a '.' or '\'' at the very start or right after a newline gets \& in front so
    // roff does not read the line as a request.
    std::string out;
    for (const char ch : Text) {
        if (ch == '\\')
            out += "\\e";
        else if (ch == '-')
            out += "\\-";
        else if ((ch == '.' || ch == '\'') && (out.empty() || out.back() == '\n'))
            out += "\\&" + std::string(1, ch);
        else
            out += ch;
    }
    return out;
}

// Details: paragraphs separated by blank lines.
std::vector<std::string_view> Paragraphs(std::string_view Text) {
    std::vector<std::string_view> out;
    while (!Text.empty()) {
        // Splits at each "\n\n": "a\n\nb" gives "a" and "b"; text with no blank line gives itself
        // as the only paragraph, and a trailing "\n\n" adds no empty paragraph because the loop
        // stops once Text is empty.
        const size_t end = Text.find("\n\n");
        out.push_back(Text.substr(0, end));
        if (end == std::string_view::npos) break;
        Text.remove_prefix(end + 2);
    }
    return out;
}

// Wraps a paragraph at Width columns, each line starting with Indent.
std::string Wrap(std::string_view Text, size_t Indent, size_t Width = 79) {
    // Words are cut at single spaces only; a newline inside Text is kept inside its word. A line
    // is flushed before a word that would take it past Width, but only if it already holds a word
    // (size above Indent), so a word longer than Width stands unbroken on a line of its own.
    std::string out, line(Indent, ' ');
    while (!Text.empty()) {
        const size_t sp = Text.find(' ');
        const std::string_view word = Text.substr(0, sp);
        Text.remove_prefix(sp == std::string_view::npos ? Text.size() : sp + 1);
        if (line.size() > Indent && line.size() + 1 + word.size() > Width) {
            out += line + "\n";
            line.assign(Indent, ' ');
        }
        if (line.size() > Indent) line += ' ';
        line += word;
    }
    return out + line + "\n";
}

// The options of a command, each flag at Indent and its text at column 28.
std::string OptionLines(const TCommandHelp& C, size_t Indent) {
    // A flag that leaves fewer than two blanks before column 28 moves its text to the next line at
    // column 28; e.g. "--account NAME --password-env VAR" is 33 characters, plus the overview's
    // indent of 6 makes 39, so its text goes below.
    constexpr size_t kTextColumn = 28;
    std::string out;
    for (const TOptionHelp& o : C.Options) {
        std::string line = std::string(Indent, ' ') + o.Flags;
        if (line.size() + 2 > kTextColumn)
            out += line + "\n" + std::string(kTextColumn, ' ');
        else
            out += line + std::string(kTextColumn - line.size(), ' ');
        out += std::string(o.Text) + "\n";
    }
    return out;
}

std::string Usage(const TCommandHelp& C) {
    // Gives e.g. "kavro decode [options] [FILE]", or "kavro demo" with no trailing blank when the
    // synopsis is empty.
    return std::string("kavro ") + C.Name + (*C.Synopsis ? " " : "") + C.Synopsis;
}

}  // namespace

// KAVRO_VERSION is a string literal from the build, checked by the #error above.
const char* ToolVersion() { return KAVRO_VERSION; }

const char* ChatSessionCommands() { return kChatSessionCommands; }

// The static is built on the first call and kept for the process, so the pointers FindCommand
// returns stay valid.
const std::vector<TCommandHelp>& Commands() {
    static const std::vector<TCommandHelp> commands = BuildCommands();
    return commands;
}

// Exact, case-sensitive match on the name in table order; returns null when no command has that
// name.
const TCommandHelp* FindCommand(std::string_view Name) {
    for (const TCommandHelp& c : Commands()) {
        if (Name == c.Name) return &c;
    }
    return nullptr;
}

// Code 2 is the only one that means nothing was done; the table feeds both the overview and the
// man page EXIT STATUS section.
const std::vector<TExitCodeHelp>& ExitCodes() {
    static const std::vector<TExitCodeHelp> codes = {
        {0, "success"},
        {1, "the command ran and failed (see the command's help)"},
        {2, "usage error: unknown command or option, missing or bad argument; nothing was done"},
    };
    return codes;
}

// Each command head is padded to column 28 before its summary, e.g. "  decode [options] [FILE]" is
// 25 characters and gets 3 blanks; a longer head such as the chat one puts the summary on the next
// line at column 28. Options follow at indent 6.
std::string FormatOverview() {
    std::string out = "usage: kavro COMMAND [options]\n       kavro --version\n\ncommands:\n";
    for (const TCommandHelp& c : Commands()) {
        std::string head = std::string("  ") + c.Name + (*c.Synopsis ? " " : "") + c.Synopsis;
        if (head.size() + 2 > 28)
            head += "\n" + std::string(28, ' ');
        else
            head += std::string(28 - head.size(), ' ');
        out += head + c.Summary + "\n" + OptionLines(c, 6);
    }
    out += "\nexit codes:\n";
    for (const TExitCodeHelp& e : ExitCodes()) out += "  " + std::to_string(e.Code) + "  " + e.Meaning + "\n";
    out += "\n'kavro help COMMAND' shows one command in full.\n";
    return out;
}

std::string FormatCommand(const TCommandHelp& C) {
    // The summary gets a closing period and is wrapped at 79 columns with no indent; options
    // follow at indent 2, then each details paragraph after a blank line.
    std::string out = "usage: " + Usage(C) + "\n\n" + Wrap(std::string(C.Summary) + ".", 0);
    if (!C.Options.empty()) out += "\noptions:\n" + OptionLines(C, 2);
    for (const std::string_view p : Paragraphs(C.Details)) out += "\n" + Wrap(p, 0);
    if (std::string_view(C.Name) == "chat") {
        out += "\ncommands inside the chat:\n";
        // Walks the in-session command text line by line so every line, continuation lines too,
        // gets the same two-blank indent instead of being rewrapped.
        for (const std::string_view l : Paragraphs(kChatSessionCommands)) {
            std::string_view rest = l;
            while (!rest.empty()) {
                const size_t nl = rest.find('\n');
                out += "  " + std::string(rest.substr(0, nl)) + "\n";
                rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
            }
        }
    }
    return out;
}

std::string FormatVersion() { return std::string("kavro ") + ToolVersion() + "\n"; }

// Every text taken from the table passes through Roff before it is written; only the fixed roff
// requests written here are already escaped by hand.
std::string FormatManPage() {
    std::string m;
    // A roff comment line (.\"), not shown in the rendered page.
    m += ".\\\" Generated from the kavro tool's help text; edit tools/kavro/help.cpp.\n";
    // The date field of .TH is left empty; the version goes into the footer field.
    m += ".TH KAVRO 1 \"\" \"kavro " + std::string(ToolVersion()) + "\" \"User Commands\"\n";
    m += ".SH NAME\nkavro \\- Kavro instant-messaging client tools\n";
    m += ".SH SYNOPSIS\n";
    for (const TCommandHelp& c : Commands()) {
        // Command name in bold, its synopsis on the next line in plain type, and .br ends the
        // synopsis line so each command gets its own.
        m += ".B kavro " + Roff(c.Name) + "\n";
        if (*c.Synopsis) m += Roff(c.Synopsis) + "\n";
        m += ".br\n";
    }
    m += ".B kavro \\-\\-version\n";
    m += ".SH DESCRIPTION\nThe command\\-line tool of the Kavro client library: a protocol dissector, a local "
         "reference server, a demonstration of two accounts talking through the library, and an interactive "
         "client.\n";
    m += ".SH COMMANDS\n";
    for (const TCommandHelp& c : Commands()) {
        m += ".SS \"" + Roff(Usage(c)) + "\"\n" + Roff(c.Summary) + ".\n";
        for (const TOptionHelp& o : c.Options) m += ".TP\n.B " + Roff(o.Flags) + "\n" + Roff(o.Text) + ".\n";
        for (const std::string_view p : Paragraphs(c.Details)) m += ".PP\n" + Roff(p) + "\n";
        if (std::string_view(c.Name) == "chat") {
            // .nf and .fi keep the command list unfilled so its columns stay aligned as written in
            // kChatSessionCommands.
            m += ".PP\nCommands inside the chat:\n.PP\n.nf\n" + Roff(kChatSessionCommands) + ".fi\n";
        }
    }
    // These two options are written here by hand, not taken from the table.
    m += ".SH OPTIONS\n.TP\n.B \\-\\-version\nprint the version and exit.\n.TP\n.BR \\-\\-help \", \" \\-h\n"
         "print the help and exit (after a command: that command's help).\n";
    m += ".SH EXIT STATUS\n";
    for (const TExitCodeHelp& e : ExitCodes())
        m += ".TP\n.B " + std::to_string(e.Code) + "\n" + Roff(e.Meaning) + ".\n";
    m += ".SH ENVIRONMENT\n.TP\n.B NO_COLOR\nwhen set to a non\\-empty value, no colour is written, even to a "
         "terminal.\n";
    return m;
}

}  // namespace kavro::tools
