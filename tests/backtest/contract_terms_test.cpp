#include "orrery/backtest/contract_terms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "backtest/backtest_testing.h"
#include "fixtures/captured_warnings.h"
#include "fixtures/install_tree.h"
#include "orrery/market/products.h"
#include "orrery/support/atomic_file.h"

namespace fs = std::filesystem;
namespace bt = orrery::backtest;
using orrery::backtest::testing::expect_error;
using orrery::testkit::InstallTree;

namespace {

// Every test runs inside its own installation, so the override file is looked for there.
class ContractSpecs : public ::testing::Test {
protected:
    fs::path write_overrides(std::string_view content) {
        return tree.write("config/contract_specs.local.json", content);
    }
    // Gives the override file a modification time of its own, so a rewrite is seen as a change
    // however coarse the file system's clock is.
    void stamp_overrides(int seconds_ago) {
        fs::last_write_time(bt::覆盖路径(), fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
    }

    InstallTree tree;
};

struct SpecCase {
    const char* symbol;
    const char* root;
    double multiplier;
    double tick;
    double tick_value;
    const char* mode;
    double fee;
    double margin;
    const char* unit;
    bool registered;
};

TEST_F(ContractSpecs, BuildsRecordFromConfigurationAndFeeTable) {
    const SpecCase cases[] = {
        {"rb2610", "RB", 10.0, 1.0, 10.0, "万分比", 1.0, 0.07, "吨", true},
        {"RB9999", "RB", 10.0, 1.0, 10.0, "万分比", 1.0, 0.07, "吨", true},
        {"RB", "RB", 10.0, 1.0, 10.0, "万分比", 1.0, 0.07, "吨", true},
        {"AU9999", "AU", 1000.0, 0.02, 20.0, "每手", 20.0, 0.16, "克", true},
        {"NI2609", "NI", 1.0, 10.0, 10.0, "每手", 3.0, 0.12, "吨", true},
        {"IF2609", "IF", 300.0, 0.2, 60.0, "万分比", 0.23, 0.12, "指数点", true},
        {"JD9999", "JD", 10.0, 1.0, 10.0, "万分比", 1.5, 0.07, "500千克", true},
        // A product with a display name but no multiplier, tick or fee row.
        {"B9999", "B", 1.0, 1.0, 1.0, "每手", 3.0, 0.1, "", false},
        // Known to the configuration by its tick only.
        {"SP2609", "SP", 1.0, 2.0, 2.0, "每手", 3.0, 0.1, "", false},
        {"", "", 1.0, 1.0, 1.0, "每手", 3.0, 0.1, "", false},
    };
    for (const SpecCase& c : cases) {
        SCOPED_TRACE(c.symbol);
        const bt::品种规格 s = bt::规格(c.symbol);
        EXPECT_EQ(s.代码根, c.root);
        EXPECT_DOUBLE_EQ(s.乘数, c.multiplier);
        EXPECT_DOUBLE_EQ(s.最小变动, c.tick);
        EXPECT_DOUBLE_EQ(s.一跳价值, c.tick_value);
        EXPECT_EQ(s.手续费方式, c.mode);
        EXPECT_DOUBLE_EQ(s.手续费值, c.fee);
        EXPECT_DOUBLE_EQ(s.保证金率, c.margin);
        EXPECT_EQ(s.单位, c.unit);
        EXPECT_EQ(bt::已登记(c.symbol), c.registered);
    }
    EXPECT_EQ(bt::规格("rb2610"), bt::规格("RB9999"));
}

TEST_F(ContractSpecs, ReportTexts) {
    struct Case {
        const char* symbol;
        const char* fee_text;
        const char* unit_text;
    };
    const Case cases[] = {
        {"RB9999", "成交额的万分之1", "10吨/手"},
        {"AU9999", "20 元/手", "1000克/手"},
        {"AG9999", "成交额的万分之0.5", "15千克/手"},
        {"IF9999", "成交额的万分之0.23", "300指数点/手"},
        {"JD9999", "成交额的万分之1.5", "10500千克/手"},
        {"B9999", "3 元/手", "1单位/手"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        const bt::品种规格 s = bt::规格(c.symbol);
        EXPECT_EQ(s.手续费说法(), c.fee_text);
        EXPECT_EQ(s.单位说法(), c.unit_text);
    }
    bt::品种规格 tiny = bt::规格("RB");
    tiny.手续费值 = 0.00001;
    EXPECT_EQ(tiny.手续费说法(), "成交额的万分之1e-05");
}

TEST_F(ContractSpecs, OneSideFee) {
    struct Case {
        const char* symbol;
        double price;
        int lots;
        double fee;
    };
    const Case cases[] = {
        {"RB2610", 3500.0, 1, 3.5},   {"RB2610", 3500.0, 2, 7.0},  {"IF2609", 4000.0, 1, 27.6},
        {"AU9999", 500.0, 1, 20.0},   {"AU9999", 612.34, 1, 20.0}, {"AU9999", 500.0, 3, 60.0},
        {"B9999", 4000.0, 2, 6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.symbol) + " " + std::to_string(c.price) + " x" + std::to_string(c.lots));
        EXPECT_DOUBLE_EQ(bt::单边手续费(c.symbol, c.price, c.lots), c.fee);
    }
    EXPECT_DOUBLE_EQ(bt::单边手续费("RB2610", 3500.0), 3.5);
}

TEST_F(ContractSpecs, DisplayNameIsRefused) {
    expect_error<bt::SpecSymbolError>([] { bt::规格("沪镍主连"); },
                                      "规格() 收到的不是合约代码而是显示名：'沪镍主连'——上游该传 NI9999 这种真实代码");
    EXPECT_THROW(bt::单边手续费("沪镍主连", 100.0), bt::SpecSymbolError);
    EXPECT_FALSE(bt::已登记("沪镍主连"));
}

TEST_F(ContractSpecs, AllRootsAreTheMultiplierRootsSortedAndAllHaveFeeRows) {
    const std::vector<std::string> roots = bt::全部品种根();
    ASSERT_EQ(roots.size(), 47u);
    EXPECT_EQ(roots.front(), "A");
    EXPECT_EQ(roots.back(), "ZN");
    EXPECT_TRUE(std::is_sorted(roots.begin(), roots.end()));
    for (const std::string& root : roots) {
        SCOPED_TRACE(root);
        EXPECT_TRUE(bt::已登记(root));
        EXPECT_DOUBLE_EQ(bt::规格(root).乘数, orrery::market::contract_multiplier(root));
    }
}

TEST_F(ContractSpecs, OverridesReplaceFeeFieldsOnly) {
    write_overrides(R"({
        "RB": {"手续费方式": "每手", "手续费值": 2, "乘数": 99, "最小变动": 5, "代码根": "XX"},
        "AU": {"手续费值": 12},
        "B": {"手续费值": 5.5, "单位": "吨"},
        "rb": {"手续费值": 77},
        "CU": "not an object",
        "NI": {"手续费值": "4", "保证金率": true, "手续费方式": 1, "单位": "吨 "}
    })");
    const bt::品种规格 rb = bt::规格("rb2610");
    EXPECT_EQ(rb.代码根, "RB");
    EXPECT_EQ(rb.手续费方式, "每手");
    EXPECT_DOUBLE_EQ(rb.手续费值, 2.0);
    EXPECT_DOUBLE_EQ(rb.乘数, 10.0);
    EXPECT_DOUBLE_EQ(rb.最小变动, 1.0);
    EXPECT_DOUBLE_EQ(rb.保证金率, 0.07);
    EXPECT_EQ(rb.手续费说法(), "2 元/手");
    EXPECT_TRUE(bt::已登记("RB"));
    EXPECT_DOUBLE_EQ(bt::单边手续费("RB2610", 3500.0, 2), 4.0);

