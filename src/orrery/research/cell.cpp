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

bool is_field(std::string_view name) {
    for (std::string_view field : kFields) {
        if (field == name) return true;
    }
    return false;
}

[[noreturn]] void refuse(std::string_view what) { throw 格子记录错误(fmt::format("研究账本的格子记录不对：{}", what)); }

std::string text_member(const Json& record, std::string_view name, std::string_view fallback, bool required) {
    const auto found = record.find(name);
    if (found == record.end()) {
        if (required) refuse(fmt::format("缺少 {}", name));
        return std::string(fallback);
    }
    if (!found->is_string()) refuse(fmt::format("{} 不是文字（{}）", name, found->dump()));
    return found->get<std::string>();
}

double number_member(const Json& record, std::string_view name) {
    const auto found = record.find(name);
    // A missing figure, and null as older records hold it, count as 0.
    if (found == record.end() || found->is_null()) return 0.0;
    if (!found->is_number()) refuse(fmt::format("{} 不是数（{}）", name, found->dump()));
    return found->get<double>();
}

int64_t whole_member(const Json& record, std::string_view name) {
    const auto found = record.find(name);
    if (found == record.end()) return 0;
    if (found->is_number_integer()) return found->get<int64_t>();
    if (found->is_number_float()) {
        const double value = found->get<double>();
        // A whole number written as a float (1.0) is that number; a fraction has no place in a key.
        if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e15) {
            return static_cast<int64_t>(value);
        }
    }
    refuse(fmt::format("{} 不是整数（{}）", name, found->dump()));
}

Json window_json(std::optional<double> years) {
    if (!years) return nullptr;
    if (*years == std::trunc(*years) && std::fabs(*years) < 9.0e15) return static_cast<int64_t>(*years);
    return *years;
}

// The pieces of a key after the version.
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
    for (const auto& member : record.items()) {
        if (!is_field(member.key())) refuse(fmt::format("多了一个不认识的字段 {}", member.key()));
    }
    格子 cell;
    cell.策略id = text_member(record, "策略id", "", true);
    cell.品种 = text_member(record, "品种", "", true);
    cell.周期 = text_member(record, "周期", "", true);
    cell.状态 = text_member(record, "状态", 跑过, false);
    cell.滑点 = whole_member(record, "滑点");
    cell.段 = text_member(record, "段", 全量, false);
    cell.收益率 = number_member(record, "收益率");
    cell.最大回撤 = number_member(record, "最大回撤");
    cell.笔数 = whole_member(record, "笔数");
    cell.胜率 = number_member(record, "胜率");
    cell.稳定度 = number_member(record, "稳定度");
    cell.版本 = text_member(record, "版本", "v1", false);
    if (const auto years = record.find("年限"); years != record.end()) cell.年限 = 归一年限(*years);
    cell.跑的时间 = text_member(record, "跑的时间", "", false);
    cell.备注 = text_member(record, "备注", "", false);
    if (const auto stamp = record.find("验收"); stamp != record.end() && !stamp->is_null()) {
        if (!stamp->is_object()) refuse(fmt::format("验收不是一条记录（{}）", stamp->dump()));
        cell.验收 = *stamp;
    }
    cell.数据起点 = text_member(record, "数据起点", "", false);
    cell.数据终点 = text_member(record, "数据终点", "", false);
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
