#include "orrery/data/csv_slice_cache.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <system_error>
#include <vector>

#include "orrery/support/binary_io.h"

namespace orrery::data {

using frame::BarFrame;
using frame::write_bar_frame;
using frame::read_bar_frame;
using support::NaiveTime;

namespace fs = std::filesystem;

namespace {

constexpr support::BinaryFileKind kSliceKind{{'O', 'C', 'S', 'L'}, 1};

}  // namespace

bool is_csv_slice_file_of(std::string_view file_name, std::string_view symbol) {
    if (!file_name.starts_with(symbol) || !file_name.ends_with(kCsvSliceExtension)) return false;
    std::string_view rest = file_name.substr(symbol.size());
    if (!rest.starts_with('_')) return false;
    rest = rest.substr(1, rest.size() - 1 - kCsvSliceExtension.size());
    if (rest == "all") return true;
    return rest.size() == 8 && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<BarFrame> read_csv_slice(const fs::path& slice_path, std::string_view fingerprint,
                                       std::optional<NaiveTime> cutoff) {
    try {
        std::error_code ec;
        if (!fs::is_regular_file(slice_path, ec)) return std::nullopt;
        const std::vector<std::uint8_t> payload = support::read_binary_file(slice_path, kSliceKind);
        support::BinaryReader in(payload);
        if (in.read_string() != fingerprint) return std::nullopt;
        const bool has_cutoff = in.read_bool();
        const NaiveTime slice_cutoff = NaiveTime::from_nanos(in.read_i64());
        if (has_cutoff && (!cutoff || *cutoff < slice_cutoff)) return std::nullopt;
        BarFrame table = read_bar_frame(in);
        in.expect_end();
        return table;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void store_csv_slice(const fs::path& slice_path, std::string_view symbol, std::string_view fingerprint,
                     std::optional<NaiveTime> cutoff, const BarFrame& table) {
    try {
        support::BinaryWriter out;
        out.write_string(fingerprint);
        out.write_bool(cutoff.has_value());
        out.write_i64(cutoff ? cutoff->nanos() : NaiveTime::kNotATime);
        write_bar_frame(out, table);
        support::write_binary_file(slice_path, kSliceKind, out.data());

        struct Slice {
            fs::file_time_type written;
            fs::path path;
        };
        std::vector<Slice> slices;
        for (const fs::directory_entry& entry : fs::directory_iterator(slice_path.parent_path())) {
            if (!is_csv_slice_file_of(entry.path().filename().string(), symbol)) continue;
            std::error_code ec;
            const fs::file_time_type written = entry.last_write_time(ec);
            if (!ec) slices.push_back({written, entry.path()});
        }
        if (slices.size() <= kCsvSlicesKeptPerSymbol) return;
        std::stable_sort(slices.begin(), slices.end(), [](const Slice& a, const Slice& b) { return a.written < b.written; });
        for (std::size_t i = 0; i + kCsvSlicesKeptPerSymbol < slices.size(); ++i) {
            std::error_code ec;
            fs::remove(slices[i].path, ec);
        }
    } catch (const std::exception&) {
        // A slice that cannot be written or pruned only costs a re-read next time.
    }
}

}  // namespace orrery::data
