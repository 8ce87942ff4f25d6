#include "orrery/marketdata/main_chain.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "orrery/market/products.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/marketdata/main_contract_resolver.h"
#include "orrery/support/install_root.h"
#include "orrery/support/ttl_cache.h"
#include "orrery/support/utf8.h"
#include "orrery/market/bar_time.h"
#include "orrery/market/main_contracts.h"
#include "orrery/market/trading_calendar.h"

namespace orrery::marketdata {

using frame::BarFrame;
using frame::ColumnKind;
namespace col = frame::col;
using support::NaiveTime;

namespace {

using resolver_detail::db_mtime;
using resolver_detail::has_table;
using resolver_detail::open_read_connection;
using resolver_detail::tick_db_path;
using Segments = std::vector<MainChainSegment>;

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_midnight(NaiveTime ts) { return ts.valid() && ts.nanos() % NaiveTime::kNanosPerDay == 0; }

// The frame's `datetime` values as times, one per row (not-a-time where unreadable): a time column
// as it is, a text column read value by value; empty when the frame has no such column.
std::vector<NaiveTime> frame_times(const BarFrame& df) {
    const auto kind = df.column_kind(col::kDatetime);
    if (!kind) return {};
    if (*kind == ColumnKind::Time) return df.times();
    std::vector<NaiveTime> out(df.rows());
    if (*kind == ColumnKind::Text) {
        const auto& texts = df.texts(col::kDatetime);
        for (std::size_t i = 0; i < texts.size(); ++i) out[i] = market::fast_scalar_ts(texts[i]);
    }
    return out;
}

bool has_rows_and_times(const BarFrame* df) {
    return df != nullptr && !df->empty() && df->has_column(col::kDatetime);
}

// ---- caches ------------------------------------------------------------------------------------------

struct EventEntry {
    double mtime = 0.0;
    std::shared_ptr<const Segments> segments;
};

// An entry exactly as old as its time to live still serves.
MonotonicClock::duration serving_ttl(double seconds) {
    return std::chrono::duration_cast<MonotonicClock::duration>(std::chrono::duration<double>(seconds)) +
           MonotonicClock::duration(1);
}

struct ChainCaches {
    std::mutex mutex;  // guards epoch
    uint64_t epoch = 0;
    support::TtlCache<std::string, EventEntry> events{serving_ttl(MAIN_CHAIN_CACHE_TTL_SECONDS), &main_contract_clock_now};
    support::TtlCache<std::string, std::shared_ptr<const Segments>> historical{serving_ttl(HISTORICAL_SEGMENT_CACHE_TTL),
                                                                               &main_contract_clock_now};
};

// The caches, emptied first when the process state (the installation) has moved on.
ChainCaches& caches() {
    static ChainCaches c;
    const uint64_t epoch = support::state_epoch();
    std::lock_guard lock(c.mutex);
    if (c.epoch != epoch) {
        c.epoch = epoch;
        c.events.clear();
        c.historical.clear();
    }
    return c;
}

bool tick_db_exists() {
    std::error_code ec;
    return std::filesystem::exists(tick_db_path(), ec);
}

struct EventRow {
    std::string main_symbol;
    std::string switch_time;
    std::string source;
};

struct HistoricalRow {
    std::string main_symbol;
    std::string start_time;
    std::string end_time;
    std::string source;
};

// The rows of the root, or nothing when the table is missing or the database cannot be read.
std::optional<std::vector<EventRow>> read_event_rows(std::string_view root_symbol) {
    try {
        support::Database db = open_read_connection(tick_db_path());
        if (!has_table(db, "main_contract_chain_events")) return std::nullopt;
        support::Statement stmt(db,
                                "SELECT main_symbol, switch_time, source\n"
                                "FROM main_contract_chain_events\n"
                                "WHERE root_symbol = ?\n"
                                "ORDER BY switch_time ASC, id ASC");
        stmt.bind(1, root_symbol);
        std::vector<EventRow> rows;
        while (stmt.step()) rows.push_back({stmt.column_text(0), stmt.column_text(1), stmt.column_text(2)});
        return rows;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<HistoricalRow>> read_historical_rows(std::string_view root_symbol, std::string_view source) {
    try {
        support::Database db = open_read_connection(tick_db_path());
        if (!has_table(db, "historical_main_contract_segments")) return std::nullopt;
        const bool one_set = !source.empty();
        support::Statement stmt(db, one_set ? "SELECT main_symbol, start_time, end_time, source\n"
                                              "FROM historical_main_contract_segments\n"
                                              "WHERE root_symbol = ? AND source = ?\n"
                                              "ORDER BY start_time ASC, main_symbol ASC"
                                            : "SELECT main_symbol, start_time, end_time, source\n"
                                              "FROM historical_main_contract_segments\n"
                                              "WHERE root_symbol = ?\n"
                                              "ORDER BY start_time ASC, main_symbol ASC");
        stmt.bind(1, root_symbol);
        if (one_set) stmt.bind(2, source);
        std::vector<HistoricalRow> rows;
        while (stmt.step()) {
            rows.push_back({stmt.column_text(0), stmt.column_text(1), stmt.column_text(2), stmt.column_text(3)});
        }
        return rows;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// ---- MainChainSegment --------------------------------------------------------------------------------

MainChainSegment::MainChainSegment(std::string root_symbol, std::string main_symbol, std::string start_time,
                                   std::string end_time, std::string source, std::string label)
    : root_symbol_(std::move(root_symbol)),
      main_symbol_(std::move(main_symbol)),
      start_time_(std::move(start_time)),
      end_time_(std::move(end_time)),
      source_(std::move(source)),
      label_(std::move(label)) {}

Json MainChainSegment::to_dict() const {
    Json out = Json::object();
    out["root_symbol"] = root_symbol_;
    out["main_symbol"] = main_symbol_;
    out["start_time"] = start_time_;
    out["end_time"] = end_time_;
    out["source"] = source_;
    out["label"] = label_;
    return out;
}

// ---- shared rules ------------------------------------------------------------------------------------

namespace main_chain_detail {

std::string format_time(NaiveTime value) { return value.to_string(); }

std::string format_time(std::string_view value) { return market::fast_scalar_ts(value).to_string(); }

std::string label_for_contract(std::string_view symbol) {
    std::string name = market::symbol_display_name(symbol);
    if (!name.empty() && name != symbol) return name;
    return support::ascii_upper(symbol);
}

// ---- segments from per-bar contract columns ------------------------------------------------------

std::vector<std::string> candidate_contract_columns(const BarFrame& df) {
    static constexpr std::array<std::string_view, 6> kNamed = {
        "main_symbol", "source_symbol", "real_symbol", "contract_symbol", "contract", "trade_symbol"};
    std::vector<std::string> out;
    for (std::string& name : df.column_names()) {
        const std::string key = support::ascii_lower(name);
        const bool named = std::find(kNamed.begin(), kNamed.end(), key) != kNamed.end();
        const bool suffixed = ends_with(key, "_symbol") && key != "display_symbol" && key != "symbol";
        if (named || suffixed) out.push_back(std::move(name));
    }
    return out;
}

Segments segments_from_df(std::string_view root_symbol, const BarFrame* df) {
    if (!has_rows_and_times(df)) return {};
    const std::vector<std::string> columns = candidate_contract_columns(*df);
    if (columns.empty()) return {};
    const std::string expected_root = market::symbol_root(root_symbol);
    const std::vector<NaiveTime> times = frame_times(*df);
    if (std::none_of(times.begin(), times.end(), [](NaiveTime t) { return t.valid(); })) return {};

    for (const std::string& column : columns) {
        // Only a text column can carry contract codes; numbers and times name none.
        if (df->column_kind(column) != ColumnKind::Text) continue;
        const std::vector<std::string>& values = df->texts(column);
        const std::string source = "df." + column;
        Segments segments;
        std::string current;
        std::string start;
        std::size_t previous = 0;
        auto close_run = [&](std::string end) {
            segments.emplace_back(std::string(root_symbol), current, start, std::move(end), source,
                                  label_for_contract(current));
        };
        for (std::size_t row = 0; row < values.size(); ++row) {
            std::string contract = market::normalize_contract_symbol(values[row], expected_root);
            if (contract.empty()) continue;
            std::string time_text = format_time(times[row]);
            if (time_text.empty()) continue;
            if (contract == current) {
                previous = row;
                continue;
            }
            if (!current.empty()) close_run(format_time(times[previous]));
            current = std::move(contract);
            start = std::move(time_text);
            previous = row;
        }
        if (!current.empty()) close_run({});

        for (const MainChainSegment& s : segments) {
            if (s.main_symbol() != segments.front().main_symbol()) return segments;
        }
    }
    return {};
}

// ---- segments from the tick database -------------------------------------------------------------

Segments segments_from_events(std::string_view root_symbol) {
    if (!tick_db_exists()) return {};
    const double mtime = db_mtime();
    const MonotonicClock::time_point now = main_contract_clock_now();
    ChainCaches& c = caches();
    const std::string key(root_symbol);
    if (const auto cached = c.events.get(key); cached && cached->mtime == mtime) return *cached->segments;

    const std::optional<std::vector<EventRow>> rows = read_event_rows(root_symbol);
    if (!rows) return {};
    const std::string expected_root = market::symbol_root(root_symbol);
    Segments segments;
    for (std::size_t i = 0; i < rows->size(); ++i) {
        const EventRow& row = (*rows)[i];
        std::string contract = market::normalize_contract_symbol(row.main_symbol, expected_root);
        if (contract.empty()) continue;
        std::string start = format_time(row.switch_time);
        if (start.empty()) continue;
        std::string end = i + 1 < rows->size() ? format_time((*rows)[i + 1].switch_time) : std::string();
        std::string label = label_for_contract(contract);
        segments.emplace_back(std::string(root_symbol), std::move(contract), std::move(start), std::move(end),
                              row.source.empty() ? std::string("main_contract_chain_events") : row.source,
                              std::move(label));
    }

    c.events.put(key, EventEntry{mtime, std::make_shared<const Segments>(segments)}, now);
    return segments;
}

Segments segments_from_historical_table(std::string_view root_symbol, std::string_view source) {
    if (!tick_db_exists()) return {};
    const MonotonicClock::time_point now = main_contract_clock_now();
    const std::string key = std::string(root_symbol) + "|" + (source.empty() ? std::string("*") : std::string(source));
    ChainCaches& c = caches();
    if (const auto cached = c.historical.get(key)) return **cached;

    const std::optional<std::vector<HistoricalRow>> rows = read_historical_rows(root_symbol, source);
    if (!rows) return {};
    const std::string expected_root = market::symbol_root(root_symbol);
    Segments segments;
    for (const HistoricalRow& row : *rows) {
        std::string contract = market::normalize_contract_symbol(row.main_symbol, expected_root);
        if (contract.empty()) continue;
        std::string start = format_time(row.start_time);
        if (start.empty()) continue;
        std::string label = label_for_contract(contract);
        segments.emplace_back(std::string(root_symbol), std::move(contract), std::move(start),
                              format_time(row.end_time),
                              row.source.empty() ? std::string("historical_main_contract_segments") : row.source,
                              std::move(label));
    }

    c.historical.put(key, std::make_shared<const Segments>(segments), now);
    return segments;
}

// ---- assembly steps ------------------------------------------------------------------------------

Segments current_segment(std::string_view root_symbol, const BarFrame* df) {
    const MainContractSnapshot snapshot = resolve_main_contract_snapshot(root_symbol);
    std::string main_symbol = market::normalize_contract_symbol(snapshot.main_symbol(), market::symbol_root(root_symbol));
    if (main_symbol.empty()) return {};
    std::string start_time;
    if (has_rows_and_times(df)) {
        for (NaiveTime t : frame_times(*df)) {
            if (t.valid()) {
                start_time = format_time(t);
                break;
            }
        }
    }
    std::string label = label_for_contract(main_symbol);
    Segments out;
    out.emplace_back(std::string(root_symbol), std::move(main_symbol), std::move(start_time), std::string(),
                     snapshot.source(), std::move(label));
    return out;
}

Segments merge_segments(std::string_view root_symbol, std::span<const MainChainSegment> segments) {
    Segments kept;
    for (const MainChainSegment& s : segments) {
        if (s.root_symbol() == root_symbol && !s.start_time().empty()) kept.push_back(s);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const MainChainSegment& a, const MainChainSegment& b) {
        return std::tie(a.start_time(), a.main_symbol()) < std::tie(b.start_time(), b.main_symbol());
    });
    Segments out;
    for (const MainChainSegment& s : kept) {
        if (!out.empty() && out.back().main_symbol() == s.main_symbol()) {
            const MainChainSegment& last = out.back();
            out.back() = MainChainSegment(last.root_symbol(), last.main_symbol(), last.start_time(),
                                          s.end_time().empty() ? last.end_time() : s.end_time(), last.source(),
                                          last.label());
            continue;
        }
        if (!out.empty() && out.back().end_time().empty()) {
            const MainChainSegment& last = out.back();
            out.back() = MainChainSegment(last.root_symbol(), last.main_symbol(), last.start_time(), s.start_time(),
                                          last.source(), last.label());
        }
        out.push_back(s);
    }
    return out;
}

}  // namespace main_chain_detail

// ---- segment start placement -------------------------------------------------------------------------

std::optional<std::size_t> segment_start_index(std::span<const NaiveTime> times, NaiveTime ts,
                                               std::optional<std::span<const NaiveTime>> days) {
    if (times.empty() || !ts.valid()) return std::nullopt;
    const bool midnight = is_midnight(ts);
    if (midnight) {
        std::vector<NaiveTime> computed;
        if (!days) {
            computed = market::trading_day_series(times);
            days = std::span<const NaiveTime>(computed);
        }
        // Trading days that do not line up with the bars cannot be consulted; the plain search
        // below then places the start.
        if (days->size() == times.size()) {
            const auto first = std::find_if(days->begin(), days->end(), [](NaiveTime d) { return d.valid(); });
            if (first != days->end() && ts < *first) return std::nullopt;
            for (std::size_t i = 0; i < days->size(); ++i) {
                if ((*days)[i].valid() && (*days)[i] >= ts) return i;
            }
        }
    }
    std::size_t index = static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), ts) - times.begin());
    if (index >= times.size()) index = times.size() - 1;
    if (index > 0 && !midnight) {
        const int64_t to_previous = ts.nanos() - times[index - 1].nanos();
        const int64_t to_current = times[index].nanos() - ts.nanos();
        if (to_previous <= to_current) --index;
    }
    return index;
}

std::optional<std::size_t> segment_start_index(std::span<const NaiveTime> times, std::string_view start_time,
                                               std::optional<std::span<const NaiveTime>> days) {
    return segment_start_index(times, market::fast_scalar_ts(start_time), days);
}

NaiveTime segment_start_bar_time(std::span<const NaiveTime> times, NaiveTime start_time,
                                 std::optional<std::span<const NaiveTime>> days) {
    const std::optional<std::size_t> index = segment_start_index(times, start_time, days);
    if (!index || *index >= times.size()) return start_time;
    return times[*index];
}

NaiveTime segment_start_bar_time(std::span<const NaiveTime> times, std::string_view start_time,
                                 std::optional<std::span<const NaiveTime>> days) {
    return segment_start_bar_time(times, market::fast_scalar_ts(start_time), days);
}

// ---- chain assembly ----------------------------------------------------------------------------------

bool is_intraday_frame(const BarFrame* df) {
    if (!has_rows_and_times(df)) return true;
    std::vector<NaiveTime> times = frame_times(*df);
    std::erase_if(times, [](NaiveTime t) { return !t.valid(); });
    if (times.size() < 3) return true;
    std::vector<int64_t> gaps;
    gaps.reserve(times.size() - 1);
    for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i].nanos() - times[i - 1].nanos());
    std::sort(gaps.begin(), gaps.end());
    const std::size_t mid = gaps.size() / 2;
    // The median of an even count is the mean of the two middle gaps; compared doubled to stay exact.
    const long double twice_median = gaps.size() % 2 == 1 ? 2.0L * gaps[mid]
                                                          : static_cast<long double>(gaps[mid - 1]) + gaps[mid];
    return twice_median < 2.0L * NaiveTime::kNanosPerDay;
}

