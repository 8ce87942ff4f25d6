#pragma once
// Runs the built executable `orrery` as a child process and collects what it did.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orrery/platform/child_process.h"

namespace orrery::app::testing_support {

inline const std::filesystem::path kExecutable = ORRERY_EXECUTABLE;

struct RunResult {
    std::optional<int> status;  // absent when it did not end in time (it was killed)
    std::string out;
    std::string err;
};

inline RunResult run_orrery(const std::vector<std::string>& arguments,
                            const std::optional<std::filesystem::path>& working_dir = std::nullopt,
                            double timeout_seconds = 60) {
    platform::ChildProcess child({kExecutable, arguments, working_dir, 0});
    if (!child.wait_for(timeout_seconds)) {
        child.kill();
        child.wait_for(5);
        return {std::nullopt, child.standard_output(), child.standard_error()};
    }
    return {child.exit_status(), child.standard_output(), child.standard_error()};
}

}  // namespace orrery::app::testing_support
