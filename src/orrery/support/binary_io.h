#pragma once
// The private binary format of files the program exchanges with itself (child-process request and
// result files, slice caches). It holds plain data only, never code.
//
// A payload is a sequence of little-endian primitives written by BinaryWriter and read back in the
// same order by BinaryReader. Every read checks what remains first, and a declared length is
// compared with what remains before anything is allocated, so a truncated or corrupted payload ends
// in BinaryFormatError, never in a crash or a huge allocation.
//
// A file wraps a payload in an envelope:
//   magic (4 bytes, one per file kind) | version (u32) | payload length (u64) | payload |
//   CRC-32 of everything before it (u32)
// and is read back only when magic, version, length and checksum all agree.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/support/error.h"

namespace orrery::support {

// A file or payload that is truncated, corrupted, of another kind or of another version.
class BinaryFormatError : public Error {
public:
    // "文件已损坏或格式不符（<reason>）", or with the path: "文件已损坏或格式不符：<path>（<reason>）".
    explicit BinaryFormatError(std::string_view reason, const std::filesystem::path& path = {});
    // What is wrong, such as "数据不完整" or "校验和不符".
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

class BinaryWriter {
public:
    void write_u8(std::uint8_t v);
    void write_bool(bool v);  // one byte, 0 or 1
    void write_u32(std::uint32_t v);
    void write_i64(std::int64_t v);
    void write_u64(std::uint64_t v);
    void write_f64(double v);  // the bit pattern, NaN payloads and -0.0 included
    // u64 length in bytes, then the bytes (UTF-8 text is written as it is).
    void write_string(std::string_view v);
    void write_bytes(std::span<const std::uint8_t> v);
    // u64 element count, then the elements.
    void write_f64_vector(std::span<const double> v);
    void write_i64_vector(std::span<const std::int64_t> v);

    // Room for `bytes` more bytes, for callers that know how much they will write.
    void reserve(std::size_t bytes);

    const std::vector<std::uint8_t>& data() const { return buffer_; }
    std::vector<std::uint8_t> take() { return std::move(buffer_); }

private:
    void append(const void* p, std::size_t n);
    std::vector<std::uint8_t> buffer_;
};

class BinaryReader {
public:
    explicit BinaryReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::uint8_t read_u8();
    bool read_bool();  // a byte other than 0 or 1 is an error
    std::uint32_t read_u32();
    std::int64_t read_i64();
    std::uint64_t read_u64();
    double read_f64();
    std::string read_string();
    std::vector<std::uint8_t> read_bytes();
    std::vector<double> read_f64_vector();
    std::vector<std::int64_t> read_i64_vector();

    std::size_t remaining() const { return data_.size() - pos_; }
    bool at_end() const { return pos_ == data_.size(); }
    // Fails when bytes are left over: the payload was not what the caller expected.
    void expect_end() const;

private:
    // The next n bytes, after checking that they exist.
    const std::uint8_t* take(std::size_t n);
    // A u64 count of elements of `size` bytes each, checked against what remains.
    std::size_t read_count(std::size_t size);

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// What a file holds: its four-byte magic and the format version this build reads and writes.
struct BinaryFileKind {
    char magic[4];
    std::uint32_t version;
};

// The whole file for a payload: envelope, payload and checksum.
std::vector<std::uint8_t> seal_binary(const BinaryFileKind& kind,
                                      std::span<const std::uint8_t> payload);
// The payload inside a sealed file, after checking magic, version, length and checksum.
std::span<const std::uint8_t> unseal_binary(const BinaryFileKind& kind,
                                            std::span<const std::uint8_t> file);

// Writes the sealed payload atomically (a sibling temporary file, then rename); FileError on failure.
void write_binary_file(const std::filesystem::path& path, const BinaryFileKind& kind,
                       std::span<const std::uint8_t> payload);
// Reads a file written by write_binary_file and returns its payload. FileError when the file
// cannot be read; BinaryFormatError (naming the path) when it is not a sound file of this kind.
std::vector<std::uint8_t> read_binary_file(const std::filesystem::path& path,
                                           const BinaryFileKind& kind);

}  // namespace orrery::support
