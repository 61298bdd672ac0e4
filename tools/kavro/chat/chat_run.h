// `kavro chat`: parses the options, gets the passwords, and runs a session
// with the terminal front end on the calling thread's event loop until the
// user quits, the input ends or the session fails.
#pragma once

#include <string_view>
#include <vector>

namespace kavro::tools::chat {

// Args are the arguments after "chat". Returns the process exit code: 0
// after /quit or the end of the input, 1 when the connection or login
// failed or the session was lost, 2 for a usage error or a missing secret.
int RunChat(const std::vector<std::string_view>& Args, int InFd = 0, int OutFd = 1, int ErrFd = 2);

}  // namespace kavro::tools::chat
