#include "orrery/frame/resample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <type_traits>

namespace orrery::frame {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Running aggregate of one number column over one bin; NaN inputs are skipped.
struct FirstAgg {
    double value = kNaN;
    void add(double x) {
        if (std::isnan(value)) value = x;
    }
};
struct LastAgg {
    double value = kNaN;
    void add(double x) {
        if (!std::isnan(x)) value = x;
    }
};
struct MaxAgg {
    double value = kNaN;
    void add(double x) {
        if (!std::isnan(x) && !(x <= value)) value = x;  // !(x <= NaN) holds for the first value
    }
};
struct MinAgg {
    double value = kNaN;
    void add(double x) {
        if (!std::isnan(x) && !(x >= value)) value = x;
    }
};
struct SumAgg {
    double value = 0.0;
    void add(double x) {
        if (!std::isnan(x)) value += x;
    }
};

// The last non-empty text of rows [begin, end) in time order; empty when there is none.
template <class RowAt>
std::string last_text(const std::vector<std::string>& values, std::size_t begin, std::size_t end, RowAt row_at) {
    for (std::size_t k = end; k-- > begin;) {
        const std::string& value = values[row_at(k)];
        if (!value.empty()) return value;
    }
    return {};
}

const std::vector<std::string>* optional_texts(const BarFrame& df, std::string_view name) {
    if (df.column_kind(name) != ColumnKind::Text) return nullptr;
    return &df.texts(name);
}

}  // namespace

