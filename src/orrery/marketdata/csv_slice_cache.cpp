#include "orrery/marketdata/csv_slice_cache.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "orrery/support/binary_io.h"
#include "orrery/support/install_root.h"

namespace orrery::marketdata {

using frame::BarFrame;
using frame::write_bar_frame;
using frame::read_bar_frame;
using support::NaiveTime;

namespace fs = std::filesystem;

namespace {

constexpr support::BinaryFileKind kSliceKind{{'O', 'C', 'S', 'L'}, 1};

// The rows at or after `cutoff` of a slice (its rows are sorted by time).
BarFrame rows_from(BarFrame table, std::optional<NaiveTime> cutoff) {
    if (!cutoff || table.empty()) return table;
    const std::vector<NaiveTime>& times = table.times();
    if (!(times.front() < *cutoff)) return table;
    const auto first = std::lower_bound(times.begin(), times.end(), *cutoff);
    return table.slice(static_cast<std::size_t>(first - times.begin()), table.rows());
}

// One writer thread for slices, started with the first slice handed to it. Waiting loads and
// process-state resets watch the set of slice files with a write queued or running.
class SliceWriter {
public:
    struct Job {
        fs::path path;
        std::string symbol;
        std::string fingerprint;
        std::optional<NaiveTime> cutoff;
        std::function<BarFrame()> table;
    };

    static SliceWriter& instance() {
        static SliceWriter writer;
        return writer;
    }

    ~SliceWriter() {
        alive().store(false);
        if (worker_.joinable()) {
            worker_.request_stop();
            worker_.join();  // the queued slices are written first
        }
    }

    // Whether the writer exists (false once it was destroyed at exit).
    static std::atomic<bool>& alive() {
        static std::atomic<bool> flag{false};
        return flag;
    }

    void submit(Job job) {
        std::lock_guard lock(mutex_);
        // The same slice from the same file and cut-off already waiting: nothing new to write.
        for (const Job& queued : queue_) {
            if (queued.path == job.path && queued.fingerprint == job.fingerprint && queued.cutoff == job.cutoff) return;
        }
        ++pending_[job.path];
        queue_.push_back(std::move(job));
        if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
        ready_.notify_all();
    }

    void wait_for(const fs::path& path) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return !pending_.contains(path); });
    }

    void wait_all() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return pending_.empty(); });
    }

private:
    SliceWriter() {
        alive().store(true);
        support::add_state_reset_hook([] { wait_for_csv_slice_writes(); });
    }

    void run(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, stop, [&] { return !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, nothing left to write
            Job job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            try {
                store_csv_slice(job.path, job.symbol, job.fingerprint, job.cutoff, job.table());
            } catch (...) {
                // A slice that cannot be built only costs a re-read next time.
            }
            const fs::path path = std::move(job.path);
            job = Job();  // the rows go before the write counts as done
            lock.lock();
            if (--pending_[path] == 0) pending_.erase(path);
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::condition_variable_any done_;
    std::deque<Job> queue_;
    std::map<fs::path, std::size_t> pending_;
    std::jthread worker_;  // last: stopped and joined before the members above go
};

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
        return rows_from(std::move(table), cutoff);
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

void store_csv_slice_later(const fs::path& slice_path, std::string symbol, std::string fingerprint,
                           std::optional<NaiveTime> cutoff, std::function<BarFrame()> table) {
    SliceWriter::instance().submit(
        {slice_path, std::move(symbol), std::move(fingerprint), cutoff, std::move(table)});
}

void wait_for_csv_slice(const fs::path& slice_path) {
    if (SliceWriter::alive().load()) SliceWriter::instance().wait_for(slice_path);
}

void wait_for_csv_slice_writes() {
    if (SliceWriter::alive().load()) SliceWriter::instance().wait_all();
}

}  // namespace orrery::marketdata
