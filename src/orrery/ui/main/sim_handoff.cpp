#include "orrery/ui/main/sim_handoff.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orrery/backtest/engine.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/market/products.h"

namespace orrery::ui::main {
namespace {

std::string cut19(const support::NaiveTime& time) { return time.to_string().substr(0, 19); }

// The text of a value: empty for null, false, zero and the empty text.
std::string signature_text(const Json& value) {
    if (value.is_null() || (value.is_boolean() && !value.get<bool>())) return {};
    if (value.is_number() && value.get<double>() == 0.0) return {};
    std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

bool has_times(const frame::BarFrame* df) {
    return df != nullptr && !df->empty() && df->column_kind(frame::col::kDatetime) == frame::ColumnKind::Time;
}

}  // namespace

std::string money_text(double value) {
    if (!std::isfinite(value)) return fmt::format("{:.2f}", value);
    const std::string plain = fmt::format("{:.2f}", std::fabs(value));
    const std::size_t point = plain.find('.');
    std::string grouped;
    for (std::size_t i = 0; i < point; ++i) {
        if (i > 0 && (point - i) % 3 == 0) grouped += ',';
        grouped += plain[i];
    }
    const bool negative = value < 0.0 && plain != "0.00";
    return (negative ? "-" : "") + grouped + plain.substr(point);
}

Json serialize_recent_trades(const std::vector<backtest::Trade>& trades, const frame::BarFrame* df) {
    Json rows = Json::array();
    if (!has_times(df)) return rows;
    const auto& times = df->times();
    const std::size_t first = times.size() > HANDOFF_RECENT_BARS ? times.size() - HANDOFF_RECENT_BARS : 0;
    support::NaiveTime start;
    support::NaiveTime end;
    for (std::size_t i = first; i < times.size(); ++i) {
        if (!times[i].valid()) continue;  // a bar without a time does not move the window
        if (!start.valid() || times[i] < start) start = times[i];
        if (!end.valid() || end < times[i]) end = times[i];
    }
    if (!start.valid() || !end.valid()) return rows;
    for (const backtest::Trade& trade : trades) {
        if (!trade.entry_time.valid()) continue;
        const bool open = !trade.exit_time.valid();
        if (!open && trade.exit_time < start) continue;
        if (end < trade.entry_time) continue;
        Json row = Json::object();
        row["entry_time"] = cut19(trade.entry_time);
        row["exit_time"] = open ? std::string() : cut19(trade.exit_time);
        row["direction"] = trade.direction;
        row["entry_price"] = trade.entry_price;
        row["exit_price"] = trade.exit_price;
        row["pnl"] = trade.pnl;
        row["bars"] = trade.bars;
        row["reason"] = trade.reason;
        row["is_open"] = open;
        rows.push_back(std::move(row));
    }
    if (rows.size() > HANDOFF_RECENT_BARS) rows.erase(rows.begin(), rows.end() - HANDOFF_RECENT_BARS);
    return rows;
}

Json build_task_handoff(const HandOffSource& source, std::string_view note_prefix, std::string_view source_tag) {
    const backtest::BacktestResult& result = *source.result;
    const double total = result.total_pnl();
    Json task = Json::object();
    task["strategy_id"] = source.strategy_id;
    task["strategy_name"] = source.strategy_name;
    task["symbol"] = source.symbol;
    task["symbol_name"] = market::symbol_display_name(source.symbol);
    task["period"] = source.period;
    task["trade_count"] = result.trades.size();
    task["backtest_total_pnl"] = total;
    task["note"] = fmt::format("{}{}，仿真交易从加入后单独统计", note_prefix, money_text(total));
    const bool has_bars = has_times(source.df);
    task["data_start"] = has_bars ? cut19(source.df->times().front()) : std::string();
    task["data_end"] = has_bars ? cut19(source.df->times().back()) : std::string();
    task["data_window_years"] = source.years;
    task["historical_trades"] = serialize_recent_trades(result.trades, source.df);
    std::string symbol = signature_text(Json(source.symbol));
    std::transform(symbol.begin(), symbol.end(), symbol.begin(), [](unsigned char c) { return std::toupper(c); });
    task["historical_trades_signature"] = Json::array(
        {signature_text(Json(source.strategy_id)), symbol, signature_text(Json(source.period)), signature_text(source.years)});
    task["historical_trades_source"] = std::string(source_tag);
    return task;
}

void set_execution_settings_for_task(Json& task, const Json& settings) {
    task["execution_settings"] = settings;
    int volume = 1;
    if (const auto it = settings.find("single_open_volume"); it != settings.end() && it->is_number())
        volume = std::max(1, static_cast<int>(it->get<double>()));
    task["auto_volume"] = volume;
}

}  // namespace orrery::ui::main
