#include "orrery/support/binary_io.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "orrery/support/atomic_file.h"

namespace orrery::support {

namespace {

constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;
static_assert(kLittleEndianHost || std::endian::native == std::endian::big,
              "mixed-endian hosts are not supported");

constexpr std::size_t kHeaderSize = 4 + 4 + 8;  // magic, version, payload length
constexpr std::size_t kTrailerSize = 4;         // CRC-32

template <class T>
T byteswap(T v) {
    std::uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    std::reverse(b, b + sizeof(T));
    std::memcpy(&v, b, sizeof(T));
    return v;
}

// Host value <-> little-endian storage.
template <class T>
T to_little(T v) {
    if constexpr (kLittleEndianHost) {
        return v;
    } else {
        return byteswap(v);
    }
}

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(
        ::crc32_z(::crc32_z(0L, Z_NULL, 0), bytes.data(), static_cast<z_size_t>(bytes.size())));
}

template <class T>
T load_little(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return to_little(v);
}

}  // namespace

BinaryFormatError::BinaryFormatError(std::string_view reason, const std::filesystem::path& path)
    : Error(path.empty() ? fmt::format("文件已损坏或格式不符（{}）", reason)
                         : fmt::format("文件已损坏或格式不符：{}（{}）", path.string(), reason)),
      reason_(reason) {}

// ---------------------------------------------------------------------------------------------
// BinaryWriter

void BinaryWriter::reserve(std::size_t bytes) { buffer_.reserve(buffer_.size() + bytes); }

void BinaryWriter::append(const void* p, std::size_t n) {
    const auto* bytes = static_cast<const std::uint8_t*>(p);
    buffer_.insert(buffer_.end(), bytes, bytes + n);
}

void BinaryWriter::write_u8(std::uint8_t v) { buffer_.push_back(v); }

void BinaryWriter::write_bool(bool v) { buffer_.push_back(v ? 1 : 0); }

void BinaryWriter::write_u32(std::uint32_t v) {
    v = to_little(v);
    append(&v, sizeof v);
}

void BinaryWriter::write_i64(std::int64_t v) {
    v = to_little(v);
    append(&v, sizeof v);
}

void BinaryWriter::write_u64(std::uint64_t v) {
    v = to_little(v);
    append(&v, sizeof v);
}

void BinaryWriter::write_f64(double v) { write_u64(std::bit_cast<std::uint64_t>(v)); }

void BinaryWriter::write_string(std::string_view v) {
    write_u64(v.size());
    append(v.data(), v.size());
}

void BinaryWriter::write_bytes(std::span<const std::uint8_t> v) {
    write_u64(v.size());
    append(v.data(), v.size());
}

void BinaryWriter::write_f64_vector(std::span<const double> v) {
    write_u64(v.size());
    if constexpr (kLittleEndianHost) {
        append(v.data(), v.size_bytes());
    } else {
        for (double d : v) write_f64(d);
    }
}

void BinaryWriter::write_i64_vector(std::span<const std::int64_t> v) {
    write_u64(v.size());
    if constexpr (kLittleEndianHost) {
        append(v.data(), v.size_bytes());
    } else {
        for (std::int64_t i : v) write_i64(i);
    }
}

// ---------------------------------------------------------------------------------------------
// BinaryReader

const std::uint8_t* BinaryReader::take(std::size_t n) {
    if (n > remaining()) throw BinaryFormatError("数据不完整");
    const std::uint8_t* p = data_.data() + pos_;
    pos_ += n;
    return p;
}

std::size_t BinaryReader::read_count(std::size_t size) {
    const std::uint64_t count = read_u64();
    if (count > remaining() / size) throw BinaryFormatError("数据不完整");
    return static_cast<std::size_t>(count);
}

std::uint8_t BinaryReader::read_u8() { return *take(1); }

bool BinaryReader::read_bool() {
    const std::uint8_t b = read_u8();
    if (b > 1) throw BinaryFormatError("布尔值无效");
    return b == 1;
}

std::uint32_t BinaryReader::read_u32() { return load_little<std::uint32_t>(take(4)); }

std::int64_t BinaryReader::read_i64() { return load_little<std::int64_t>(take(8)); }

std::uint64_t BinaryReader::read_u64() { return load_little<std::uint64_t>(take(8)); }

double BinaryReader::read_f64() { return std::bit_cast<double>(read_u64()); }

std::string BinaryReader::read_string() {
    const std::size_t n = read_count(1);
    const auto* p = take(n);
    return std::string(reinterpret_cast<const char*>(p), n);
}

std::vector<std::uint8_t> BinaryReader::read_bytes() {
    const std::size_t n = read_count(1);
    const auto* p = take(n);
    return std::vector<std::uint8_t>(p, p + n);
}

std::vector<double> BinaryReader::read_f64_vector() {
    const std::size_t n = read_count(sizeof(double));
    const auto* p = take(n * sizeof(double));
    std::vector<double> out(n);
    if constexpr (kLittleEndianHost) {
        if (n) std::memcpy(out.data(), p, n * sizeof(double));
    } else {
        for (std::size_t k = 0; k < n; ++k) {
            out[k] = std::bit_cast<double>(load_little<std::uint64_t>(p + k * 8));
        }
    }
    return out;
}

