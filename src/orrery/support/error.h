#pragma once
// Base of every error the system raises on purpose: it carries a message in Chinese (UTF-8) that
// can be shown to the user as it stands.
#include <exception>
#include <stdexcept>
#include <string>

namespace orrery {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    const std::string message() const { return what(); }
};

// The text a user is shown for an error caught at the edge of an operation: the message of the
// system's own errors as it stands; for errors of the libraries (file system, JSON, SQLite, the
// standard library) a Chinese sentence with the library's own words in brackets, never a type name.
std::string user_error_text(const std::exception_ptr& error);
std::string user_error_text(const std::exception& error);

}  // namespace orrery
