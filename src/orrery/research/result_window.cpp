#include "orrery/research/result_window.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "orrery/backtest/contract_terms.h"
#include "orrery/market/products.h"
#include "orrery/support/pytext.h"

namespace orrery::research {

namespace {

using backtest::RunRow;

// The text of a run cell: the text itself, "" for null or absence, other values in Python's str().
std::string cell_text(const RunRow& run, const char* key) {
    const auto found = run.find(key);
    if (found == run.end() || found->is_null()) return {};
    if (found->is_string()) return found->get<std::string>();
    return support::py_str_json(*found);
}

// float() of a cell; 0.0 for null, absence, an empty text or anything that does not convert.
double cell_number(const RunRow& run, const char* key) {
    const auto found = run.find(key);
    if (found == run.end() || found->is_null()) return 0.0;
    if (found->is_number()) return found->get<double>();
    if (found->is_boolean()) return found->get<bool>() ? 1.0 : 0.0;
    if (found->is_string()) return support::py_float(found->get<std::string>()).value_or(0.0);
    return 0.0;
}

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// The whole number before a range choice's last character; RangeChoiceError when it is none.
int64_t range_count(std::string_view body, std::string_view value) {
    const auto n = support::py_int(body);
    if (!n) throw RangeChoiceError(fmt::format("时间范围无法识别：'{}'", value));
    return *n;
}

}  // namespace

// ---- constants -----------------------------------------------------------------------------------

const std::array<SortOption, 8> SORT_OPTIONS = {{
    {"score", "评分",
     "评分＝(收益÷最大回撤)×曲线直不直(0~1)。无封顶：赚得多、坑浅、曲线一路稳稳向上的分高；亏钱为负。与策略研究中心同一把尺子。"},
    {"saved_at", "时间", "最新保存的回测结果排在前面。"},
    {"total_pnl", "收益", "总收益高的回测结果排在前面。"},
    {"max_drawdown", "回撤", "最大回撤小的回测结果排在前面。"},
    {"win_rate", "胜率", "胜率高的回测结果排在前面。"},
    {"profit_loss_ratio", "盈亏比", "平均盈利/平均亏损比更高的排在前面。"},
    {"pad5_rate", "5倍垫%", "收益÷(一手保证金×5)。一手保证金=窗口内最大开仓价×乘数×保证金率（费率表口径）。"},
    {"pad10_rate", "10倍垫%", "收益÷(一手保证金×10)，轻仓口径的真实收益率。"},
}};

const std::vector<ProductGroup>& PRODUCT_GROUPS() {
    static const std::vector<ProductGroup> groups = {
        {"黑色/建材", {"RB", "HC", "I", "J", "JM", "FG", "SA", "SF", "SM"}},
        {"有色/贵金属", {"AU", "AG", "CU", "AL", "ZN", "PB", "NI", "SN", "SS"}},
        {"能源化工", {"SC", "FU", "BU", "RU", "L", "PP", "V", "TA", "MA", "EG", "EB", "PF", "PG"}},
        {"农产品", {"C", "M", "Y", "P", "OI", "RM", "CF", "SR", "JD", "LH"}},
        {"股指", {"IF", "IH", "IC", "IM"}},
    };
    return groups;
}

const std::vector<RangeChoice>& RANGE_CHOICES() {
    static const std::vector<RangeChoice> choices = [] {
        std::vector<RangeChoice> out = {{"最近3个月", "3m"}, {"最近6个月", "6m"}};
        for (int n = 1; n <= 20; ++n) out.push_back({fmt::format("最近{}年", n), fmt::format("{}y", n)});
        return out;
    }();
    return choices;
}

// ---- window metrics ------------------------------------------------------------------------------

double WindowMetrics::field(std::string_view name) const {
    if (name == "research_score") return research_score;
    if (name == "trades") return static_cast<double>(trades);
    if (name == "total_pnl") return total_pnl;
    if (name == "max_drawdown") return max_drawdown;
    if (name == "win_rate") return win_rate;
    if (name == "profit_loss_ratio") return profit_loss_ratio;
    if (name == "pad5_rate") return pad5_rate;
    if (name == "pad10_rate") return pad10_rate;
    return 0.0;
}

WindowMetrics empty_window_metrics() { return WindowMetrics{}; }

WindowMetrics saved_metrics_for_run(const RunRow& run) {
    WindowMetrics m;
    m.research_score = cell_number(run, "research_score");
    const double trades = cell_number(run, "trades");
    m.trades = std::isfinite(trades) ? static_cast<int64_t>(trades) : 0;
    m.total_pnl = cell_number(run, "total_pnl");
    m.max_drawdown = cell_number(run, "max_drawdown");
    m.win_rate = cell_number(run, "win_rate");
    m.profit_loss_ratio = cell_number(run, "profit_loss_ratio");
    return m;
}

std::string period_label(std::string_view period) {
    static const std::array<std::pair<std::string_view, std::string_view>, 8> kLabels = {{
        {"1", "1分钟"},
        {"5", "5"},
        {"15", "15"},
        {"30", "30"},
        {"1小时", "1小时"},
        {"1交易日", "1交易日"},
        {"1灏忔椂", "1小时"},
        {"1浜ゆ槗鏃?", "1交易日"},
    }};
    for (const auto& [code, label] : kLabels) {
        if (code == period) return std::string(label);
    }
    return market::period_display_name(period);
}

double curve_r2(const std::vector<double>& y) {
    const std::size_t n = y.size();
    if (n < 3) return 0.0;
    for (const double v : y) {
        if (!std::isfinite(v)) return 0.0;
    }
    const double y0 = y.front();
    const bool flat = std::all_of(y.begin(), y.end(), [&](double v) { return std::abs(v - y0) <= 1e-8 + 1e-5 * std::abs(y0); });
    if (flat) return 0.0;
    // Least squares on centred x: slope = Σ(x − x̄)(y − ȳ) / Σ(x − x̄)².
    const double x_mean = static_cast<double>(n - 1) / 2.0;
    double y_mean = 0.0;
    for (const double v : y) y_mean += v;
    y_mean /= static_cast<double>(n);
    double sxy = 0.0, sxx = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = static_cast<double>(i) - x_mean;
        sxy += dx * (y[i] - y_mean);
        sxx += dx * dx;
    }
    const double slope = sxy / sxx;
    const double intercept = y_mean - slope * x_mean;
    double residual = 0.0, total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double fit = slope * static_cast<double>(i) + intercept;
        residual += (y[i] - fit) * (y[i] - fit);
        total += (y[i] - y_mean) * (y[i] - y_mean);
    }
    if (!(total > 0.0)) return 0.0;
    return std::clamp(1.0 - residual / total, 0.0, 1.0);
}

