// Strategy forks: the child's file is a copy of a user strategy's file or the export of a built-in;
// it passes the code gate first and never overwrites; every refusal writes nothing.
#include "orrery/backtest/custom_strategy_fork.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures/install_tree.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/custom_strategy_export.h"
#include "orrery/support/atomic_file.h"

namespace orrery::backtest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUserCode =
    "# 我的策略：均线交叉\r\n"
    "PARAMS = {'fast': 5}\n"
    "CHART_INDICATORS = [{'name': 'MA5'}]\n"
    "\n"
    "def CHART_LINES(df):\n"
    "    return []\n"
    "\n"
    "def strategy(df, progress_callback=None):\n"
    "    return []\n";

class StrategyFork : public ::testing::Test {
protected:
    // Writes a parent's file directly, bypassing the gate (as an old file would have been written).
    void plant(const std::string& file, const std::string& bytes) {
        support::create_parent_folders(CUSTOM_STRATEGY_DIR() / file);
        support::write_file_atomic(CUSTOM_STRATEGY_DIR() / file, bytes);
    }
    static std::size_t file_count() {
        if (!fs::exists(CUSTOM_STRATEGY_DIR())) return 0;
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(CUSTOM_STRATEGY_DIR()), fs::directory_iterator()));
    }

    testkit::InstallTree tree_;
};

TEST_F(StrategyFork, UserParentIsCopiedByteForByte) {
    plant("custom_code__p1.py", kUserCode);
    fork_strategy_code("custom_code", "custom_code@p1", "custom_code@c1");
    EXPECT_EQ(support::read_file(CUSTOM_STRATEGY_DIR() / "custom_code__c1.py"), kUserCode);
    EXPECT_EQ(support::read_file(CUSTOM_STRATEGY_DIR() / "custom_code__p1.py"), kUserCode);
}

TEST_F(StrategyFork, BuiltinParentHandsDownItsExportAndCreatesTheFolder) {
    ASSERT_FALSE(fs::exists(CUSTOM_STRATEGY_DIR()));
    fork_strategy_code("turtle_breakout", "turtle_breakout@x", "custom_code@t1");
    fork_strategy_code("turtle_breakout", "turtle_breakout@y", "custom_code@t2");
    const std::string first = support::read_file(CUSTOM_STRATEGY_DIR() / "custom_code__t1.py");
    EXPECT_TRUE(first.starts_with("# 由内置策略 turtle_breakout 导出"));
    EXPECT_EQ(first, export_builtin_strategy_source("turtle_breakout"));
    EXPECT_EQ(support::read_file(CUSTOM_STRATEGY_DIR() / "custom_code__t2.py"), first);
}

TEST_F(StrategyFork, AnExistingChildFileIsNeverOverwritten) {
    fork_strategy_code("pullback_ma", "pullback_ma", "custom_code@c1");
    const std::string before = support::read_file(CUSTOM_STRATEGY_DIR() / "custom_code__c1.py");
    // The existence test comes first: even a parent that cannot be read or exported is not looked at.
    for (const char* parent : {"candle_color_test", "custom_code", "vp_pullback_research"}) {
        try {
            fork_strategy_code(parent, "custom_code@missing", "custom_code@c1");
            ADD_FAILURE() << parent;
        } catch (const StrategyFileExistsError& e) {
            EXPECT_EQ(e.message(), "目标策略代码文件已存在：custom_code__c1.py");
        }
    }
    EXPECT_EQ(support::read_file(CUSTOM_STRATEGY_DIR() / "custom_code__c1.py"), before);
}

struct RefusalCase {
    const char* name;
    const char* parent_base_id;
    const char* parent_instance_id;
    const char* parent_file;   // planted first when not null
    const char* parent_bytes;
    const char* message;
};

TEST_F(StrategyFork, RefusalsWriteNothing) {
    const std::vector<RefusalCase> cases = {
        {"missing custom parent", "custom_code", "custom_code@gone", nullptr, nullptr,
         "父策略代码文件不存在：custom_code__gone.py"},
        {"parent failing the gate now", "custom_code", "custom_code@old", "custom_code__old.py",
         "import os\ndef strategy(df, progress_callback=None):\n    return eval('[]')\n",
         "fork 代码未通过安全检查：eval(；import os；不允许 import os（只允许 pandas/numpy/math）；不允许调用 eval()"},
        {"parent that is not UTF-8", "custom_code", "custom_code@bin", "custom_code__bin.py",
         "def strategy(df):\n    return []  # \xff\n",
         "'utf-8' codec can't decode byte 0xff in position 35: invalid start byte"},
        {"built-in that cannot be exported", "vp_pullback_research", "vp_pullback_research@1", nullptr, nullptr,
         "不支持导出的内置策略：vp_pullback_research"},
        {"base id differing in letter case", "Custom_Code", "custom_code@p", "custom_code__p.py", kUserCode,
         "不支持导出的内置策略：Custom_Code"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.parent_file != nullptr) plant(c.parent_file, c.parent_bytes);
        const std::size_t files = file_count();
        try {
            fork_strategy_code(c.parent_base_id, c.parent_instance_id, "custom_code@child");
            ADD_FAILURE() << "forked";
        } catch (const orrery::Error& e) {
            EXPECT_EQ(e.message(), c.message);
        }
        EXPECT_EQ(file_count(), files);
        EXPECT_FALSE(fs::exists(CUSTOM_STRATEGY_DIR() / "custom_code__child.py"));
    }
    // No failure before the write created the folder for the child.
    fs::remove_all(CUSTOM_STRATEGY_DIR());
    EXPECT_THROW(fork_strategy_code("custom_code", "custom_code@gone", "custom_code@child"),
                 ParentStrategyFileMissingError);
    EXPECT_FALSE(fs::exists(CUSTOM_STRATEGY_DIR()));
}

}  // namespace
}  // namespace orrery::backtest