std::vector<MainChainSegment> historical_segments_for_frame(std::string_view root_symbol, const BarFrame* df) {
    using main_chain_detail::segments_from_historical_table;
    if (is_intraday_frame(df)) {
        if (auto rows = segments_from_historical_table(root_symbol, INTRADAY_MATCH_SOURCE); !rows.empty()) return rows;
    }
    if (auto rows = segments_from_historical_table(root_symbol, DAILY_MATCH_SOURCE); !rows.empty()) return rows;
    return segments_from_historical_table(root_symbol);
}

std::vector<MainChainSegment> build_main_chain_segments(std::string_view symbol, const BarFrame* df) {
    using namespace main_chain_detail;
    const std::string root_symbol = resolver_detail::normalize_root_symbol(symbol);
    if (root_symbol.empty() || !ends_with(root_symbol, "9999")) return {};
    if (Segments own = segments_from_df(root_symbol, df); !own.empty()) return own;
    Segments combined = historical_segments_for_frame(root_symbol, df);
    Segments events = segments_from_events(root_symbol);
    combined.insert(combined.end(), events.begin(), events.end());
    if (Segments merged = merge_segments(root_symbol, combined); !merged.empty()) return merged;
    return current_segment(root_symbol, df);
}

MainChainFingerprint main_chain_fingerprint(std::span<const MainChainSegment> segments) {
    MainChainFingerprint out;
    out.reserve(segments.size());
    for (const MainChainSegment& s : segments) {
        out.push_back({s.root_symbol(), s.main_symbol(), s.start_time(), s.end_time(), s.source()});
    }
    return out;
}

void clear_main_chain_cache() {
    ChainCaches& c = caches();
    c.events.clear();
    c.historical.clear();
}

}  // namespace orrery::marketdata

std::size_t std::hash<orrery::marketdata::MainChainSegment>::operator()(const orrery::marketdata::MainChainSegment& s) const noexcept {
    std::size_t h = 0;
    for (const std::string* field : {&s.root_symbol(), &s.main_symbol(), &s.start_time(), &s.end_time(), &s.source(),
                                     &s.label()}) {
        h ^= std::hash<std::string>{}(*field) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
    return h;
}