    const bt::品种规格 au = bt::规格("AU9999");
    EXPECT_EQ(au.手续费方式, "每手");
    EXPECT_DOUBLE_EQ(au.手续费值, 12.0);

    // A root without a fee row: its overrides go on top of the default row.
    const bt::品种规格 b = bt::规格("B9999");
    EXPECT_EQ(b.手续费方式, "每手");
    EXPECT_DOUBLE_EQ(b.手续费值, 5.5);
    EXPECT_DOUBLE_EQ(b.保证金率, 0.1);
    EXPECT_EQ(b.单位说法(), "1吨/手");
    EXPECT_FALSE(bt::已登记("B9999"));

    // An entry that is not an object is ignored.
    EXPECT_DOUBLE_EQ(bt::规格("CU2609").手续费值, 0.5);

    // Values of the wrong kind are dropped; the right-kind unit text stays as it stands.
    const bt::品种规格 ni = bt::规格("NI2609");
    EXPECT_EQ(ni.手续费方式, "每手");
    EXPECT_DOUBLE_EQ(ni.手续费值, 3.0);
    EXPECT_DOUBLE_EQ(ni.保证金率, 0.12);
    EXPECT_EQ(ni.单位, "吨 ");
}

TEST_F(ContractSpecs, TurnoverFeeKeepsConfigurationMultiplierUnderOverride) {
    write_overrides(R"({"IF": {"手续费值": 0.5, "乘数": 1}})");
    EXPECT_DOUBLE_EQ(bt::单边手续费("IF2609", 4000.0), 4000.0 * 300.0 * 1 * 0.5 / 10000.0);
}

TEST_F(ContractSpecs, UnusableOverrideFilesCountAsEmpty) {
    const char* files[] = {
        "[{\"RB\": {\"手续费值\": 9}}]",
        "{\"RB\": {\"手续费值\": 9}",
        "\xEF\xBB\xBF{\"RB\": {\"手续费值\": 9}}",
        "\"RB\"",
        "{\"RB\": {\"手续费值\": 9}}\xFF",
    };
    int age = 100;
    for (const char* content : files) {
        SCOPED_TRACE(content);
        write_overrides(content);
        stamp_overrides(age--);
        EXPECT_DOUBLE_EQ(bt::规格("RB").手续费值, 1.0);
        EXPECT_TRUE(bt::读覆盖()->is_object());
        EXPECT_TRUE(bt::读覆盖()->empty());
    }
}

// The user's file with faults: each fault is reported in the log naming the file (and, for a value,
// the product and key), a bad value is refused and the table's own value stays, good values of the
// same file still apply.
TEST_F(ContractSpecs, FaultsOfTheOverrideFileAreReportedAndBadValuesRefused) {
    struct Case {
        const char* name;
        std::string content;
        double rb_fee;             // RB's fee value afterwards (table: 1.0)
        double rb_margin;          // RB's margin rate afterwards (table: 0.07)
        double au_fee;             // AU's fee value afterwards (table: 20.0)
        std::vector<std::string> warned;  // parts of the warning besides the file's path
    };
    const std::vector<Case> cases = {
        {"byte-order mark", "\xEF\xBB\xBF{\"RB\": {\"手续费值\": 9}}", 1.0, 0.07, 20.0, {"不是有效的 JSON", "BOM"}},
        {"trailing comma", R"({"RB": {"手续费值": 9},})", 1.0, 0.07, 20.0, {"不是有效的 JSON"}},
        {"not an object at the top", R"(["RB"])", 1.0, 0.07, 20.0, {"最外层"}},
        {"text fee value", R"({"RB": {"手续费值": "1.5"}, "AU": {"手续费值": 12}})", 1.0, 0.07, 12.0,
         {"RB", "手续费值", "必须是数字"}},
        {"negative fee", R"({"RB": {"手续费值": -2, "保证金率": 0.1}})", 1.0, 0.1, 20.0, {"RB", "手续费值", "不能是负数"}},
        {"infinite fee", R"({"AU": {"手续费值": Infinity}, "RB": {"手续费值": 1e999}})", 1.0, 0.07, 20.0,
         {"AU", "RB", "有限"}},
        {"NaN margin", R"({"RB": {"保证金率": NaN}})", 1.0, 0.07, 20.0, {"RB", "保证金率"}},
        {"negative margin", R"({"RB": {"保证金率": -0.05, "手续费值": 2}})", 2.0, 0.07, 20.0,
         {"RB", "保证金率", "不能是负数"}},
        {"unknown fee mode", R"({"RB": {"手续费方式": "每吨", "手续费值": 2}})", 2.0, 0.07, 20.0, {"RB", "手续费方式"}},
        {"true as a number", R"({"RB": {"保证金率": true}})", 1.0, 0.07, 20.0, {"RB", "保证金率"}},
        {"entry not an object", R"({"RB": 3, "AU": {"手续费值": 12}})", 1.0, 0.07, 12.0, {"RB", "不是对象"}},
    };
    int age = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orrery::testkit::CapturedWarnings warnings;
        write_overrides(c.content);
        stamp_overrides(age--);
        const bt::品种规格 rb = bt::规格("RB2610");
        EXPECT_DOUBLE_EQ(rb.手续费值, c.rb_fee);
        EXPECT_DOUBLE_EQ(rb.保证金率, c.rb_margin);
        EXPECT_EQ(rb.手续费方式, "万分比");  // no case gives RB a usable mode
        EXPECT_DOUBLE_EQ(bt::规格("AU9999").手续费值, c.au_fee);
        const std::string text = warnings.text();
        EXPECT_NE(text.find(bt::覆盖路径().string()), std::string::npos) << text;
        for (const std::string& part : c.warned) EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
        // Reported once per change of the file, not at every lookup.
        const std::size_t reported = warnings.lines().size();
        bt::规格("RB2610");
        EXPECT_EQ(warnings.lines().size(), reported);
    }
    // A clean file gives no warning.
    orrery::testkit::CapturedWarnings warnings;
    write_overrides(R"({"RB": {"手续费方式": "每手", "手续费值": 0, "保证金率": 0.1, "单位": "吨"}})");
    stamp_overrides(age--);
    EXPECT_DOUBLE_EQ(bt::规格("RB").手续费值, 0.0);
    EXPECT_EQ(warnings.text(), "");
}

