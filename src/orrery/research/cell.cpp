#include "orrery/research/cell.h"

#include <array>
#include <cmath>
#include <cstdlib>

#include <QDateTime>
#include <fmt/format.h>

#include "orrery/support/pytext.h"

namespace orrery::research {

namespace {

constexpr std::array<std::string_view, 19> kFields = {
    "策略id", "品种",   "周期",     "状态", "滑点",   "段",     "收益率",   "最大回撤", "笔数",   "胜率",
    "稳定度", "版本",   "年限",     "跑的时间", "备注", "验收", "数据起点", "数据终点", "兄弟格"};

// The position of a field name in kFields, or kFields.size() for a name that is no field.
std::size_t field_index(std::string_view name) {
    std::size_t i = 0;
    while (i < kFields.size() && kFields[i] != name) ++i;
    return i;
}

[[noreturn]] void refuse(std::string_view what) { throw 格子记录错误(fmt::format("研究账本的格子记录不对：{}", what)); }

std::string text_value(std::string_view name, const Json& value) {
    if (!value.is_string()) refuse(fmt::format("{} 不是文字（{}）", name, value.dump()));
    return value.get<std::string>();
}

double number_value(std::string_view name, const Json& value) {
    if (value.is_null()) return 0.0;  // older records hold null for a missing figure: it counts 0
    if (!value.is_number()) refuse(fmt::format("{} 不是数（{}）", name, value.dump()));
    return value.get<double>();
}

int64_t whole_value(std::string_view name, const Json& value) {
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // A whole number written as a float (1.0) is that number; a fraction has no place in a key.
        if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.0e15) {
            return static_cast<int64_t>(number);
        }
    }
    refuse(fmt::format("{} 不是整数（{}）", name, value.dump()));
}

Json window_json(std::optional<double> years) {
    if (!years) return nullptr;
    if (*years == std::trunc(*years) && std::fabs(*years) < 9.0e15) return static_cast<int64_t>(*years);
    return *years;
}

// What follows the version in a key.
void append_scope(std::string& key, std::string_view 段, std::optional<double> 年限) {
    if (段 != 全量) {
        key += "|段";
        key += 段;
    }
    if (const std::optional<double> window = 归一年限(年限)) {
        key += "|窗";
        key += support::py_format_general(*window, 6);
    }
}

// One run of a version label: digits or other characters.
struct VersionRun {
    std::string_view text;
    bool digits;
};

std::vector<VersionRun> version_runs(std::string_view label) {
    std::vector<VersionRun> runs;
    std::size_t i = 0;
    while (i < label.size()) {
        const bool digits = label[i] >= '0' && label[i] <= '9';
        std::size_t j = i + 1;
        while (j < label.size() && (label[j] >= '0' && label[j] <= '9') == digits) ++j;
        runs.push_back({label.substr(i, j - i), digits});
        i = j;
    }
    return runs;
}

// Negative, zero or positive as the number written by `a` is below, equal to or above `b`'s.
int compare_digits(std::string_view a, std::string_view b) {
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

}  // namespace

std::optional<double> 归一年限(std::optional<double> years) {
    if (!years) return std::nullopt;
    if (!std::isfinite(*years)) refuse(fmt::format("数据年限不是有限的数（{}）", support::py_repr(*years)));
    if (*years <= 0.0) return std::nullopt;
    return *years;  // a whole number stays whole; the key writes it without a decimal point
}

std::optional<double> 归一年限(const Json& years) {
    if (years.is_number()) return 归一年限(std::optional<double>(years.get<double>()));
    if (years.is_string()) {
        const std::optional<double> parsed = support::py_float(years.get<std::string>());
        if (!parsed) return std::nullopt;
        return 归一年限(parsed);
    }
    return std::nullopt;  // absent, null, true/false, lists and objects
}

std::string 窗文本(std::optional<double> years) {
    const std::optional<double> window = 归一年限(years);
    return window ? support::py_format_general(*window, 6) : std::string();
}

bool 版本在前(std::string_view a, std::string_view b) {
    const std::vector<VersionRun> left = version_runs(a);
    const std::vector<VersionRun> right = version_runs(b);
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        const VersionRun& x = left[i];
        const VersionRun& y = right[i];
        int order = 0;
        if (x.digits && y.digits) {
            order = compare_digits(x.text, y.text);
        } else if (x.digits != y.digits) {
            order = x.digits ? -1 : 1;  // a number before a word at the same place
        } else {
            order = x.text.compare(y.text);
        }
        if (order != 0) return order < 0;
    }
    if (left.size() != right.size()) return left.size() < right.size();
    return a < b;
}

