#include "orrery/ai/tools/run.h"

#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "orrery/ai/tools/compose.h"
#include "orrery/ai/tools/registry.h"
#include "orrery/support/error.h"
#include "orrery/support/pytext.h"

namespace orrery::ai::tools {
namespace {

Json metrics_json(const research::指标& m) {
    return Json{{"总盈亏", m.总盈亏}, {"收益率", m.收益率}, {"最大回撤", m.最大回撤}, {"胜率", m.胜率}, {"稳定度", m.稳定度}};
}

ToolValue records_value(std::vector<research::回测记录> rows) {
    Json json = Json::array();
    for (const research::回测记录& r : rows) json.push_back(record_to_json(r));
    return ToolValue::typed(std::move(rows), std::move(json));
}

std::vector<std::string> text_list(const BoundArgs& a, std::string_view name) {
    const Json& value = a.json(name);
    if (!value.is_array()) throw ToolArgumentError(fmt::format("run_matrix() 的参数 {} 要是品种的列表", name));
    std::vector<std::string> out;
    for (const Json& item : value) out.push_back(item.is_string() ? item.get<std::string>() : item.dump());
    return out;
}

}  // namespace

Json record_to_json(const research::回测记录& record) {
    Json trades = Json::array();
    for (const backtest::Trade& t : record.trades) trades.push_back(trade_to_json(t));
    Json books = nullptr;
    if (record.三账) {
        // The run's own book first (the one equal to the record's figures), then the others in
        // ascending order; without a single such book, ascending order.
        const research::指标 own{record.总盈亏, record.收益率, record.最大回撤, record.胜率, record.稳定度};
        std::optional<int> base;
        int matches = 0;
        for (const auto& [ticks, m] : *record.三账) {
            if (m == own) {
                base = ticks;
                ++matches;
            }
        }
        books = Json::object();
        if (matches == 1) books[std::to_string(*base)] = metrics_json(record.三账->at(*base));
        for (const auto& [ticks, m] : *record.三账) {
            if (matches != 1 || ticks != *base) books[std::to_string(ticks)] = metrics_json(m);
        }
    }
    return Json{{"策略", record.策略},       {"品种", record.品种},     {"周期", record.周期},
                {"笔数", record.笔数},       {"总盈亏", record.总盈亏}, {"收益率", record.收益率},
                {"最大回撤", record.最大回撤}, {"胜率", record.胜率},     {"trades", trades},
                {"稳定度", record.稳定度},   {"三账", books},           {"摘要", record.摘要()}};
}

std::vector<research::回测记录> run_matrix(std::string_view instance_id, const std::vector<std::string>& symbols,
                                           std::string_view period, std::optional<double> years,
                                           std::optional<std::string> segment) {
    std::vector<research::回测记录> rows;
    for (const std::string& symbol : symbols) {
        research::回测选项 options;
        options.years = years;
        options.segment = segment;
        try {
            rows.push_back(research::run_backtest(instance_id, symbol, period, options));
        } catch (const std::exception& failure) {
            research::回测记录 row;
            row.策略 = std::string(instance_id) + "（跑失败：" + user_error_text(failure) + "）";
            row.品种 = symbol;
            row.周期 = std::string(period);
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

std::string ablation_conclusion(double delta) {
    if (std::fabs(delta) < 0.01) return "没在干活，可以删";
    return delta > 0 ? "拿掉更好，是负担" : "确实在干活";
}

Json ablation(const Json& modules, std::string_view symbol, std::string_view period, std::string_view direction,
              std::optional<double> years, std::optional<std::string> segment) {
    auto variant = [&](const Json& mods, const std::string& tag) {
        const Json composed = compose_strategy(mods, direction, "and", "消融_" + tag);
        if (!composed.at("问题").empty()) return Json{{"组合", tag}, {"问题", composed.at("问题")}};
        const std::string instance_id = save_strategy(composed.at("combo"), "ablation_" + tag);
        research::回测选项 options;
        options.years = years;
        options.segment = segment;
        const research::回测记录 run = research::run_backtest(instance_id, symbol, period, options);
        return Json{{"组合", tag}, {"笔数", run.笔数}, {"收益率", run.收益率}, {"最大回撤", run.最大回撤}};
    };
    const Json list = modules.is_array() ? modules : Json::array();
    Json rows = Json::array();
    rows.push_back(variant(list, "全量"));
    const std::optional<double> base =
        rows[0].contains("收益率") ? std::optional<double>(rows[0]["收益率"].get<double>()) : std::nullopt;
    auto id_of = [](const Json& m) {
        if (!m.is_object() || !m.contains("id") || m["id"].is_null()) return std::string();
        return m["id"].is_string() ? m["id"].get<std::string>() : m["id"].dump();
    };
    for (std::size_t i = 0; i < list.size(); ++i) {
        Json rest = Json::array();
        bool has_entry = false;
        for (std::size_t k = 0; k < list.size(); ++k) {
            if (k == i) continue;
            rest.push_back(list[k]);
            has_entry |= id_of(list[k]).rfind("entry", 0) == 0;
        }
        if (!has_entry) continue;  // a strategy without an entry module is never composed
        Json row = variant(rest, "去掉_" + id_of(list[i]));
        if (base && row.contains("收益率")) {
            const double delta = row["收益率"].get<double>() - *base;
            row["影响"] = support::py_format_percent(delta, 1, true);
            row["结论"] = ablation_conclusion(delta);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void register_run_tools() {
    static std::once_flag once;
    std::call_once(once, [] {
        tool({"run_backtest", "跑一次回测：给策略实例id + 品种 + 周期，返回笔数/收益/回撤/胜率/成交明细",
              {{"instance_id", "str", {}},
               {"symbol", "str", {}},
               {"period", "str", Json("1交易日")},
               {"years", "int | None", Json(nullptr)},
               {"df", "BarFrame | None", Json(nullptr)},
               {"策略名", "str", Json("")},
               {"滑点", "int", Json(0)},
               {"segment", "str | None", Json(nullptr)}},
              "跑批结果",
              [](const BoundArgs& a) {
                  research::回测选项 options;
                  options.years = a.optional_number("years");
                  options.df = a.frame("df");
                  options.策略名 = a.text("策略名");
                  options.滑点 = a.is_none("滑点") ? 0 : static_cast<int>(a.integer("滑点"));
                  options.segment = a.optional_text("segment");
                  research::回测记录 record = research::run_backtest(a.text("instance_id"), a.text("symbol"), a.text("period"), options);
                  Json json = record_to_json(record);
                  return ToolValue::typed(std::move(record), std::move(json));
              }});
        tool({"run_matrix", "跑一片格子：一个策略 × 多个品种（矩阵里的一行）",
              {{"instance_id", "str", {}},
               {"symbols", "list[str]", {}},
               {"period", "str", Json("1交易日")},
               {"years", "int | None", Json(nullptr)},
               {"segment", "str | None", Json(nullptr)}},
              "list[跑批结果]",
              [](const BoundArgs& a) {
                  return records_value(run_matrix(a.text("instance_id"), text_list(a, "symbols"), a.text("period"),
                                                  a.optional_number("years"), a.optional_text("segment")));
              }});
        tool({"ablation", "★消融：逐个拿掉因子再跑，看谁真的在起作用（对付过拟合的主武器）",
              {{"modules", "list[dict]", {}},
               {"symbol", "str", {}},
               {"period", "str", Json("1交易日")},
               {"direction", "str", Json("both")},
               {"years", "int | None", Json(nullptr)},
               {"segment", "str | None", Json(nullptr)}},
              "list[dict]",
              [](const BoundArgs& a) {
                  return ToolValue(ablation(a.json("modules"), a.text("symbol"), a.text("period"), a.text("direction"),
                                            a.optional_number("years"), a.optional_text("segment")));
              }});
    });
}

}  // namespace orrery::ai::tools
