#pragma once
// A named, process-wide lock standing in for a Windows named mutex in the session-local namespace
// ("Local\..."), as CreateMutexW with initial ownership uses it for single-instance locks.
//
// Linux form: a listening socket bound to an address in the abstract Unix-socket namespace, made
// from the user id and the name. Binding tells in one step whether another process already holds
// the name (the address is in use); the address belongs to the current user (the closest match
// to a Windows session), is never a file, and vanishes when its last holder closes it or ends,
// however it ends. The socket is not inherited by child processes.
#include <string>
#include <string_view>

namespace orrery::platform {

class NamedMutex {
public:
    enum class CreateResult {
        Created,        // this object now holds the name
        AlreadyExists,  // another holder has the name (CreateMutexW's ERROR_ALREADY_EXISTS)
        Failed,         // no lock could be made at all (CreateMutexW's null handle)
    };

    NamedMutex() = default;
    ~NamedMutex() { release(); }
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    NamedMutex(NamedMutex&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    NamedMutex& operator=(NamedMutex&& other) noexcept;

    // Takes the name, or reports why not. A held name is released first.
    CreateResult create(std::string_view name);
    bool held() const { return fd_ >= 0; }
    // Gives the name back; harmless when nothing is held.
    void release();

    // Whether some holder (in any process, this one included) has the name now. Only looks: the
    // name is not taken, so asking never disturbs a process that is taking it at the same moment.
    static bool exists(std::string_view name);
    // The abstract socket address used for a name (without its leading NUL byte). Long names are
    // replaced by their MD5 digest so that the address fits.
    static std::string address(std::string_view name);

private:
    int fd_ = -1;
};

}  // namespace orrery::platform
