/*
 * Gets the user's passwords from the first line of a file, from an environment variable the user
 * names, or from a terminal prompt with echo off, and overwrites temporary copies with Wipe.
 * PromptHidden shares g_saved and g_savedFd with the signal handler RestoreAndReraise. It fills
 * them before changing the terminal and sets g_savedFd back to -1 after restoring it. A SIGINT,
 * SIGTERM or SIGHUP that arrives in between therefore puts the saved terminal settings back before
 * the process ends with that signal.
 */
#include "tools/kavro/chat/chat_secrets.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kavro::tools::chat {
namespace {

// The terminal state to restore when a signal ends the process during a
// prompt. Only the signal handler and PromptHidden touch it.
struct termios g_saved;
// -1 while no prompt has changed the terminal; the handler restores settings only when this holds
// a descriptor.
volatile sig_atomic_t g_savedFd = -1;

// After restoring the terminal it puts back the default action and raises the same signal again,
// so the process still ends the way that signal ends it and its exit status shows the signal.
extern "C" void RestoreAndReraise(int Sig) {
    if (g_savedFd >= 0) tcsetattr(g_savedFd, TCSANOW, &g_saved);
    signal(Sig, SIG_DFL);
    raise(Sig);
}

// Retries a write that a signal interrupted (EINTR); any other failure, or a write of zero bytes,
// drops the rest without a report.
void WriteAll(int Fd, std::string_view Data) {
    while (!Data.empty()) {
        const ssize_t n = write(Fd, Data.data(), Data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        Data.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

// The stores go through a volatile pointer so they are not treated as dead stores before clear()
// drops the length; the capacity stays allocated but now holds zeros.
void Wipe(std::string& S) {
    volatile char* p = S.data();
    for (size_t i = 0; i < S.size(); ++i) p[i] = 0;
    S.clear();
}

bool ReadPasswordFile(const std::string& Path, std::string& Out, std::string& Error, std::string& Warning) {
    const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Error = "cannot read the password file " + Path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Only a regular file that its group or other users can read gives the warning; a failed fstat
    // or a non-regular file such as a pipe gives none and is still read.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IRGRP | S_IROTH)))
        Warning = "the password file " + Path + " may be read by other users (chmod 600 " + Path + ")";
    std::string text;
    char buf[4096];
    while (true) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Error = "cannot read the password file " + Path + ": " + std::strerror(errno);
            close(fd);
            Wipe(text);
            return false;
        }
        if (n == 0) break;
        // This limit counts the bytes gathered so far, not the size of the file. A file holding
        // "pw\n" followed by 1 MB of data is accepted, because the first 4096-byte read already
        // holds the newline and the loop stops.
        if (text.size() + static_cast<size_t>(n) > kMaxPasswordFile) {
            Error = "the password file " + Path + " is too large to hold a password";
            close(fd);
            Wipe(text);
            return false;
        }
        text.append(buf, static_cast<size_t>(n));
        const size_t nl = text.find('\n');
        if (nl != std::string::npos) break;  // only the first line matters
    }
    // buf still holds the last chunk read, which includes password bytes.
    std::memset(buf, 0, sizeof buf);
    close(fd);
    size_t end = text.find('\n');
    if (end == std::string::npos) end = text.size();
    // Strips one carriage return so that a file with CRLF line ends gives the same password:
    // "pw\r\n" yields "pw".
    if (end > 0 && text[end - 1] == '\r') --end;
    // An empty first line fails even when later lines hold text, because only the first line is
    // taken.
    if (end == 0) {
        Error = "the password file " + Path + " holds no password on its first line";
        Wipe(text);
        return false;
    }
    Out.assign(text, 0, end);
    Wipe(text);
    return true;
}

bool ReadPasswordEnv(const std::string& Name, std::string& Out, std::string& Error) {
    const char* v = std::getenv(Name.c_str());
    // A variable set to the empty string counts as missing.
    if (!v || !*v) {
        Error = "the environment variable " + Name + " is not set or empty";
        return false;
    }
    Out = v;
    return true;
}

bool PromptHidden(int InFd, int OutFd, const std::string& Prompt, std::string& Out, std::string& Error) {
    struct termios saved {};
    if (!isatty(InFd) || tcgetattr(InFd, &saved) != 0) {
        Error = "no terminal to ask for the password on";
        return false;
    }
    // The globals are filled before the handlers are installed and before echo goes off, so a
    // signal at any later point finds settings to restore.
    g_saved = saved;
    g_savedFd = InFd;
    struct sigaction act {
    }, oldInt{}, oldTerm{}, oldHup{};
    act.sa_handler = RestoreAndReraise;
    sigemptyset(&act.sa_mask);
    sigaction(SIGINT, &act, &oldInt);
    sigaction(SIGTERM, &act, &oldTerm);
    sigaction(SIGHUP, &act, &oldHup);

    // The echo flags are cleared and ICANON is forced on, so the driver still hands over whole
    // lines and handles the erase keys; TCSAFLUSH discards anything typed before the prompt.
    struct termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK | ECHONL));
    quiet.c_lflag |= ICANON;
    tcsetattr(InFd, TCSAFLUSH, &quiet);
    WriteAll(OutFd, Prompt);

    std::string line;
    bool ended = false;
    while (true) {
        char c;
        const ssize_t n = read(InFd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended = true;
            break;
        }
        if (c == '\n') break;
        // Characters beyond kMaxPasswordFile are dropped but reading goes on, so the whole line is
        // still taken off the terminal up to its newline.
        if (line.size() < kMaxPasswordFile) line += c;
    }
    tcsetattr(InFd, TCSAFLUSH, &saved);
    g_savedFd = -1;
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGHUP, &oldHup, nullptr);
    // Prints the newline that the hidden Enter key did not echo.
    WriteAll(OutFd, "\n");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // When the input ends after some characters, those characters are returned as the password. A
    // bare Enter succeeds with an empty password; only input that ends on an empty line fails.
    if (ended && line.empty()) {
        Error = "the input ended before a password was typed";
        return false;
    }
    Out = std::move(line);
    return true;
}

}  // namespace kavro::tools::chat
