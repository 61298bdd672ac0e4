// kavro_man: writes the man page kavro(1) to standard output, formatted
// from the tool's help text (a build step; not installed).
#include <cstdio>
#include <string>

#include "tools/kavro/help.h"

int main() {
    const std::string page = kavro::tools::FormatManPage();
    return std::fwrite(page.data(), 1, page.size(), stdout) == page.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