BarFrame resample_minutes(const BarFrame& df, int minutes) {
    if (minutes < 1) throw std::invalid_argument("resample_minutes: minutes must be at least 1");

    // Required columns: a missing one or one of another kind raises ColumnError here.
    const std::vector<NaiveTime>& times = df.times();
    const std::vector<double>& open = df.numbers(col::kOpen);
    const std::vector<double>& high = df.numbers(col::kHigh);
    const std::vector<double>& low = df.numbers(col::kLow);
    const std::vector<double>& close = df.numbers(col::kClose);
    const std::vector<double>& volume = df.numbers(col::kVolume);
    const std::vector<double>& position = df.numbers(col::kPosition);
    const std::vector<double>* amount = df.has_column(col::kAmount) ? &df.numbers(col::kAmount) : nullptr;
    const std::vector<std::string>* symbol = optional_texts(df, col::kSymbol);
    const std::vector<std::string>* exchange = optional_texts(df, col::kExchange);

    const std::size_t n = df.rows();
    const int64_t width = static_cast<int64_t>(minutes) * NaiveTime::kNanosPerMinute;

    std::vector<NaiveTime> out_time;
    std::vector<double> out_open, out_high, out_low, out_close, out_volume, out_position, out_amount;
    std::vector<std::string> out_symbol, out_exchange;
    const std::size_t estimate = n / static_cast<std::size_t>(minutes) + 1;
    out_time.reserve(estimate);
    for (auto* v : {&out_open, &out_high, &out_low, &out_close, &out_volume, &out_position}) v->reserve(estimate);
    if (amount) out_amount.reserve(estimate);
    if (symbol) out_symbol.reserve(estimate);
    if (exchange) out_exchange.reserve(estimate);

    // One pass over `count` rows in time order; row_at maps a position in that order to a row. Bin
    // starts are whole multiples of the width from `origin`, midnight of the earliest bar's day.
    // With `check_order` the pass gives up (false) at the first row without a time or earlier
    // than the row before it.
    auto bin_rows = [&](std::size_t count, int64_t origin, auto row_at, auto check_order) {
        // Raw column pointers held in registers: through the captured vectors the compiler
        // reloads every column's data pointer for every row.
        const NaiveTime* const time_p = times.data();
        const double* const open_p = open.data();
        const double* const high_p = high.data();
        const double* const low_p = low.data();
        const double* const close_p = close.data();
        const double* const volume_p = volume.data();
        const double* const position_p = position.data();
        const double* const amount_p = amount ? amount->data() : nullptr;
        int64_t previous = std::numeric_limits<int64_t>::min();
        std::size_t k = 0;
        while (k < count) {
            const int64_t bin = origin + (time_p[row_at(k)].nanos() - origin) / width * width;
            const int64_t bin_end = bin + width;
            FirstAgg o;
            MaxAgg h;
            MinAgg l;
            LastAgg c;
            SumAgg vol;
            LastAgg pos;
            SumAgg amt;
            const std::size_t first_row = k;
            for (; k < count; ++k) {
                const std::size_t r = row_at(k);
                const int64_t ns = time_p[r].nanos();
                if constexpr (decltype(check_order)::value) {
                    if (ns < previous) return false;  // not-a-time is the smallest value
                    previous = ns;
                }
                if (ns >= bin_end) break;
                o.add(open_p[r]);
                h.add(high_p[r]);
                l.add(low_p[r]);
                c.add(close_p[r]);
                vol.add(volume_p[r]);
                pos.add(position_p[r]);
                if (amount_p) amt.add(amount_p[r]);
            }
            if (std::isnan(o.value) || std::isnan(h.value) || std::isnan(l.value) || std::isnan(c.value)) continue;
            out_time.push_back(NaiveTime::from_nanos(bin));
            out_open.push_back(o.value);
            out_high.push_back(h.value);
            out_low.push_back(l.value);
            out_close.push_back(c.value);
            out_volume.push_back(vol.value);
            out_position.push_back(pos.value);
            if (amount) out_amount.push_back(amt.value);
            // Text cells are looked at from the bin's last row backwards: usually one per bin.
            if (symbol) out_symbol.push_back(last_text(*symbol, first_row, k, row_at));
            if (exchange) out_exchange.push_back(last_text(*exchange, first_row, k, row_at));
        }
        return true;
    };
    const auto identity = [](std::size_t k) { return k; };
    auto make_frame = [&] {
        BarFrame out;
        out.set_times(std::move(out_time));
        out.set_numbers(col::kOpen, std::move(out_open));
        out.set_numbers(col::kHigh, std::move(out_high));
        out.set_numbers(col::kLow, std::move(out_low));
        out.set_numbers(col::kClose, std::move(out_close));
        out.set_numbers(col::kVolume, std::move(out_volume));
        out.set_numbers(col::kPosition, std::move(out_position));
        if (amount) out.set_numbers(col::kAmount, std::move(out_amount));
        if (symbol) out.set_texts(col::kSymbol, std::move(out_symbol));
        if (exchange) out.set_texts(col::kExchange, std::move(out_exchange));
        return out;
    };

    // Frames from the loaders are sorted and complete: bin them as they stand, checking the order
    // on the way; the first bar is then the earliest.
    if (n == 0 || (times[0].valid() && bin_rows(n, times[0].date().nanos(), identity, std::true_type()))) {
        return make_frame();
    }
    for (auto* v : {&out_open, &out_high, &out_low, &out_close, &out_volume, &out_position, &out_amount}) v->clear();
    out_time.clear();
    out_symbol.clear();
    out_exchange.clear();

    // Otherwise: rows in time order (stable), rows without a time left out.
    bool sorted = true;
    int64_t earliest = std::numeric_limits<int64_t>::max();
    int64_t previous = std::numeric_limits<int64_t>::min();
    std::vector<std::size_t> order;
    order.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const NaiveTime t = times[i];
        if (t.is_nat()) continue;
        order.push_back(i);
        if (t.nanos() < previous) sorted = false;
        previous = t.nanos();
        earliest = std::min(earliest, t.nanos());
    }
    if (!sorted) {
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return times[a] < times[b]; });
    }
    if (!order.empty()) {
        bin_rows(order.size(), NaiveTime::from_nanos(earliest).date().nanos(),
                 [&order](std::size_t k) { return order[k]; }, std::false_type());
    }
    return make_frame();
}

}  // namespace orrery::frame
