#pragma once
// Slice files of the canonical 1-minute CSV loader: the parsed rows of one symbol from one cut-off
// on, kept in the runtime folder in the program's private binary format, so that repeated loads
// skip parsing the CSV file. A slice remembers the CSV file's fingerprint and the cut-off it was
// read from; it is served only while the fingerprint is unchanged and only to loads whose start is
// at or after that cut-off (a slice read from 14:59 cannot serve a load from 09:00).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orrery/frame/bar_frame.h"

namespace orrery::marketdata {

using frame::BarFrame;
using support::NaiveTime;

inline constexpr std::string_view kCsvSliceExtension = ".bin";
// How many slice files of one symbol are kept, the most recently written ones.
inline constexpr std::size_t kCsvSlicesKeptPerSymbol = 3;

// The slice's rows at or after `cutoff` when the file is a sound slice with this fingerprint that
// covers `cutoff` (a slice without cut-off covers everything); nothing otherwise, whatever went
// wrong. A slice read from 22:45 serves a load from 22:59 of that day with its rows from 22:59 on:
// what a load returns never depends on the slices earlier loads left behind.
std::optional<BarFrame> read_csv_slice(const std::filesystem::path& slice_path, std::string_view fingerprint,
                                       std::optional<NaiveTime> cutoff);
// Writes the slice atomically, then deletes all but the newest kept slices of the symbol. Every
// failure is ignored: the cache only ever saves work.
void store_csv_slice(const std::filesystem::path& slice_path, std::string_view symbol, std::string_view fingerprint,
                     std::optional<NaiveTime> cutoff, const BarFrame& table);

// Writing slices in the background: `store_csv_slice_later` hands the slice to one writer thread
// and returns at once; `table` builds the rows on that thread. A load waits for a pending write of
// its own slice file before looking for the slice (`wait_for_csv_slice`), so one slice is never
// parsed and written twice. Pending writes are finished before the process ends and whenever the
// process state is reset (tests moving the installation).
void store_csv_slice_later(const std::filesystem::path& slice_path, std::string symbol, std::string fingerprint,
                           std::optional<NaiveTime> cutoff, std::function<BarFrame()> table);
// Returns once no write of `slice_path` is pending (at once when none is).
void wait_for_csv_slice(const std::filesystem::path& slice_path);
// Returns once every pending slice write has ended.
void wait_for_csv_slice_writes();

// Whether a file name is one of the symbol's slice files: "<SYMBOL>_<YYYYMMDD>.bin" or
// "<SYMBOL>_all.bin" (temporary files and other symbols' slices are not).
bool is_csv_slice_file_of(std::string_view file_name, std::string_view symbol);

}  // namespace orrery::marketdata
