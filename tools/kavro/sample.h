// The sample capture shipped with the tool, built from the library's own
// packet builders: a hello, an MD5 login and a message with its report.
#pragma once

#include <string>

namespace kavro::tools {

// The capture as commented hex text (see capture.h for the format).
std::string BuildSampleCapture();

}  // namespace kavro::tools
