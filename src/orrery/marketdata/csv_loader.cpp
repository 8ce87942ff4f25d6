// Time parsing, merging of bars that share a time, progress reporting, the product root, bar-table
// normalisation and the CSV-primary merge: the pure helpers every market-data loader ends with.
#include "orrery/marketdata/csv_loader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_set>

#include <QChar>
#include <fmt/format.h>

#include "orrery/marketdata/csv_loader_internal.h"
#include "orrery/support/utf8.h"

namespace orrery::marketdata {

using frame::BarFrame;
using frame::ColumnError;
using frame::ColumnKind;
namespace col = frame::col;
using support::NaiveTime;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool is_ascii_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A cell of a text column read as a number; NaN when it is not one.
double text_to_number(std::string_view text) { return internal::parse_number_field(text); }

std::vector<NaiveTime> column_as_times(const BarFrame& df, std::string_view name) {
    switch (*df.column_kind(name)) {
        case ColumnKind::Time: return df.time_column(name);
        case ColumnKind::Text: {
            const auto& texts = df.texts(name);
            std::vector<NaiveTime> out;
            out.reserve(texts.size());
            for (const std::string& t : texts) out.push_back(parse_datetime_text(t));
            return out;
        }
        case ColumnKind::Number: break;
    }
    return std::vector<NaiveTime>(df.rows(), NaiveTime::not_a_time());
}

std::vector<double> column_as_numbers(const BarFrame& df, std::string_view name) {
    switch (*df.column_kind(name)) {
        case ColumnKind::Number: return df.numbers(name);
        case ColumnKind::Text: {
            const auto& texts = df.texts(name);
            std::vector<double> out;
            out.reserve(texts.size());
            for (const std::string& t : texts) out.push_back(text_to_number(t));
            return out;
        }
        case ColumnKind::Time: break;
    }
    return std::vector<double>(df.rows(), kNaN);
}

void require_columns(const BarFrame& df, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        if (!df.has_column(name)) {
            throw ColumnError(fmt::format("行情数据缺少 {} 列", name));
        }
    }
}

bool same_cell(const BarFrame& df, std::string_view name, ColumnKind kind, std::size_t a, std::size_t b) {
    switch (kind) {
        case ColumnKind::Time: return df.time_column(name)[a] == df.time_column(name)[b];
        case ColumnKind::Number: {
            const double x = df.numbers(name)[a];
            const double y = df.numbers(name)[b];
            return x == y || (std::isnan(x) && std::isnan(y));
        }
        case ColumnKind::Text: return df.texts(name)[a] == df.texts(name)[b];
    }
    return false;
}

// Positions of the rows that do not repeat an earlier row in every column, in row order.
std::vector<std::size_t> first_distinct_rows(const BarFrame& df) {
    const auto& t = df.times();
    const std::size_t n = df.rows();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return t[a].nanos() < t[b].nanos();
    });
    struct Named {
        std::string name;
        ColumnKind kind;
    };
    std::vector<Named> columns;
    for (const std::string& name : df.column_names()) columns.push_back({name, *df.column_kind(name)});

    std::vector<bool> keep(n, true);
    for (std::size_t begin = 0; begin < n;) {
        std::size_t end = begin + 1;
        while (end < n && t[order[end]] == t[order[begin]]) ++end;
        for (std::size_t i = begin + 1; i < end; ++i) {
            for (std::size_t j = begin; j < i; ++j) {
                if (!keep[order[j]]) continue;
                const bool same = std::all_of(columns.begin(), columns.end(), [&](const Named& c) {
                    return same_cell(df, c.name, c.kind, order[i], order[j]);
                });
                if (same) {
                    keep[order[i]] = false;
                    break;
                }
            }
        }
        begin = end;
    }
    std::vector<std::size_t> positions;
    positions.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (keep[i]) positions.push_back(i);
    }
    return positions;
}

enum class Merge { First, Max, Min, Last, Sum };

double merge_numbers(const std::vector<double>& v, std::span<const std::size_t> group, Merge how) {
    double out = how == Merge::Sum ? 0.0 : kNaN;
    for (std::size_t p : group) {
        const double x = v[p];
        if (std::isnan(x)) continue;
        switch (how) {
            case Merge::First:
                return x;
            case Merge::Last: out = x; break;
            case Merge::Sum: out += x; break;
            case Merge::Max: out = std::isnan(out) ? x : std::max(out, x); break;
            case Merge::Min: out = std::isnan(out) ? x : std::min(out, x); break;
        }
    }
    return out;
}

std::string last_text(const std::vector<std::string>& v, std::span<const std::size_t> group) {
    for (auto it = group.rbegin(); it != group.rend(); ++it) {
        if (!v[*it].empty()) return v[*it];
    }
    return {};
}

