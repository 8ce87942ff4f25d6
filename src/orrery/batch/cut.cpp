#include "orrery/batch/cut.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace orrery::batch {

using frame::BarFrame;
using support::NaiveTime;

std::optional<int> recent_years(std::string_view range_mode) {
    for (int years : {1, 3, 5}) {
        if (range_mode.find(static_cast<char>('0' + years)) != std::string_view::npos) return years;
    }
    return std::nullopt;
}

bool is_custom_range(std::string_view range_mode) {
    if (recent_years(range_mode)) return false;
    if (range_mode.find("自") != std::string_view::npos) return true;
    std::string lowered(range_mode);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered.find("custom") != std::string::npos;
}

namespace {

NaiveTime midnight_of(QDate date) {
    if (!date.isValid()) return NaiveTime::not_a_time();
    return NaiveTime::from_fields(date.year(), date.month(), date.day());
}

// The frame's bar times as timestamps; a text column is read, anything unreadable is missing.
std::vector<NaiveTime> readable_times(const BarFrame& df) {
    const auto kind = df.column_kind(frame::col::kDatetime);
    if (kind == frame::ColumnKind::Time) return df.times();
    std::vector<NaiveTime> times(df.rows(), NaiveTime::not_a_time());
    if (kind == frame::ColumnKind::Text) {
        const auto& texts = df.texts(frame::col::kDatetime);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            try {
                times[i] = NaiveTime::parse(texts[i]);
            } catch (...) {
                times[i] = NaiveTime::not_a_time();
            }
        }
    }
    return times;
}

}  // namespace

BarFrame trim_to_range(const BarFrame& df, std::string_view range_mode, QDate start_date, QDate end_date) {
    if (df.empty()) return df;
    BarFrame copy = df;
    std::vector<NaiveTime> times = readable_times(df);
    if (copy.column_kind(frame::col::kDatetime) != frame::ColumnKind::Time) copy.set_times(times);

    NaiveTime start = NaiveTime::not_a_time();
    NaiveTime end = NaiveTime::not_a_time();
    bool cut = false;
    if (const auto years = recent_years(range_mode)) {
        for (NaiveTime t : times) {
            if (t.valid() && (end.is_nat() || t > end)) end = t;
        }
        if (end.valid()) start = end.add_months(-12 * *years);
        cut = true;
    } else if (is_custom_range(range_mode)) {
        start = midnight_of(start_date);
        const NaiveTime end_day = midnight_of(end_date);
        end = end_day.valid() ? end_day.add_days(1).add_seconds(-1) : end_day;
        cut = true;
    }

    std::vector<bool> keep(times.size(), false);
    for (std::size_t i = 0; i < times.size(); ++i) {
        const NaiveTime t = times[i];
        if (t.is_nat()) continue;
        keep[i] = !cut || (start.valid() && end.valid() && t >= start && t <= end);
    }
    return copy.filter(keep);
}

}  // namespace orrery::batch