WindowMetrics metrics_from_pnl_curve(const backtest::PnlCurve& curve, double initial_cash) {
    WindowMetrics m;
    const std::vector<double>& pnls = curve.trade_pnls;
    m.total_pnl = curve.values.empty() ? 0.0 : curve.values.back();
    if (!curve.values.empty()) {
        double peak = 0.0;  // the leading 0.0 of the drawdown curve
        double worst = 0.0;
        for (const double v : curve.values) {
            peak = std::max(peak, v);
            worst = std::max(worst, peak - v);
        }
        m.max_drawdown = worst;
    }
    double win_sum = 0.0, loss_sum = 0.0;
    int64_t wins = 0, losses = 0;
    for (const double p : pnls) {
        if (p > 0) {
            win_sum += p;
            ++wins;
        } else if (p < 0) {
            loss_sum += -p;
            ++losses;
        }
    }
    // A curve built without a count carries only its amounts: their number is the count.
    m.trades = curve.trade_count == 0 && !pnls.empty() ? static_cast<int64_t>(pnls.size()) : curve.trade_count;
    m.win_rate = m.trades > 0 ? static_cast<double>(wins) / static_cast<double>(m.trades) : 0.0;
    m.profit_loss_ratio =
        wins > 0 && losses > 0 ? (win_sum / static_cast<double>(wins)) / (loss_sum / static_cast<double>(losses)) : 0.0;
    const double floor = std::max(initial_cash * 0.0001, 1.0);
    m.research_score = m.total_pnl / std::max(m.max_drawdown, floor) * curve_r2(curve.values);
    return m;
}

std::optional<std::pair<NaiveTime, NaiveTime>> window_bounds_from_end(NaiveTime end, std::string_view range_value) {
    if (end.is_nat()) return std::nullopt;
    const std::string_view value = range_value.empty() ? DEFAULT_RANGE : range_value;
    const std::string_view body = value.substr(0, value.size() - 1);
    if (value.back() == 'm') {
        const int64_t months = range_count(body, value);
        return std::make_pair(end.add_months(static_cast<int>(-months)), end);
    }
    const int64_t years = body.empty() ? 3 : range_count(body, value);
    return std::make_pair(end.add_months(static_cast<int>(-years * 12)), end);
}

