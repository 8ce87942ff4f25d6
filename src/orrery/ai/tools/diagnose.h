#pragma once
// Strategy diagnosis: the trades of one backtest turned into a case history (病历) of up to six
// findings, each with a deep-dig direction that grows out of the strategy's own trades. Pure
// computation over the trade records; usable from any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery/backtest/engine.h"
#include "orrery/support/json_fwd.h"

namespace orrery::ai::tools {

struct 诊断项 {
    std::string 维度;
    std::string 结论;
    std::string 深挖方向;
    Json 证据 = Json::object();  // the numbers behind the finding, in order
    friend bool operator==(const 诊断项&, const 诊断项&) = default;
};

struct 病历 {
    std::string 策略;
    int64_t 总笔数 = 0;
    std::vector<诊断项> 诊断;

    // "【策略】病历　共 N 笔", then two lines per item.
    std::string 报告() const;
    std::vector<std::string> 深挖方向清单() const;
    // {"策略", "总笔数", "诊断": [...], "报告", "深挖方向清单"}: what scripts receive.
    Json to_json() const;
    friend bool operator==(const 病历&, const 病历&) = default;
};

病历 diagnose_strategy(const std::vector<backtest::Trade>& trades, std::string_view 策略名 = {});

}  // namespace orrery::ai::tools
