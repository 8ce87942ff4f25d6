#include "orrery/chart/drawing/drawing_tools.h"

#include "orrery/frame/bar_frame.h"
#include "orrery/support/pytext.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <vector>

namespace orrery::chart::drawing {

std::optional<DrawingStyle> default_style(std::string_view kind) {
    if (kind == KIND_HLINE) return DrawingStyle{"#ffff00", 1};
    if (kind == KIND_VLINE) return DrawingStyle{"#00eaff", 1};
    if (kind == KIND_SEGMENT) return DrawingStyle{"#ff9900", 2};
    return std::nullopt;
}

std::string symbol_root(std::string_view symbol) {
    QString kept;
    for (const QChar c : QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size()))) {
        if (!c.isDigit()) kept.append(c);
    }
    return kept.toUpper().toStdString();
}

double infer_tick_size(std::string_view symbol, const frame::BarFrame* bars) {
    const std::string root = symbol_root(symbol);
    for (const auto& [name, tick] : TICK_SIZES) {
        if (name == root && tick != 0.0) return tick;
    }
    if (bars == nullptr || bars->empty() || bars->column_kind(frame::col::kClose) != frame::ColumnKind::Number) return 1.0;
    std::vector<double> closes;
    for (const double c : bars->numbers(frame::col::kClose)) {
        if (!std::isnan(c)) closes.push_back(support::py_round(c, 6));
    }
    std::sort(closes.begin(), closes.end());
    closes.erase(std::unique(closes.begin(), closes.end()), closes.end());
    if (closes.size() < 3) return 1.0;
    std::optional<double> guess;
    for (std::size_t i = 1; i < closes.size(); ++i) {
        const double step = closes[i] - closes[i - 1];
        if (step > 1e-09 && (!guess || step < *guess)) guess = step;
    }
    if (!guess || !(*guess >= 0.001 && *guess <= 100.0)) return 1.0;
    return *guess;
}

int tick_decimals(double tick) {
    std::string text = support::py_format_fixed(tick, 6);
    while (!text.empty() && text.back() == '0') text.pop_back();
    const auto dot = text.find('.');
    if (dot == std::string::npos) return 0;
    return static_cast<int>(text.size() - dot - 1);
}

std::filesystem::path drawings_path(const std::filesystem::path& runtime_dir) {
    return runtime_dir / std::string(DRAWINGS_FILE_NAME);
}

}  // namespace orrery::chart::drawing
