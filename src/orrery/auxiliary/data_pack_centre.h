#pragma once
// The data-pack centre's work, apart from its dialog: the list items of a manifest, and the owner of
// manifest fetches and download-and-import runs.
//
// The runs belong to the application, not to a dialog: DataPackCentre lives as long as the
// application, runs every fetch and every run on a thread of its own ("data-pack-dl" for runs),
// reports through queued signals tagged with a request or run number (a dialog listens to its own
// numbers only), and at shutdown cancels and joins them all: a transfer is aborted at its next
// chunk, an import rolls back the table it is writing, and the run's temporary folder is removed.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QObject>
#include <QString>

#include "orrery/support/json_fwd.h"

namespace orrery::auxiliary {

// A manifest of another shape than the one the centre reads; the message says what is wrong.
class ManifestShapeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One pack of the list, in manifest order.
struct PackItem {
    std::string root;   // the entry's root as text ("" when missing)
    std::string text;   // "沪镍主连  12.3MB  ?~? " (+ "（本地已有，可重下补齐）" when local)
    bool local = false; // starts unchecked when true
};

// The list items of a manifest; ManifestShapeError (Chinese) for a manifest that is not an object,
// "packs" that is not a list, an entry that is not an object, "bytes" that is not a whole number,
// or "range" that is neither empty nor a list of at least two values.
std::vector<PackItem> pack_items(const Json& index, const std::set<std::string>& local_roots);
// The text of one item from its pieces: name, size in bytes, the range's two ends, local or not.
std::string pack_item_text(const std::string& display_name, int64_t bytes, const std::string& first,
                           const std::string& last, bool local);
// The entries of the manifest whose root text is one of `roots`, in manifest order.
std::vector<Json> entries_of_roots(const Json& index, const std::set<std::string>& roots);

// A 64-bit byte count scaled for a progress bar's int range: (value, maximum), both scaled by the
// same power of two so that the maximum fits; maximum 0 means busy.
std::pair<int, int> progress_bar_range(int64_t got, int64_t total);

// What the centre calls; the defaults are the market-data pack functions. A function may throw.
struct PackServices {
    std::function<Json()> fetch_index;
    std::function<std::set<std::string>()> local_roots;
    // entry, destination folder, progress (got, total) -> downloaded file
    std::function<std::string(const Json&, const std::string&, const std::function<void(int64_t, int64_t)>&)> download;
    // file, root, cancel check -> rows added
    std::function<int64_t(const std::string&, const std::string&, const std::function<bool()>&)> import;
};
PackServices default_pack_services();

// The answer to one manifest fetch.
struct ManifestReply {
    bool ok = false;
    QString error;                   // "取清单失败：..." when not ok
    std::shared_ptr<const Json> index;
    std::vector<PackItem> items;
};

class DataPackCentre : public QObject {
    Q_OBJECT
public:
    explicit DataPackCentre(PackServices services = default_pack_services(), QObject* parent = nullptr);
    ~DataPackCentre() override;  // shutdown()

    // Fetches the manifest and the local roots off the calling thread; manifest_ready follows with
    // the returned number. After shutdown nothing starts and the result is -1.
    int fetch_manifest();
    // Downloads and imports the entries, in order, on a new "data-pack-dl" thread; run_progress and
    // then run_done follow with the returned number. -1 after shutdown.
    int start_run(std::vector<Json> entries);
    // Whether any run is still going.
    bool busy() const;
    // Cancels every fetch and run and waits for their threads. Safe to call more than once.
    void shutdown();

    // The shortest interval between two progress reports of one pack's download (about 20 a second);
    // the first and the last report of each phase always go out.
    static constexpr int PROGRESS_INTERVAL_MS = 50;

signals:
    void manifest_ready(int request, orrery::auxiliary::ManifestReply reply);
    void run_progress(int run, QString text, qint64 got, qint64 total);
    void run_done(int run, bool ok, QString summary);

private:
    struct Task;
    int launch(const char* thread_name, std::function<void(int, const std::atomic<bool>&)> body);
    void reap();
    void run_body(int run, std::vector<Json> entries, const std::atomic<bool>& cancelled);

    PackServices services_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Task>> tasks_;
    int next_number_ = 1;
    bool shut_down_ = false;
};

}  // namespace orrery::auxiliary
