#include "orrery/ui/combat_review/pane_numbers.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "orrery/combat/store.h"
#include "orrery/support/log.h"
#include "orrery/support/naive_time.h"
#include "orrery/support/paths.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"

namespace orrery::ui::combat_review {
namespace {

std::string lower(const std::string& text) {
    return QString::fromStdString(text).toLower().toStdString();
}

}  // namespace

std::filesystem::path pane_numbers_path() {
    return support::project_dir() / "runtime" / std::string(combat::WORKBENCH_STATE_FILE_NAME);
}

std::map<std::string, std::string> pane_no_map(const std::filesystem::path& state_file) {
    std::map<std::string, std::string> numbers;
    try {
        const Json document = support::load_json_file(state_file, support::Bom::skip);
        if (!document.is_object()) return {};
        const auto tasks = document.find("tasks");
        if (tasks == document.end() || !support::py_truthy_json(*tasks)) return {};
        if (!tasks->is_array()) return {};
        int number = 0;
        for (const Json& task : *tasks) {
            if (!task.is_object()) return {};
            ++number;
            const std::string key = combat::member_text(task, "strategy_id") + "|" + combat::member_text(task, "symbol") + "|" +
                                    combat::member_text(task, "period");
            numbers[lower(key)] = std::to_string(number);
        }
    } catch (const std::exception& error) {
        if (std::filesystem::exists(state_file)) {
            qCWarning(support::lcUi, "工作台状态文件读不出来，窗号先不显示：%s（%s）", state_file.string().c_str(), error.what());
        }
        return {};
    }
    return numbers;
}

QString span_text(const combat::CombatSegment& segment) {
    int64_t days = 1;
    const support::NaiveTime first = support::NaiveTime::parse(segment.first_fill);
    const support::NaiveTime last = support::NaiveTime::parse(segment.last_fill);
    if (first.valid() && last.valid()) {
        // Whole days of the difference, as a time difference counts them (floor for a negative one).
        const int64_t diff = last.nanos() - first.nanos();
        int64_t whole = diff / support::NaiveTime::kNanosPerDay;
        if (diff < 0 && diff % support::NaiveTime::kNanosPerDay != 0) --whole;
        days = std::max<int64_t>(1, whole + 1);
    }
    QString text = QString::number(days) + QStringLiteral("天");
    if (segment.running) return text;
    const std::string month_day = support::utf8_slice(segment.last_fill, 5, 10);
    return text + QStringLiteral(" · ") + QString::fromStdString(month_day) + QStringLiteral("停");
}

}  // namespace orrery::ui::combat_review