std::vector<std::int64_t> BinaryReader::read_i64_vector() {
    const std::size_t n = read_count(sizeof(std::int64_t));
    const auto* p = take(n * sizeof(std::int64_t));
    std::vector<std::int64_t> out(n);
    if constexpr (kLittleEndianHost) {
        if (n) std::memcpy(out.data(), p, n * sizeof(std::int64_t));
    } else {
        for (std::size_t k = 0; k < n; ++k) out[k] = load_little<std::int64_t>(p + k * 8);
    }
    return out;
}

void BinaryReader::expect_end() const {
    if (!at_end()) throw BinaryFormatError("数据末尾有多余内容");
}

// ---------------------------------------------------------------------------------------------
// Files

namespace {

// The header and trailer around a payload; the sealed file is head, payload, trailer.
struct SealParts {
    std::vector<std::uint8_t> head;
    std::array<std::uint8_t, kTrailerSize> trailer{};
};

SealParts seal_parts(const BinaryFileKind& kind, std::span<const std::uint8_t> payload) {
    SealParts parts;
    parts.head.assign(kind.magic, kind.magic + 4);
    BinaryWriter fields;
    fields.write_u32(kind.version);
    fields.write_u64(payload.size());
    parts.head.insert(parts.head.end(), fields.data().begin(), fields.data().end());
    uLong crc = ::crc32_z(0L, Z_NULL, 0);
    crc = ::crc32_z(crc, parts.head.data(), static_cast<z_size_t>(parts.head.size()));
    // zlib answers 0 for a null buffer, so an empty payload must not be passed on.
    if (!payload.empty()) crc = ::crc32_z(crc, payload.data(), static_cast<z_size_t>(payload.size()));
    const std::uint32_t little = to_little(static_cast<std::uint32_t>(crc));
    std::memcpy(parts.trailer.data(), &little, kTrailerSize);
    return parts;
}

}  // namespace

std::vector<std::uint8_t> seal_binary(const BinaryFileKind& kind,
                                      std::span<const std::uint8_t> payload) {
    const SealParts parts = seal_parts(kind, payload);
    std::vector<std::uint8_t> file;
    file.reserve(kHeaderSize + payload.size() + kTrailerSize);
    file.insert(file.end(), parts.head.begin(), parts.head.end());
    file.insert(file.end(), payload.begin(), payload.end());
    file.insert(file.end(), parts.trailer.begin(), parts.trailer.end());
    return file;
}

std::span<const std::uint8_t> unseal_binary(const BinaryFileKind& kind,
                                            std::span<const std::uint8_t> file) {
    const auto* magic = reinterpret_cast<const std::uint8_t*>(kind.magic);
    if (file.size() < 4) {
        // A file too short to hold the magic is most likely a cut copy of the right kind.
        const bool prefix = std::equal(file.begin(), file.end(), magic);
        throw BinaryFormatError(prefix ? "数据不完整" : "文件类型不符");
    }
    if (!std::equal(magic, magic + 4, file.begin())) throw BinaryFormatError("文件类型不符");
    BinaryReader head(file.subspan(4));
    const std::uint32_t version = head.read_u32();
    if (version != kind.version) {
        throw BinaryFormatError(fmt::format("版本 {} 不受支持，应为 {}", version, kind.version));
    }
    const std::uint64_t length = head.read_u64();
    const std::size_t body = file.size() - kHeaderSize;
    if (body < kTrailerSize || length > body - kTrailerSize) throw BinaryFormatError("数据不完整");
    if (length != body - kTrailerSize) throw BinaryFormatError("长度不符");
    const std::size_t checked = kHeaderSize + static_cast<std::size_t>(length);
    const std::uint32_t stored = load_little<std::uint32_t>(file.data() + checked);
    if (crc32_of(file.first(checked)) != stored) throw BinaryFormatError("校验和不符");
    return file.subspan(kHeaderSize, static_cast<std::size_t>(length));
}

void write_binary_file(const std::filesystem::path& path, const BinaryFileKind& kind,
                       std::span<const std::uint8_t> payload) {
    // Written as three parts, so that a large payload is not copied.
    const SealParts sealed = seal_parts(kind, payload);
    const std::span<const std::uint8_t> parts[] = {sealed.head, payload, sealed.trailer};
    write_file_atomic(path, std::span<const std::span<const std::uint8_t>>(parts));
}

std::vector<std::uint8_t> read_binary_file(const std::filesystem::path& path,
                                           const BinaryFileKind& kind) {
    std::vector<std::uint8_t> file = read_file_bytes(path);
    std::size_t offset = 0;
    std::size_t length = 0;
    try {
        const auto payload = unseal_binary(kind, file);
        offset = static_cast<std::size_t>(payload.data() - file.data());
        length = payload.size();
    } catch (const BinaryFormatError& e) {
        throw BinaryFormatError(e.reason(), path);  // the same reason, naming the file
    }
    // The payload moved to the front: no second buffer for large caches.
    file.erase(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(offset));
    file.resize(length);
    return file;
}

}  // namespace orrery::support
