#include "orrery/support/pyjson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/support/atomic_file.h"

namespace orrery::support {
namespace {

namespace fs = std::filesystem;

// The golden files are read with the JSON library's own parser, so that what they expect does not
// pass through the reader under test.
Json read_fixture(const std::string& name) {
    const fs::path path = fs::path(ORRERY_TEST_DATA_DIR) / "pyjson" / name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "missing golden file " << path;
    std::stringstream ss;
    ss << in.rdbuf();
    return Json::parse(ss.str());
}

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string error_of(std::string_view text) {
    try {
        json_loads(text);
    } catch (const JsonError& e) {
        return e.what();
    }
    return "(no error)";
}

// ---------------------------------------------------------------------------------------------
// Golden cases made with Python's json module

TEST(PyJsonGolden, DumpsMatchesPythonForEveryOptionCombination) {
    const Json fixture = read_fixture("dumps.json");
    const Json& docs = fixture.at("documents");
    ASSERT_GT(fixture.at("cases").size(), 100u);
    for (const Json& c : fixture.at("cases")) {
        const std::string name = c.at("doc").get<std::string>();
        SCOPED_TRACE(name + " " + c.dump());
        const Json value = json_loads(docs.at(name).get<std::string>());
        DumpOptions opt;
        if (!c.at("indent").is_null()) opt.indent = c.at("indent").get<int>();
        opt.ensure_ascii = c.at("ensure_ascii").get<bool>();
        opt.sort_keys = c.at("sort_keys").get<bool>();
        opt.tight = c.at("tight").get<bool>();
        opt.allow_nan = c.at("allow_nan").get<bool>();
        if (c.contains("error")) {
            try {
                json_dumps(value, opt);
                ADD_FAILURE() << "expected an error";
            } catch (const JsonError& e) {
                EXPECT_EQ(e.what(), c.at("error").get<std::string>());
            }
        } else {
            EXPECT_EQ(json_dumps(value, opt), c.at("expected").get<std::string>());
        }
    }
}

TEST(PyJsonGolden, LoadsMatchesPythonOnValidAndInvalidTexts) {
    const Json fixture = read_fixture("loads.json");
    ASSERT_GT(fixture.at("cases").size(), 100u);
    for (const Json& c : fixture.at("cases")) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        const std::string text = c.contains("hex") ? from_hex(c.at("hex").get<std::string>())
                                                   : c.at("text").get<std::string>();
        if (c.contains("error")) {
            EXPECT_EQ(error_of(text), c.at("error").get<std::string>());
        } else {
            // Written back with Python's default options, which the dumps cases pin down.
            EXPECT_EQ(json_dumps(json_loads(text)), c.at("expected").get<std::string>());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Reader

TEST(PyJsonLoads, EveryCutOfAValidTextGivesAValueOrJsonError) {
    // A file caught half-written must fail as a parse error, never in any other way.
    const Json fixture = read_fixture("loads.json");
    for (const Json& c : fixture.at("cases")) {
        if (!c.contains("expected") || !c.contains("text")) continue;
        const std::string text = c.at("text").get<std::string>();
        for (std::size_t cut = 0; cut < std::min<std::size_t>(text.size(), 300); ++cut) {
            try {
                json_loads(std::string_view(text).substr(0, cut));
            } catch (const JsonError&) {
            } catch (...) {
                ADD_FAILURE() << c.at("name") << " cut at " << cut;
            }
        }
    }
}

TEST(PyJsonLoads, KeepsIntegersApartFromFloats) {
    struct Case {
        const char* text;
        Json::value_t type;
    };
    const Case cases[] = {
        {"1", Json::value_t::number_integer},
        {"-1", Json::value_t::number_integer},
        {"-0", Json::value_t::number_integer},
        {"9223372036854775807", Json::value_t::number_integer},
        {"9223372036854775808", Json::value_t::number_unsigned},
        {"18446744073709551616", Json::value_t::number_float},
        {"-9223372036854775809", Json::value_t::number_float},
        {"1.0", Json::value_t::number_float},
        {"1e0", Json::value_t::number_float},
        {"NaN", Json::value_t::number_float},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_loads(c.text).type(), c.type) << c.text;
    }
    EXPECT_EQ(json_loads("9223372036854775808").get<std::uint64_t>(), 9223372036854775808ULL);
    EXPECT_EQ(json_loads("-9223372036854775808").get<std::int64_t>(),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE(std::signbit(json_loads("-0.0").get<double>()));
    EXPECT_TRUE(std::isinf(json_loads("1e400").get<double>()));
}

TEST(PyJsonLoads, DuplicateKeyKeepsFirstPositionAndLastValue) {
    const Json v = json_loads(R"({"a": 1, "b": 2, "a": 3})");
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v.begin().key(), "a");
    EXPECT_EQ(v.at("a"), 3);

    // Large objects take another path for the duplicate check.
    std::string text = "{";
    for (int k = 0; k < 200; ++k) text += fmt::format("{}\"k{}\": {}", k ? ", " : "", k % 50, k);
    text += "}";
    const Json big = json_loads(text);
    ASSERT_EQ(big.size(), 50u);
    int index = 0;
    for (auto it = big.begin(); it != big.end(); ++it, ++index) {
        EXPECT_EQ(it.key(), fmt::format("k{}", index));
        EXPECT_EQ(it.value(), 150 + index);
    }
}

TEST(PyJsonLoads, ErrorCarriesPythonPositionInCharacters) {
    try {
        json_loads("{\n  \"中文\": x}");
        FAIL() << "expected an error";
    } catch (const JsonError& e) {
        EXPECT_EQ(e.msg(), "Expecting value");
        EXPECT_EQ(e.pos(), 10u);
        EXPECT_EQ(e.lineno(), 2u);
        EXPECT_EQ(e.colno(), 9u);
        EXPECT_STREQ(e.what(), "Expecting value: line 2 column 9 (char 10)");
    }
    // Derived from the program's own error type.
    EXPECT_THROW(json_loads("[1,"), orrery::Error);
}

TEST(PyJsonLoads, LoneSurrogateEscapesBecomeReplacementCharacter) {
    EXPECT_EQ(json_loads(R"("\ud800")").get<std::string>(), "\uFFFD");
    EXPECT_EQ(json_loads(R"("a\udc00b")").get<std::string>(), "a\uFFFDb");
    EXPECT_EQ(json_loads(R"("\ud83d\ude00")").get<std::string>(), "😀");
}

TEST(PyJsonLoads, DeepNestingFailsCleanly) {
    const std::string ok = std::string(900, '[') + std::string(900, ']');
    EXPECT_NO_THROW(json_loads(ok));
    for (char open : {'[', '{'}) {
        std::string deep;
        for (int k = 0; k < 100000; ++k) deep += open == '[' ? "[" : "{\"a\":";
        EXPECT_THROW(json_loads(deep), JsonError);
    }
}

TEST(PyJsonLoads, NulByteInsideTextIsAnError) {
    EXPECT_EQ(error_of(std::string_view("[1]\0", 4)), "Extra data: line 1 column 4 (char 3)");
    EXPECT_EQ(error_of(std::string_view("\"a\0\"", 4)),
              "Invalid control character at: line 1 column 3 (char 2)");
}

// ---------------------------------------------------------------------------------------------
// Writer

TEST(PyJsonDumps, DoublesRoundTripBitForBit) {
    std::mt19937_64 rng(12345);
    int checked = 0;
    while (checked < 20000) {
        const double d = std::bit_cast<double>(rng());
        if (!std::isfinite(d)) continue;
        ++checked;
        const std::string text = json_dumps(Json(d));
        const Json back = json_loads(text);
        ASSERT_TRUE(back.is_number_float()) << text;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back.get<double>()), std::bit_cast<std::uint64_t>(d))
            << text;
    }
}

TEST(PyJsonDumps, IntegersAtTheLimitsOfBothTypes) {
    EXPECT_EQ(json_dumps(Json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(json_dumps(Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(json_dumps(Json::array({1u, -2, 3.0})), "[1, -2, 3.0]");
}

TEST(PyJsonDumps, BadUtf8IsWrittenAsReplacementCharacter) {
    const Json v = std::string("a\xff" "b\xe4\xb8");
    EXPECT_EQ(json_dumps(v), R"("a\ufffdb\ufffd")");
    EXPECT_EQ(json_dumps(v, {.ensure_ascii = false}), "\"a\uFFFDb\uFFFD\"");
    // The output is always valid UTF-8, so it reads back.
    EXPECT_EQ(json_loads(json_dumps(v, {.ensure_ascii = false})).get<std::string>(),
              "a\uFFFDb\uFFFD");
}

TEST(PyJsonDumps, ValuesWithoutJsonFormRaise) {
    EXPECT_THROW(json_dumps(Json::binary({1, 2, 3})), JsonError);
    EXPECT_THROW(json_dumps(Json::array({std::nan("")}), {.allow_nan = false}), JsonError);
}

TEST(PyJsonDumps, DesignatedOptionsForTheCommonFileLayouts) {
    const Json v = json_loads(R"({"b": [1, {}], "a": "中"})");
    EXPECT_EQ(json_dumps(v, {.indent = 2, .ensure_ascii = false}),
              "{\n  \"b\": [\n    1,\n    {}\n  ],\n  \"a\": \"中\"\n}");
    EXPECT_EQ(json_dumps(v, {.ensure_ascii = false, .sort_keys = true}),
              "{\"a\": \"中\", \"b\": [1, {}]}");
    EXPECT_EQ(json_dumps(v, {.tight = true}), R"({"b":[1,{}],"a":"\u4e2d"})");
}

// ---------------------------------------------------------------------------------------------
// Files

class PyJsonFile : public ::testing::Test {
protected:
    fs::path write(const std::string& name, const std::string& bytes) {
        return dir_.write(name, bytes);
    }

    testkit::TempDir dir_{"pyjson-test"};
};

TEST_F(PyJsonFile, ReadsTheWholeFile) {
    std::string big = "[";
    for (int k = 0; k < 50000; ++k) big += fmt::format("{}{}", k ? "," : "", k);
    big += "]";
    const Json v = load_json_file(write("big.json", big));
    ASSERT_EQ(v.size(), 50000u);
    EXPECT_EQ(v.back(), 49999);
}

TEST_F(PyJsonFile, ByteOrderMarkIsRejectedOrSkippedAsAsked) {
    const fs::path with_bom = write("bom.json", "\xEF\xBB\xBF{\"跳数\": 2}");
    try {
        load_json_file(with_bom);
        FAIL() << "expected an error";
    } catch (const JsonError& e) {
        EXPECT_STREQ(e.what(),
                     "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)");
    }
    EXPECT_EQ(load_json_file(with_bom, Bom::skip).at("跳数"), 2);
    EXPECT_EQ(load_json_file(write("plain.json", "{\"跳数\": 3}"), Bom::skip).at("跳数"), 3);
}

TEST_F(PyJsonFile, UnreadableFileRaisesFileError) {
    try {
        load_json_file(dir_ / "missing.json");
        FAIL() << "expected an error";
    } catch (const FileError& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
    try {
        load_json_file(dir_.path());
        FAIL() << "expected an error";
    } catch (const FileError& e) {
        EXPECT_EQ(e.code(), std::errc::is_a_directory);
    }
}

TEST_F(PyJsonFile, BytesThatAreNotUtf8FailWithTheDecoderText) {
    EXPECT_THROW(
        {
            try {
                load_json_file(write("gbk.json", "{\"\xbc\xdb\": 1}"));
            } catch (const JsonError& e) {
                EXPECT_STREQ(e.what(),
                             "'utf-8' codec can't decode byte 0xbc in position 2: invalid start byte");
                throw;
            }
        },
        JsonError);
}

}  // namespace
}  // namespace orrery::support
