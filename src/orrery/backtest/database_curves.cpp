// Realised-profit curves of saved runs over a time window, and the cost basis of saved runs for
// re-costing: both rebuilt from the stored trades.
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orrery/backtest/database.h"
#include "orrery/backtest/database_internal.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"

namespace orrery::backtest {
namespace {

using namespace results_db;

constexpr std::string_view kCurveRunColumns =
    "id, saved_at, symbol, symbol_name, period, strategy_id, strategy_name, data_start, data_end, initial_cash, "
    "total_pnl, max_drawdown, win_rate, profit_loss_ratio";

// ---- bounds and spans --------------------------------------------------------------------------------

std::optional<NaiveTime> parse_bound(const std::optional<TimeBound>& bound, std::string_view which) {
    if (!bound) return std::nullopt;
    NaiveTime time;
    std::string shown;
    if (const auto* given = std::get_if<NaiveTime>(&*bound)) {
        time = *given;
        shown = "NaT";
    } else {
        shown = std::get<std::string>(*bound);
        time = NaiveTime::parse(shown);
    }
    if (time.is_nat()) throw TimeTextError(fmt::format("时间窗口的{}无法识别：'{}'", which, shown));
    return time;
}

// A stored window time of the run (data_start, data_end); absent when null, empty or not a time.
std::optional<NaiveTime> stored_window_time(const RunRow& run, std::string_view column) {
    const Json& value = run.at(std::string(column));
    if (value.is_null()) return std::nullopt;
    const std::string text = text_of(value);
    if (text.empty()) return std::nullopt;
    const NaiveTime time = parse_stored_time(text);
    if (time.is_nat()) return std::nullopt;
    return time;
}

std::optional<NaiveTime> valid(NaiveTime time) {
    if (time.is_nat()) return std::nullopt;
    return time;
}

// One trade as the curve sees it.
struct CurveTrade {
    NaiveTime exit;
    double pnl = 0.0;
};

// Steps at each exit inside [start, end], from (start, 0.0); a closing point at the end. Trades
// without an exit time hold an open position and have realised nothing.
PnlCurve build_curve(std::optional<NaiveTime> start, std::optional<NaiveTime> end, const std::vector<CurveTrade>& trades) {
    PnlCurve curve;
    if (!start || !end) return curve;
    std::map<int64_t, double> booked;  // exit time -> pnl of the trades exiting then
    for (const CurveTrade& trade : trades) {
        if (trade.exit.is_nat() || trade.exit < *start || trade.exit > *end) continue;
        booked[trade.exit.nanos()] += trade.pnl;
        ++curve.trade_count;
        curve.trade_pnls.push_back(trade.pnl);
    }
    curve.times.push_back(*start);
    curve.values.push_back(0.0);
    double running = 0.0;
    for (const auto& [exit, amount] : booked) {
        running += amount;
        if (exit == curve.times.back().nanos()) {
            curve.values.back() = running;
        } else {
            curve.times.push_back(NaiveTime::from_nanos(exit));
            curve.values.push_back(running);
        }
    }
    if (*end > curve.times.back()) {
        curve.times.push_back(*end);
        curve.values.push_back(running);
    }
    return curve;
}

// The last trade row's exit that is a time: where a run without a stored window ends.
std::optional<NaiveTime> last_exit(const std::vector<CurveTrade>& trades) {
    for (auto it = trades.rbegin(); it != trades.rend(); ++it) {
        if (!it->exit.is_nat()) return it->exit;
    }
    return std::nullopt;
}

// The ids once each, in the order of their first occurrence.
std::vector<std::string> distinct(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const std::string& id : ids) {
        if (seen.insert(id).second) out.push_back(id);
    }
    return out;
}

// Runs `query` (whose "{}" receives the placeholders) over the ids, in slices within SQLite's limit
// on bound parameters, binding the ids first and then `extra`, and hands over each row.
template <class OnRow>
void for_each_row_of_ids(support::Database& db, std::string_view query, const std::vector<std::string>& ids,
                         const std::vector<std::string>& extra, OnRow&& on_row) {
    const std::size_t slice = ids_per_statement(db, extra.size());
    for (std::size_t begin = 0; begin < ids.size(); begin += slice) {
        const std::size_t end = std::min(ids.size(), begin + slice);
        support::Statement stmt(db, fmt::format(fmt::runtime(query), placeholders(end - begin)));
        int index = 0;
        for (std::size_t i = begin; i < end; ++i) stmt.bind(++index, ids[i]);
        for (const std::string& value : extra) stmt.bind(++index, value);
        while (stmt.step()) on_row(read_row(stmt));
    }
}

// ---- cost settings -----------------------------------------------------------------------------------

Json saved_parameters(const Json& stored) {
    const std::string text = stored.is_null() ? std::string() : text_of(stored);
    try {
        return support::json_loads(text.empty() ? std::string_view("{}") : std::string_view(text));
    } catch (const support::JsonError&) {
        return Json::object();
    }
}

const Json* parameter(const Json& parameters, std::string_view key) {
    if (!parameters.is_object()) return nullptr;
    const auto found = parameters.find(key);
    if (found == parameters.end() || !support::py_truthy_json(*found)) return nullptr;
    return &*found;
}

int64_t saved_slippage_ticks(const Json& parameters) {
    const Json* value = parameter(parameters, "滑点跳数");
    if (value == nullptr) return 0;
    return opt_int(*value).value_or(0);
}

// A multiple that is not a finite number would poison every re-costed figure: it counts as unset.
double saved_fee_multiple(const Json& parameters) {
    const Json* value = parameter(parameters, "手续费倍数");
    if (value == nullptr) return 1.0;
    const auto multiple = opt_float(*value);
    return multiple && std::isfinite(*multiple) ? *multiple : 1.0;
}

// The run mapping and window curve of one run on an open connection; UnknownRunError for an id no
// run has.
RunPnlCurve read_pnl_curve(support::Database& db, const std::string& run_id, std::optional<NaiveTime> start_bound,
                           std::optional<NaiveTime> end_bound) {
    RunPnlCurve loaded;
    {
        support::Statement stmt(db, fmt::format("SELECT {} FROM backtest_runs WHERE id = ?", kCurveRunColumns));
        stmt.bind(1, run_id);
        if (!stmt.step()) throw UnknownRunError(run_id);
        loaded.run = read_row(stmt);
    }
    support::Statement stmt(db, "SELECT entry_time, exit_time, pnl FROM backtest_trades WHERE run_id = ? ORDER BY trade_no");
    stmt.bind(1, run_id);
    std::vector<NaiveTime> entries;
    std::vector<CurveTrade> all;
    while (stmt.step()) {
        const RunRow row = read_row(stmt);
        entries.push_back(parse_stored_time(text_of(row["entry_time"])));
        all.push_back({parse_stored_time(text_of(row["exit_time"])), required_double(row, "pnl")});
    }

    std::vector<CurveTrade> inside;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (start_bound && entries[i] < *start_bound) continue;
        if (end_bound && all[i].exit > *end_bound) continue;
        inside.push_back(all[i]);
    }
    std::optional<NaiveTime> curve_start = start_bound ? start_bound : stored_window_time(loaded.run, "data_start");
    if (!start_bound && !curve_start && !entries.empty()) curve_start = valid(entries.front());
    std::optional<NaiveTime> curve_end = end_bound ? end_bound : stored_window_time(loaded.run, "data_end");
    if (!end_bound && !curve_end) curve_end = last_exit(all);
    loaded.curve = build_curve(curve_start, curve_end, inside);
    return loaded;
}

}  // namespace

