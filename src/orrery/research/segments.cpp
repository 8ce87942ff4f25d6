#include "orrery/research/segments.h"

#include <system_error>
#include <vector>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <fmt/format.h>

#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/money_guard.h"
#include "orrery/research/store.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/paths.h"
#include "orrery/support/pyjson.h"

namespace fs = std::filesystem;

namespace orrery::research {

namespace {

std::string sha1_hex(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Sha1)
        .toHex()
        .toStdString();
}

fs::path ledger_file(const fs::path& path) { return path.empty() ? 解锁台账路径() : path; }

enum class LedgerFile { missing, list, unreadable };

// The records of an unlock file and whether it could be read as a list.
std::pair<LedgerFile, Json> read_ledger_file(const fs::path& file) {
    std::error_code error;
    if (!fs::exists(file, error)) return {LedgerFile::missing, Json::array()};
    try {
        Json value = support::json_loads(support::read_file(file));
        if (value.is_array()) return {LedgerFile::list, std::move(value)};
    } catch (const std::exception&) {
    }
    return {LedgerFile::unreadable, Json::array()};
}

}  // namespace

bool 是数据段(std::string_view 段) {
    for (const auto& [name, cutoff] : 段边界) {
        if (name == 段) return true;
    }
    return false;
}

std::optional<support::NaiveTime> 段截止(std::string_view 段) {
    for (const auto& [name, cutoff] : 段边界) {
        if (name == 段 && !cutoff.empty()) return support::NaiveTime::parse_datetime(cutoff);
    }
    return std::nullopt;
}

frame::BarFrame 裁剪(const frame::BarFrame& df, std::string_view 段) {
    if (!是数据段(段)) {
        std::vector<std::string_view> names;
        for (const auto& entry : 段边界) names.push_back(entry.first);
        throw 数据段错误(fmt::format("不认识的数据段：{}（可用：{}）", backtest::quoted_literal(段), fmt::join(names, "、")));
    }
    const std::optional<support::NaiveTime> cutoff = 段截止(段);
    if (!cutoff || df.empty()) return df;
    const std::vector<support::NaiveTime>& times = df.times();
    std::vector<bool> keep(times.size());
    for (std::size_t i = 0; i < times.size(); ++i) keep[i] = times[i].valid() && times[i] <= *cutoff;
    return df.filter(keep);
}

fs::path 解锁台账路径() { return support::runtime_dir() / "锁定段解锁台账.json"; }

std::string 策略代码哈希(std::string_view instance_id) {
    fs::path file;
    try {
        file = backtest::custom_strategy_path(instance_id);
    } catch (const backtest::CustomStrategyError&) {
        // An id that cannot name a file has no user code.
        return "builtin:" + std::string(instance_id);
    }
    std::error_code error;
    if (!fs::exists(file, error)) return "builtin:" + std::string(instance_id);
    return sha1_hex(support::read_file(file));
}

std::string 账本快照哈希() {
    try {
        return sha1_hex(support::read_file(MATRIX_PATH()));
    } catch (const std::exception&) {
        return "无账本";
    }
}

Json 读台账(const fs::path& path) { return read_ledger_file(ledger_file(path)).second; }

Json 定版解锁(std::string_view instance_id, std::string_view 操作人, std::string_view 备注, const fs::path& path) {
    Json record = Json::object();
    record["策略id"] = std::string(instance_id);
    record["代码哈希"] = 策略代码哈希(instance_id);
    record["账本快照"] = 账本快照哈希();
    record["操作人"] = std::string(操作人);
    record["备注"] = std::string(备注);
    record["时间"] = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();

    const fs::path file = ledger_file(path);
    auto [state, records] = read_ledger_file(file);
    // A file that cannot be read as a list still may hold unlocks: it is kept aside, never overwritten.
    if (state == LedgerFile::unreadable) support::keep_unreadable_file_aside(file, "锁定段解锁台账");
    records.push_back(record);
    support::DumpOptions options;
    options.indent = 1;
    options.ensure_ascii = false;
    support::write_text_atomic(file, support::json_dumps(records, options));
    return record;
}

std::optional<Json> 已解锁(std::string_view instance_id, const fs::path& path) {
    const std::string current = 策略代码哈希(instance_id);
    const Json records = 读台账(path);
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (!it->is_object()) continue;
        const auto id = it->find("策略id");
        if (id == it->end() || !id->is_string() || id->get<std::string>() != instance_id) continue;
        const auto hash = it->find("代码哈希");
        if (hash != it->end() && hash->is_string() && hash->get<std::string>() == current) return *it;
        return std::nullopt;
    }
    return std::nullopt;
}

Json 校验锁定解锁(std::string_view instance_id, const fs::path& path) {
    if (std::optional<Json> record = 已解锁(instance_id, path)) return std::move(*record);
    throw 锁定段未解锁(std::string(instance_id) +
                       " 没有有效的定版解锁（或解锁后代码已改动）。锁定段（2021→今）是 verify=V2 "
                       "的留出段：先在研究中心走定版解锁，再跑。");
}

}  // namespace orrery::research
