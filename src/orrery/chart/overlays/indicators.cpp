#include "orrery/chart/overlays/indicators.h"

#include "orrery/chart/engine/tasks.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>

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
    if (df.empty() || !has_close) {
        out = df;
        return;
    }
    std::vector<double> scratch;
    const std::span<const double> close = finite_or_missing(df.numbers(frame::col::kClose), scratch);
    const std::vector<std::string> names = df.column_names();
    constexpr std::size_t kMas = std::size(kMaWindows);
    // One task per time or number column (copied) and per moving average, run side by side.
    if (holds_frame_with_mas(out, df)) {
        // Same layout: every column is overwritten where it lies (text columns here, first).
        std::vector<std::function<void()>> tasks;
        for (const std::string& name : names) {
            switch (*df.column_kind(name)) {
            case frame::ColumnKind::Time:
                tasks.emplace_back([to = out.mutable_time_column(name), &from = df.time_column(name)] { copy_into(to, from); });
                break;
            case frame::ColumnKind::Number:
                tasks.emplace_back([to = out.mutable_numbers(name), &from = df.numbers(name)] { copy_into(to, from); });
                break;
            case frame::ColumnKind::Text: copy_into(out.mutable_texts(name), df.texts(name)); break;
            }
        }
        for (const std::size_t w : kMaWindows) {
            tasks.emplace_back([close, w, to = out.mutable_numbers(ma_name(w))] { series::moving_average_into(close, w, to); });
        }
        engine::run_tasks(tasks.size(), [&](std::size_t k) { tasks[k](); });
        return;
    }
    // A new frame of the same columns in the same order, with the moving averages after them.
    // The columns are sized here, on the calling thread (whose allocator keeps the memory for the
    // next plot), and filled by the tasks.
    const std::size_t n = df.rows();
    std::vector<std::vector<support::NaiveTime>> times(names.size());
    std::vector<std::vector<double>> numbers(names.size() + kMas);
    std::vector<std::function<void()>> tasks;
    for (std::size_t i = 0; i < names.size(); ++i) {
        switch (*df.column_kind(names[i])) {
        case frame::ColumnKind::Time:
            engine::reserve_large(times[i], n);
            tasks.emplace_back([&to = times[i], &from = df.time_column(names[i])] { to.assign(from.begin(), from.end()); });
            break;
        case frame::ColumnKind::Number:
            engine::reserve_large(numbers[i], n);
            tasks.emplace_back([&to = numbers[i], &from = df.numbers(names[i])] { to.assign(from.begin(), from.end()); });
            break;
        case frame::ColumnKind::Text: break;
        }
    }
    for (std::size_t j = 0; j < kMas; ++j) {
        std::vector<double>& to = numbers[names.size() + j];
        engine::reserve_large(to, n);
        tasks.emplace_back([close, w = kMaWindows[j], &to, n] {
            to.resize(n);
            series::moving_average_into(close, w, to);
        });
    }
    engine::run_tasks(tasks.size(), [&](std::size_t k) { tasks[k](); });
    frame::BarFrame fresh;
    for (std::size_t i = 0; i < names.size(); ++i) {
        switch (*df.column_kind(names[i])) {
        case frame::ColumnKind::Time: fresh.set_time_column(names[i], std::move(times[i])); break;
        case frame::ColumnKind::Number: fresh.set_numbers(names[i], std::move(numbers[i])); break;
        case frame::ColumnKind::Text: fresh.set_texts(names[i], df.texts(names[i])); break;
        }
    }
    for (std::size_t j = 0; j < kMas; ++j) fresh.set_numbers(ma_name(kMaWindows[j]), std::move(numbers[names.size() + j]));
    for (const auto& [key, value] : df.attributes()) {
        std::visit([&fresh, &key](const auto& v) { fresh.set_attribute(key, v); }, value);
    }
    out = std::move(fresh);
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
