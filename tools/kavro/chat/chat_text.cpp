/*
 * Formats network text and status values for the terminal. SafeText converts UTF-16 to UTF-8,
 * replacing C0 controls and DEL with caret notation and C1 and direction controls with a
 * code-point form; SafeUtf8 and SafeLines route UTF-8 through it. StatusName, ParseStatus and
 * FormatStatus share one name table, so a number, its shown name and its typed form always agree.
 * QuoteArg lets a shown name be typed back as a command argument.
 */
#include "tools/kavro/chat/chat_text.h"

#include <cstdio>
#include <ctime>
#include <iterator>

#include "core/wire/utf.h"

namespace kavro::tools::chat {
namespace {

// Direction controls: embeddings, overrides and isolates, and the marks.
bool IsDirectionControl(char16_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

void AppendCodePoint(std::string& Out, char16_t c) {
    char buf[16];
    // For example, 0x202E becomes "<U+202E>".
    std::snprintf(buf, sizeof buf, "<U+%04X>", static_cast<unsigned>(c));
    Out += buf;
}

}  // namespace

std::string SafeText(std::u16string_view Text) {
    std::u16string clean;
    clean.reserve(Text.size());
    std::string out;
    out.reserve(Text.size());
    // Runs of ordinary characters are converted together; stand-ins are
    // appended between them.
    auto flush = [&] {
        // Converting whole runs keeps surrogate pairs together, since no surrogate value is ever
        // replaced.
        out += Utf16ToUtf8(clean);
        clean.clear();
    };
    for (const char16_t c : Text) {
        if (c < 0x20 || c == 0x7F) {
            flush();
            out += '^';
            // For example, ESC (0x1B) plus 0x40 gives '[', so it becomes "^["; a tab (0x09)
            // becomes "^I".
            out += c == 0x7F ? '?' : static_cast<char>(c + 0x40);
        } else if ((c >= 0x80 && c <= 0x9F) || IsDirectionControl(c)) {
            flush();
            AppendCodePoint(out, c);
        } else {
            clean += c;
        }
    }
    flush();
    return out;
}

std::string SafeUtf8(std::string_view Utf8) { return SafeText(Utf8ToUtf16(Utf8)); }

std::vector<std::string> SafeLines(std::string_view Utf8, size_t MaxLines) {
    std::vector<std::string> lines;
    size_t total = 0;
    size_t start = 0;
    while (true) {
        const size_t nl = Utf8.find('\n', start);
        std::string_view line = Utf8.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        // A CR is dropped only at the end of a line; a CR inside a line becomes "^M".
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Lines past MaxLines are still counted. For example, 205 lines with MaxLines 200 give 200
        // lines plus "... (5 more lines)".
        if (lines.size() < MaxLines) lines.push_back(SafeUtf8(line));
        ++total;
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    if (total > lines.size()) lines.push_back("... (" + std::to_string(total - lines.size()) + " more lines)");
    return lines;
}

// "[HH:MM] " in local time.
std::string TimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills the local tm without using the shared static buffer of localtime.
    localtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "[%H:%M] ", &tm);
    return buf;
}

namespace {

constexpr const char* kStatusNames[] = {"online",         "away",          "not available", "occupied",
                                        "do not disturb", "free for chat", "invisible",     "out to lunch",
                                        "on the phone",   "at work",       "at home"};

}  // namespace

std::string StatusName(uint32_t Status) {
    // For example, 3 gives "occupied" and 11 gives "status 11".
    if (Status < std::size(kStatusNames)) return kStatusNames[Status];
    return "status " + std::to_string(Status);
}

std::optional<uint32_t> ParseStatus(std::string_view Text) {
    // Only one or two digits are read as a number, so stoul cannot overflow. "07" gives 7, while
    // "11" gives nullopt; longer digit strings fall through to name matching and match nothing.
    if (!Text.empty() && Text.size() <= 2 && Text.find_first_not_of("0123456789") == std::string_view::npos) {
        const uint32_t n = static_cast<uint32_t>(std::stoul(std::string(Text)));
        if (n < std::size(kStatusNames)) return n;
        return std::nullopt;
    }
    for (uint32_t i = 0; i < std::size(kStatusNames); ++i) {
        const std::string_view name = kStatusNames[i];
        if (name.size() != Text.size()) continue;
        bool same = true;
        for (size_t k = 0; k < name.size() && same; ++k) {
            char c = Text[k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            // A typed '-' stands for a blank of the name, and a typed blank never matches.
            // "Do-Not-Disturb" gives 4.
            same = c == (name[k] == ' ' ? '-' : name[k]);
        }
        if (same) return i;
    }
    return std::nullopt;
}

std::string FormatStatus(uint32_t Status, const std::u16string& Name) {
    // 0xFFFF is reported as offline before the table is consulted, and the status text is ignored
    // in that case.
    if (Status == 0xFFFF) return "offline";
    std::string s = StatusName(Status);
    if (!Name.empty()) s += " \"" + SafeText(Name) + "\"";
    return s;
}

std::string QuoteArg(const std::string& Utf8) {
    // A non-empty word without blank, tab or quote is returned as is; anything else, including the
    // empty string, is quoted. For example, a"b becomes "a\"b", with backslashes escaped only
    // inside quotes.
    if (!Utf8.empty() && Utf8.find_first_of(" \t\"") == std::string::npos) return Utf8;
    std::string out = "\"";
    for (const char c : Utf8) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace kavro::tools::chat
