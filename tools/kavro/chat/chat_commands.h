// The commands a user types into `kavro chat`.
//
// A line that starts with "/" is a command; any other line is a message to
// the current conversation partner ("//" starts a message that begins with
// "/"). Words are separated by blanks; a word in double quotes may hold
// blanks (backslash escapes a quote or a backslash inside quotes). The
// last argument of /msg, /status, /auth, /revoke and /set, and the name
// of /group, is the rest of the line as typed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavro::tools::chat {

enum class TCmdKind {
    Empty,   // a blank line
    Say,     // Text to the current conversation partner
    Msg,     // Args[0] account, Text
    Status,  // Args[0] number, Text
    Auth,    // Args[0] account, Text reason
    Grant,   // Args: [account]
    Deny,    // Args: [account]
    Revoke,  // Args[0] account, Text reason
    Add,     // Args: account [name [group]]
    Del,     // Args[0] account
    Group,   // Text name
    List,
    Whois,       // Args[0] account
    Profile,     // the own details
    Set,         // Args[0] field, Text value
    Search,      // Args: the criteria words
    Passwd,      // asks the passwords
    Transports,  // the catalogue and the own transport items
    Help,
    Quit,
    Avatar,  // Args: set FILE | get ACCOUNT [FILE] | clear
    Send,    // Args: account, then one or more files
    Accept,  // Args: [folder]
    Decline,
    Cancel,
    Invalid,  // Error says what is wrong
};

struct TChatCommand {
    TCmdKind Kind = TCmdKind::Empty;
    std::vector<std::string> Args;
    std::string Text;
    std::string Error;
};

TChatCommand ParseCommand(std::string_view Line);

}  // namespace kavro::tools::chat
