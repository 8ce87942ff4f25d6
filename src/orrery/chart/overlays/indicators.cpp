#include "orrery/chart/overlays/indicators.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>

namespace orrery::chart::overlays {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string ma_name(std::size_t window) { return "ma" + std::to_string(window); }

// The closes the averages are taken over: `close` itself, or a copy with infinities made missing
// (an infinity would leave the running sum NaN for the rest of the series).
std::span<const double> finite_or_missing(const std::vector<double>& close, std::vector<double>& scratch) {
    if (std::all_of(close.begin(), close.end(), [](double x) { return !std::isinf(x); })) return close;
    scratch = close;
    for (double& x : scratch) {
        if (std::isinf(x)) x = kNaN;
    }
    return scratch;
}

// True when `out` holds exactly the columns of `df` (names and kinds, in order) followed by the four
// moving averages, with as many rows and the same attributes.
bool holds_frame_with_mas(const frame::BarFrame& out, const frame::BarFrame& df) {
    if (out.rows() != df.rows() || !(out.attributes() == df.attributes())) return false;
    const std::vector<std::string> names = df.column_names();
    const std::vector<std::string> held = out.column_names();
    if (held.size() != names.size() + std::size(kMaWindows)) return false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (held[i] != names[i] || out.column_kind(held[i]) != df.column_kind(names[i])) return false;
    }
    for (std::size_t j = 0; j < std::size(kMaWindows); ++j) {
        const std::string& name = held[names.size() + j];
        if (name != ma_name(kMaWindows[j]) || out.column_kind(name) != frame::ColumnKind::Number) return false;
    }
    return true;
}

template <class T>
void copy_into(std::span<T> to, const std::vector<T>& from) {
    std::copy(from.begin(), from.end(), to.begin());
}

}  // namespace

frame::BarFrame add_moving_averages(const frame::BarFrame& df) {
    frame::BarFrame out = df;
    append_moving_averages(out);
    return out;
}

void append_moving_averages(frame::BarFrame& df) {
    if (df.column_kind(frame::col::kClose) != frame::ColumnKind::Number || df.empty()) return;
    std::vector<double> scratch;
    const std::span<const double> close = finite_or_missing(df.numbers(frame::col::kClose), scratch);
    // Computed before any is added: adding a column may move the frame's columns (and `close`).
    std::vector<std::vector<double>> means;
    for (const std::size_t w : kMaWindows) means.push_back(series::moving_average(close, w));
    for (std::size_t j = 0; j < std::size(kMaWindows); ++j) df.set_numbers(ma_name(kMaWindows[j]), std::move(means[j]));
}

void assign_with_moving_averages(frame::BarFrame& out, const frame::BarFrame& df) {
    const bool has_close = df.column_kind(frame::col::kClose) == frame::ColumnKind::Number;
    if (df.empty() || !has_close || !holds_frame_with_mas(out, df)) {
        out = df;
        append_moving_averages(out);
        return;
    }
    // Same layout: every column is overwritten where it lies.
    for (const std::string& name : df.column_names()) {
        switch (*df.column_kind(name)) {
        case frame::ColumnKind::Time: copy_into(out.mutable_time_column(name), df.time_column(name)); break;
        case frame::ColumnKind::Number: copy_into(out.mutable_numbers(name), df.numbers(name)); break;
        case frame::ColumnKind::Text: copy_into(out.mutable_texts(name), df.texts(name)); break;
        }
    }
    std::vector<double> scratch;
    const std::span<const double> close = finite_or_missing(df.numbers(frame::col::kClose), scratch);
    for (const std::size_t w : kMaWindows) series::moving_average_into(close, w, out.mutable_numbers(ma_name(w)));
}

MacdColumns calc_macd(const frame::BarFrame& df, int fast, int slow, int mid) {
    MacdColumns m;
    calc_macd_into(m, df, fast, slow, mid);
    return m;
}

void calc_macd_into(MacdColumns& m, const frame::BarFrame& df, int fast, int slow, int mid) {
    if (df.column_kind(frame::col::kClose) != frame::ColumnKind::Number) {
        if (fast < 1 || slow < 1 || mid < 1) throw std::invalid_argument("MACD periods must be at least 1");
        m.diff.assign(df.rows(), kNaN);
        m.dea.assign(df.rows(), kNaN);
        m.macd.assign(df.rows(), kNaN);
        return;
    }
    series::macd_into(m, df.numbers(frame::col::kClose), fast, slow, mid);
}

}  // namespace orrery::chart::overlays
