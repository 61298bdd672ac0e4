// Access to the real peers that CTest fixtures start for a test run.
//
// A fixture script (tests/peers/<name>.sh) writes KEY=VALUE lines to
// ${KAVRO_PEERS_DIR}/<name>.env; tests read them here. A missing file or
// key is a test failure, never a skip: a test whose peer is missing must
// not pass.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kavro::test {

// Value of Key in the description of peer Name; fails the current test
// (and returns "") when it is missing.
inline std::string PeerValue(const std::string& Name, const std::string& Key) {
    const char* dir = std::getenv("KAVRO_PEERS_DIR");
    if (!dir) {
        ADD_FAILURE() << "KAVRO_PEERS_DIR is not set: run the tests through CTest";
        return {};
    }
    const std::string path = std::string(dir) + "/" + Name + ".env";
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        ADD_FAILURE() << "peer " << Name << " is not running (no " << path << ")";
        return {};
    }
    std::string line, value;
    bool found = false;
    int c;
    auto take = [&] {
        const auto eq = line.find('=');
        if (!found && eq != std::string::npos && line.compare(0, eq, Key) == 0 && eq == Key.size()) {
            value = line.substr(eq + 1);
            found = true;
        }
        line.clear();
    };
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\n')
            take();
        else if (c != '\r')
            line.push_back(static_cast<char>(c));
    }
    take();
    std::fclose(f);
    if (!found) ADD_FAILURE() << "peer " << Name << " has no " << Key << " in " << path;
    return value;
}

inline int PeerPort(const std::string& Name, const std::string& Key) { return std::atoi(PeerValue(Name, Key).c_str()); }

}  // namespace kavro::test
