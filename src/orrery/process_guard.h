#pragma once
// ProcessGuard: whether this process may be the single holder of a named role, its key.
//
// For its key a guard takes three process-wide locks, always in this order: a TCP port on the
// loopback address (excludes every process on the machine using the key), a named lock standing in
// for the Windows session-local named mutex (see orrery/platform/named_mutex.h), and an owner file
// "<key>.lock" in the runtime folder that only records the owner's process id. It is the owner
// when it got all three, and also when the port was taken while no process held the named lock:
// the port's range overlaps the system's range for outgoing connections, so an unrelated program
// may hold it now and then, and an instance always holds the named lock. Such an owner keeps the
// named lock and the owner file, and `port_held_elsewhere()` tells so. When a step fails the guard
// gives back what the earlier steps took. It never waits or retries: the answer is known when
// construction returns. None of the locks is inherited by child processes. The guard itself shows
// and logs nothing; `refusal()` says which lock refused, for a caller that wants to tell the user.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orrery/platform/named_mutex.h"

namespace orrery::process_guard {

// Which step kept a guard from owning its key.
enum class Refusal {
    None,       // the guard is (or was) the owner
    Port,       // the loopback port is in use and an instance holds the named lock
    Mutex,      // the named lock is held by another process, or could not be made
    OwnerFile,  // the owner file could not be opened
};

class ProcessGuard {
public:
    // Takes the key, or finds it taken. `runtime_dir` defaults to the configuration's RUNTIME_DIR;
    // it is created with its missing parents before any lock is tried. Errors creating it, or
    // creating the socket, are passed on (std::filesystem::filesystem_error, std::system_error).
    explicit ProcessGuard(std::string key, std::optional<std::filesystem::path> runtime_dir = std::nullopt);
    ~ProcessGuard() { close(); }
    ProcessGuard(const ProcessGuard&) = delete;
    ProcessGuard& operator=(const ProcessGuard&) = delete;

    const std::string& key() const { return key_; }
    // The owner file: the runtime folder joined with the key and ".lock".
    const std::filesystem::path& path() const { return path_; }
    // Whether the guard holds its key now (false after close()).
    bool is_owner() const { return owner_; }
    Refusal refusal() const { return refusal_; }
    // Whether the guard owns its key without the port, which another program held (see above).
    bool port_held_elsewhere() const { return port_held_elsewhere_; }

    // Gives the port, the named lock and the owner file back; any number of calls is harmless.
    // The owner file stays on disk with the last owner's process id.
    void close();

    // 38600 + (first four bytes of MD5(key), big-endian) mod 20000: from 38600 to 58599.
    static int socket_port(std::string_view key);
    // Every maximal run of characters other than ASCII letters, digits, '_', '.' and '-' becomes one
    // underscore (non-ASCII letters count as other characters).
    static std::string sanitize_key(std::string_view key);
    // "Local\" followed by the sanitised key.
    static std::string mutex_name(std::string_view key);
    // Whether some process holds the named lock of `key` right now (looks without taking it).
    static bool mutex_in_use(std::string_view key);

private:
    void acquire();
    bool acquire_socket_lock();
    void release_socket_lock();
    void release_windows_mutex();
    void write_owner_pid();
    void unlock_file();

    std::string key_;
    std::filesystem::path path_;
    int file_ = -1;
    platform::NamedMutex mutex_;
    int socket_ = -1;
    bool owner_ = false;
    bool port_held_elsewhere_ = false;
    Refusal refusal_ = Refusal::None;
};

}  // namespace orrery::process_guard
