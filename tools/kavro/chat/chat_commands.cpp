/*
 * Turns one typed line into a TChatCommand. ParseCommand drops a trailing CR, sends any line not
 * starting with a single "/" as Say, and then takes the command name up to the first blank. The
 * commands whose last part is free text (msg, status, auth, revoke, set, group) are handled one by
 * one: they take their leading words with NextWord and keep the rest of the line as Text. Every
 * other name is looked up in a table that gives its word-count bounds and usage message. Errors
 * come back as an Invalid command with a message.
 */
#include "tools/kavro/chat/chat_commands.h"

#include <optional>

#include "tools/kavro/chat/chat_directory.h"
#include "tools/kavro/chat/chat_text.h"

namespace kavro::tools::chat {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view S) {
    while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
    return S;
}

std::string_view Trim(std::string_view S) {
    S = TrimLeft(S);
    while (!S.empty() && (IsBlank(S.back()) || S.back() == '\r')) S.remove_suffix(1);
    return S;
}

// The next word of Rest (quoted or not), or nothing at the end of the line.
// An unterminated quote sets Bad.
std::optional<std::string> NextWord(std::string_view& Rest, bool& Bad) {
    Rest = TrimLeft(Rest);
    if (Rest.empty()) return std::nullopt;
    std::string word;
    if (Rest.front() == '"') {
        size_t i = 1;
        // Inside quotes a backslash makes the next character literal, so "a\"b" gives a"b. A
        // backslash as the last character of the line is kept as it is.
        for (; i < Rest.size() && Rest[i] != '"'; ++i) {
            if (Rest[i] == '\\' && i + 1 < Rest.size()) ++i;
            word += Rest[i];
        }
        // Reaching the end of the line without a closing quote sets Bad and gives no word.
        if (i >= Rest.size()) {
            Bad = true;
            return std::nullopt;
        }
        Rest.remove_prefix(i + 1);
        return word;
    }
    size_t i = 0;
    while (i < Rest.size() && !IsBlank(Rest[i])) ++i;
    // An unquoted word runs to the next blank, and any quotes inside it are kept.
    word = std::string(Rest.substr(0, i));
    Rest.remove_prefix(i);
    return word;
}

TChatCommand Invalid(std::string Error) {
    TChatCommand c;
    c.Kind = TCmdKind::Invalid;
    c.Error = std::move(Error);
    return c;
}

}  // namespace

