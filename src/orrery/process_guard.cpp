#include "orrery/process_guard.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <cerrno>
#include <string>
#include <system_error>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "orrery/support/paths.h"

namespace orrery::process_guard {
namespace {

constexpr int kPortBase = 38600;
constexpr unsigned kPortSpan = 20000;

bool allowed_in_mutex_name(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

}  // namespace

ProcessGuard::ProcessGuard(std::string key, std::optional<std::filesystem::path> runtime_dir)
    : key_(std::move(key)) {
    const std::filesystem::path folder = runtime_dir ? *runtime_dir : support::runtime_dir();
    path_ = folder / (key_ + ".lock");
    acquire();
}

int ProcessGuard::socket_port(std::string_view key) {
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray(key.data(), static_cast<qsizetype>(key.size())), QCryptographicHash::Md5);
    uint32_t head = 0;
    for (int i = 0; i < 4; ++i) head = (head << 8) | static_cast<unsigned char>(digest[i]);
    return kPortBase + static_cast<int>(head % kPortSpan);
}

std::string ProcessGuard::sanitize_key(std::string_view key) {
    std::string out;
    bool in_run = false;
    for (char c : key) {
        if (allowed_in_mutex_name(c)) {
            out.push_back(c);
            in_run = false;
        } else if (!in_run) {
            out.push_back('_');
            in_run = true;
        }
    }
    return out;
}

std::string ProcessGuard::mutex_name(std::string_view key) { return "Local\\" + sanitize_key(key); }

bool ProcessGuard::mutex_in_use(std::string_view key) {
    return platform::NamedMutex::exists(mutex_name(key));
}

void ProcessGuard::acquire() {
    std::filesystem::create_directories(path_.parent_path());
    const bool port = acquire_socket_lock();
    const platform::NamedMutex::CreateResult lock = mutex_.create(mutex_name(key_));
    if (lock != platform::NamedMutex::CreateResult::Created) {
        release_socket_lock();
        // An instance holds the named lock (and, as a rule, the port).
        refusal_ = !port && lock == platform::NamedMutex::CreateResult::AlreadyExists ? Refusal::Port : Refusal::Mutex;
        return;
    }
    // The port taken while no instance holds the named lock: another program happens to hold it.
    port_held_elsewhere_ = !port;
    // Not locked: exclusion rests on the port and the named lock; the file only names the owner.
    file_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file_ < 0) {
        release_windows_mutex();
        release_socket_lock();
        port_held_elsewhere_ = false;
        refusal_ = Refusal::OwnerFile;
        return;
    }
    owner_ = true;
    write_owner_pid();
}

bool ProcessGuard::acquire_socket_lock() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    const int reuse = 0;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "setsockopt(SO_REUSEADDR)");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(socket_port(key_)));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return false;
    }
    socket_ = fd;
    return true;
}

void ProcessGuard::release_socket_lock() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
}

void ProcessGuard::release_windows_mutex() { mutex_.release(); }

void ProcessGuard::write_owner_pid() {
    if (file_ < 0) return;
    const std::string text = std::to_string(::getpid()) + "\n";
    // Failures are ignored: the file only records the owner, exclusion does not depend on it.
    if (::lseek(file_, 0, SEEK_SET) < 0) return;
    if (::ftruncate(file_, 0) != 0) return;
    if (::write(file_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
    (void)::fsync(file_);
}

void ProcessGuard::unlock_file() {
    if (file_ < 0) return;
    release_windows_mutex();
    ::close(file_);
    file_ = -1;
    owner_ = false;
    port_held_elsewhere_ = false;
    release_socket_lock();
}

void ProcessGuard::close() { unlock_file(); }

}  // namespace orrery::process_guard
