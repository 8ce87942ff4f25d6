#include "orrery/ai/assistant/draft_ledger.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include <QChar>
#include <QUuid>

#include "orrery/ai/tools/json_store.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/paths.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"
#include "orrery/workshop/local_clock.h"

namespace orrery::ai::assistant {
namespace {

constexpr std::size_t kSummaryLimit = 120;
constexpr std::string_view kLabel = "草稿版本账";

// The text form of a stored value; missing, null, false, zero and empty values give "".
std::string field_text(const Json& entry, std::string_view key) {
    const auto it = entry.find(std::string(key));
    if (it == entry.end() || !support::py_truthy_json(*it)) return {};
    return support::py_str_json(*it);
}

std::string new_draft_id() {
    return QUuid::createUuid().toString(QUuid::Id128).left(10).toLower().toStdString();
}

struct LoadedLedger {
    std::vector<草稿版本> versions;
    bool unusable = false;  // the file is there but holds no ledger we can read
};

LoadedLedger load(const std::filesystem::path& path) {
    tools::StoredDocument stored = tools::read_document(path, kLabel);
    if (stored.unreadable) return {{}, true};
    Json& doc = stored.value;
    if (doc.is_null()) return {};
    const bool shaped = doc.is_object() && (!doc.contains("versions") || doc["versions"].is_array());
    return {解析版本账(std::move(doc)), !shaped};
}

// The versions last parsed from each ledger file with the exact bytes they came from. The
// workshop reads a ledger at every redraw; a file whose bytes are unchanged is not parsed again.
// The lock is never held while a file is read.
class ReadCache {
public:
    std::shared_ptr<const std::vector<草稿版本>> find(const std::filesystem::path& path, const std::string& bytes) {
        std::shared_ptr<const Entry> entry;
        {
            std::lock_guard lock(mutex_);
            const auto it = entries_.find(path);
            if (it == entries_.end()) return nullptr;
            entry = it->second;
        }
        if (entry->bytes != bytes) return nullptr;
        return entry->versions;
    }
    void keep(const std::filesystem::path& path, std::string bytes, std::shared_ptr<const std::vector<草稿版本>> versions) {
        auto entry = std::make_shared<const Entry>(Entry{std::move(bytes), std::move(versions)});
        std::lock_guard lock(mutex_);
        if (entries_.size() >= kMaxEntries) entries_.clear();
        entries_[path] = std::move(entry);
    }

private:
    struct Entry {
        std::string bytes;
        std::shared_ptr<const std::vector<草稿版本>> versions;
    };
    static constexpr std::size_t kMaxEntries = 32;
    std::mutex mutex_;
    std::map<std::filesystem::path, std::shared_ptr<const Entry>> entries_;
};

ReadCache& read_cache() {
    static ReadCache cache;
    return cache;
}

// The ledger of a file whose bytes the read cache holds, without parsing it again.
LoadedLedger load_cached(const std::filesystem::path& path) {
    std::string bytes;
    try {
        bytes = support::read_file(path);
    } catch (const std::exception&) {
        return load(path);
    }
    if (auto cached = read_cache().find(path, bytes)) return {*cached, false};
    return load(path);
}

// Read, change, write under the file's lock; a file that could not be read is kept aside first.
template <class Change>
void change_ledger(std::string_view strategy_id, Change&& change) {
    const std::filesystem::path path = 账路径(strategy_id);
    std::lock_guard lock(tools::file_lock(path));
    LoadedLedger ledger = load_cached(path);
    change(ledger.versions);
    if (ledger.unusable) support::keep_unreadable_file_aside(path, kLabel);
    std::string text = 版本账文本(ledger.versions);
    support::write_text_atomic(path, text);
    // The window reads the ledger again right after each change: those very bytes need no parse.
    read_cache().keep(path, std::move(text), std::make_shared<const std::vector<草稿版本>>(std::move(ledger.versions)));
}

}  // namespace

bool 草稿版本::有成绩() const { return support::py_truthy_json(成绩); }

Json 草稿版本::to_dict() const {
    return Json{{"draft_id", draft_id}, {"code", code},   {"来源", 来源},    {"摘要", 摘要},
                {"created_at", created_at}, {"成绩", 成绩}, {"上树名", 上树名}};
}

std::filesystem::path 草稿目录() { return support::project_dir() / "config" / "strategy_drafts"; }

std::filesystem::path 账路径(std::string_view strategy_id) {
    std::u32string name;
    for (const char32_t c : support::utf8_decode(strategy_id)) {
        const bool keep = QChar::isLetterOrNumber(c) || c == U'-' || c == U'_';
        name.push_back(keep ? c : U'_');
    }
    return 草稿目录() / (support::utf8_encode(name) + ".json");
}

std::string 版本账文本(const std::vector<草稿版本>& versions) {
    Json list = Json::array();
    for (const 草稿版本& v : versions) list.push_back(v.to_dict());
    support::DumpOptions options;
    options.ensure_ascii = false;
    return support::json_dumps(Json{{"versions", std::move(list)}}, options);
}

std::vector<草稿版本> 解析版本账(Json document) {
    std::vector<草稿版本> versions;
    if (!document.is_object()) return versions;
    const auto rows = document.find("versions");
    if (rows == document.end() || !rows->is_array()) return versions;
    versions.reserve(rows->size());
    for (Json& entry : *rows) {
        if (!entry.is_object() || !entry.contains("draft_id")) continue;
        草稿版本 v;
        v.draft_id = support::py_str_json(entry["draft_id"]);
        v.code = field_text(entry, "code");
        v.来源 = field_text(entry, "来源");
        if (v.来源.empty()) v.来源 = "manual";
        v.摘要 = field_text(entry, "摘要");
        v.created_at = field_text(entry, "created_at");
        if (const auto score = entry.find("成绩"); score != entry.end()) v.成绩 = std::move(*score);
        v.上树名 = field_text(entry, "上树名");
        versions.push_back(std::move(v));
    }
    return versions;
}

std::shared_ptr<const std::vector<草稿版本>> 读版本账快照(std::string_view strategy_id) {
    const std::filesystem::path path = 账路径(strategy_id);
    const auto uncached = [&] { return std::make_shared<const std::vector<草稿版本>>(load(path).versions); };
    std::string bytes;
    try {
        bytes = support::read_file(path);
    } catch (const std::exception&) {
        return uncached();  // missing or unreadable: the ordinary reading says which
    }
    if (auto cached = read_cache().find(path, bytes)) return cached;
    std::shared_ptr<const std::vector<草稿版本>> versions;
    try {
        versions = std::make_shared<const std::vector<草稿版本>>(解析版本账(support::json_loads(bytes)));
    } catch (const std::exception&) {
        return uncached();
    }
    read_cache().keep(path, std::move(bytes), versions);
    return versions;
}

std::vector<草稿版本> 读版本账(std::string_view strategy_id) { return *读版本账快照(strategy_id); }

草稿版本 存新版本(std::string_view strategy_id, std::string_view code, std::string_view 来源, std::string_view 摘要) {
    草稿版本 made;
    made.code = std::string(code);
    made.来源 = std::string(来源);
    made.摘要 = support::utf8_truncate(摘要, kSummaryLimit);
    made.created_at = workshop::local_now().to_string();
    change_ledger(strategy_id, [&](std::vector<草稿版本>& versions) {
        // A fresh id that no version of this ledger carries yet.
        do {
            made.draft_id = new_draft_id();
        } while (std::any_of(versions.begin(), versions.end(),
                             [&](const 草稿版本& v) { return v.draft_id == made.draft_id; }));
        versions.push_back(made);
    });
    return made;
}

void 改代码(std::string_view strategy_id, std::string_view draft_id, std::string_view code, std::string_view 摘要) {
    change_ledger(strategy_id, [&](std::vector<草稿版本>& versions) {
        for (草稿版本& v : versions) {
            if (v.draft_id != draft_id) continue;
            v.code = std::string(code);
            if (!摘要.empty()) v.摘要 = support::utf8_truncate(摘要, kSummaryLimit);
            v.成绩 = nullptr;
        }
    });
}

void 记成绩(std::string_view strategy_id, std::string_view draft_id, const Json& 成绩) {
    change_ledger(strategy_id, [&](std::vector<草稿版本>& versions) {
        for (草稿版本& v : versions) {
            if (v.draft_id == draft_id) v.成绩 = 成绩;
        }
    });
}

void 记上树(std::string_view strategy_id, std::string_view draft_id, std::string_view 子策略名) {
    change_ledger(strategy_id, [&](std::vector<草稿版本>& versions) {
        for (草稿版本& v : versions) {
            if (v.draft_id == draft_id) v.上树名 = std::string(子策略名);
        }
    });
}

void 删草稿(std::string_view strategy_id, std::string_view draft_id) {
    change_ledger(strategy_id, [&](std::vector<草稿版本>& versions) {
        std::erase_if(versions, [&](const 草稿版本& v) { return v.draft_id == draft_id; });
    });
}

}  // namespace orrery::ai::assistant