TChatCommand ParseCommand(std::string_view Line) {
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    TChatCommand c;
    // A line of blanks only gives the Empty kind.
    if (Trim(Line).empty()) return c;
    // The check is on the untrimmed line, so " /quit" is sent as text. "//x" is sent as "/x", and
    // Say text keeps its blanks.
    if (Line.front() != '/' || Line.starts_with("//")) {
        c.Kind = TCmdKind::Say;
        c.Text = std::string(Line.starts_with("//") ? Line.substr(1) : Line);
        return c;
    }
    std::string_view rest = Line.substr(1);
    size_t n = 0;
    while (n < rest.size() && !IsBlank(rest[n])) ++n;
    const std::string_view name = rest.substr(0, n);
    rest.remove_prefix(n);
    bool bad = false;
    auto word = [&]() { return NextWord(rest, bad); };

    if (name == "msg" || name == "m") {
        const auto account = word();
        // The message is the rest of the line with leading blanks removed and trailing blanks
        // kept. An unclosed quote around the account makes word() give nothing, which returns the
        // usage message.
        const std::string_view text = TrimLeft(rest);
        if (!account || text.empty()) return Invalid("usage: /msg ACCOUNT TEXT");
        c.Kind = TCmdKind::Msg;
        c.Args = {*account};
        c.Text = std::string(text);
        return c;
    }
    if (name == "status") {
        const auto given = word();
        const std::optional<uint32_t> status = given ? ParseStatus(*given) : std::nullopt;
        if (!status) return Invalid("usage: /status NAME|N [TEXT], with a status name (see /help) or N from 0 to 10");
        c.Kind = TCmdKind::Status;
        // The status travels as its decimal number in text.
        c.Args = {std::to_string(*status)};
        c.Text = std::string(Trim(rest));
        return c;
    }
    if (name == "auth" || name == "revoke") {
        const auto account = word();
        if (!account) return Invalid("usage: /" + std::string(name) + " ACCOUNT [REASON]");
        c.Kind = name == "auth" ? TCmdKind::Auth : TCmdKind::Revoke;
        c.Args = {*account};
        c.Text = std::string(Trim(rest));
        return c;
    }
    if (name == "set") {
        const auto field = word();
        if (!field)
            return Invalid(std::string("usage: /set FIELD VALUE (an empty VALUE clears the field); the fields are: ") +
                           DetailFieldNames());
        c.Kind = TCmdKind::Set;
        c.Args = {*field};
        c.Text = std::string(Trim(rest));
        return c;
    }
    if (name == "group") {
        const std::string_view group = Trim(rest);
        if (group.empty()) return Invalid("usage: /group NAME");
        c.Kind = TCmdKind::Group;
        // The outer quotes are removed only when both ends have one. Escapes inside them are kept
        // as typed.
        c.Text = std::string(group.size() >= 2 && group.front() == '"' && group.back() == '"'
                                 ? group.substr(1, group.size() - 2)
                                 : group);
        return c;
    }

    // The others take words only.
    struct TShape {
        std::string_view Name;
        TCmdKind Kind;
        size_t Min, Max;
        const char* Usage;
    };
    // Min and Max bound the number of words. For send, 2 to 65 means the account plus 1 to 64
    // files. "exit" is a second name for Quit and shares its usage text.
    static constexpr TShape kShapes[] = {
        {"grant", TCmdKind::Grant, 0, 1, "usage: /grant [ACCOUNT]"},
        {"deny", TCmdKind::Deny, 0, 1, "usage: /deny [ACCOUNT]"},
        {"add", TCmdKind::Add, 1, 3, "usage: /add ACCOUNT [NAME] [GROUP]"},
        {"del", TCmdKind::Del, 1, 1, "usage: /del ACCOUNT"},
        {"list", TCmdKind::List, 0, 0, "usage: /list"},
        {"whois", TCmdKind::Whois, 1, 1, "usage: /whois ACCOUNT"},
        {"profile", TCmdKind::Profile, 0, 0, "usage: /profile"},
        {"search", TCmdKind::Search, 1, 16, "usage: /search ACCOUNT, /search email ADDRESS, or /search KEY=VALUE..."},
        {"passwd", TCmdKind::Passwd, 0, 0, "usage: /passwd (the passwords are asked without echo)"},
        {"transports", TCmdKind::Transports, 0, 0, "usage: /transports"},
        {"help", TCmdKind::Help, 0, 0, "usage: /help"},
        {"quit", TCmdKind::Quit, 0, 0, "usage: /quit"},
        {"avatar", TCmdKind::Avatar, 1, 3, "usage: /avatar set FILE | /avatar get ACCOUNT [FILE] | /avatar clear"},
        {"send", TCmdKind::Send, 2, 65, "usage: /send ACCOUNT FILE... (at most 64 files)"},
        {"accept", TCmdKind::Accept, 0, 1, "usage: /accept [FOLDER]"},
        {"decline", TCmdKind::Decline, 0, 0, "usage: /decline"},
        {"cancel", TCmdKind::Cancel, 0, 0, "usage: /cancel"},
        {"exit", TCmdKind::Quit, 0, 0, "usage: /quit"},
    };
    for (const TShape& s : kShapes) {
        if (name != s.Name) continue;
        while (const auto w = word()) c.Args.push_back(*w);
        if (bad) return Invalid("a quote is not closed");
        if (c.Args.size() < s.Min || c.Args.size() > s.Max) return Invalid(s.Usage);
        c.Kind = s.Kind;
        return c;
    }
    if (bad) return Invalid("a quote is not closed");
    // Only names in neither the checks above nor the table get here.
    return Invalid("unknown command /" + std::string(name) + " (type /help)");
}

}  // namespace kavro::tools::chat
