// TChatTerminal: the line-based terminal front end of `kavro chat`.
//
// It reads the user's lines from an input descriptor through the event
// loop (a read watch; a regular file, which cannot be watched, is read in
// posted chunks) and hands them to the session, writes the session's lines
// to an output descriptor, and asks the certificate trust question by
// reading the answer synchronously (the socket waits for it).
//
// Lines longer than kMaxLine are dropped with a notice, so that input
// without line breaks cannot grow memory without bound.
#pragma once

#include <string>
#include <string_view>

#include "core/sys/event_loop.h"
#include "core/sys/lifetime.h"
#include "tools/kavro/chat/chat_session.h"

namespace kavro::tools::chat {

class TChatTerminal : public TChatFrontEnd {
public:
    static constexpr size_t kMaxLine = 64 * 1024;

    // Lines are coloured by kind when OutFd is a terminal and NO_COLOR is
    // not set (ColourWanted).
    TChatTerminal(int InFd, int OutFd);
    ~TChatTerminal() override;
    TChatTerminal(const TChatTerminal&) = delete;
    TChatTerminal& operator=(const TChatTerminal&) = delete;

    // Starts reading input for Session (which must outlive the reading:
    // StopInput or destroy the terminal first).
    void StartInput(TChatSession& Session);
    void StopInput();

    // The exit code the session finished with; -1 while it runs.
    int ExitCode() const { return exitCode_; }

    void Print(const std::string& Line, TLineKind Kind) override;
    void Print(const std::string& Line) { Print(Line, TLineKind::Plain); }
    TTrustAnswer AskTrust(const TTrustQuestion& Question) override;
    void Finish(int ExitCode) override;
    // On a terminal only: the prompt, then a line read with echo off.
    bool AskSecret(const std::string& Prompt, std::string& Out) override;

private:
    // Reads what is there (one chunk); false at the end of the input.
    bool ReadChunk();
    // Hands the complete lines of the buffer to the session.
    void DeliverLines();
    void Ended();
    void PumpFile();
    // The next complete line of the buffer, if there is one.
    bool TakeLine(std::string& Line);

    int in_, out_;
    bool colour_;
    sys::TEventLoop& loop_;
    TChatSession* session_ = nullptr;
    sys::TWatchId watch_ = 0;
    std::string buf_;
    bool skipping_ = false;  // inside a line that was too long
    bool eof_ = false;
    bool endedReported_ = false;
    bool asking_ = false;
    int exitCode_ = -1;
    sys::TLifetime life_;
};

}  // namespace kavro::tools::chat
