#include "orrery/chart/overlays/strategy_overlays.h"

#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/strategy_params.h"
#include "orrery/backtest/strategy_tables.h"
#include "orrery/series/rolling.h"
#include "orrery/support/log.h"
#include "orrery/support/pytext.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>

namespace orrery::chart::overlays {

namespace {

using backtest::PyLiteral;
using Kind = PyLiteral::Kind;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Python's int(value), nullopt where Python raises (or the value leaves 64 bits).
std::optional<int64_t> literal_int(const PyLiteral& v) {
    switch (v.kind) {
    case Kind::boolean: return v.boolean ? 1 : 0;
    case Kind::integer: return v.text.empty() ? std::optional<int64_t>(v.integer) : std::nullopt;
    case Kind::real:
        if (!std::isfinite(v.real) || std::abs(v.real) >= 9.2e18) return std::nullopt;
        return static_cast<int64_t>(std::trunc(v.real));
    case Kind::text: return support::py_int(v.text);
    default: return std::nullopt;
    }
}

// Python's float(value), nullopt where Python raises.
std::optional<double> literal_float(const PyLiteral& v) {
    switch (v.kind) {
    case Kind::boolean: return v.boolean ? 1.0 : 0.0;
    case Kind::integer:
    case Kind::real: return v.number();
    case Kind::text: return support::py_float(v.text);
    default: return std::nullopt;
    }
}

const PyLiteral* truthy_entry(const PyLiteral& entry, std::string_view key) {
    const PyLiteral* v = entry.find(key);
    return v != nullptr && v->truthy() ? v : nullptr;
}

// int(entry.get(key) or fallback), refused when unreadable.
int64_t int_or(const PyLiteral& entry, std::string_view key, int64_t fallback) {
    const PyLiteral* v = truthy_entry(entry, key);
    if (v == nullptr) return fallback;
    const auto n = literal_int(*v);
    if (!n) throw ChartSpecError("图表指标声明的 " + std::string(key) + " 不是整数: " + v->repr());
    return *n;
}

std::size_t window_of(int64_t n, std::string_view key) {
    if (n < 0) throw ChartSpecError("图表指标声明的 " + std::string(key) + " 不能为负数: " + std::to_string(n));
    return static_cast<std::size_t>(n);
}

std::string text_or(const PyLiteral& entry, std::string_view key, std::string fallback) {
    const PyLiteral* v = truthy_entry(entry, key);
    return v != nullptr ? v->str() : fallback;
}

std::vector<double> combine(const std::vector<double>& a, const std::vector<double>& b, double wa, double wb) {
    std::vector<double> out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = wa * a[i] + wb * b[i];
    return out;
}

std::vector<double> mid_of(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = (a[i] + b[i]) / 2.0;
    return out;
}

series::Window full(std::size_t w) { return series::Window{w, std::nullopt}; }

void add_line(std::vector<OverlayLine>& out, std::string name, std::vector<double> values, std::string color,
              double width, std::string style) {
    out.push_back(OverlayLine{std::move(name), std::move(values), std::move(color), width, std::move(style)});
}

// Highest (lowest) of the `w` bars before each bar.
std::vector<double> prior_max(const std::vector<double>& v, std::size_t w) {
    return series::rolling_max(series::shift(v, 1), full(w));
}
std::vector<double> prior_min(const std::vector<double>& v, std::size_t w) {
    return series::rolling_min(series::shift(v, 1), full(w));
}

std::vector<OverlayLine> default_set(const std::vector<double>& close) {
    std::vector<OverlayLine> out;
    struct Channel {
        std::size_t w;
        const char* color;
    };
    for (const Channel c : {Channel{10, "#004000"}, Channel{20, "#8a8f94"}, Channel{50, "#00ffff"}, Channel{500, "#b8c0c8"}}) {
        add_line(out, "HH" + std::to_string(c.w), series::rolling_max(close, full(c.w)), c.color, 1, "dot");
        add_line(out, "LL" + std::to_string(c.w), series::rolling_min(close, full(c.w)), c.color, 1, "dot");
    }
    add_line(out, "MA600", series::rolling_mean(close, full(600)), "#c000c0", 2, "solid");
    add_line(out, "MA25", series::rolling_mean(close, full(25)), "#ffff00", 1, "solid");
    add_line(out, "MA60", series::rolling_mean(close, full(60)), "#00d15a", 1, "solid");
    return out;
}

std::vector<OverlayLine> pullback_set(const frame::BarFrame& df, const std::vector<double>& close) {
    const auto& high = df.numbers(frame::col::kHigh);
    const auto& low = df.numbers(frame::col::kLow);
    std::vector<double> range(high.size());
    for (std::size_t i = 0; i < range.size(); ++i) range[i] = high[i] - low[i];
    const std::vector<double> range_mean = series::rolling_mean(range, full(14));
    std::vector<OverlayLine> out;
    add_line(out, "MA20", series::rolling_mean(close, full(20)), "#ffff00", 1, "solid");
    add_line(out, "MA60", series::rolling_mean(close, full(60)), "#00d15a", 2, "solid");
    add_line(out, "ATR+", combine(close, range_mean, 1.0, 2.0), "#777777", 1, "dot");
    add_line(out, "ATR-", combine(close, range_mean, 1.0, -2.0), "#777777", 1, "dot");
    return out;
}

std::vector<OverlayLine> turtle_breakout_set(const frame::BarFrame& df) {
    const auto& high = df.numbers(frame::col::kHigh);
    const auto& low = df.numbers(frame::col::kLow);
    std::vector<OverlayLine> out;
    add_line(out, "HH20", prior_max(high, 20), "#00ffff", 1, "dot");
    add_line(out, "LL20", prior_min(low, 20), "#00ffff", 1, "dot");
    add_line(out, "HH10", prior_max(high, 10), "#8a8f94", 1, "dot");
    add_line(out, "LL10", prior_min(low, 10), "#8a8f94", 1, "dot");
    return out;
}

std::vector<OverlayLine> close_channel_set(const std::vector<double>& close) {
    std::vector<OverlayLine> out;
    add_line(out, "CloseHH20", prior_max(close, 20), "#00ffff", 1, "dot");
    add_line(out, "CloseLL20", prior_min(close, 20), "#00ffff", 1, "dot");
    return out;
}

std::vector<OverlayLine> user_fallback_set(const std::vector<double>& close) {
    std::vector<OverlayLine> out;
    add_line(out, "MA20", series::rolling_mean(close, full(20)), "#ffff00", 1, "solid");
    add_line(out, "MA60", series::rolling_mean(close, full(60)), "#00d15a", 1, "solid");
    return out;
}

bool is_user_strategy(std::string_view strategy_id) { return backtest::base_strategy_id(strategy_id) == "custom_code"; }

}  // namespace

std::vector<double> spec_series(const frame::BarFrame& df, std::string_view name) {
    const auto kind = df.column_kind(name);
    if (!kind) return df.numbers(frame::col::kClose);
    switch (*kind) {
    case frame::ColumnKind::Number: return df.numbers(name);
    case frame::ColumnKind::Text: {
        std::vector<double> out;
        out.reserve(df.rows());
        for (const std::string& t : df.texts(name)) out.push_back(support::py_float(t).value_or(kNaN));
        return out;
    }
    case frame::ColumnKind::Time: break;
    }
    return std::vector<double>(df.rows(), kNaN);
}

std::vector<OverlayLine> lines_from_chart_specs(const PyLiteral& specs, const frame::BarFrame& df) {
    std::vector<OverlayLine> out;
    std::size_t ma_count = 0;
    for (const PyLiteral& entry : specs.items) {
        if (entry.kind != Kind::dict) continue;
        const PyLiteral* kind_value = entry.find("kind");
        const std::string kind = kind_value != nullptr && kind_value->kind == Kind::text ? kind_value->text : "";
        const int64_t period = int_or(entry, "period", 20);
        if (kind != "ma" && kind != "channel" && kind != "boll") continue;
        const std::size_t window = window_of(period, "period");
        const std::vector<double> source = spec_series(df, text_or(entry, "src", "close"));
        if (kind == "ma") {
            const std::string color = text_or(entry, "color", kMaColors[ma_count % std::size(kMaColors)]);
            ++ma_count;
            add_line(out, text_or(entry, "label", "MA" + std::to_string(period)), series::rolling_mean(source, full(window)),
                     color, 1, "solid");
        } else if (kind == "channel") {
            const PyLiteral* exclude = entry.find("exclude_current");
            const bool exclude_current = exclude == nullptr || exclude->truthy();
            const PyLiteral* quart = entry.find("quartiles");
            const bool quartiles = quart != nullptr && quart->truthy();
            const std::vector<double> base = exclude_current ? series::shift(source, 1) : source;
            const std::vector<double> upper = series::rolling_max(base, series::Window{window, 1});
            const std::vector<double> lower = series::rolling_min(base, series::Window{window, 1});
            const std::vector<double> middle = mid_of(upper, lower);
            const std::string color = text_or(entry, "color", "#00c8ff");
            const std::string p = std::to_string(period);
            add_line(out, "上" + p, upper, color, 1, "dot");
            add_line(out, "下" + p, lower, color, 1, "dot");
            if (quartiles) {
                add_line(out, "四分位上", mid_of(upper, middle), "#ffff00", 1, "solid");
                add_line(out, "四分位下", mid_of(middle, lower), "#ffff00", 1, "solid");
            }
            add_line(out, "中" + p, middle, "#8a8f94", 1, "dot");
        } else {
            const std::size_t n_mid = window_of(int_or(entry, "n_mid", period), "n_mid");
            const std::size_t n_std = window_of(int_or(entry, "n_std", period), "n_std");
            double sdev = 2.0;
            const PyLiteral* sdev_value = entry.find("sdev");
            if (sdev_value == nullptr) sdev_value = entry.find("k");
            if (sdev_value != nullptr && sdev_value->truthy()) {
                const auto f = literal_float(*sdev_value);
                if (!f) throw ChartSpecError("图表指标声明的 sdev 不是数字: " + sdev_value->repr());
                sdev = *f;
            }
            const int64_t shift = int_or(entry, "shift", 0);
            const std::string color = text_or(entry, "color", "#00c8ff");
            std::vector<double> middle = series::rolling_mean(source, full(n_mid));
            if (shift != 0) middle = series::shift(middle, shift);
            const std::vector<double> dev = series::rolling_std(source, full(n_std));
            add_line(out, "布上", combine(middle, dev, 1.0, sdev), color, 1, "solid");
            add_line(out, "布下", combine(middle, dev, 1.0, -sdev), color, 1, "solid");
            add_line(out, "布中", std::move(middle), "#8a8f94", 1, "dot");
        }
    }
    return out;
}

UserStrategyAccess UserStrategyAccess::from_strategy_files() {
    UserStrategyAccess a;
    a.chart_indicators = [](std::string_view id) { return backtest::custom_chart_indicators(id); };
    a.declares_chart_lines = [](std::string_view id) { return backtest::custom_declares_chart_lines(id); };
    a.run_chart_lines = [](std::string_view id, const frame::BarFrame& df) { return backtest::run_custom_chart_lines(id, df); };
    a.file_mtime_ns = [](std::string_view id) -> std::int64_t {
        try {
            std::error_code ec;
            const auto t = std::filesystem::last_write_time(backtest::custom_strategy_path(id), ec);
            if (ec) return 0;
            return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
        } catch (const std::exception&) {
            return 0;
        }
    };
    return a;
}

OwnLinesCache::OwnLinesCache(UserStrategyAccess access) : access_(std::move(access)) {}

std::string OwnLinesCache::key(std::string_view strategy_id, const frame::BarFrame& df) const {
    constexpr char kSep = '\x1f';
    std::string first, last;
    if (df.column_kind(frame::col::kDatetime) == frame::ColumnKind::Time && !df.empty()) {
        first = df.times().front().to_string();
        last = df.times().back().to_string();
    }
    double last_close = kNaN;
    if (df.column_kind(frame::col::kClose) == frame::ColumnKind::Number && !df.empty()) {
        last_close = df.numbers(frame::col::kClose).back();
    }
    std::string k(strategy_id);
    k += kSep + std::to_string(access_.file_mtime_ns ? access_.file_mtime_ns(strategy_id) : 0);
    k += kSep + std::to_string(df.rows());
    k += kSep + first + kSep + last;
    k += kSep + support::py_repr(last_close);
    return k;
}

std::vector<OverlayLine> OwnLinesCache::own_lines(std::string_view strategy_id, const frame::BarFrame& df) {
    const std::string k = key(strategy_id, df);
    for (const auto& [held, lines] : entries_) {
        if (held == k) return lines;
    }
    std::vector<OverlayLine> lines;
    try {
        if (access_.declares_chart_lines && access_.declares_chart_lines(strategy_id) && access_.run_chart_lines) {
            for (backtest::ChartLine& raw : access_.run_chart_lines(strategy_id, df)) {
                if (raw.values.size() != df.rows()) continue;  // the runner checks this too; the chart relies on it
                lines.push_back(OverlayLine{std::move(raw.label), std::move(raw.values),
                                            raw.color.empty() ? "#ff9f43" : std::move(raw.color),
                                            static_cast<double>(raw.width), raw.style == "dot" ? "dot" : "solid"});
            }
        }
    } catch (const std::exception& e) {
        qCWarning(support::lcChart) << "strategy lines of" << QString::fromUtf8(strategy_id.data(), static_cast<int>(strategy_id.size()))
                                    << "failed:" << QString::fromStdString(user_error_text(e));
        lines.clear();
    }
    if (entries_.size() >= kMaxEntries) entries_.erase(entries_.begin());
    entries_.emplace_back(k, lines);
    return lines;
}

OwnLinesCache& default_own_lines_cache() {
    static OwnLinesCache cache(UserStrategyAccess::from_strategy_files());
    return cache;
}

std::vector<OverlayLine> strategy_overlay_lines(std::string_view strategy_id, const frame::BarFrame& df) {
    return strategy_overlay_lines(strategy_id, df, default_own_lines_cache());
}

std::vector<OverlayLine> strategy_overlay_lines(std::string_view strategy_id, const frame::BarFrame& df,
                                                OwnLinesCache& cache) {
    if (df.empty() || strategy_id.empty() || df.column_kind(frame::col::kClose) != frame::ColumnKind::Number) return {};
    const std::string base = backtest::base_strategy_id(strategy_id);
    if (base == "custom_code") {
        const UserStrategyAccess& access = cache.access();
        const PyLiteral specs = access.chart_indicators ? access.chart_indicators(strategy_id) : PyLiteral::empty_list();
        std::vector<OverlayLine> own = cache.own_lines(strategy_id, df);
        if (specs.items.empty() && own.empty()) return user_fallback_set(df.numbers(frame::col::kClose));
        std::vector<OverlayLine> out = lines_from_chart_specs(specs, df);
        for (OverlayLine& line : own) out.push_back(std::move(line));
        return out;
    }
    const auto& close = df.numbers(frame::col::kClose);
    if (base == "pullback_ma") return pullback_set(df, close);
    if (base == "turtle_breakout") return turtle_breakout_set(df);
    if (base == "turtle_close20_reversal") return close_channel_set(close);
    return default_set(close);
}

std::tuple<int, int, int> macd_subplot_params(std::string_view strategy_id) {
    return macd_subplot_params(strategy_id, default_own_lines_cache().access());
}

std::tuple<int, int, int> macd_subplot_params(std::string_view strategy_id, const UserStrategyAccess& access) {
    constexpr std::tuple<int, int, int> kDefault{12, 26, 9};
    if (strategy_id.empty() || !is_user_strategy(strategy_id) || !access.chart_indicators) return kDefault;
    PyLiteral specs;
    try {
        specs = access.chart_indicators(strategy_id);
    } catch (const std::exception&) {
        return kDefault;
    }
    for (const PyLiteral& entry : specs.items) {
        if (entry.kind != Kind::dict) continue;
        const PyLiteral* kind = entry.find("kind");
        if (kind == nullptr || kind->kind != Kind::text || kind->text != "macd") continue;
        auto read = [&entry](std::string_view key, int fallback) -> std::optional<int> {
            const PyLiteral* v = entry.find(key);
            if (v == nullptr) return fallback;
            const auto n = literal_int(*v);
            if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) return std::nullopt;
            return static_cast<int>(*n);
        };
        const auto fast = read("fast", 12), slow = read("slow", 26), mid = read("mid", 9);
        if (!fast || !slow || !mid) return kDefault;
        return {*fast, *slow, *mid};
    }
    return kDefault;
}

}  // namespace orrery::chart::overlays
