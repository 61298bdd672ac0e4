// Reading the calls the test plug-in recorded (see test_plugin.cpp).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/logger/u_logger_const.h"

namespace kavro::testlog {

inline std::string CallsPath() {
    const char* p = std::getenv("KAVRO_TESTLOG_FILE");
    return p ? p : "";
}

// Empties the record file (the test plug-in appends to it).
inline void ClearCalls() {
    ASSERT_FALSE(CallsPath().empty()) << "KAVRO_TESTLOG_FILE is not set";
    std::ofstream(CallsPath(), std::ios::binary | std::ios::trunc);
}

inline std::vector<std::string> ReadCalls() {
    std::vector<std::string> lines;
    std::ifstream in(CallsPath(), std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace kavro::testlog
