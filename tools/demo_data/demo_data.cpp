#include "demo_data/demo_data.h"

#include "orrery/marketdata/data_packs.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/error.h"
#include "orrery/support/sqlite.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace orrery::demo {

namespace col = frame::col;
using frame::BarFrame;

namespace {

constexpr int kHour = 60;
const std::vector<Session> kCommodityDay{{9 * kHour, 10 * kHour + 15},
                                         {10 * kHour + 30, 11 * kHour + 30},
                                         {13 * kHour + 30, 15 * kHour}};
const std::vector<Session> kIndexDay{{9 * kHour + 30, 11 * kHour + 30}, {13 * kHour, 15 * kHour}};
const std::vector<Session> kNightTo23{{21 * kHour, 23 * kHour}};
const std::vector<Session> kNightTo01{{21 * kHour, 25 * kHour}};

// splitmix64: tiny, fast and the same on every platform and library version.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
    // Approximately standard normal (sum of four uniforms), using plain arithmetic only.
    double normal() {
        constexpr double kSqrt3 = 1.7320508075688772;
        return (uniform() + uniform() + uniform() + uniform() - 2.0) * kSqrt3;
    }

private:
    uint64_t state_;
};

uint64_t seed_of(std::string_view symbol) {
    uint64_t h = 14695981039346656037ULL;  // FNV-1a
    for (unsigned char c : symbol) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h ^ 0x6F72726572790001ULL;
}

NaiveTime previous_weekday(NaiveTime day) {
    NaiveTime p = day.add_days(-1);
    while (p.weekday() >= 5) p = p.add_days(-1);
    return p;
}

// One bar slot of a trading day: its start and its place in its session.
struct Slot {
    NaiveTime time;
    int minute_in_session;
    bool night;
};

std::vector<Slot> trading_day_slots(const SeriesSpec& series, NaiveTime trading_day) {
    std::vector<Slot> slots;
    slots.reserve(static_cast<std::size_t>(series.minutes_per_trading_day()));
    const NaiveTime evening = previous_weekday(trading_day);
    for (const Session& s : series.night_sessions) {
        for (int m = s.start_minute; m < s.end_minute; ++m) {
            slots.push_back({evening.add_minutes(m), m - s.start_minute, true});
        }
    }
    for (const Session& s : series.day_sessions) {
        for (int m = s.start_minute; m < s.end_minute; ++m) {
            slots.push_back({trading_day.add_minutes(m), m - s.start_minute, false});
        }
    }
    return slots;
}

// The nine columns of a market-history row, owned while a frame is built.
struct BarColumns {
    std::vector<std::string> symbol;
    std::vector<NaiveTime> time;
    std::vector<double> open, high, low, close, volume, position, amount;

    void reserve(std::size_t n) {
        symbol.reserve(n);
        time.reserve(n);
        for (auto* v : {&open, &high, &low, &close, &volume, &position, &amount}) v->reserve(n);
    }
    // Columns in the order of the market-history tables.
    BarFrame into_frame() && {
        BarFrame out;
        out.set_texts(col::kSymbol, std::move(symbol));
        out.set_times(std::move(time));
        out.set_numbers(col::kOpen, std::move(open));
        out.set_numbers(col::kHigh, std::move(high));
        out.set_numbers(col::kLow, std::move(low));
        out.set_numbers(col::kClose, std::move(close));
        out.set_numbers(col::kVolume, std::move(volume));
        out.set_numbers(col::kPosition, std::move(position));
        out.set_numbers(col::kAmount, std::move(amount));
        return out;
    }
};

// The same nine columns read from a frame (ColumnError when one is missing).
struct BarView {
    explicit BarView(const BarFrame& f)
        : symbol(f.texts(col::kSymbol)), time(f.times()), open(f.numbers(col::kOpen)),
          high(f.numbers(col::kHigh)), low(f.numbers(col::kLow)), close(f.numbers(col::kClose)),
          volume(f.numbers(col::kVolume)), position(f.numbers(col::kPosition)),
          amount(f.numbers(col::kAmount)) {}
    const std::vector<std::string>& symbol;
    const std::vector<NaiveTime>& time;
    const std::vector<double>&open, &high, &low, &close, &volume, &position, &amount;
};