// Rows grouped by time, ascending, rows without a time left out, then one merged row per group.
BarFrame merge_rows_by_time(const BarFrame& df) {
    require_columns(df, {col::kOpen, col::kHigh, col::kLow, col::kClose, col::kVolume, col::kPosition});
    const auto& t = df.times();
    std::vector<std::size_t> order;
    order.reserve(df.rows());
    for (std::size_t i = 0; i < df.rows(); ++i) {
        if (t[i].valid()) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return t[a] < t[b]; });

    std::vector<std::pair<std::size_t, std::size_t>> groups;  // [begin, end) into `order`
    for (std::size_t begin = 0; begin < order.size();) {
        std::size_t end = begin + 1;
        while (end < order.size() && t[order[end]] == t[order[begin]]) ++end;
        groups.emplace_back(begin, end);
        begin = end;
    }

    BarFrame out;
    std::vector<NaiveTime> times;
    times.reserve(groups.size());
    for (const auto& [b, e] : groups) times.push_back(t[order[b]]);
    out.set_times(std::move(times));

    struct Rule {
        std::string_view name;
        Merge how;
    };
    const Rule number_rules[] = {{col::kOpen, Merge::First},   {col::kHigh, Merge::Max},
                                 {col::kLow, Merge::Min},      {col::kClose, Merge::Last},
                                 {col::kVolume, Merge::Sum},   {col::kPosition, Merge::Last},
                                 {col::kAmount, Merge::Sum}};
    for (const Rule& rule : number_rules) {
        if (!df.has_column(rule.name)) continue;
        const std::vector<double> values = column_as_numbers(df, rule.name);
        std::vector<double> merged;
        merged.reserve(groups.size());
        for (const auto& [b, e] : groups) {
            merged.push_back(merge_numbers(values, std::span(order).subspan(b, e - b), rule.how));
        }
        out.set_numbers(rule.name, std::move(merged));
    }
    for (std::string_view name : {col::kSymbol, col::kExchange}) {
        if (!df.has_column(name) || df.column_kind(name) != ColumnKind::Text) continue;
        const auto& values = df.texts(name);
        std::vector<std::string> merged;
        merged.reserve(groups.size());
        for (const auto& [b, e] : groups) merged.push_back(last_text(values, std::span(order).subspan(b, e - b)));
        out.set_texts(name, std::move(merged));
    }
    return out;
}

}  // namespace

// ---- start times -----------------------------------------------------------------------------------

StartTime::StartTime(NaiveTime time) {
    if (time.valid()) time_ = time;
}

StartTime::StartTime(std::optional<NaiveTime> time) {
    if (time && time->valid()) time_ = time;
}

std::optional<NaiveTime> StartTime::parsed() const {
    if (time_) return time_;
    if (!has_text_) return std::nullopt;
    const NaiveTime t = parse_datetime_text(text_);
    if (t.is_nat()) return std::nullopt;
    return t;
}

// ---- time parsing ----------------------------------------------------------------------------------

NaiveTime parse_datetime_text(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_ascii_blank(text[begin])) ++begin;
    while (end > begin && is_ascii_blank(text[end - 1])) --end;
    if (begin == end) return NaiveTime::not_a_time();
    const std::string_view raw = text.substr(begin, end - begin);
    const NaiveTime strict = NaiveTime::parse_datetime(raw);
    if (strict.valid()) return strict;
    const std::string trimmed = support::strip(raw);  // Unicode blanks as str.strip() removes them
    if (trimmed.empty()) return NaiveTime::not_a_time();
    return NaiveTime::parse(trimmed);
}

std::vector<NaiveTime> parse_datetime(std::span<const std::optional<std::string>> texts) {
    std::vector<NaiveTime> out;
    out.reserve(texts.size());
    for (const auto& text : texts) out.push_back(text ? parse_datetime_text(*text) : NaiveTime::not_a_time());
    return out;
}

std::vector<NaiveTime> parse_datetime(std::span<const std::string> texts) {
    std::vector<NaiveTime> out;
    out.reserve(texts.size());
    for (const std::string& text : texts) out.push_back(parse_datetime_text(text));
    return out;
}

// ---- de-duplication --------------------------------------------------------------------------------

BarFrame deduplicate_datetime(BarFrame df) {
    if (!df.has_duplicate_times()) return df;
    const std::vector<std::size_t> distinct = first_distinct_rows(df);
    if (distinct.size() != df.rows()) {
        df = df.take(distinct);
        if (!df.has_duplicate_times()) return df;
    }
    return merge_rows_by_time(df);
}

// ---- progress --------------------------------------------------------------------------------------