TEST_F(ContractSpecs, OverrideFileChangesAreSeenAtTheNextCall) {
    EXPECT_DOUBLE_EQ(bt::规格("RB").手续费值, 1.0);  // missing file remembered as no overrides

    write_overrides(R"({"RB": {"手续费值": 2.0}})");
    stamp_overrides(50);
    EXPECT_DOUBLE_EQ(bt::规格("RB").手续费值, 2.0);

    write_overrides(R"({"RB": {"手续费值": 3.0}})");
    stamp_overrides(40);
    EXPECT_DOUBLE_EQ(bt::规格("RB").手续费值, 3.0);

    fs::remove(bt::覆盖路径());
    EXPECT_DOUBLE_EQ(bt::规格("RB").手续费值, 1.0);
}

TEST_F(ContractSpecs, UnchangedFileIsReadOnce) {
    write_overrides(R"({"RB": {"手续费值": 2.0}})");
    stamp_overrides(30);
    const auto first = bt::读覆盖();
    EXPECT_DOUBLE_EQ(bt::规格("RB").手续费值, 2.0);

    // New content under the old modification time: the cached map is still served, the same one.
    const auto stamp = fs::last_write_time(bt::覆盖路径());
    write_overrides(R"({"RB": {"手续费值": 9.0}})");
    fs::last_write_time(bt::覆盖路径(), stamp);
    EXPECT_EQ(bt::读覆盖(), first);
    EXPECT_DOUBLE_EQ(bt::规格("RB").手续费值, 2.0);
}