// Aggregates runs of consecutive rows that share a label (`label_of` of the bar time) into one
// bar each, labelled with it.
template <class LabelOf>
BarFrame aggregate_runs(const BarFrame& bars, LabelOf label_of) {
    const BarView in(bars);
    BarColumns out;
    for (std::size_t i = 0; i < bars.rows();) {
        const NaiveTime label = label_of(in.time[i]);
        std::size_t j = i;
        double h = in.high[i], l = in.low[i], v = 0, a = 0;
        while (j < bars.rows() && label_of(in.time[j]) == label) {
            h = std::max(h, in.high[j]);
            l = std::min(l, in.low[j]);
            v += in.volume[j];
            a += in.amount[j];
            ++j;
        }
        out.symbol.push_back(in.symbol[j - 1]);
        out.time.push_back(label);
        out.open.push_back(in.open[i]);
        out.high.push_back(h);
        out.low.push_back(l);
        out.close.push_back(in.close[j - 1]);
        out.volume.push_back(v);
        out.position.push_back(in.position[j - 1]);
        out.amount.push_back(a);
        i = j;
    }
    return std::move(out).into_frame();
}

void report(const DemoOptions& options, const std::string& line) {
    if (options.progress) options.progress(line);
}

constexpr std::string_view kMarketTables[] = {"market_bars_1m", "market_bars_15m", "market_bars_1d"};

}  // namespace

int SeriesSpec::minutes_per_trading_day() const {
    int total = 0;
    for (const Session& s : day_sessions) total += s.end_minute - s.start_minute;
    for (const Session& s : night_sessions) total += s.end_minute - s.start_minute;
    return total;
}