void emit_progress(const ProgressCallback& callback, double value) {
    if (!callback) return;
    if (std::isnan(value)) throw orrery::Error("进度值不是数字");
    double clamped = std::trunc(value);
    clamped = std::max(0.0, std::min(100.0, clamped));
    callback(static_cast<int>(clamped));
}

// ---- product root ----------------------------------------------------------------------------------

std::string symbol_root(std::string_view symbol) {
    std::u32string upper;
    for (char32_t c : support::utf8_decode(symbol)) {
        if (c < 0x80) {
            upper.push_back(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        } else {
            upper.push_back(QChar::toUpper(c));
        }
    }
    std::u32string stripped;
    for (std::size_t i = 0; i < upper.size();) {
        if (upper.compare(i, 4, U"9999") == 0) {
            i += 4;
            continue;
        }
        stripped.push_back(upper[i++]);
    }
    std::u32string root;
    for (char32_t c : stripped) {
        const bool letter = c < 0x80 ? ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) : QChar::isLetter(c);
        if (!letter) break;
        root.push_back(c);
    }
    return support::utf8_encode(root);
}

// ---- normalisation ---------------------------------------------------------------------------------

BarFrame normalize_market_dataframe(const BarFrame& df) { return normalize_market_dataframe(BarFrame(df)); }

BarFrame normalize_market_dataframe(BarFrame&& df) {
    require_columns(df, {col::kDatetime, col::kOpen, col::kHigh, col::kLow, col::kClose});
    BarFrame out = std::move(df);
    if (out.column_kind(col::kDatetime) != ColumnKind::Time) {
        out.set_times(column_as_times(out, col::kDatetime));
    }
    for (std::string_view name : {col::kOpen, col::kHigh, col::kLow, col::kClose, col::kVolume,
                                  col::kPosition, col::kAmount}) {
        if (out.has_column(name) && out.column_kind(name) != ColumnKind::Number) {
            out.set_numbers(name, column_as_numbers(out, name));
        }
    }
    const auto& t = out.times();
    const auto& o = out.numbers(col::kOpen);
    const auto& h = out.numbers(col::kHigh);
    const auto& l = out.numbers(col::kLow);
    const auto& c = out.numbers(col::kClose);
    std::vector<bool> mask(out.rows());
    bool drop = false;
    for (std::size_t i = 0; i < out.rows(); ++i) {
        mask[i] = t[i].valid() && !std::isnan(o[i]) && !std::isnan(h[i]) && !std::isnan(l[i]) && !std::isnan(c[i]);
        drop = drop || !mask[i];
    }
    if (drop) out = out.filter(mask);
    return std::move(out).sorted_by_time();
}

// ---- CSV-primary merge -----------------------------------------------------------------------------

BarFrame combine_csv_primary(const BarFrame& csv_df, const BarFrame& db_df) {
    if (csv_df.empty()) return db_df;
    if (db_df.empty()) return csv_df;
    const std::vector<NaiveTime> csv_times = column_as_times(csv_df, col::kDatetime);
    const std::vector<NaiveTime> db_times = column_as_times(db_df, col::kDatetime);
    std::vector<bool> keep(db_df.rows());
    bool any = false;
    const auto ascending = [](const std::vector<NaiveTime>& t) {
        return std::all_of(t.begin(), t.end(), [](NaiveTime x) { return x.valid(); }) && std::is_sorted(t.begin(), t.end());
    };
    if (ascending(csv_times) && ascending(db_times)) {
        // Both sides in time order (as both loaders leave them): one walk along both.
        std::size_t c = 0;
        for (std::size_t i = 0; i < db_times.size(); ++i) {
            while (c < csv_times.size() && csv_times[c] < db_times[i]) ++c;
            keep[i] = c == csv_times.size() || csv_times[c] != db_times[i];
            any = any || keep[i];
        }
    } else {
        std::unordered_set<int64_t> taken;
        taken.reserve(csv_times.size());
        for (NaiveTime t : csv_times) {
            if (t.valid()) taken.insert(t.nanos());
        }
        for (std::size_t i = 0; i < db_times.size(); ++i) {
            keep[i] = db_times[i].is_nat() || !taken.contains(db_times[i].nanos());
            any = any || keep[i];
        }
    }
    if (!any) {
        if (csv_df.column_kind(col::kDatetime) == ColumnKind::Time) return csv_df.sorted_by_time();
        // Sort by the times read from the text, keeping the CSV's own cells.
        std::vector<std::size_t> order(csv_times.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            if (csv_times[a].is_nat()) return false;
            if (csv_times[b].is_nat()) return true;
            return csv_times[a] < csv_times[b];
        });
        return csv_df.take(order);
    }
    const BarFrame remaining = db_df.filter(keep);
    return normalize_market_dataframe(BarFrame::concat(csv_df, remaining));
}

}  // namespace orrery::marketdata
