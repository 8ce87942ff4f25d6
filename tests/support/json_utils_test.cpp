#include "orrery/support/json_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/install_tree.h"
#include "orrery/support/atomic_file.h"

namespace fs = std::filesystem;
using orrery::Json;
using orrery::support::NaiveTime;
using orrery::testkit::TempDir;
namespace support = orrery::support;

TEST(JsonUtils, WriteCreatesFoldersAndWritesPythonStyleText) {
    TempDir dir;
    const fs::path target = dir / "a" / "b" / "state.json";
    Json data = Json::object();
    data["状态"] = "运行中";
    data["n"] = 1;
    data["x"] = 1.0;
    data["nan"] = std::numeric_limits<double>::quiet_NaN();
    data["inf"] = -std::numeric_limits<double>::infinity();
    data["list"] = Json::array({true, nullptr});
    data["empty"] = Json::object();
    EXPECT_EQ(support::write_json_atomic(target, data), target);
    EXPECT_EQ(orrery::support::read_file(target),
              "{\n  \"状态\": \"运行中\",\n  \"n\": 1,\n  \"x\": 1.0,\n  \"nan\": NaN,\n  \"inf\": -Infinity,\n"
              "  \"list\": [\n    true,\n    null\n  ],\n  \"empty\": {}\n}");
    // No temporary file is left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

TEST(JsonUtils, SaveWritesThePrimaryWhenItCan) {
    TempDir dir;
    const Json data = {{"k", "v"}};
    EXPECT_EQ(support::save_json_atomic(dir / "p.json", data, dir / "f.json"), dir / "p.json");
    EXPECT_TRUE(fs::exists(dir / "p.json"));
    EXPECT_FALSE(fs::exists(dir / "f.json"));
}

TEST(JsonUtils, SaveFallsBackWithAWarningWhenThePrimaryFails) {
    TempDir dir;
    // A folder standing where the primary file should be: the rename onto it fails.
    const fs::path primary = dir / "primary.json";
    fs::create_directories(primary / "inside");
    Json data = Json::object();
    data["_state_save_warning"] = "old";
    data["tasks"] = Json::array({1, 2});
    const Json original = data;

    const fs::path written = support::save_json_atomic(primary, data, dir / "fallback.json");
    EXPECT_EQ(written, dir / "fallback.json");
    EXPECT_EQ(data, original);
    EXPECT_TRUE(fs::is_directory(primary / "inside"));

    const Json stored = Json::parse(orrery::support::read_file(dir / "fallback.json"));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored.begin().key(), "_state_save_warning");  // keeps its place
    const std::string warning = stored["_state_save_warning"];
    EXPECT_EQ(warning.rfind("primary save failed: ", 0), 0u);
    EXPECT_GT(warning.size(), std::string("primary save failed: ").size());
    EXPECT_EQ(stored["tasks"], Json::array({1, 2}));
}

TEST(JsonUtils, SaveWithoutFallbackRaisesTheFileError) {
    TempDir dir;
    const fs::path blocker = dir.write("blocker", "x");
    EXPECT_THROW(support::save_json_atomic(blocker / "state.json", Json{{"a", 1}}), orrery::support::FileError);
    EXPECT_THROW(support::write_json_atomic(blocker / "state.json", Json{{"a", 1}}), orrery::support::FileError);
}

TEST(JsonUtils, JsonSafe) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(support::json_safe(nan).get<double>()));
    EXPECT_EQ(support::json_safe(NaiveTime()), Json(nullptr));
    EXPECT_EQ(support::json_safe(std::vector<NaiveTime>{NaiveTime()}), Json::array({nullptr}));
    EXPECT_EQ(support::json_safe(NaiveTime::parse_datetime("2026-06-01 10:00:00")), Json("2026-06-01 10:00:00"));
    EXPECT_EQ(support::json_safe(NaiveTime::parse("2026-06-01T10:00:00.5")), Json("2026-06-01 10:00:00.500000"));
    EXPECT_EQ(support::json_safe(fs::path("/tmp/x.json")), Json("/tmp/x.json"));
    EXPECT_EQ(support::json_safe(std::map<int, std::string>{{1, "a"}, {-2, "b"}}), (Json{{"-2", "b"}, {"1", "a"}}));
    EXPECT_EQ(support::json_safe(std::map<bool, int>{{true, 1}}), (Json{{"True", 1}}));
    EXPECT_EQ(support::json_safe(std::map<double, int>{{1.5, 1}}), (Json{{"1.5", 1}}));
    EXPECT_EQ(support::json_safe(std::optional<int>{}), Json(nullptr));
    EXPECT_EQ(support::json_safe(std::string("多")), Json("多"));

    // Nested: the same rules at every depth.
    const std::map<std::string, std::vector<std::optional<NaiveTime>>> nested = {
        {"times", {NaiveTime(), NaiveTime::parse_datetime("2026-06-01 21:00:00"), std::nullopt}}};
    EXPECT_EQ(support::json_safe(nested), (Json{{"times", Json::array({nullptr, "2026-06-01 21:00:00", nullptr})}}));

    const Json record = {{"a", Json::array({1, 2.5, "x", nullptr, true})}, {"b", {{"c", nan}}}};
    const Json safe = support::json_safe(record);
    EXPECT_EQ(safe["a"], record["a"]);
    EXPECT_TRUE(std::isnan(safe["b"]["c"].get<double>()));
}