const std::vector<SeriesSpec>& known_series() {
    static const std::vector<SeriesSpec> series{
        {"L9999", "DCE", 8000, 1, 1, 5, 5.0, 900, 500'000, kCommodityDay, kNightTo23},
        {"NI9999", "SHFE", 130'000, 10, 1, 1, 9.0, 400, 200'000, kCommodityDay, kNightTo01},
        {"IF9999", "CFFEX", 3800, 1, 5, 300, 15.0, 300, 150'000, kIndexDay, {}},
        {"RB9999", "SHFE", 3600, 1, 1, 10, 2.5, 4000, 2'000'000, kCommodityDay, kNightTo23},
    };
    return series;
}

const SeriesSpec* find_series(std::string_view symbol) {
    std::string upper(symbol);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const SeriesSpec& s : known_series()) {
        if (s.symbol == upper) return &s;
    }
    return nullptr;
}

std::vector<NaiveTime> trading_days_ending(NaiveTime end_date, int count) {
    std::vector<NaiveTime> days;
    if (count <= 0 || end_date.is_nat()) return days;
    days.reserve(static_cast<std::size_t>(count));
    for (NaiveTime d = end_date.date(); static_cast<int>(days.size()) < count; d = d.add_days(-1)) {
        if (d.weekday() < 5) days.push_back(d);
    }
    std::reverse(days.begin(), days.end());
    return days;
}

NaiveTime trading_day_of(NaiveTime bar_time) {
    if (bar_time.is_nat()) return bar_time;
    NaiveTime day = bar_time.date();
    if (bar_time.hour() >= 21) day = day.add_days(1);
    while (day.weekday() >= 5) day = day.add_days(1);
    return day;
}

std::vector<NaiveTime> session_minutes(const SeriesSpec& series, NaiveTime trading_day) {
    std::vector<NaiveTime> out;
    for (const Slot& s : trading_day_slots(series, trading_day.date())) out.push_back(s.time);
    return out;
}

BarFrame generate_minute_bars(const SeriesSpec& series, const std::vector<NaiveTime>& days) {
    Random rng(seed_of(series.symbol));
    const std::size_t capacity = days.size() * static_cast<std::size_t>(series.minutes_per_trading_day());
    BarColumns out;
    out.reserve(capacity);

    // Prices move in whole ticks; `fair` is the walk in ticks, weakly pulled back to the start level.
    const double base_ticks = std::round(series.start_price * static_cast<double>(series.tick_den) /
                                         static_cast<double>(series.tick_num));
    const double floor_ticks = base_ticks * 0.25;
    constexpr double kPullBack = 1e-5;
    double fair = base_ticks;
    int64_t last_close = static_cast<int64_t>(base_ticks);
    double oi = series.base_position;

    for (NaiveTime day : days) {
        bool first_of_day = true;
        for (const Slot& slot : trading_day_slots(series, day)) {
            const double sigma = series.step_ticks * (slot.minute_in_session < 10 ? 1.8 : 1.0);
            int64_t o = last_close;
            if (slot.minute_in_session == 0) {
                // A session opens with a gap, larger at the start of the trading day.
                fair += rng.normal() * series.step_ticks * (first_of_day ? 6.0 : 2.0);
                fair = std::max(fair, floor_ticks);
                o = std::llround(fair);
            }
            first_of_day = false;
            fair += rng.normal() * sigma - kPullBack * (fair - base_ticks);
            fair = std::max(fair, floor_ticks);
            const int64_t c = std::llround(fair);
            const int64_t wick_up = static_cast<int64_t>(std::abs(rng.normal()) * sigma * 0.6);
            const int64_t wick_down = static_cast<int64_t>(std::abs(rng.normal()) * sigma * 0.6);
            const int64_t h = std::max(o, c) + wick_up;
            const int64_t l = std::max<int64_t>(1, std::min(o, c) - wick_down);
            last_close = c;

            const double activity = (slot.minute_in_session < 15 ? 2.0 - slot.minute_in_session / 15.0 : 1.0) *
                                    (slot.night ? 0.7 : 1.0) *
                                    (1.0 + static_cast<double>(std::abs(c - o)) / (2.0 * sigma));
            const double v = std::max(1.0, std::round(series.base_volume * activity * (0.5 + rng.uniform())));
            oi += std::round((rng.uniform() - 0.5) * v * 0.3 - 0.002 * (oi - series.base_position));
            oi = std::max(oi, std::round(series.base_position * 0.1));
            const double typical = series.price_of_ticks(o + h + l + c) / 4.0;

            out.symbol.push_back(series.symbol);
            out.time.push_back(slot.time);
            out.open.push_back(series.price_of_ticks(o));
            out.high.push_back(series.price_of_ticks(h));
            out.low.push_back(series.price_of_ticks(l));
            out.close.push_back(series.price_of_ticks(c));
            out.volume.push_back(v);
            out.position.push_back(oi);
            out.amount.push_back(std::round(v * typical * series.multiplier));
        }
    }
    return std::move(out).into_frame();
}

BarFrame aggregate_15m(const BarFrame& minute_bars) {
    return aggregate_runs(minute_bars,
                          [](NaiveTime t) { return t.floor(15 * NaiveTime::kNanosPerMinute); });
}

BarFrame aggregate_daily(const BarFrame& minute_bars) {
    return aggregate_runs(minute_bars, trading_day_of);
}

void write_market_table(const std::filesystem::path& db_path, std::string_view table,
                        const std::vector<BarFrame>& frames) {
    support::require_identifier(table, kMarketTables);
    const std::string name(table);
    support::Database db = support::open_writer(db_path);
    db.exec(marketdata::market_table_schema(name));

    support::Transaction tx(db, support::TransactionMode::Immediate);
    support::Statement erase(db, fmt::format("DELETE FROM {} WHERE symbol = ?", name));
    support::Statement insert(db, fmt::format(
        "INSERT INTO {} (symbol, datetime, open, high, low, close, volume, position, amount) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", name));
    std::vector<std::string> erased;
    for (const BarFrame& bars : frames) {
        if (bars.empty()) continue;
        const BarView b(bars);
        for (std::size_t i = 0; i < bars.rows(); ++i) {
            if (std::find(erased.begin(), erased.end(), b.symbol[i]) == erased.end()) {
                erase.bind(1, b.symbol[i]);
                erase.run();
                erase.reset();
                erased.push_back(b.symbol[i]);
            }
            insert.bind_all(b.symbol[i], b.time[i].to_string(), b.open[i], b.high[i], b.low[i],
                            b.close[i], b.volume[i], b.position[i], b.amount[i]);
            insert.run();
            insert.reset();
        }
    }
    tx.commit();
}

std::string canonical_csv(const BarFrame& bars) {
    std::string out = "datetime,symbol,open,high,low,close,volume,position,amount\n";
    if (bars.empty()) return out;
    out.reserve(out.size() + bars.rows() * 96);
    const BarView b(bars);
    auto sink = std::back_inserter(out);
    for (std::size_t i = 0; i < bars.rows(); ++i) {
        // Prices in their shortest exact form; volume, open interest and amount are whole numbers.
        fmt::format_to(sink, "{},{},{},{},{},{},{:.0f},{:.0f},{:.0f}\n", b.time[i].to_string(),
                       b.symbol[i], b.open[i], b.high[i], b.low[i], b.close[i], b.volume[i],
                       b.position[i], b.amount[i]);
    }
    return out;
}

DemoSummary generate_demo_data(const std::filesystem::path& root, const DemoOptions& options) {
    if (options.trading_days < 1) {
        throw orrery::Error(fmt::format("交易日数必须至少为 1: {}", options.trading_days));
    }
    std::vector<const SeriesSpec*> series;
    for (const std::string& symbol : options.symbols) {
        const SeriesSpec* spec = find_series(symbol);
        if (spec == nullptr) throw orrery::Error(fmt::format("未知的演示品种: {}", symbol));
        if (std::find(series.begin(), series.end(), spec) == series.end()) series.push_back(spec);
    }
    const std::vector<NaiveTime> days = trading_days_ending(options.end_date, options.trading_days);
    if (days.empty()) throw orrery::Error("演示行情的结束日期无效");
    report(options, fmt::format("演示行情: {} 个交易日, {} 至 {}", days.size(), days.front().date_string(),
                                days.back().date_string()));

    const std::filesystem::path csv_dir =
        options.csv_dir.empty() ? root / std::string(kCsvFolder) : options.csv_dir;
    const std::filesystem::path db_dir = root / std::string(kDatabaseFolder);

    DemoSummary summary;
    std::vector<BarFrame> minute, fifteen, daily;
    for (const SeriesSpec* spec : series) {
        BarFrame bars = generate_minute_bars(*spec, days);
        summary.symbols.push_back(spec->symbol);
        summary.minute_rows += bars.rows();
        report(options, fmt::format("{}: {} 根 1 分钟线", spec->symbol, bars.rows()));
        if (options.write_csv) {
            const std::filesystem::path path = csv_dir / (spec->symbol + ".csv");
            support::write_text_atomic(path, canonical_csv(bars));
            report(options, fmt::format("已写入 {}", path.string()));
        }
        if (options.write_databases) {
            fifteen.push_back(aggregate_15m(bars));
            daily.push_back(aggregate_daily(bars));
            summary.fifteen_minute_rows += fifteen.back().rows();
            summary.daily_rows += daily.back().rows();
            minute.push_back(std::move(bars));
        }
    }
    if (options.write_databases) {
        const std::pair<const char*, const std::vector<BarFrame>*> tables[] = {
            {"market_1m.sqlite3", &minute}, {"market_15m.sqlite3", &fifteen}, {"market_1d.sqlite3", &daily}};
        for (std::size_t k = 0; k < 3; ++k) {
            const std::filesystem::path path = db_dir / tables[k].first;
            report(options, fmt::format("正在写入 {} ...", path.string()));
            write_market_table(path, kMarketTables[k], *tables[k].second);
        }
    }
    report(options, "演示行情生成完成");
    return summary;
}

}  // namespace orrery::demo