RunPnlCurve load_backtest_pnl_curve(const std::string& run_id, const std::optional<TimeBound>& start,
                                    const std::optional<TimeBound>& end) {
    ensure_backtest_database();
    return guarded([&] {
        const std::optional<NaiveTime> start_bound = parse_bound(start, "起点");
        const std::optional<NaiveTime> end_bound = parse_bound(end, "终点");
        support::Database db = open_connection();
        return read_pnl_curve(db, run_id, start_bound, end_bound);
    });
}

RunWindowRead load_backtest_run_window(const std::string& run_id, std::optional<NaiveTime> start,
                                       std::optional<NaiveTime> end, const WindowFromLastEquity& window_from_last_equity) {
    return guarded([&] {
        support::Database db = open_connection();
        if (!end) {
            // The newest stored point: the fixed-width time texts sort as the times do.
            support::Statement stmt(db, "SELECT datetime FROM backtest_equity WHERE run_id = ? ORDER BY datetime DESC LIMIT 1");
            stmt.bind(1, run_id);
            if (stmt.step()) {
                const NaiveTime last = parse_stored_time(text_of(read_row(stmt)["datetime"]));
                if (last.valid() && window_from_last_equity) {
                    if (const auto window = window_from_last_equity(last)) {
                        start = window->first;
                        end = window->second;
                    }
                }
            }
        }
        RunWindowRead read;
        RunPnlCurve loaded = read_pnl_curve(db, run_id, start, end);
        read.run = std::move(loaded.run);
        read.curve = std::move(loaded.curve);
        try {
            support::Statement stmt(db, "SELECT MAX(entry_price) AS max_entry_price FROM backtest_trades WHERE run_id = ?");
            stmt.bind(1, run_id);
            if (stmt.step()) {
                const auto price = opt_float(read_row(stmt)["max_entry_price"]);
                read.max_entry_price = price && *price != 0.0 ? *price : 0.0;
            }
        } catch (const std::exception& error) {
            read.max_entry_error = error.what();
        }
        return read;
    });
}

