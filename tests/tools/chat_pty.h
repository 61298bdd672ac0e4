// Runs the built `kavro` tool in a pseudo-terminal, as a person would: the
// test types lines and waits for text to appear on the screen. While it
// waits it pumps the test thread's event loop, so that servers and library
// clients of the test (on that loop) keep working.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sys/event_loop.h"

namespace kavro::test {

class TPtyProcess {
public:
    static constexpr int kLimitMs = 10000;

    // Starts Program with Args (argv[1...]) and the extra environment
    // variables Env ("NAME=VALUE") on a new pseudo-terminal.
    TPtyProcess(const std::string& Program, const std::vector<std::string>& Args,
                const std::vector<std::string>& Env = {}) {
        winsize ws{};
        ws.ws_row = 50;
        ws.ws_col = 200;
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            for (const std::string& e : Env) putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(Program.c_str()));
            for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(Program.c_str(), argv.data());
            _exit(127);
        }
        if (pid_ < 0) ADD_FAILURE() << "forkpty failed";
    }

    ~TPtyProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    TPtyProcess(const TPtyProcess&) = delete;
    TPtyProcess& operator=(const TPtyProcess&) = delete;

    // Waits until Text appeared after the previous match; the next wait
    // starts after it. The screen is looked at every StepMs.
    bool WaitFor(std::string_view Text, int LimitMs = kLimitMs, int StepMs = 20) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
        while (true) {
            const size_t at = out_.find(Text, mark_);
            if (at != std::string::npos) {
                mark_ = at + Text.size();
                return true;
            }
            if (std::chrono::steady_clock::now() >= end || !Pump(StepMs)) {
                if (out_.find(Text, mark_) != std::string::npos) continue;
                ADD_FAILURE() << "no \"" << Text << "\" on the screen; it shows:\n" << out_.substr(mark_);
                return false;
            }
        }
    }

    // Types Line and Enter.
    void Type(std::string_view Line) {
        std::string s(Line);
        s += '\n';
        const ssize_t n = write(master_, s.data(), s.size());
        EXPECT_EQ(n, static_cast<ssize_t>(s.size()));
    }

    // Waits for the process to end; its exit code, or -1.
    int WaitExit(int LimitMs = kLimitMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
        while (!exited_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() >= end) {
                ADD_FAILURE() << "the program did not end; it shows:\n" << out_.substr(mark_);
                return -1;
            }
            Pump(20);
        }
        while (Pump(0)) {}
        return code_;
    }

    // Everything the program wrote so far.
    const std::string& Screen() const { return out_; }

private:
    // Pumps the loop and reads what the program wrote; false once the
    // terminal has nothing more to give (the program ended).
    bool Pump(int Ms) {
        sys::TEventLoop::Current().RunOnce(static_cast<uint32_t>(Ms));
        bool open = true;
        pollfd p{master_, POLLIN, 0};
        while (poll(&p, 1, 0) > 0) {
            char buf[4096];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) {
                open = false;
                break;
            }
            out_.append(buf, static_cast<size_t>(n));
        }
        return open;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    int code_ = -1;
    std::string out_;
    size_t mark_ = 0;
};

}  // namespace kavro::test