std::string cell_key(std::string_view 策略id, std::string_view 品种, std::string_view 周期, std::string_view 版本,
                     int64_t 滑点, std::string_view 段, std::optional<double> 年限) {
    std::string key = fmt::format("{}|{}|{}|滑{}|{}", 策略id, 品种, 周期, 滑点, 版本);
    append_scope(key, 段, 年限);
    return key;
}

std::string 格子::key() const { return cell_key(策略id, 品种, 周期, 版本, 滑点, 段, 年限); }

bool 格子::验过了() const {
    if (!验收.is_object() || 验收.empty()) return false;
    const auto done = 验收.find("做过");
    return done != 验收.end() && support::py_truthy_json(*done);
}

std::string 格子::摘要() const {
    if (状态 == 不用试) return fmt::format("不用试（{}）", 备注.empty() ? "人已判断过" : 备注);
    if (状态 == 跑失败) return "跑失败：" + 备注;
    std::string text = fmt::format("{}　回撤 {}　直不直 {}　{} 笔", support::py_format_percent(收益率, 1, true),
                                   support::py_format_percent(最大回撤, 1), support::py_format_fixed(稳定度, 2), 笔数);
    if (验过了()) {
        const auto verdict = 验收.find("判定");
        std::string verdict_text;
        if (verdict != 验收.end() && verdict->is_string()) verdict_text = verdict->get<std::string>();
        text += "　验收：" + verdict_text;
    }
    return text;
}

Json 格子::to_stored() const {
    Json record = Json::object();
    record["策略id"] = 策略id;
    record["品种"] = 品种;
    record["周期"] = 周期;
    record["状态"] = 状态;
    record["滑点"] = 滑点;
    record["段"] = 段;
    record["收益率"] = 收益率;
    record["最大回撤"] = 最大回撤;
    record["笔数"] = 笔数;
    record["胜率"] = 胜率;
    record["稳定度"] = 稳定度;
    record["版本"] = 版本;
    record["年限"] = window_json(年限);
    record["跑的时间"] = 跑的时间;
    record["备注"] = 备注;
    record["验收"] = 验收;
    record["数据起点"] = 数据起点;
    record["数据终点"] = 数据终点;
    return record;
}

格子 格子::from_stored(const Json& record) {
    if (!record.is_object()) refuse(fmt::format("不是一条记录（{}）", record.dump()));
    格子 cell;
    bool required[3] = {false, false, false};
    // One pass over the members, in whatever order they stand.
    for (const auto& [name, value] : record.get_ref<const Json::object_t&>()) {
        const std::size_t field = field_index(name);
        if (field < 3) required[field] = true;
        switch (field) {
            case 0: cell.策略id = text_value(name, value); break;
            case 1: cell.品种 = text_value(name, value); break;
            case 2: cell.周期 = text_value(name, value); break;
            case 3: cell.状态 = text_value(name, value); break;
            case 4: cell.滑点 = whole_value(name, value); break;
            case 5: cell.段 = text_value(name, value); break;
            case 6: cell.收益率 = number_value(name, value); break;
            case 7: cell.最大回撤 = number_value(name, value); break;
            case 8: cell.笔数 = whole_value(name, value); break;
            case 9: cell.胜率 = number_value(name, value); break;
            case 10: cell.稳定度 = number_value(name, value); break;
            case 11: cell.版本 = text_value(name, value); break;
            case 12: cell.年限 = 归一年限(value); break;
            case 13: cell.跑的时间 = text_value(name, value); break;
            case 14: cell.备注 = text_value(name, value); break;
            case 15:
                if (!value.is_null() && !value.is_object()) refuse(fmt::format("验收不是一条记录（{}）", value.dump()));
                cell.验收 = value;
                break;
            case 16: cell.数据起点 = text_value(name, value); break;
            case 17: cell.数据终点 = text_value(name, value); break;
            case 18: break;  // 兄弟格: never part of a stored cell
            default: refuse(fmt::format("多了一个不认识的字段 {}", name));
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (!required[i]) refuse(fmt::format("缺少 {}", kFields[i]));
    }
    return cell;
}

bool operator==(const 格子& a, const 格子& b) {
    return a.策略id == b.策略id && a.品种 == b.品种 && a.周期 == b.周期 && a.状态 == b.状态 && a.滑点 == b.滑点 &&
           a.段 == b.段 && a.收益率 == b.收益率 && a.最大回撤 == b.最大回撤 && a.笔数 == b.笔数 &&
           a.胜率 == b.胜率 && a.稳定度 == b.稳定度 && a.版本 == b.版本 && a.年限 == b.年限 &&
           a.跑的时间 == b.跑的时间 && a.备注 == b.备注 && a.验收 == b.验收 && a.数据起点 == b.数据起点 &&
           a.数据终点 == b.数据终点;
}

std::string 现在到分钟() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString();
}

}  // namespace orrery::research
