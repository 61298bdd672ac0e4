// Where `kavro chat` gets its passwords: a file, an environment variable the
// user names, or a prompt on the terminal with echo switched off. Never the
// command line (other users of the machine can read it) and never printed.
#pragma once

#include <string>

namespace kavro::tools::chat {

// Files larger than this are not password files.
inline constexpr size_t kMaxPasswordFile = 64 * 1024;

// The first line of Path (without its line break). False with a sentence in
// Error when the file cannot be read, is too large or holds no password.
// Warning says so when other users may read the file.
bool ReadPasswordFile(const std::string& Path, std::string& Out, std::string& Error, std::string& Warning);

// The value of the environment variable Name. False with a sentence in
// Error when it is not set or empty.
bool ReadPasswordEnv(const std::string& Name, std::string& Out, std::string& Error);

// Writes Prompt to OutFd and reads one line from InFd, a terminal, with its
// echo off; echo is restored afterwards, also when the process is
// interrupted meanwhile (SIGINT, SIGTERM, SIGHUP). False with a sentence in
// Error when InFd is not a terminal or the input ended.
bool PromptHidden(int InFd, int OutFd, const std::string& Prompt, std::string& Out, std::string& Error);

// Overwrites S before it is freed.
void Wipe(std::string& S);

}  // namespace kavro::tools::chat
