#include "orrery/workshop/actions.h"

#include <QtGlobal>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "orrery/backtest/custom_strategies.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/log.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"
#include "orrery/workshop/record_text.h"

namespace orrery::workshop {

PreviewStart PreviewRuns::run(const Json& combo, const std::optional<std::string>& item_id) {
    if (const std::vector<std::string> problems = validate_combo(combo); !problems.empty()) {
        throw ComboError(support::join(problems, "；"));
    }
    PreviewStart start{write_preview(combo), ""};
    pending_item_id_ = item_id;
    const std::string name = record_text_or(combo, "name", "");
    start.display_name = std::string(PREVIEW_NAME_PREFIX) + (name.empty() ? auto_name(combo) : name);
    return start;
}

PreviewStart PreviewRuns::run_item(const Json& item) {
    Json combo = item;
    if (combo.is_object()) combo["name"] = record_text_or(item, "name", "");
    const std::string id = record_text_or(item, "id", "");
    return run(combo, id.empty() ? std::nullopt : std::optional<std::string>(id));
}

bool PreviewRuns::backtest_finished(ComboLibrary& library, std::string_view strategy_id, std::string_view symbol,
                                    std::string_view period, double return_rate) {
    if (strategy_id != PREVIEW_INSTANCE_ID || !pending_item_id_ || pending_item_id_->empty()) return false;
    library.update_last_run(*pending_item_id_, symbol, period, return_rate);
    return true;
}

namespace {

// Puts a strategy file back as it was before a write: its old text, or no file.
class FileRestore {
public:
    explicit FileRestore(std::filesystem::path path) : path_(std::move(path)) {
        std::error_code ec;
        if (std::filesystem::exists(path_, ec)) previous_ = support::read_file(path_);
    }
    void restore() const {
        if (previous_) {
            support::write_text_atomic(path_, *previous_);
        } else {
            std::error_code ec;
            std::filesystem::remove(path_, ec);
        }
    }

private:
    std::filesystem::path path_;
    std::optional<std::string> previous_;
};

}  // namespace

StoreOutcome store_combo(ComboLibrary& library, const Json& item) {
    if (!item.is_object()) throw LibraryError("策略库条目应是键值表，收到 " + support::py_str_json(item));
    Json copy = item;
    std::string id = record_text_or(copy, "id", "");
    if (is_system_id(id)) throw LibraryError("系统模板不可覆盖，请先复制成我的再改");
    const std::optional<Json> stored_before = id.empty() ? std::nullopt : library.get_item(id);
    const bool replacing = stored_before.has_value();
    if (id.empty()) {
        id = library.new_item_id();
        copy["id"] = id;
    }

    StoreOutcome outcome;
    std::string text, instance_id;
    try {
        instance_id = formal_instance_id(id);
        text = compile_combo(copy);
    } catch (const ComboError& e) {
        outcome.refusal = e.what();
    }
    if (!outcome.refusal.empty()) {
        if (replacing) {
            outcome.item = item;
            outcome.message = "组合没能生成策略，策略库和策略树都没有改动：" + outcome.refusal;
            return outcome;
        }
        outcome.item = library.upsert_item(copy);
        outcome.stored = true;
        outcome.message = "已存入已有策略库：「" + record_text_or(outcome.item, "name", "") + "」";
        return outcome;
    }

    const FileRestore restore(backtest::custom_strategy_path(instance_id));
    store_strategy_text(instance_id, text);
    try {
        outcome.item = library.upsert_item(copy);
    } catch (...) {
        restore.restore();
        throw;
    }
    outcome.stored = true;
    outcome.instance_id = instance_id;
    outcome.message = "已存入策略库并进入策略树·策略工坊：「" + record_text_or(outcome.item, "name", "") + "」";
    return outcome;
}

namespace {

// Whether the item's strategy file exists and is not what the compiler wrote for the item at the
// generation time its header names: a file changed by hand (or by another program) afterwards.
bool edited_since_generated(const std::string& id, const Json& item) {
    const std::filesystem::path path = backtest::custom_strategy_path(formal_instance_id(id));
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return false;
    const std::string existing = support::read_file(path);
    static constexpr std::string_view stamp = "# 生成时间 ";
    const auto at = existing.find(stamp);
    if (at == std::string::npos) return true;
    const support::NaiveTime generated = support::NaiveTime::parse_datetime(existing.substr(at + stamp.size(), 19));
    if (generated.is_nat()) return true;
    return compile_combo(item, generated) != existing;
}

}  // namespace

FormalPass write_user_strategies(const ComboLibrary& library) {
    FormalPass pass;
    for (const Json& item : library.all_items()) {
        if (record_text_or(item, "source", "user") == "system") continue;
        const std::string id = record_text_or(item, "id", "");
        try {
            if (edited_since_generated(id, item)) {
                const std::string why = "策略文件在生成之后被改过，保留原文件不覆盖";
                qCWarning(support::lcWorkshop, "策略库条目 %s：%s", id.c_str(), why.c_str());
                pass.skipped.emplace_back(id, why);
                continue;
            }
            std::string instance_id = write_formal(id, item);
            const std::string name = record_text_or(item, "name", "");
            pass.written.push_back({std::move(instance_id), name.empty() ? id : name});
        } catch (const std::exception& error) {
            const std::string why = user_error_text(error);
            qCWarning(support::lcWorkshop, "策略库条目 %s 没能生成正式策略，已跳过：%s", id.c_str(), why.c_str());
            pass.skipped.emplace_back(id, why);
        }
    }
    return pass;
}

}  // namespace orrery::workshop
