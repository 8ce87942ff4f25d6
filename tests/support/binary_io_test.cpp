#include "orrery/support/binary_io.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fixtures/install_tree.h"
#include "orrery/support/atomic_file.h"

namespace orrery::support {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr BinaryFileKind kKind{{'T', 'E', 'S', 'T'}, 3};

// Doubles whose bits must survive unchanged, NaN payloads included.
const std::uint64_t kDoubleBits[] = {
    0x0000000000000000ULL,  // 0.0
    0x8000000000000000ULL,  // -0.0
    0x3FF0000000000000ULL,  // 1.0
    0x0000000000000001ULL,  // smallest subnormal
    0x7FEFFFFFFFFFFFFFULL,  // largest finite
    0x7FF0000000000000ULL,  // inf
    0xFFF0000000000000ULL,  // -inf
    0x7FF8000000000000ULL,  // quiet NaN
    0x7FF8000000000123ULL,  // quiet NaN with a payload
    0xFFF8000000000000ULL,  // negative NaN
    0x7FF0000000000001ULL,  // signalling NaN
    0x7FF4000000ABCDEFULL,  // signalling NaN with a payload
};

std::vector<double> sample_doubles() {
    std::vector<double> out;
    for (std::uint64_t bits : kDoubleBits) out.push_back(std::bit_cast<double>(bits));
    return out;
}

const std::string kText("中文 text\0with NUL 😀", 26);

// One payload holding every primitive, and the reads that take it apart again.
Bytes sample_payload() {
    BinaryWriter w;
    w.write_u8(0);
    w.write_u8(255);
    w.write_bool(true);
    w.write_bool(false);
    w.write_u32(std::numeric_limits<std::uint32_t>::max());
    w.write_i64(std::numeric_limits<std::int64_t>::min());
    w.write_i64(-1);
    w.write_u64(std::numeric_limits<std::uint64_t>::max());
    for (double d : sample_doubles()) w.write_f64(d);
    w.write_string("");
    w.write_string(kText);
    w.write_bytes(Bytes{0, 1, 2, 0xFF});
    w.write_bytes(Bytes{});
    w.write_f64_vector(sample_doubles());
    w.write_f64_vector({});
    w.write_i64_vector(std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min(), 0, 42});
    return w.take();
}

void read_sample(BinaryReader& r) {
    EXPECT_EQ(r.read_u8(), 0);
    EXPECT_EQ(r.read_u8(), 255);
    EXPECT_TRUE(r.read_bool());
    EXPECT_FALSE(r.read_bool());
    EXPECT_EQ(r.read_u32(), std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(r.read_i64(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(r.read_i64(), -1);
    EXPECT_EQ(r.read_u64(), std::numeric_limits<std::uint64_t>::max());
    for (std::uint64_t bits : kDoubleBits) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(r.read_f64()), bits);
    }
    EXPECT_EQ(r.read_string(), "");
    EXPECT_EQ(r.read_string(), kText);
    EXPECT_EQ(r.read_bytes(), (Bytes{0, 1, 2, 0xFF}));
    EXPECT_TRUE(r.read_bytes().empty());
    const std::vector<double> doubles = r.read_f64_vector();
    ASSERT_EQ(doubles.size(), std::size(kDoubleBits));
    for (std::size_t k = 0; k < doubles.size(); ++k) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(doubles[k]), kDoubleBits[k]) << k;
    }
    EXPECT_TRUE(r.read_f64_vector().empty());
    EXPECT_EQ(r.read_i64_vector(),
              (std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min(), 0, 42}));
    r.expect_end();
}

std::string reason_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const BinaryFormatError& e) {
        return e.reason();
    }
    return "(no error)";
}

// ---------------------------------------------------------------------------------------------
// Payloads

TEST(BinaryPayload, EveryPrimitiveRoundTripsBitExact) {
    const Bytes payload = sample_payload();
    BinaryReader r(payload);
    read_sample(r);
    EXPECT_TRUE(r.at_end());
}

