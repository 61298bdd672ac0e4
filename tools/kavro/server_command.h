// `kavro server`: the reference server as a command.
#pragma once

#include <string_view>
#include <vector>

namespace kavro::tools {

// Runs the server with the command-line arguments after "server" until
// interrupted (SIGINT, SIGTERM); returns the exit code (2 for bad usage).
int RunServerCommand(const std::vector<std::string_view>& Args);

// Splits "HOST:PORT" or "[V6]:PORT"; false when the port is missing or not
// a number up to 65535.
bool SplitHostPort(std::string_view Text, std::string& Host, uint16_t& Port);

}  // namespace kavro::tools
