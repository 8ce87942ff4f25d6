#pragma once
// Base of every error the system raises on purpose: it carries a message in Chinese (UTF-8) that
// can be shown to the user as it stands.
#include <stdexcept>
#include <string>

namespace orrery {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    const std::string message() const { return what(); }
};

}  // namespace orrery
