#include "orrery/chart/engine/view_texts.h"

#include "orrery/frame/bar_frame.h"
#include "orrery/support/pytext.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orrery::chart::engine {

int64_t merged_bars_factor(double factor) {
    if (!std::isfinite(factor) || factor == 0.0) return 1;
    return std::max<int64_t>(1, trunc_to_int(factor));
}

std::string merged_notice_text(int64_t factor, std::string_view period) {
    if (factor <= 1) return {};
    std::string out = "⚠ 缩得太远：";
    out += std::to_string(factor);
    out += " 根";
    out += period.empty() ? std::string_view("根") : period;
    out += " 合并成一根画（放大即回原始K线）\u3000";
    return out;
}

namespace {

double number_at(const frame::BarFrame& frame, std::string_view column, std::size_t index) {
    if (frame.column_kind(column) != frame::ColumnKind::Number) return std::nan("");
    return frame.numbers(column)[index];
}

std::string time_text(const frame::BarFrame& frame, std::size_t index) {
    if (frame.column_kind(frame::col::kDatetime) != frame::ColumnKind::Time) return "NaT";
    return frame.times()[index].to_python_str().substr(0, 19);
}

}  // namespace

std::vector<std::string> bar_details_lines(const frame::BarFrame& frame, std::size_t index) {
    using support::py_format_fixed;
    using support::py_format_grouped;
    if (index >= frame.rows()) return {};
    const double open = number_at(frame, frame::col::kOpen, index);
    const double high = number_at(frame, frame::col::kHigh, index);
    const double low = number_at(frame, frame::col::kLow, index);
    const double close = number_at(frame, frame::col::kClose, index);
    const double prev_close = index > 0 ? number_at(frame, frame::col::kClose, index - 1) : close;
    const double change = close - prev_close;
    // A NaN previous close is "non-zero" in the original truth test, so it gives a NaN percent.
    const double percent = prev_close != 0.0 ? change / prev_close * 100.0 : 0.0;

    std::vector<std::string> lines;
    lines.push_back("时间：" + time_text(frame, index));
    lines.push_back("开：" + py_format_fixed(open, 2) + "  高：" + py_format_fixed(high, 2));
    lines.push_back("低：" + py_format_fixed(low, 2) + "  收：" + py_format_fixed(close, 2));
    lines.push_back("涨跌：" + py_format_fixed(change, 2, true) + "（" + py_format_fixed(percent, 2, true) + "%）");
    if (frame.has_column(frame::col::kVolume)) {
        lines.push_back("成交量：" + py_format_grouped(number_at(frame, frame::col::kVolume, index), 0));
    }
    if (frame.has_column(frame::col::kPosition)) {
        lines.push_back("持仓量：" + py_format_grouped(number_at(frame, frame::col::kPosition, index), 0));
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kMas = {
        {{"ma10", "MA10"}, {"ma20", "MA20"}, {"ma60", "MA60"}, {"ma120", "MA120"}}};
    for (const auto& [column, title] : kMas) {
        if (!frame.has_column(column)) continue;
        const double value = number_at(frame, column, index);
        if (std::isnan(value)) continue;
        lines.push_back(std::string(title) + "：" + py_format_fixed(value, 2));
    }
    return lines;
}

std::string navigation_label_text(NaiveTime value, std::string_view label) {
    if (!label.empty()) return std::string(label);
    return value.to_python_str().substr(0, 19);
}

double navigation_label_y(std::optional<YRange> price_view, double bar_high) {
    if (!price_view || !std::isfinite(price_view->y0) || !std::isfinite(price_view->y1)) return bar_high;
    return price_view->y1 - (price_view->y1 - price_view->y0) * 0.08;
}

}  // namespace orrery::chart::engine
