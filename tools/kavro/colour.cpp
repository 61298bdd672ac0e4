/*
 * Decides from the environment and the descriptor: a non-empty NO_COLOR or TERM "dumb" turns
 * colour off, and otherwise colour follows whether Fd is a terminal.
 */
#include "tools/kavro/colour.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kavro::tools {

bool ColourWanted(int Fd) {
    const char* noColour = std::getenv("NO_COLOR");
    // An empty NO_COLOR counts as unset.
    if (noColour && *noColour) return false;
    const char* term = std::getenv("TERM");
    if (term && std::strcmp(term, "dumb") == 0) return false;
#ifdef _WIN32
    return _isatty(Fd) != 0;
#else
    return isatty(Fd) != 0;
#endif
}

}  // namespace kavro::tools