std::optional<std::pair<NaiveTime, NaiveTime>> window_bounds_from_end(std::string_view end, std::string_view range_value) {
    return window_bounds_from_end(NaiveTime::parse(end), range_value);
}

MetricJob metric_job_for_run(const RunRow& run, std::string_view range_value) {
    MetricJob job{cell_text(run, "id"), "", ""};
    if (const auto window = window_bounds_from_end(cell_text(run, "data_end"), range_value)) {
        job.start_key = window->first.to_string();
        job.end_key = window->second.to_string();
    }
    return job;
}

// ---- re-costing ----------------------------------------------------------------------------------

std::optional<ProductTerms> product_terms(std::string_view symbol) {
    // A product the configuration does not register has no known multiplier or tick: its trades
    // cannot be re-priced, rather than re-priced with a stand-in of 1.
    const std::string root = market::symbol_root(symbol);
    const auto mult = market::table_lookup(market::CONTRACT_MULTIPLIERS, root);
    const auto tick = market::table_lookup(market::CONTRACT_PRICE_TICKS, root);
    if (!mult || !tick) return std::nullopt;
    try {
        const backtest::品种规格 spec = backtest::规格(symbol);
        ProductTerms terms{*tick, static_cast<double>(*mult), spec.手续费方式 == "每手", spec.手续费值};
        if (!(terms.tick > 0.0) || !(terms.mult > 0.0)) return std::nullopt;
        return terms;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

bool direction_is_long(std::string_view direction) {
    return direction.find("多") != std::string_view::npos || lower_ascii(std::string(direction)) == "long";
}

std::optional<RebaseResult> rebase(const ProductTerms& terms, bool is_long, double entry_price, double exit_price,
                                   int64_t 原跳, double 原倍, int64_t 新跳, double 新倍) {
    if (!std::isfinite(exit_price)) return std::nullopt;
    const double 方向 = is_long ? 1.0 : -1.0;
    const double entry_saved = std::isfinite(entry_price) ? entry_price : 0.0;
    const double exit_saved = exit_price;
    const double moved = static_cast<double>(原跳 - 新跳);
    const double entry_new = entry_saved - 方向 * moved * terms.tick;
    const double exit_new = exit_saved + 方向 * moved * terms.tick;
    double 原费 = 0.0, 新费 = 0.0;
    if (terms.per_lot) {
        原费 = terms.fee_value * 2.0 * 原倍;
        新费 = terms.fee_value * 2.0 * 新倍;
    } else {
        原费 = (entry_saved + exit_saved) * terms.mult * terms.fee_value / 10000.0 * 原倍;
        新费 = (entry_new + exit_new) * terms.mult * terms.fee_value / 10000.0 * 新倍;
    }
    RebaseResult r;
    r.delta = moved * 2.0 * terms.tick * terms.mult + (原费 - 新费);
    r.新滑点 = 2.0 * static_cast<double>(新跳) * terms.tick * terms.mult;
    r.新费 = 新费;
    return r;
}

}  // namespace

std::optional<RebaseResult> 重定成本差(const backtest::CostBasisTrade& trade, std::string_view symbol, int64_t 原跳,
                                  double 原倍, int64_t 新跳, double 新倍) {
    if (!std::isfinite(trade.exit_price)) return std::nullopt;
    const std::optional<ProductTerms> terms = product_terms(symbol);
    if (!terms) return std::nullopt;
    return rebase(*terms, direction_is_long(trade.direction), trade.entry_price, trade.exit_price, 原跳, 原倍, 新跳, 新倍);
}

PreparedBasis prepare_cost_basis(const backtest::CostBasis& basis) {
    PreparedBasis out;
    out.symbol = basis.symbol;
    out.name = market::symbol_display_name(basis.symbol);
    out.跳 = basis.跳;
    out.倍 = basis.倍;
    out.terms = product_terms(basis.symbol);
    out.trades.reserve(basis.trades.size());
    for (const backtest::CostBasisTrade& t : basis.trades) {
        out.trades.push_back({NaiveTime::parse(t.entry_time), NaiveTime::parse(t.exit_time), direction_is_long(t.direction),
                              t.entry_price, t.exit_price});
    }
    return out;
}

// ---- sort keys and the filter pass --------------------------------------------------------------

std::string metric_field_for_sort(std::string_view key) {
    static const std::array<std::pair<std::string_view, std::string_view>, 14> kFields = {{
        {"score", "research_score"},
        {"saved_at", "saved_at"},
        {"total_pnl", "total_pnl"},
        {"max_drawdown", "max_drawdown"},
        {"win_rate", "win_rate"},
        {"profit_loss_ratio", "profit_loss_ratio"},
        {"pad5_rate", "pad5_rate"},
        {"pad10_rate", "pad10_rate"},
        {"按保存时间", "saved_at"},
        {"按收益", "total_pnl"},
        {"按最大回撤", "max_drawdown"},
        {"按胜率", "win_rate"},
        {"按盈亏比", "profit_loss_ratio"},
        {"按研究评分", "research_score"},
    }};
    for (const auto& [k, field] : kFields) {
        if (k == key) return std::string(field);
    }
    return "research_score";
}

std::string run_search_text(const RunRow& run) {
    std::string text = cell_text(run, "id");
    for (const char* key : {"symbol", "symbol_name", "period", "strategy_id", "strategy_name", "saved_at"}) {
        text += ' ';
        text += cell_text(run, key);
    }
    return lower_ascii(std::move(text));
}

bool run_passes(const RunRow& run, const RunFilter& filter, std::string_view lowered_query) {
    if (filter.strategies && !filter.strategies->contains(cell_text(run, "strategy_id"))) return false;
    if (filter.symbols && !filter.symbols->contains(cell_text(run, "symbol"))) return false;
    if (filter.periods && !filter.periods->contains(cell_text(run, "period"))) return false;
    if (!lowered_query.empty() && run_search_text(run).find(lowered_query) == std::string::npos) return false;
    return true;
}

namespace {

struct SortKey {
    std::string text;
    double number = 0.0;
};

std::vector<SortKey> sort_keys(const std::vector<RunRow>& runs, const std::vector<std::size_t>& order,
                               const std::string& field, const WindowLookup& window) {
    std::vector<SortKey> keys(runs.size());
    for (const std::size_t i : order) {
        if (field == "saved_at") {
            keys[i].text = cell_text(runs[i], "saved_at");
            continue;
        }
        const WindowMetrics* known = window ? window(runs[i]) : nullptr;
        keys[i].number = known ? known->field(field) : saved_metrics_for_run(runs[i]).field(field);
    }
    return keys;
}

void sort_order(std::vector<std::size_t>& order, const std::vector<SortKey>& keys, const std::string& field) {
    if (field == "saved_at") {
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a].text > keys[b].text; });
    } else if (field == "max_drawdown") {
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return keys[a].number < keys[b].number; });
    } else {
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return keys[a].number > keys[b].number; });
    }
}

}  // namespace

