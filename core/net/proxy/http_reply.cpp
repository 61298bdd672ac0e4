/*
 * Turns the octets of an HTTP proxy reply into a parsed head and its authentication challenges,
 * keeping no state between calls. A caller first finds where the head ends with FindHeadEnd, then
 * hands that span to ParseReplyHead, which reads the status line and the field lines into a
 * THttpReplyHead. Field lookups and challenge parsing then compare against the lower-cased names
 * that the head stores.
 */
#include "core/net/proxy/http_reply.h"

namespace kavro::net {
namespace {

bool IsDigit(char C) { return C >= '0' && C <= '9'; }
bool IsBlank(char C) { return C == ' ' || C == '\t'; }

// RFC 9110 tchar.
bool IsTokenChar(char C) {
    // Letters and digits come first; the switch then admits exactly the fifteen punctuation marks
    // of tchar, so blanks, colons, quotes, '=' and ',' all end a token.
    if ((C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || IsDigit(C)) return true;
    switch (C) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~': return true;
        default: return false;
    }
}

// Only A to Z change and every other octet passes through, so the result never depends on the
// locale.
char LowerChar(char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; }

std::string_view Trim(std::string_view Text) {
    while (!Text.empty() && IsBlank(Text.front())) Text.remove_prefix(1);
    while (!Text.empty() && IsBlank(Text.back())) Text.remove_suffix(1);
    return Text;
}

// Takes the next line (without LF and a CR before it) from the front of Text.
std::string_view NextLine(std::string_view& Text) {
    const size_t lf = Text.find('\n');
    std::string_view line = Text.substr(0, lf);
    // When no LF is left, the whole rest is the line and Text becomes empty, so a head without a
    // final empty line still yields its last field.
    Text.remove_prefix(lf == std::string_view::npos ? Text.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// "HTTP/1.1 200 Connection established"; the reason phrase may be missing.
bool ParseStatusLine(std::string_view Line, THttpReplyHead& Out) {
    // Twelve octets is the shortest accepted line, "HTTP/1.1 200". The checks go by position: a
    // one-digit major version, a one-digit minor version and a three-digit status.
    if (Line.size() < 12 || Line.substr(0, 5) != "HTTP/") return false;
    if (!IsDigit(Line[5]) || Line[6] != '.' || !IsDigit(Line[7]) || Line[8] != ' ') return false;
    if (!IsDigit(Line[9]) || !IsDigit(Line[10]) || !IsDigit(Line[11])) return false;
    // A thirteenth octet must be the space before the reason phrase, so "HTTP/1.1 2000" is
    // refused.
    if (Line.size() > 12 && Line[12] != ' ') return false;
    Out.Major = Line[5] - '0';
    Out.Minor = Line[7] - '0';
    Out.Status = (Line[9] - '0') * 100 + (Line[10] - '0') * 10 + (Line[11] - '0');
    // Only HTTP/1.x is accepted, and a status below 100 (such as "099") is refused, so Status
    // stays within 100..999.
    if (Out.Major != 1 || Out.Status < 100) return false;
    // Keeps the code together with the reason, e.g. "407 Proxy Authentication Required", for use
    // in failure texts.
    Out.StatusText = std::string(Trim(Line.substr(9)));
    return true;
}

}  // namespace

std::string AsciiLower(std::string_view Text) {
    std::string out(Text);
    for (char& c : out) c = LowerChar(c);
    return out;
}

// A linear scan in field order. Each repeated field yields its own view into the stored strings,
// and these views stay valid only while the head is unchanged.
std::vector<std::string_view> THttpReplyHead::Values(std::string_view LowerName) const {
    std::vector<std::string_view> out;
    for (const auto& [name, value] : Fields) {
        if (name == LowerName) out.emplace_back(value);
    }
    return out;
}

bool THttpReplyHead::HasToken(std::string_view LowerName, std::string_view LowerToken) const {
    for (std::string_view value : Values(LowerName)) {
        while (!value.empty()) {
            const size_t comma = value.find(',');
            const std::string_view item = Trim(value.substr(0, comma));
            // Each comma-separated item is trimmed and lower-cased before it is compared, so
            // "Keep-Alive, Close" matches the token "close". Empty items between commas never
            // match a non-empty token.
            if (AsciiLower(item) == LowerToken) return true;
            value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
        }
    }
    return false;
}

size_t FindHeadEnd(std::string_view Data, size_t From) {
    // Example: for "HTTP/1.1 200 OK\r\n\r\n" the LF at offset 16 is followed by CR LF, so the
    // result is 19, just past the data. Only an LF starts a check, so a lone CR never ends the
    // head.
    for (size_t i = From; i < Data.size(); ++i) {
        if (Data[i] != '\n') continue;
        if (i + 1 < Data.size() && Data[i + 1] == '\n') return i + 2;
        if (i + 2 < Data.size() && Data[i + 1] == '\r' && Data[i + 2] == '\n') return i + 3;
    }
    return std::string_view::npos;
}

bool ParseReplyHead(std::string_view Head, THttpReplyHead& Out) {
    // Out is reset first, so a failed parse leaves no fields from an earlier reply behind.
    Out = THttpReplyHead{};
    if (!ParseStatusLine(NextLine(Head), Out)) return false;
    while (!Head.empty()) {
        const std::string_view line = NextLine(Head);
        if (line.empty()) break;  // the end of the head
        if (IsBlank(line.front())) {
            // An obsolete folded continuation of the previous field.
            if (Out.Fields.empty()) return false;
            std::string& value = Out.Fields.back().second;
            const std::string_view more = Trim(line);
            if (!more.empty()) {
                // Continuations are joined with one space, and a continuation line holding only
                // blanks adds nothing.
                if (!value.empty()) value.push_back(' ');
                value.append(more);
            }
            continue;
        }
        const size_t colon = line.find(':');
        // A line with no colon, or one that begins with the colon, makes the whole head malformed.
        if (colon == std::string_view::npos || colon == 0) return false;
        const std::string_view name = line.substr(0, colon);
        for (char c : name) {
            if (!IsTokenChar(c)) return false;  // also refuses blanks before the colon
        }
        // Names are stored lower-cased so that lookups can compare with a lower-case name
        // directly. Duplicate fields are kept, in order.
        Out.Fields.emplace_back(AsciiLower(name), std::string(Trim(line.substr(colon + 1))));
    }
    return true;
}

const std::string* TAuthChallenge::Param(std::string_view LowerName) const {
    for (const auto& [name, value] : Params) {
        if (name == LowerName) return &value;
    }
    return nullptr;
}

// Walks the value once with pos. Each bare token starts a new challenge, and each name=value after
// it adds a parameter to the last challenge in Out. Example: 'Digest realm="p", nonce="n1", Basic
// realm="p"' yields "digest" with realm and nonce, then "basic" with realm. Challenges appended
// before an error stay in Out.
bool ParseChallenges(std::string_view Value, std::vector<TAuthChallenge>& Out) {
    size_t pos = 0;
    const size_t end = Value.size();
    auto skipBlanks = [&] {
        while (pos < end && IsBlank(Value[pos])) ++pos;
    };
    auto readToken = [&] {
        const size_t start = pos;
        while (pos < end && IsTokenChar(Value[pos])) ++pos;
        return Value.substr(start, pos - start);
    };
    bool haveChallenge = false;
    while (true) {
        while (pos < end && (IsBlank(Value[pos]) || Value[pos] == ',')) ++pos;
        if (pos == end) return true;
        const std::string_view name = readToken();
        if (name.empty()) return false;
        skipBlanks();
        if (pos < end && Value[pos] == '=') {
            // A parameter of the current challenge (or the "=" padding of a
            // token68 credential, which no scheme we answer uses).
            if (!haveChallenge) return false;
            ++pos;
            skipBlanks();
            std::string value;
            if (pos < end && Value[pos] == '"') {
                ++pos;
                bool closed = false;
                while (pos < end) {
                    char c = Value[pos++];
                    if (c == '"') {
                        closed = true;
                        break;
                    }
                    // A backslash takes the next octet literally, such as \" inside the quotes; a
                    // backslash as the very last octet is malformed.
                    if (c == '\\') {
                        if (pos == end) return false;
                        c = Value[pos++];
                    }
                    value.push_back(c);
                }
                if (!closed) return false;
            } else {
                // A token; be lenient about '/' and ':' that some servers
                // leave unquoted, and swallow token68 padding.
                while (pos < end &&
                       (IsTokenChar(Value[pos]) || Value[pos] == '/' || Value[pos] == ':' || Value[pos] == '=')) {
                    value.push_back(Value[pos++]);
                }
            }
            Out.back().Params.emplace_back(AsciiLower(name), std::move(value));
            skipBlanks();
            // After a parameter, only a comma or the end of the value may follow.
            if (pos < end && Value[pos] != ',') return false;
        } else {
            Out.push_back(TAuthChallenge{AsciiLower(name), {}});
            haveChallenge = true;
        }
    }
}

}  // namespace kavro::net
