// Text from the network made safe for a terminal.
//
// Account names, messages, status texts and server texts reach the screen
// of the person running the chat client. A control character in them could
// move the cursor, rewrite earlier lines or send the terminal commands, so
// every such character is shown as a visible stand-in instead: C0 controls
// and DEL in caret notation ("^[" for ESC), C1 controls and the Unicode
// direction overrides (which can make text read backwards) as "<U+XXXX>".
#pragma once

#include <cstdint>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

namespace kavro::tools::chat {

// Text as UTF-8 for a terminal: every control character, including line
// breaks and tabs, becomes its visible stand-in.
std::string SafeText(std::u16string_view Text);
// The same for UTF-8 from the network; ill-formed sequences become U+FFFD.
std::string SafeUtf8(std::string_view Utf8);

// A message body cut into lines at LF (a CR before it is dropped), each line
// made safe; an empty body gives one empty line. At most MaxLines lines: the
// rest is summarised as "... (N more lines)".
std::vector<std::string> SafeLines(std::string_view Utf8, size_t MaxLines = 200);

// "[HH:MM] " in local time, the prefix of message lines.
std::string TimeStamp();

// The name of a status value: "online" (0), "away" (1), ... "at home" (10);
// "status N" for others. The library gives the values no meaning; these
// names are the tool's, listed by `kavro help chat`.
std::string StatusName(uint32_t Status);
// A status as typed: a number from 0 to 10, or a name with '-' for the
// blanks ("do-not-disturb"), any case.
std::optional<uint32_t> ParseStatus(std::string_view Text);

// A presence for the screen: "offline" for 0xFFFF, else the status's name
// with the status text (made safe) in quotes.
std::string FormatStatus(uint32_t Status, const std::u16string& Name);

// A word for the command line in quotes when it holds blanks or quotes, so
// that a name shown by the client can be typed back as it is.
std::string QuoteArg(const std::string& Utf8);

}  // namespace kavro::tools::chat
