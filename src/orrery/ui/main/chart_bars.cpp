#include "orrery/ui/main/chart_bars.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "orrery/ui/main/main_constants.h"

namespace orrery::ui::main {
namespace {

using frame::BarFrame;
using frame::ColumnKind;
using support::NaiveTime;
namespace col = frame::col;

enum class Rule { First, Max, Min, Last, Sum };

struct ColumnRule {
    std::string name;
    Rule rule;
};

double merge_numbers(const std::vector<double>& values, std::size_t begin, std::size_t end, Rule rule) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    switch (rule) {
    case Rule::First:
        for (std::size_t i = begin; i < end; ++i)
            if (!std::isnan(values[i])) return values[i];
        return nan;
    case Rule::Last:
        for (std::size_t i = end; i > begin; --i)
            if (!std::isnan(values[i - 1])) return values[i - 1];
        return nan;
    case Rule::Sum: {
        double sum = 0.0;
        for (std::size_t i = begin; i < end; ++i)
            if (!std::isnan(values[i])) sum += values[i];
        return sum;
    }
    case Rule::Max:
    case Rule::Min: {
        double best = nan;
        for (std::size_t i = begin; i < end; ++i) {
            const double v = values[i];
            if (std::isnan(v)) continue;
            if (std::isnan(best) || (rule == Rule::Max ? v > best : v < best)) best = v;
        }
        return best;
    }
    }
    return nan;
}

}  // namespace

FramePtr filter_df_by_years(const FramePtr& df, int years) {
    if (!df || df->empty() || df->column_kind(col::kDatetime) != ColumnKind::Time) return df;
    years = std::clamp(years, DATA_WINDOW_MIN_YEARS, DATA_WINDOW_MAX_YEARS);
    const auto& raw = df->times();
    FramePtr working = df;
    if (std::any_of(raw.begin(), raw.end(), [](NaiveTime t) { return t.is_nat(); })) {
        std::vector<bool> keep(raw.size());
        for (std::size_t i = 0; i < raw.size(); ++i) keep[i] = raw[i].valid();
        working = std::make_shared<const BarFrame>(df->filter(keep));
        if (working->empty()) return working;
    }
    const auto& times = working->times();
    const bool ascending = std::is_sorted(times.begin(), times.end());
    const NaiveTime reference = ascending ? times.back() : *std::max_element(times.begin(), times.end());
    const NaiveTime cut = reference.add_months(-12 * years);
    if (ascending) {
        const auto start = static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), cut) - times.begin());
        if (start == 0) return working;
        return std::make_shared<const BarFrame>(working->slice(start, working->rows()));
    }
    std::vector<bool> keep(times.size());
    bool all = true;
    for (std::size_t i = 0; i < times.size(); ++i) {
        keep[i] = times[i] >= cut;
        all = all && keep[i];
    }
    if (all) return working;
    return std::make_shared<const BarFrame>(working->filter(keep));
}

std::pair<FramePtr, int64_t> downsample_bars_for_chart(const FramePtr& df, int64_t max_bars) {
    if (!df || max_bars <= 0) return {df, 1};
    const auto n = static_cast<int64_t>(df->rows());
    if (n <= max_bars) return {df, 1};
    if (df->column_kind(col::kDatetime) != ColumnKind::Time) return {df, 1};
    const int64_t factor = (n + max_bars - 1) / max_bars;
    try {
        static const std::pair<std::string_view, Rule> table[] = {
            {col::kOpen, Rule::First},   {col::kHigh, Rule::Max},     {col::kLow, Rule::Min},
            {col::kClose, Rule::Last},   {col::kVolume, Rule::Sum},   {col::kAmount, Rule::Sum},
            {col::kPosition, Rule::Last}};
        std::vector<ColumnRule> rules;
        for (const auto& [name, rule] : table)
            if (df->column_kind(name) == ColumnKind::Number) rules.push_back({std::string(name), rule});
        for (const std::string& name : df->column_names())
            if (name.starts_with(STRATEGY_OVERLAY_COL_PREFIX) && df->column_kind(name) == ColumnKind::Number)
                rules.push_back({name, Rule::Last});

        const auto groups = static_cast<std::size_t>((n + factor - 1) / factor);
        const auto bounds = [&](std::size_t k) {
            const std::size_t begin = k * static_cast<std::size_t>(factor);
            return std::pair{begin, std::min(begin + static_cast<std::size_t>(factor), static_cast<std::size_t>(n))};
        };
        BarFrame merged;
        std::vector<NaiveTime> times(groups);
        const auto& src_times = df->times();
        for (std::size_t k = 0; k < groups; ++k) times[k] = src_times[bounds(k).first];
        merged.set_times(std::move(times));
        for (const ColumnRule& rule : rules) {
            const auto& values = df->numbers(rule.name);
            std::vector<double> out(groups);
            for (std::size_t k = 0; k < groups; ++k) {
                const auto [begin, end] = bounds(k);
                out[k] = merge_numbers(values, begin, end, rule.rule);
            }
            merged.set_numbers(rule.name, std::move(out));
        }
        if (df->column_kind(col::kSymbol) == ColumnKind::Text) {
            const auto& symbols = df->texts(col::kSymbol);
            std::vector<std::string> out(groups);
            for (std::size_t k = 0; k < groups; ++k) {
                const auto [begin, end] = bounds(k);
                for (std::size_t i = begin; i < end; ++i)
                    if (!symbols[i].empty()) {
                        out[k] = symbols[i];
                        break;
                    }
            }
            merged.set_texts(col::kSymbol, std::move(out));
        }
        for (const auto& [name, value] : df->attributes()) {
            if (const auto* number = std::get_if<double>(&value)) merged.set_attribute(name, *number);
            else merged.set_attribute(name, std::get<std::string>(value));
        }
        return {std::make_shared<const BarFrame>(std::move(merged)), factor};
    } catch (const std::exception&) {
        return {df, 1};
    }
}

std::optional<std::vector<double>> equity_slice_for_display(std::span<const NaiveTime> src_times,
                                                            std::span<const double> equity_values,
                                                            std::span<const NaiveTime> display_times) {
    if (equity_values.empty()) return std::nullopt;
    if (src_times.size() != equity_values.size() || display_times.empty()) return std::nullopt;
    std::vector<double> out;
    out.reserve(display_times.size());
    const auto count = static_cast<int64_t>(src_times.size());
    for (const NaiveTime t : display_times) {
        const int64_t at_or_before = std::upper_bound(src_times.begin(), src_times.end(), t) - src_times.begin();
        const int64_t i = std::clamp<int64_t>(at_or_before - 1, 0, count - 1);
        out.push_back(equity_values[static_cast<std::size_t>(i)]);
    }
    return out;
}

}  // namespace orrery::ui::main