std::vector<std::size_t> filter_runs(const std::vector<RunRow>& runs, const RunFilter& filter) {
    const std::string query = lower_ascii(trimmed(filter.query));
    std::vector<std::size_t> order;
    order.reserve(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (run_passes(runs[i], filter, query)) order.push_back(i);
    }
    return order;
}

void sort_runs(const std::vector<RunRow>& runs, std::vector<std::size_t>& order, std::string_view sort_key,
               const WindowLookup& window) {
    const std::string field = metric_field_for_sort(sort_key);
    sort_order(order, sort_keys(runs, order, field, window), field);
}

std::vector<std::size_t> filter_and_sort_runs(const std::vector<RunRow>& runs, const RunFilter& filter,
                                              std::string_view sort_key, const WindowLookup& window) {
    std::vector<std::size_t> order = filter_runs(runs, filter);
    sort_runs(runs, order, sort_key, window);
    return order;
}

bool resort_runs(const std::vector<RunRow>& runs, std::vector<std::size_t>& order, std::string_view sort_key,
                 const WindowLookup& window) {
    const std::string field = metric_field_for_sort(sort_key);
    if (field == "saved_at" || order.empty()) return false;
    const std::vector<std::size_t> before = order;
    sort_order(order, sort_keys(runs, order, field, window), field);
    return order != before;
}

// ---- table texts -----------------------------------------------------------------------------------

std::string pad_text(const std::optional<PadInfo>& info) {
    if (!info) return "-";
    return (info->warn ? std::string("⚠") : std::string()) + support::py_format_fixed(info->rate * 100.0, 1) + "%";
}

