// Whether the tool writes colour: only to a terminal, never when the
// environment variable NO_COLOR is set to a non-empty value, never to a
// terminal that declares itself "dumb".
#pragma once

namespace kavro::tools {

bool ColourWanted(int Fd);

}  // namespace kavro::tools
