#pragma once
// Test helpers of the strategy workshop: combo records built in one line, the lines of a generated
// file, and a fixture with a temporary installation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/support/json_fwd.h"
#include "orrery/support/utf8.h"

namespace orrery::workshop::testing {

// {"id": id, "params": params}.
inline Json use(const char* id, Json params = Json::object()) { return Json{{"id", id}, {"params", std::move(params)}}; }

// A combo without name.
inline Json combo(const char* direction, std::vector<Json> modules, const char* mode = "and") {
    return Json{{"name", ""}, {"direction", direction}, {"entry_mode", mode}, {"modules", std::move(modules)}};
}

// The lines of a text split at line feeds (no final empty line for a final line feed).
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines = support::split(text, "\n");
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

inline bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines) {
        if (l == line) return true;
    }
    return false;
}

// The index of a line, or -1.
inline int line_index(const std::vector<std::string>& lines, const std::string& line) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == line) return static_cast<int>(i);
    }
    return -1;
}

class WorkshopTest : public ::testing::Test {
protected:
    testkit::InstallTree tree_;
};

}  // namespace orrery::workshop::testing
