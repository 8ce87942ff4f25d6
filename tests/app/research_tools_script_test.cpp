// A role script reaches the research tools through the program's own module `orrery.ai.tools`.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/support/pyjson.h"
#include "run_executable.h"

namespace orrery::app {
namespace {

using testing_support::run_orrery;

constexpr const char* kScript = R"PY(
import json
import numpy as np
import pandas as pd
from orrery.ai.tools import list_tools, call

out = {}
tools = list_tools()
out['names'] = [t.name for t in tools]
out['signature'] = [t.signature() for t in tools if t.name == 'record_attempt'][0]
out['描述'] = [t.描述 for t in tools if t.name == 'attempt_count'][0]
record = call('record_attempt', 策略='custom_code@x', 品种='RB9999', 周期='15', 收益率=0.123456, 笔数=7.9)
out['record'] = [record['收益率'], record['笔数'], record['谁发起']]
out['count'] = call('attempt_count')
out['verdict'] = call('multiple_testing_warning', 试验次数=10, 观察到的提升=0.05)['够格']
try:
    call('abc')
except KeyError as error:
    out['missing'] = error.args[0]
try:
    call('record_attempt', 策略='s')
except TypeError as error:
    out['argument'] = error.args[0]
n = 400
i = np.arange(n)
close = np.round(3500 + 200 * np.sin(i * 0.21) + 60 * np.sin(i * 1.7))
df = pd.DataFrame({'datetime': pd.bdate_range('2015-01-05', periods=n), 'open': np.r_[3500.0, close[:-1]],
                   'high': close + 5, 'low': close - 5, 'close': close, 'volume': 1000.0, 'symbol': 'RB9999'})
result = call('run_backtest', instance_id='candle_color_test', symbol='RB9999', df=df)
out['backtest'] = [result['策略'], result['笔数'] > 0, list(result['三账'].keys()), result['摘要'].split('：')[0]]
print(json.dumps(out, ensure_ascii=False))
)PY";

TEST(ResearchToolsScript, ListsAndCallsTheSameToolsAsTheProgram) {
    testkit::InstallTree tree;
    const auto script = tree.write("tools_script.py", kScript);
    const auto run = run_orrery({script.string()}, tree.root(), 120);
    ASSERT_EQ(run.status, 0) << run.err;
    const Json out = support::json_loads(run.out);
    const std::vector<std::string> names = out["names"];
    ASSERT_FALSE(names.empty());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(out["signature"],
              "record_attempt(策略: 'str', 品种: 'str', 周期: 'str', 收益率: 'float', 最大回撤: 'float' = 0.0, 笔数: 'int' = 0, "
              "结论: 'str' = '', 谁发起: 'str' = 'AI') -> 'dict'");
    EXPECT_EQ(out["描述"], "这一轮试了多少次——AI 报告时必须带上（多重检验的分母）");
    EXPECT_EQ(out["record"], (Json::array({0.1235, 7, "AI"})));
    EXPECT_EQ(out["count"], 1);
    EXPECT_EQ(out["verdict"], true);
    EXPECT_EQ(out["missing"].get<std::string>().rfind("没有这个工具：'abc'。可用：", 0), 0u);
    EXPECT_NE(out["argument"].get<std::string>().find("缺少参数"), std::string::npos);
    EXPECT_EQ(out["backtest"][0], "candle_color_test");
    EXPECT_EQ(out["backtest"][1], true);
    EXPECT_EQ(out["backtest"][2], (Json::array({"0", "1", "2"})));
    EXPECT_EQ(out["backtest"][3], "candle_color_test @ RB9999/1交易日");
}

}  // namespace
}  // namespace orrery::app
