#include "orrery/support/atomic_file.h"
#include "orrery/support/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdio.h>
#include <cstdio>
#include <random>

#include <QDateTime>
#include <QtGlobal>
#include <fmt/format.h>

namespace orrery::support {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return {errno, std::generic_category()}; }

[[noreturn]] void fail_write(const fs::path& path, std::error_code code) {
    throw FileError(fmt::format("无法写入文件：{}（{}）", path.string(), code.message()), path, code);
}

[[noreturn]] void fail_read(const fs::path& path, std::error_code code) {
    throw FileError(fmt::format("无法读取文件：{}（{}）", path.string(), code.message()), path, code);
}

std::string random_suffix() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return fmt::format("{:016x}", engine());
}

// Creates and opens a fresh sibling temporary file; O_EXCL makes the name ours alone.
int open_temporary(const fs::path& target, fs::path& temporary) {
    const std::string base = fmt::format(".{}.{}.", target.filename().string(), ::getpid());
    for (int attempt = 0;; ++attempt) {
        temporary = target.parent_path() / (base + random_suffix() + ".tmp");
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST || attempt >= 16) return fd;
    }
}

// Writes every part, flushes it to disk and closes; false with errno set on failure (fd closed).
bool write_all_and_close(int fd, std::span<const std::span<const char>> parts) {
    for (std::span<const char> part : parts) {
        const char* data = part.data();
        size_t size = part.size();
        while (size > 0) {
            const ssize_t written = ::write(fd, data, size);
            if (written < 0) {
                if (errno == EINTR) continue;
                const int saved = errno;
                ::close(fd);
                errno = saved;
                return false;
            }
            data += written;
            size -= static_cast<size_t>(written);
        }
    }
    if (::fsync(fd) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    return ::close(fd) == 0;
}

void write_atomic(const fs::path& path, std::span<const std::span<const char>> parts) {
    if (path.filename().empty()) fail_write(path, std::make_error_code(std::errc::is_a_directory));
    create_parent_folders(path);
    fs::path temporary;
    const int fd = open_temporary(path, temporary);
    if (fd < 0) fail_write(path, last_error());
    if (!write_all_and_close(fd, parts) || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::error_code code = last_error();
        ::unlink(temporary.c_str());
        fail_write(path, code);
    }
}

void write_atomic(const fs::path& path, const char* data, size_t size) {
    const std::span<const char> whole(data, size);
    write_atomic(path, std::span<const std::span<const char>>(&whole, 1));
}

}  // namespace

void create_parent_folders(const fs::path& path) {
    const fs::path parent = path.parent_path();
    if (parent.empty()) return;
    std::error_code code;
    fs::create_directories(parent, code);
    // create_directories reports an error for an existing folder reached through a link on some
    // library versions; what matters is that the folder is there.
    if (code && !fs::is_directory(parent)) {
        throw FileError(fmt::format("无法创建文件夹：{}（{}）", parent.string(), code.message()), parent, code);
    }
}

std::optional<fs::path> keep_unreadable_file_aside(const fs::path& path, std::string_view label) {
    const std::string stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
    for (int counter = 1;; ++counter) {
        std::string name = path.filename().string() + ".unreadable-" + stamp;
        if (counter > 1) name += "-" + std::to_string(counter);
        const fs::path aside = path.parent_path() / name;
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            const std::string text = fmt::format("{}无法读取，原文件已另存为 {}，随后写入新的{}", label, aside.string(), label);
            qCWarning(support::lcSupport, "%s", text.c_str());
            return aside;
        }
        const int error = errno;
        if (error == EEXIST) continue;
        if (error == ENOENT) return std::nullopt;
        const std::error_code code(error, std::generic_category());
        throw FileError(fmt::format("无法另存无法读取的{}：{}（{}）", label, path.string(), code.message()), path, code);
    }
}

void write_file_atomic(const fs::path& path, std::string_view bytes) {
    write_atomic(path, bytes.data(), bytes.size());
}

void write_file_atomic(const fs::path& path, std::span<const std::uint8_t> bytes) {
    write_atomic(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void write_file_atomic(const fs::path& path, std::span<const std::span<const std::uint8_t>> parts) {
    std::vector<std::span<const char>> chars;
    chars.reserve(parts.size());
    for (std::span<const std::uint8_t> part : parts) {
        chars.emplace_back(reinterpret_cast<const char*>(part.data()), part.size());
    }
    write_atomic(path, chars);
}

void write_text_atomic(const fs::path& path, std::string_view text) {
    write_atomic(path, text.data(), text.size());
}

namespace {

template <class Buffer>
Buffer read_whole(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail_read(path, last_error());
    Buffer buffer;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        fail_read(path, std::make_error_code(std::errc::is_a_directory));
    }
    if (info.st_size > 0) buffer.reserve(static_cast<size_t>(info.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            const std::error_code code = last_error();
            ::close(fd);
            fail_read(path, code);
        }
        if (got == 0) break;
        buffer.insert(buffer.end(), chunk, chunk + got);
    }
    ::close(fd);
    return buffer;
}

}  // namespace

std::string read_file(const fs::path& path) { return read_whole<std::string>(path); }

std::vector<std::uint8_t> read_file_bytes(const fs::path& path) {
    return read_whole<std::vector<std::uint8_t>>(path);
}

}  // namespace orrery::support
