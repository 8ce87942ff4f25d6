// The code block of a model reply, the renamed entry function and the built-in source table.
#include <gtest/gtest.h>

#include "orrery/ai/assistant/code_tools.h"

namespace orrery::ai::assistant {
namespace {

TEST(CodeTools, ExtractsTheStrategyBlockOfAReply) {
    struct Case {
        const char* name;
        std::string reply;
        std::string block;
    };
    const std::string whole = "def strategy(df, progress_callback=None):\n    return []";
    for (const Case& c : std::vector<Case>{
             {"one python block", "看这里：\n```python\n\n" + whole + "\n\n```\n完了", whole},
             {"no fence", whole, ""},
             {"empty", "", ""},
             {"first line indentation trimmed", "```\n    x = 1\n    y = 2\n```", "x = 1\n    y = 2"},
             {"strategy before an example", "```python\n" + whole + "\n```\n用法：\n```python\nprint(1)\n```", whole},
             {"two qualifying: the later", "```python\ndef a(df):\n  pass\n```\n```python\ndef b(df):\n  pass\n```",
              "def b(df):\n  pass"},
             {"none qualifying: the later", "```\nx=1\n```\n```\ny=2\n```", "y=2"},
             {"py tag opens nothing", "intro\n```py\nx=1\n```\nmiddle\n```python\ny=2\n```\nend", "middle"},
             {"Trade( qualifies", "```\ntrades.append(Trade(1, 2))\n```\n```\nz=3\n```", "trades.append(Trade(1, 2))"},
             {"unclosed block", "```python\ndef strategy(df):\n  pass\n", ""},
         }) {
        EXPECT_EQ(extract_python_block(c.reply), c.block) << c.name;
    }
}

TEST(CodeTools, RenamesTheEntryFunction) {
    struct Case {
        const char* name;
        std::string code;
        std::string out;
    };
    for (const Case& c : std::vector<Case>{
             {"already has strategy", "def helper(df):\n  pass\ndef strategy(df):\n  pass\n",
              "def helper(df):\n  pass\ndef strategy(df):\n  pass\n"},
             {"last candidate, whole words only",
              "def helper(df):\n  pass\n# run it\ndef run(df, n=3):\n  return run_fast(df) + 'run'\n",
              "def helper(df):\n  pass\n# strategy it\ndef strategy(df, n=3):\n  return run_fast(df) + 'strategy'\n"},
             {"name holding strategy preferred", "def calc(df):\n  pass\ndef my_strategy(df):\n  calc(df)\n",
              "def calc(df):\n  pass\ndef strategy(df):\n  calc(df)\n"},
             {"capitalised Strategy", "def Strategy(df):\n  pass\nx = Strategy\n", "def strategy(df):\n  pass\nx = strategy\n"},
             {"indented strategy is no entry", "class A:\n    def strategy(self, df):\n        pass\ndef go(df):\n  pass\n",
              "class A:\n    def strategy(self, df):\n        pass\ndef strategy(df):\n  pass\n"},
             {"no candidates", "def run(self, df):\n  pass\ndef run2(dfx):\n  pass\n",
              "def run(self, df):\n  pass\ndef run2(dfx):\n  pass\n"},
             {"Chinese name", "def 主策略(df):\n  return 主策略\n", "def strategy(df):\n  return strategy\n"},
             {"empty", "", ""},
         }) {
        EXPECT_EQ(normalize_strategy_entry_name(c.code), c.out) << c.name;
    }
}

TEST(CodeTools, BuiltinSourceTable) {
    EXPECT_EQ(builtin_source_routine("vp_pullback_research"), "volume_position_pullback");
    EXPECT_EQ(builtin_source_routine("pullback_quality_score"), "pullback_quality_score");
    for (const char* id : {"custom_code", "", "turtle_breakout@c1", "nothing"}) {
        EXPECT_EQ(builtin_source_routine(id), "") << id;
        EXPECT_EQ(builtin_source(id), "") << id;
    }
    const std::string research = builtin_source("vp_pullback_research");
    EXPECT_FALSE(research.empty());
    EXPECT_EQ(research, builtin_source("volume_position_pullback"));
    // Either the exported file with its entry `strategy`, or the one-line failure comment.
    if (research.starts_with("# 无法读取源码：")) {
        EXPECT_EQ(research.find('\n'), std::string::npos);
    } else {
        EXPECT_NE(research.find("def strategy(df"), std::string::npos);
    }
}

}  // namespace
}  // namespace orrery::ai::assistant
