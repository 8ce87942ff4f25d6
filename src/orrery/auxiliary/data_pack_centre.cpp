#include "orrery/auxiliary/data_pack_centre.h"

#include <pthread.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "orrery/market/products.h"
#include "orrery/marketdata/data_packs.h"
#include "orrery/support/pytext.h"

namespace orrery::auxiliary {
namespace fs = std::filesystem;

namespace {

std::string root_text(const Json& entry) {
    const auto it = entry.find("root");
    if (it == entry.end() || !support::py_truthy_json(*it)) return {};
    return support::py_str_json(*it);
}

// The entry's "bytes" as a whole number (0 when missing, null or 0).
int64_t entry_bytes(const Json& entry, std::size_t position) {
    const auto it = entry.find("bytes");
    if (it == entry.end() || it->is_null()) return 0;
    if (it->is_number_integer() && !it->is_boolean()) {
        const int64_t value = it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX ? -1 : it->get<int64_t>();
        if (value >= 0) return value;
    } else if (it->is_number_float()) {
        const double value = it->get<double>();
        if (value >= 0 && value < 9.2e18 && value == static_cast<double>(static_cast<int64_t>(value))) {
            return static_cast<int64_t>(value);
        }
    }
    throw ManifestShapeError("第 " + std::to_string(position) + " 个数据包的大小（bytes）不是非负整数");
}

std::pair<std::string, std::string> entry_range(const Json& entry, std::size_t position) {
    const auto it = entry.find("range");
    if (it == entry.end() || !support::py_truthy_json(*it)) return {"?", "?"};
    if (!it->is_array() || it->size() < 2) {
        throw ManifestShapeError("第 " + std::to_string(position) + " 个数据包的时间范围（range）不是两个值的列表");
    }
    return {support::py_str_json((*it)[0]), support::py_str_json((*it)[1])};
}

const Json& packs_of(const Json& index) {
    static const Json kEmpty = Json::array();
    if (!index.is_object()) throw ManifestShapeError("清单不是 JSON 对象");
    const auto it = index.find("packs");
    if (it == index.end() || it->is_null()) return kEmpty;
    if (!it->is_array()) throw ManifestShapeError("清单里的 packs 不是列表");
    return *it;
}

std::string display_name(const std::string& root) { return market::symbol_display_name(root + "9999"); }

class RunCancelled : public std::runtime_error {
public:
    RunCancelled() : std::runtime_error("已取消") {}
};

}  // namespace

std::string pack_item_text(const std::string& name, int64_t bytes, const std::string& first, const std::string& last,
                           bool local) {
    return name + "  " + support::py_format_fixed(static_cast<double>(bytes) / 1048576.0, 1) + "MB  " + first + "~" +
           last + " " + (local ? "（本地已有，可重下补齐）" : "");
}

std::vector<PackItem> pack_items(const Json& index, const std::set<std::string>& local_roots) {
    std::vector<PackItem> items;
    const Json& packs = packs_of(index);
    std::size_t position = 0;
    for (const Json& entry : packs) {
        ++position;
        if (!entry.is_object()) throw ManifestShapeError("第 " + std::to_string(position) + " 个数据包条目不是 JSON 对象");
        PackItem item;
        item.root = root_text(entry);
        item.local = local_roots.contains(item.root);
        const auto [first, last] = entry_range(entry, position);
        item.text = pack_item_text(display_name(item.root), entry_bytes(entry, position), first, last, item.local);
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<Json> entries_of_roots(const Json& index, const std::set<std::string>& roots) {
    std::vector<Json> chosen;
    for (const Json& entry : packs_of(index)) {
        if (entry.is_object() && roots.contains(root_text(entry))) chosen.push_back(entry);
    }
    return chosen;
}

std::pair<int, int> progress_bar_range(int64_t got, int64_t total) {
    if (total <= 0) return {0, 0};
    int shift = 0;
    while ((total >> shift) > INT_MAX) ++shift;
    const int64_t value = std::clamp<int64_t>(got, 0, total);
    return {static_cast<int>(value >> shift), static_cast<int>(total >> shift)};
}

PackServices default_pack_services() {
    PackServices services;
    services.fetch_index = [] { return marketdata::fetch_index(); };
    services.local_roots = [] { return marketdata::local_roots(); };
    services.download = [](const Json& entry, const std::string& dest, const std::function<void(int64_t, int64_t)>& progress) {
        return marketdata::download_pack(entry, dest, progress).string();
    };
    services.import = [](const std::string& file, const std::string& root, const std::function<bool()>& cancelled) {
        int64_t added = 0;
        for (const auto& [table, rows] :
             marketdata::import_pack(file, root, marketdata::DEFAULT_MAX_UNPACKED_BYTES, cancelled)) {
            added += rows;
        }
        return added;
    };
    return services;
}

// One fetch or run: its thread and its cancel flag.
struct DataPackCentre::Task {
    int number = 0;
    bool is_run = false;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    std::atomic<int64_t> finished_at{0};  // steady-clock milliseconds
    std::thread thread;
};

DataPackCentre::DataPackCentre(PackServices services, QObject* parent) : QObject(parent), services_(std::move(services)) {}

DataPackCentre::~DataPackCentre() { shutdown(); }

int DataPackCentre::launch(const char* thread_name, std::function<void(int, const std::atomic<bool>&)> body) {
    reap();
    std::lock_guard lock(mutex_);
    if (shut_down_) return -1;
    auto task = std::make_unique<Task>();
    task->number = next_number_++;
    Task* raw = task.get();
    raw->is_run = std::string_view(thread_name) == "data-pack-dl";
    raw->thread = std::thread([raw, thread_name, body = std::move(body)] {
        pthread_setname_np(pthread_self(), thread_name);
        body(raw->number, raw->cancelled);
        raw->finished_at = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
        raw->finished = true;
    });
    tasks_.push_back(std::move(task));
    return raw->number;
}

void DataPackCentre::reap() {
    // Only threads that finished a while ago are joined here, on the caller's (user-interface)
    // thread, so the join never waits for a thread still on its way out.
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    std::vector<std::unique_ptr<Task>> done;
    {
        std::lock_guard lock(mutex_);
        for (auto it = tasks_.begin(); it != tasks_.end();) {
            if ((*it)->finished && now - (*it)->finished_at >= 1000) {
                done.push_back(std::move(*it));
                it = tasks_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& task : done) task->thread.join();
}

bool DataPackCentre::busy() const {
    std::lock_guard lock(mutex_);
    for (const auto& task : tasks_) {
        if (task->is_run && !task->finished) return true;
    }
    return false;
}

void DataPackCentre::shutdown() {
    std::vector<std::unique_ptr<Task>> all;
    {
        std::lock_guard lock(mutex_);
        shut_down_ = true;
        all.swap(tasks_);
    }
    for (auto& task : all) task->cancelled = true;
    for (auto& task : all) {
        if (task->thread.joinable()) task->thread.join();
    }
}

int DataPackCentre::fetch_manifest() {
    return launch("data-pack-index", [this](int request, const std::atomic<bool>& cancelled) {
        ManifestReply reply;
        try {
            auto index = std::make_shared<Json>(services_.fetch_index());
            const std::set<std::string> local = services_.local_roots();
            reply.items = pack_items(*index, local);
            reply.index = std::move(index);
            reply.ok = true;
        } catch (const std::exception& e) {
            reply.error = QStringLiteral("取清单失败：") + QString::fromStdString(e.what());
        }
        if (!cancelled) emit manifest_ready(request, reply);
    });
}

int DataPackCentre::start_run(std::vector<Json> entries) {
    return launch("data-pack-dl", [this, entries = std::move(entries)](int run, const std::atomic<bool>& cancelled) mutable {
        run_body(run, std::move(entries), cancelled);
    });
}

void DataPackCentre::run_body(int run, std::vector<Json> entries, const std::atomic<bool>& cancelled) {
    const std::size_t n = entries.size();
    fs::path temp;
    auto remove_temp = [&] {
        std::error_code ec;
        if (!temp.empty()) fs::remove_all(temp, ec);
    };
    try {
        std::string pattern = (fs::temp_directory_path() / "orrery-packs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("无法建立临时文件夹（" + std::generic_category().message(errno) + "）");
        }
        temp = pattern;
        int64_t added = 0;
        using Clock = std::chrono::steady_clock;
        for (std::size_t i = 0; i < n; ++i) {
            if (cancelled) throw RunCancelled();
            const Json& entry = entries[i];
            const std::string root = root_text(entry);
            const std::string name = display_name(root);
            const std::string place = "[" + std::to_string(i + 1) + "/" + std::to_string(n) + "] ";
            const QString download_text = QString::fromStdString(place + "下载 " + name + "…");
            const int64_t bytes = entry_bytes(entry, i + 1);
            emit run_progress(run, download_text, 0, bytes > 0 ? bytes : 1);
            Clock::time_point last = Clock::now();
            const std::string file = services_.download(entry, temp.string(), [&](int64_t got, int64_t total) {
                if (cancelled) throw RunCancelled();
                const Clock::time_point now = Clock::now();
                const int64_t shown_total = std::max<int64_t>(total, 1);
                if (got >= shown_total || now - last >= std::chrono::milliseconds(PROGRESS_INTERVAL_MS)) {
                    last = now;
                    emit run_progress(run, download_text, got, shown_total);
                }
            });
            emit run_progress(run, QString::fromStdString(place + "导入 " + name + "…"), 0, 0);
            added += services_.import(file, root, [&cancelled] { return cancelled.load(); });
        }
        remove_temp();
        if (!cancelled) {
            emit run_done(run, true,
                          QString::fromStdString("完成：" + std::to_string(n) + " 个品种，新增 " +
                                                 support::py_format_grouped_int(added) + " 根K线（重复部分自动跳过）"));
        }
    } catch (const std::exception& e) {
        remove_temp();
        if (!cancelled) emit run_done(run, false, QStringLiteral("中断：") + QString::fromStdString(e.what()));
    }
}

}  // namespace orrery::auxiliary
