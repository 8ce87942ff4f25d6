#include "orrery/platform/named_mutex.h"

#include <QCryptographicHash>

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orrery::platform {
namespace {

// Room in sun_path after the leading NUL that marks an abstract address.
constexpr std::size_t kMaxAddress = sizeof(sockaddr_un::sun_path) - 1;

socklen_t fill_address(sockaddr_un& addr, std::string_view name) {
    const std::string text = NamedMutex::address(name);
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    addr.sun_path[0] = '\0';
    std::memcpy(addr.sun_path + 1, text.data(), text.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
}

}  // namespace

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

std::string NamedMutex::address(std::string_view name) {
    std::string prefix = "orrery-named-mutex/" + std::to_string(::getuid()) + "/";
    if (prefix.size() + name.size() <= kMaxAddress) return prefix.append(name);
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray(name.data(), static_cast<qsizetype>(name.size())), QCryptographicHash::Md5);
    return prefix + "md5-" + digest.toHex().toStdString();
}

NamedMutex::CreateResult NamedMutex::create(std::string_view name) {
    release();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return CreateResult::Failed;
    sockaddr_un addr;
    const socklen_t length = fill_address(addr, name);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
        const int error = errno;
        ::close(fd);
        return error == EADDRINUSE ? CreateResult::AlreadyExists : CreateResult::Failed;
    }
    // Listening lets exists() tell a held name by connecting to it.
    if (::listen(fd, 1) != 0) {
        ::close(fd);
        return CreateResult::Failed;
    }
    fd_ = fd;
    return CreateResult::Created;
}

void NamedMutex::release() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool NamedMutex::exists(std::string_view name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_un addr;
    const socklen_t length = fill_address(addr, name);
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), length);
    const int error = errno;
    ::close(fd);
    // A full backlog (EAGAIN) still means somebody listens on the address.
    return rc == 0 || error == EAGAIN || error == EINPROGRESS;
}

}  // namespace orrery::platform