TEST(BinaryPayload, LayoutIsLittleEndianWithU64Lengths) {
    BinaryWriter w;
    w.write_u32(0x01020304);
    w.write_string("ab");
    w.write_f64(1.0);
    EXPECT_EQ(w.data(), (Bytes{0x04, 0x03, 0x02, 0x01,                          //
                               0x02, 0, 0, 0, 0, 0, 0, 0, 'a', 'b',              //
                               0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
}

TEST(BinaryPayload, EveryTruncationIsRejectedCleanly) {
    const Bytes payload = sample_payload();
    for (std::size_t cut = 0; cut < payload.size(); ++cut) {
        SCOPED_TRACE(cut);
        const Bytes part(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(cut));
        BinaryReader r(part);
        // Every read before the cut sees the same bytes as in the whole payload; the one that
        // reaches the cut must fail.
        bool thrown = false;
        try {
            read_sample(r);
        } catch (const BinaryFormatError& e) {
            thrown = true;
            EXPECT_EQ(e.reason(), "数据不完整");
            EXPECT_STREQ(e.what(), "文件已损坏或格式不符（数据不完整）");
        }
        EXPECT_TRUE(thrown);
    }
}

TEST(BinaryPayload, HugeDeclaredLengthsAreRejectedBeforeAllocating) {
    // Lengths beyond what remains, including ones whose byte size overflows 64 bits.
    const std::uint64_t lengths[] = {9, 1ULL << 40, 1ULL << 61, (1ULL << 61) + 1,
                                     std::numeric_limits<std::uint64_t>::max()};
    for (std::uint64_t n : lengths) {
        SCOPED_TRACE(n);
        BinaryWriter w;
        w.write_u64(n);
        w.write_u64(0);  // 8 bytes that a length of 9 would nearly fit
        const Bytes payload = w.take();
        EXPECT_EQ(reason_of([&] { BinaryReader(payload).read_string(); }), "数据不完整");
        EXPECT_EQ(reason_of([&] { BinaryReader(payload).read_bytes(); }), "数据不完整");
        if (n > 1) {
            EXPECT_EQ(reason_of([&] { BinaryReader(payload).read_f64_vector(); }), "数据不完整");
            EXPECT_EQ(reason_of([&] { BinaryReader(payload).read_i64_vector(); }), "数据不完整");
        }
    }
}

TEST(BinaryPayload, InvalidBooleanAndLeftoverBytesAreErrors) {
    const Bytes two{2};
    EXPECT_EQ(reason_of([&] { BinaryReader(two).read_bool(); }), "布尔值无效");
    const Bytes extra{1, 0};
    EXPECT_EQ(reason_of([&] {
                  BinaryReader r(extra);
                  r.read_bool();
                  r.expect_end();
              }),
              "数据末尾有多余内容");
}

// ---------------------------------------------------------------------------------------------
// Sealed files

TEST(BinarySealed, RoundTripsAndChecksEveryField) {
    const Bytes payload = sample_payload();
    const Bytes file = seal_binary(kKind, payload);
    ASSERT_EQ(file.size(), payload.size() + 20);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "TEST");
    const auto inside = unseal_binary(kKind, file);
    EXPECT_EQ(Bytes(inside.begin(), inside.end()), payload);

    struct Case {
        const char* what;
        BinaryFileKind kind;
        std::function<void(Bytes&)> change;
        std::string reason;
    };
    const Case cases[] = {
        {"other magic", {{'T', 'E', 'S', 'X'}, 3}, [](Bytes&) {}, "文件类型不符"},
        {"older version", {{'T', 'E', 'S', 'T'}, 4}, [](Bytes&) {}, "版本 3 不受支持，应为 4"},
        {"byte appended", kKind, [](Bytes& f) { f.push_back(0); }, "长度不符"},
        {"payload byte changed", kKind, [](Bytes& f) { f[30] ^= 0x01; }, "校验和不符"},
        {"checksum changed", kKind, [](Bytes& f) { f.back() ^= 0x80; }, "校验和不符"},
        {"length enlarged", kKind, [](Bytes& f) { f[8] += 1; }, "数据不完整"},
        {"length shrunk", kKind, [](Bytes& f) { f[8] -= 1; }, "长度不符"},
        {"empty file", kKind, [](Bytes& f) { f.clear(); }, "数据不完整"},
        {"text file", kKind, [](Bytes& f) { f.assign({'{', '}'}); }, "文件类型不符"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes changed = file;
        c.change(changed);
        EXPECT_EQ(reason_of([&] { unseal_binary(c.kind, changed); }), c.reason);
    }
}

TEST(BinarySealed, EveryTruncationAndEveryByteFlipIsDetected) {
    BinaryWriter w;
    w.write_string("期货 RB2410");
    w.write_f64_vector(sample_doubles());
    const Bytes file = seal_binary(kKind, w.data());
    for (std::size_t cut = 0; cut < file.size(); ++cut) {
        const Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_THROW(unseal_binary(kKind, part), BinaryFormatError) << "cut at " << cut;
    }
    for (std::size_t at = 0; at < file.size(); ++at) {
        Bytes changed = file;
        changed[at] ^= 0xFF;
        EXPECT_THROW(unseal_binary(kKind, changed), BinaryFormatError) << "byte " << at;
    }
}

TEST(BinarySealed, FilesAreWrittenWholeAndReadBack) {
    testkit::TempDir dir("binary-io");
    const auto path = dir / "cache" / "slice.bin";
    const Bytes payload = sample_payload();
    write_binary_file(path, kKind, payload);
    EXPECT_EQ(read_binary_file(path, kKind), payload);
    // Written in parts, the file holds exactly the sealed bytes.
    EXPECT_EQ(read_file_bytes(path), seal_binary(kKind, payload));
    write_binary_file(path, kKind, Bytes{});
    EXPECT_EQ(read_file_bytes(path), seal_binary(kKind, Bytes{}));

    // A damaged file names itself in the message.
    Bytes damaged = read_file_bytes(path);
    damaged.resize(damaged.size() - 1);
    write_file_atomic(path, damaged);
    try {
        read_binary_file(path, kKind);
        FAIL() << "expected an error";
    } catch (const BinaryFormatError& e) {
        EXPECT_EQ(e.reason(), "数据不完整");
        EXPECT_EQ(std::string(e.what()), "文件已损坏或格式不符：" + path.string() + "（数据不完整）");
    }
    EXPECT_THROW(read_binary_file(dir / "missing.bin", kKind), FileError);
}

}  // namespace
}  // namespace orrery::support