std::vector<std::pair<std::string, RunPnlCurve>> load_backtest_pnl_curves(const std::vector<std::string>& run_ids,
                                                                          const std::optional<TimeBound>& start,
                                                                          const std::optional<TimeBound>& end) {
    ensure_backtest_database();
    const std::vector<std::string> ids = distinct(clean_ids(run_ids));
    if (ids.empty()) return {};
    return guarded([&] {
        const std::optional<NaiveTime> start_bound = parse_bound(start, "起点");
        const std::optional<NaiveTime> end_bound = parse_bound(end, "终点");
        support::Database db = open_connection();

        std::unordered_map<std::string, RunRow> runs;
        for_each_row_of_ids(db, fmt::format("SELECT {} FROM backtest_runs WHERE id IN ({{}})", kCurveRunColumns), ids,
                            {}, [&](RunRow row) { runs.emplace(text_of(row["id"]), std::move(row)); });

        std::string trade_query = "SELECT run_id, entry_time, exit_time, pnl FROM backtest_trades WHERE run_id IN ({})";
        std::vector<std::string> window;
        if (start_bound) {
            trade_query += " AND entry_time >= ?";
            window.push_back(start_bound->to_string());
        }
        if (end_bound) {
            trade_query += " AND exit_time <= ?";
            window.push_back(end_bound->to_string());
        }
        trade_query += " ORDER BY run_id, trade_no";
        std::unordered_map<std::string, std::vector<RunRow>> groups;
        for_each_row_of_ids(db, trade_query, ids, window,
                            [&](RunRow row) { groups[text_of(row["run_id"])].push_back(std::move(row)); });

        std::vector<std::pair<std::string, RunPnlCurve>> curves;
        for (const std::string& id : ids) {
            const auto run = runs.find(id);
            if (run == runs.end()) continue;
            const std::vector<RunRow>& rows = groups[id];
            std::vector<CurveTrade> trades;
            trades.reserve(rows.size());
            for (const RunRow& row : rows) {
                trades.push_back({parse_stored_time(text_of(row.at("exit_time"))), required_double(row, "pnl")});
            }
            std::optional<NaiveTime> curve_start = start_bound ? start_bound : stored_window_time(run->second, "data_start");
            if (!start_bound && !curve_start && !rows.empty()) {
                curve_start = valid(parse_stored_time(text_of(rows.front().at("entry_time"))));
            }
            std::optional<NaiveTime> curve_end = end_bound ? end_bound : stored_window_time(run->second, "data_end");
            if (!end_bound && !curve_end) curve_end = last_exit(trades);
            curves.emplace_back(id, RunPnlCurve{run->second, build_curve(curve_start, curve_end, trades)});
        }
        return curves;
    });
}

std::map<std::string, CostBasis> load_backtest_cost_basis(const std::vector<std::string>& run_ids) {
    ensure_backtest_database();
    const std::vector<std::string> ids = distinct(clean_ids(run_ids));
    if (ids.empty()) return {};
    return guarded([&] {
        support::Database db = open_connection();
        std::map<std::string, CostBasis> bases;
        for_each_row_of_ids(db, "SELECT id, symbol, parameters_json FROM backtest_runs WHERE id IN ({})", ids, {},
                            [&](const RunRow& row) {
                                const Json parameters = saved_parameters(row.at("parameters_json"));
                                CostBasis basis;
                                basis.symbol = text_of(row.at("symbol"));
                                basis.跳 = saved_slippage_ticks(parameters);
                                basis.倍 = saved_fee_multiple(parameters);
                                bases[text_of(row.at("id"))] = std::move(basis);
                            });
        for_each_row_of_ids(db,
                            "SELECT run_id, entry_time, exit_time, direction, entry_price, exit_price, pnl "
                            "FROM backtest_trades WHERE run_id IN ({}) ORDER BY run_id, trade_no",
                            ids, {}, [&](const RunRow& row) {
                                const auto basis = bases.find(text_of(row.at("run_id")));
                                if (basis == bases.end()) return;
                                basis->second.trades.push_back(CostBasisTrade{
                                    .entry_time = text_of(row.at("entry_time")),
                                    .exit_time = text_of(row.at("exit_time")),
                                    .direction = text_of(row.at("direction")),
                                    .entry_price = opt_float(row.at("entry_price")).value_or(0.0),
                                    .exit_price = opt_float(row.at("exit_price"))
                                                      .value_or(std::numeric_limits<double>::quiet_NaN()),
                                    .pnl = opt_float(row.at("pnl")).value_or(0.0),
                                });
                            });
        return bases;
    });
}

}  // namespace orrery::backtest
