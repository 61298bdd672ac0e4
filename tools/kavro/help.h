// The help of the kavro tool, kept once as data: `kavro help`, `kavro help
// COMMAND`, `kavro COMMAND --help` and the man page are formatted from it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavro::tools {

struct TOptionHelp {
    const char* Flags;  // "--from client|server"
    const char* Text;   // one sentence
};

struct TCommandHelp {
    const char* Name;      // "decode"
    const char* Synopsis;  // the arguments after the name: "[options] [FILE]"
    const char* Summary;   // one line
    std::vector<TOptionHelp> Options;
    const char* Details;  // paragraphs separated by blank lines; may be empty
};

struct TExitCodeHelp {
    int Code;
    const char* Meaning;
};

// The tool's version, from the CMake project.
const char* ToolVersion();

// The commands of this build, in the order the help shows them (chat only
// where it is built).
const std::vector<TCommandHelp>& Commands();
// The command named Name, or null.
const TCommandHelp* FindCommand(std::string_view Name);
// The exit codes every command keeps to.
const std::vector<TExitCodeHelp>& ExitCodes();

// The commands inside `kavro chat` (its /help), one a line.
const char* ChatSessionCommands();

// `kavro help`: every command with its options, the exit codes.
std::string FormatOverview();
// `kavro help COMMAND`: one command in full.
std::string FormatCommand(const TCommandHelp& Command);
// `kavro --version`.
std::string FormatVersion();
// The man page kavro(1), in roff (man macros).
std::string FormatManPage();

}  // namespace kavro::tools