std::string pad_tooltip(const std::optional<PadInfo>& info, int multiple) {
    if (!info) return "无成交或查不到品种规格，算不了垫收益率";
    std::string tip = fmt::format("分母＝一手保证金 {} × {} ＝ {} 元", support::py_format_grouped(info->margin_one, 0),
                                  multiple, support::py_format_grouped(info->denom, 0));
    if (info->warn) tip += "；⚠ 窗口内最大回撤已超分母8成——垫不够扛回撤，这个收益率实际拿不到";
    return tip;
}

// ---- plot ranges ---------------------------------------------------------------------------------

std::optional<std::pair<double, double>> clamp_plot_x_range(double x0, double x1, std::size_t point_count) {
    const double max_x = static_cast<double>(point_count) - 1.0;
    if (point_count < 2) return std::nullopt;
    const double width = std::max(std::min(20.0, max_x), std::min(x1 - x0, max_x));
    const double centre = (x0 + x1) / 2.0;
    double new_x0 = std::max(0.0, centre - width / 2.0);
    const double new_x1 = std::min(max_x, new_x0 + width);
    new_x0 = std::max(0.0, new_x1 - width);
    return std::make_pair(new_x0, new_x1);
}

std::optional<std::pair<double, double>> fit_plot_y(const std::vector<const std::vector<double>*>& curves, double x0,
                                                    double x1) {
    const auto trunc_index = [](double x) {
        if (!std::isfinite(x)) return x > 0 ? std::numeric_limits<int64_t>::max() / 2 : int64_t{0};
        return static_cast<int64_t>(std::trunc(x));
    };
    const int64_t left = std::max<int64_t>(0, trunc_index(x0));
    const int64_t right = std::max(left, trunc_index(x1) + 1);
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (const std::vector<double>* values : curves) {
        if (values == nullptr) continue;
        const int64_t stop = std::min<int64_t>(static_cast<int64_t>(values->size()), right + 1);
        for (int64_t i = left; i < stop; ++i) {
            const double v = (*values)[static_cast<std::size_t>(i)];
            if (!std::isfinite(v)) continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    if (lo > hi) return std::nullopt;
    const double margin = std::max((hi - lo) * 0.08, 1.0);
    return std::make_pair(lo - margin, hi + margin);
}

// ---- compare plot --------------------------------------------------------------------------------

TimeSeries apply_compare_cost(const TimeSeries& curve, const PreparedBasis* basis, std::optional<NaiveTime> start,
                              std::optional<NaiveTime> end, int64_t 跳, double 倍, CostStats& stats) {
    if (basis == nullptr) return curve;
    std::vector<std::pair<int64_t, double>> deltas;  // (exit time, pnl change), summed per time below
    SymbolCost* per = nullptr;
    for (const PreparedTrade& trade : basis->trades) {
        if (trade.exit.is_nat()) continue;
        if (start && trade.entry.valid() && trade.entry < *start) continue;
        if (end && trade.exit > *end) continue;
        if (!basis->terms) continue;
        const auto r = rebase(*basis->terms, trade.is_long, trade.entry_price, trade.exit_price, basis->跳, basis->倍, 跳, 倍);
        if (!r) continue;
        stats.n += 1;
        stats.slip += r->新滑点;
        stats.fee += r->新费;
        if (per == nullptr) {
            auto found = std::find_if(stats.per.begin(), stats.per.end(),
                                      [&](const SymbolCost& s) { return s.symbol == basis->symbol; });
            if (found == stats.per.end()) {
                stats.per.push_back({basis->symbol, basis->name, 0, 0.0, r->新滑点});
                found = std::prev(stats.per.end());
            }
            per = &*found;
        }
        per->n += 1;
        per->fee += r->新费;
        if (r->delta != 0.0) deltas.emplace_back(trade.exit.nanos(), r->delta);
    }
    if (deltas.empty() || curve.times.empty()) return curve;
    // Trades are stored in order, so their exits usually are too; a stable sort keeps the adding
    // order of trades that share an exit time.
    const auto by_time = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(deltas.begin(), deltas.end(), by_time)) std::stable_sort(deltas.begin(), deltas.end(), by_time);
    TimeSeries out = curve;
    auto step = deltas.begin();
    double cumulative = 0.0;
    for (std::size_t i = 0; i < out.times.size(); ++i) {
        while (step != deltas.end() && step->first <= out.times[i].nanos()) {
            cumulative += step->second;
            ++step;
        }
        out.values[i] += cumulative;
    }
    return out;
}

void merge_cost_stats(CostStats& into, const CostStats& part) {
    into.n += part.n;
    into.slip += part.slip;
    into.fee += part.fee;
    for (const SymbolCost& s : part.per) {
        auto found = std::find_if(into.per.begin(), into.per.end(), [&](const SymbolCost& t) { return t.symbol == s.symbol; });
        if (found == into.per.end()) {
            into.per.push_back(s);
        } else {
            found->n += s.n;
            found->fee += s.fee;
        }
    }
}

std::string compare_cost_text(const CostStats& stats, const std::vector<NaiveTime>& common_index, int64_t 跳, double 倍,
                              std::optional<double> 合计收益, int pad, std::optional<double> 垫分母合计) {
    if (stats.n <= 0 || common_index.empty()) return {};
    const NaiveTime first = common_index.front();
    const NaiveTime last = common_index.back();
    const int64_t whole_days = (last.nanos() - first.nanos()) / NaiveTime::kNanosPerDay;
    const double years = std::max(0.0, static_cast<double>(whole_days) / 365.25);
    // Monday-to-Friday days from the first date to the last, both included.
    int64_t trading_days = 0;
    for (NaiveTime day = first.date(); day <= last.date(); day = day.add_days(1)) {
        if (day.weekday() < 5) ++trading_days;
    }
    std::string rate;
    if (trading_days > 0) {
        const double r = static_cast<double>(stats.n) / static_cast<double>(trading_days);
        const int decimals = r >= 10 ? 0 : (r >= 1 ? 1 : 2);
        rate = " · " + support::py_format_fixed(r, decimals) + " 笔/交易日";
    }
    std::vector<std::string> lines;
    lines.push_back(fmt::format("区间 {} → {} · {}年", first.date_string(), last.date_string(),
                                support::py_format_fixed(years, 1)));
    lines.push_back(fmt::format("成交 {} 笔 · 交易日 约{} 天{}", stats.n, trading_days, rate));
    if (合计收益) {
        std::string total = "合计收益 ¥" + support::py_format_grouped(*合计收益, 0);
        if (pad != 0 && 垫分母合计 && *垫分母合计 != 0.0) {
            total += fmt::format(" ＝ {}%（{}倍垫合计 ¥{}）", support::py_format_fixed(*合计收益 / *垫分母合计 * 100.0, 1), pad,
                                 support::py_format_grouped(*垫分母合计, 0));
        }
        lines.push_back(total);
    }
    lines.push_back(fmt::format("成本口径 滑{}跳·费{}倍 · 滑点合计 ¥{} · 手续费合计 ¥{}", 跳, support::py_format_general(倍),
                                support::py_format_grouped(stats.slip, 0), support::py_format_grouped(stats.fee, 0)));
    for (const SymbolCost& s : stats.per) {
        const double average = s.n > 0 ? s.fee / static_cast<double>(s.n) : 0.0;
        lines.push_back(fmt::format("{}  一手手续费 ¥{}/往返 · 一手滑点 ¥{}/往返({}跳)", s.name,
                                    support::py_format_grouped(average, 1), support::py_format_grouped(s.slip_one, 1), 跳));
    }
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

std::vector<NaiveTime> time_union(const std::vector<const TimeSeries*>& series) {
    // Merged one sorted series at a time: curves of one window mostly share their times.
    std::vector<NaiveTime> all;
    std::vector<NaiveTime> merged;
    for (const TimeSeries* s : series) {
        if (s == nullptr || s->times.empty() || s->times == all) continue;
        std::vector<NaiveTime> times = s->times;
        if (!std::is_sorted(times.begin(), times.end())) std::sort(times.begin(), times.end());
        merged.clear();
        merged.reserve(all.size() + times.size());
        std::set_union(all.begin(), all.end(), times.begin(), times.end(), std::back_inserter(merged));
        merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
        all.swap(merged);
    }
    return all;
}

std::vector<double> align_to_times(const TimeSeries& series, const std::vector<NaiveTime>& times) {
    std::vector<double> out(times.size(), 0.0);
    std::size_t j = 0;
    double last = 0.0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        while (j < series.times.size() && series.times[j] <= times[i]) {
            last = series.values[j];
            ++j;
        }
        out[i] = last;
    }
    return out;
}

}  // namespace orrery::research
