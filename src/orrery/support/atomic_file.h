#pragma once
// Whole-file reads and atomic whole-file writes.
//
// A write goes to a sibling temporary file with a unique name in the target's folder
// (".<name>.<pid>.<random>.tmp"), is flushed to disk, then renamed over the target in one step, so
// readers see either the old file or the new one, never a part. Missing parent folders are created.
// On any failure the temporary file is removed, the target is left as it was, and `FileError` is
// raised with a Chinese message naming the path.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "orrery/support/error.h"

namespace orrery::support {

class FileError : public orrery::Error {
public:
    FileError(const std::string& message, std::filesystem::path path, std::error_code code)
        : Error(message), path_(std::move(path)), code_(code) {}
    const std::filesystem::path& path() const { return path_; }
    // The system's reason (for example std::errc::no_such_file_or_directory).
    std::error_code code() const { return code_; }

private:
    std::filesystem::path path_;
    std::error_code code_;
};

void write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
void write_file_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// The parts one after the other, as one file: large files built from a header, a body and a
// trailer are written without first being joined in memory.
void write_file_atomic(const std::filesystem::path& path, std::span<const std::span<const std::uint8_t>> parts);
// UTF-8 text, written byte for byte (no newline translation, no byte-order mark).
void write_text_atomic(const std::filesystem::path& path, std::string_view text);

// The whole file's bytes; FileError when it cannot be read (missing, a folder, no permission).
std::string read_file(const std::filesystem::path& path);
std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path);

// Creates the folders above `path` that are missing; FileError naming the folder on failure.
void create_parent_folders(const std::filesystem::path& path);

// Renames a user file that a load could not read to "<name>.unreadable-<yyyyMMdd-HHmmss>[-N]" beside
// it, never over an existing file, so that the save that follows cannot destroy what it may still
// hold, and logs a warning naming what the file is (`label`, such as "策略树文件") and its new name.
// Nothing happens when the file is gone meanwhile. FileError naming the file when the rename fails.
// Gives the new name, or nothing when the file was gone.
std::optional<std::filesystem::path> keep_unreadable_file_aside(const std::filesystem::path& path,
                                                                std::string_view label);

}  // namespace orrery::support