TEST_F(ContractSpecs, ConcurrentLookupsSeeWholeOverrideMaps) {
    write_overrides(R"({"RB": {"手续费值": 2.0, "保证金率": 0.2}})");
    stamp_overrides(60);
    std::vector<std::thread> readers;
    std::atomic<int> torn{0};
    for (int t = 0; t < 6; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                const bt::品种规格 s = bt::规格("RB2610");
                // Either file, never a mix of the two.
                const bool first = s.手续费值 == 2.0 && s.保证金率 == 0.2;
                const bool second = s.手续费值 == 3.0 && s.保证金率 == 0.3;
                if (!first && !second) ++torn;
            }
        });
    }
    for (int i = 0; i < 20; ++i) {
        // Each version is written atomically, so a reader never parses half a file.
        orrery::support::write_text_atomic(bt::覆盖路径(), i % 2 ? R"({"RB": {"手续费值": 2.0, "保证金率": 0.2}})"
                                                               : R"({"RB": {"手续费值": 3.0, "保证金率": 0.3}})");
        stamp_overrides(59 - i);
    }
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST(ContractSpecsInstallation, MovingTheInstallationReadsTheNewFile) {
    {
        InstallTree first;
        first.write("config/contract_specs.local.json", R"({"RB": {"手续费值": 4.0}})");
        EXPECT_DOUBLE_EQ(bt::规格("RB").手续费值, 4.0);
    }
    InstallTree second;
    EXPECT_DOUBLE_EQ(bt::规格("RB").手续费值, 1.0);
    EXPECT_EQ(bt::覆盖路径(), second.config_dir() / "contract_specs.local.json");
}

}  // namespace
