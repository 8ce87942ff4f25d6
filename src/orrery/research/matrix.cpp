#include "orrery/research/matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include <QChar>
#include <QList>
#include <QString>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orrery/research/runner.h"
#include "orrery/support/pytext.h"

namespace orrery::research {

const std::array<std::pair<std::string_view, std::vector<std::string_view>>, 5> 品种板块 = {{
    {"有色", {"CU", "AL", "ZN", "NI", "SN", "PB", "SS"}},
    {"黑色", {"RB", "HC", "I", "J", "JM", "SF", "SM"}},
    {"农产品", {"M", "C", "Y", "P", "SR", "A", "CF", "RM", "OI", "JD", "LH", "CS", "AP", "CJ", "B"}},
    {"能化", {"TA", "MA", "L", "PP", "RU", "FG", "SC", "BU", "EB", "EG", "FU", "PF", "PG", "SA", "V", "UR", "NR", "SP"}},
    {"贵金属·金融", {"AU", "AG", "IF", "IH", "IC", "IM", "T", "TF"}},
}};

namespace {

constexpr std::string_view kUngrouped = "未分组";
constexpr std::string_view kFamilyDot = "·";

// The Python text of a record member (str() of the value): texts as they are, numbers as Python
// writes them.
std::string member_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) return support::py_str(value.get<double>());
    if (value.is_null()) return "None";
    return value.dump();
}

std::string grouped(int64_t n) { return support::py_format_grouped_int(n); }

}  // namespace

// ---- sectors ----------------------------------------------------------------------------------------------

std::string 板块归属(std::string_view 品种) {
    const QString upper = QString::fromUtf8(品种.data(), static_cast<qsizetype>(品种.size())).toUpper();
    QString letters;
    for (const uint code : upper.toUcs4()) {
        if (QChar::isLetter(static_cast<char32_t>(code))) letters += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
    }
    const std::string root = letters.toStdString();
    for (const auto& [sector, roots] : 品种板块) {
        if (std::find(roots.begin(), roots.end(), root) != roots.end()) return std::string(sector);
    }
    return std::string(其他板块);
}

std::vector<列组> 按板块排列(const std::vector<std::string>& 品种们) {
    std::map<std::string, std::vector<std::string>> by_sector;
    for (const std::string& symbol : 品种们) by_sector[板块归属(symbol)].push_back(symbol);
    std::vector<列组> columns;
    for (const auto& entry : 品种板块) {
        const auto found = by_sector.find(std::string(entry.first));
        if (found != by_sector.end()) columns.emplace_back(found->first, found->second);
    }
    if (const auto other = by_sector.find(std::string(其他板块)); other != by_sector.end()) {
        columns.emplace_back(other->first, other->second);
    }
    return columns;
}

// ---- one cell -------------------------------------------------------------------------------------------

std::string 矩阵格::状态() const { return cell ? cell->状态 : std::string(没试过); }

bool 矩阵格::是空格() const { return !cell.has_value(); }

bool 矩阵格::画斜杠() const { return cell && cell->状态 == 不用试; }

bool 矩阵格::爆了() const { return cell && cell->状态 == 跑过 && cell->最大回撤 >= 爆仓回撤; }

bool 矩阵格::不确定() const { return cell && cell->状态 == 跑过 && cell->笔数 < 样本够; }

std::optional<double> 矩阵格::分() const {
    if (!cell || cell->状态 != 跑过 || 爆了()) return std::nullopt;
    const double value_per_drawdown = cell->收益率 / std::max(cell->最大回撤, 回撤下限);
    return value_per_drawdown * cell->稳定度;
}

bool 矩阵格::是星() const {
    const std::optional<double> score = 分();
    return score && *score >= 星星分 && !不确定();
}

std::string 矩阵格::验收标() const {
    if (!cell || !cell->验过了()) return {};
    const auto doubts = cell->验收.find("悬");
    if (doubts != cell->验收.end() && support::py_truthy_json(*doubts)) return "⚠";
    return "✓";
}

std::string 矩阵格::显示文本() const {
    if (!cell) return "·";
    if (cell->状态 == 不用试) return {};
    if (cell->状态 == 跑失败) return "×";
    if (爆了()) return "爆";
    const std::optional<double> score = 分();
    if (!score) return "·";
    std::string number;
    if (std::fabs(*score) >= 10.0) {
        number = support::py_format_fixed(*score, 0);
    } else if (std::fabs(*score) >= 0.05) {
        number = support::py_format_fixed(*score, 1);
    } else {
        number = "0";
    }
    const std::string mark = 验收标();
    if (!mark.empty()) {
        number = mark + number;
    } else if (是星()) {
        number = "★" + number;
    }
    if (不确定()) number += "?";
    return number;
}

// ---- rows, groups, matrix ---------------------------------------------------------------------------------

int64_t 矩阵行::空格数() const {
    return std::count_if(格子们.begin(), 格子们.end(), [](const 矩阵格& g) { return g.是空格(); });
}

int64_t 矩阵组::格子数() const {
    int64_t n = 0;
    for (const 矩阵行& row : 行们) n += static_cast<int64_t>(row.格子们.size());
    return n;
}

int64_t 矩阵组::空格数() const {
    int64_t n = 0;
    for (const 矩阵行& row : 行们) n += row.空格数();
    return n;
}

int64_t 矩阵组::已试() const { return 格子数() - 空格数(); }

std::string 矩阵组::标题() const {
    const int64_t blanks = 空格数();
    const int64_t cells = 格子数();
    const std::string head = fmt::format("{}（{} 个策略 · {} 格 · 已试 {}", 名字, 行们.size(), cells, 已试());
    if (blanks == cells) return head + " · 全是空格）";
    if (blanks != 0) return fmt::format("{} · {} 空格）", head, blanks);
    return head + "）";
}

std::vector<std::string> 矩阵组::策略ids() const {
    std::vector<std::string> ids;
    for (const 矩阵行& row : 行们) ids.push_back(row.策略id);
    return ids;
}

std::vector<std::string> 矩阵::品种们() const {
    std::vector<std::string> symbols;
    for (const auto& [sector, members] : 列) symbols.insert(symbols.end(), members.begin(), members.end());
    return symbols;
}

std::vector<std::string> 矩阵::策略ids() const {
    std::vector<std::string> ids;
    for (const 矩阵组& group : 组们) {
        for (const 矩阵行& row : group.行们) ids.push_back(row.策略id);
    }
    return ids;
}

int64_t 矩阵::总格子() const {
    int64_t n = 0;
    for (const 矩阵组& group : 组们) n += group.格子数();
    return n;
}

int64_t 矩阵::空格数() const {
    int64_t n = 0;
    for (const 矩阵组& group : 组们) n += group.空格数();
    return n;
}

// ---- assembly -------------------------------------------------------------------------------------------

std::string 族(std::string_view 组名) {
    const std::size_t dot = 组名.find(kFamilyDot);
    return std::string(dot == std::string_view::npos ? 组名 : 组名.substr(0, dot));
}

namespace {

// Positions of the groups in family order: families by their first group, groups of a family in
// input order (a stable sort on the pair of first positions).
std::vector<std::size_t> family_order(const std::vector<矩阵组>& groups) {
    std::map<std::string, std::size_t> family_first;
    std::map<std::string, std::size_t> name_first;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        family_first.emplace(族(groups[i].名字), i);
        name_first.emplace(groups[i].名字, i);
    }
    std::vector<std::pair<std::size_t, std::size_t>> keys;
    for (const 矩阵组& g : groups) keys.emplace_back(family_first.at(族(g.名字)), name_first.at(g.名字));
    std::vector<std::size_t> order(groups.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order;
}

}  // namespace

std::vector<矩阵组> 按族聚合排序(const std::vector<矩阵组>& 组们) {
    std::vector<矩阵组> sorted;
    sorted.reserve(组们.size());
    for (std::size_t i : family_order(组们)) sorted.push_back(组们[i]);
    return sorted;
}

矩阵 组装(const std::vector<Json>& 策略们, const std::vector<std::string>& 品种们, std::string_view 周期,
          const 账本& ledger, int64_t 滑点, std::string_view 段, std::optional<double> 年限) {
    矩阵 matrix;
    matrix.列 = 按板块排列(品种们);
    matrix.周期 = std::string(周期);
    matrix.滑点 = 滑点;
    matrix.段 = std::string(段);
    matrix.年限 = 归一年限(年限);
    const std::vector<std::string> columns = matrix.品种们();

    std::map<品种对, Json> newest = ledger.口径最新版原始(周期, 滑点, 段, 年限);

    std::vector<矩阵组> groups;
    std::map<std::string, std::size_t> group_at;
    for (const Json& entry : 策略们) {
        if (!entry.is_object() || !entry.contains("id")) {
            throw 组装错误(fmt::format("策略记录缺少 id，无法组装研究矩阵：{}", entry.dump()));
        }
        std::string group_name(kUngrouped);
        if (const auto group = entry.find("分组"); group != entry.end() && support::py_truthy_json(*group)) {
            group_name = member_text(*group);
        }
        auto [at, added] = group_at.emplace(group_name, groups.size());
        if (added) groups.push_back(矩阵组{group_name, {}});

        矩阵行 row;
        row.策略id = member_text(entry.at("id"));
        if (const auto name = entry.find("名字"); name != entry.end()) row.策略名 = member_text(*name);
        row.分组 = group_name;
        row.格子们.reserve(columns.size());
        for (const std::string& symbol : columns) {
            矩阵格 cell{row.策略id, symbol, std::nullopt};
            if (const auto found = newest.find({row.策略id, symbol}); found != newest.end() && !found->second.empty()) {
                cell.cell = 格子::from_stored(found->second);
            }
            row.格子们.push_back(std::move(cell));
        }
        groups[at->second].行们.push_back(std::move(row));
    }
    matrix.组们.reserve(groups.size());
    for (std::size_t i : family_order(groups)) matrix.组们.push_back(std::move(groups[i]));
    return matrix;
}

// ---- run-button captions ----------------------------------------------------------------------------------

顶栏说法结果 顶栏说法(const 矩阵& matrix, const 账本& ledger, std::string_view 版本) {
    跑批任务 blanks;
    blanks.策略ids = matrix.策略ids();
    blanks.品种们 = matrix.品种们();
    blanks.周期 = matrix.周期;
    blanks.版本 = std::string(版本);
    blanks.years = matrix.年限;
    blanks.滑点 = static_cast<int>(matrix.滑点);
    blanks.段 = matrix.段;
    跑批任务 rerun = blanks;
    rerun.重跑 = true;

    const 预估结果 blank_estimate = 预估(blanks, ledger);
    const 预估结果 rerun_estimate = 预估(rerun, ledger);
    顶栏说法结果 captions;
    const int64_t n = blank_estimate.要跑的格子;
    captions.跑全部空格 = n != 0 ? fmt::format("▶ 跑全部空格（{} 格 · {}）", grouped(n), blank_estimate.预计说法)
                                 : "▶ 跑全部空格（无空格）";
    captions.有空格 = n != 0;
    captions.重跑全部 =
        fmt::format("⟳ 重跑全部（{} 格 · {}）", grouped(rerun_estimate.要跑的格子), rerun_estimate.预计说法);
    captions.统计 = ledger.统计(blanks.策略ids, blanks.品种们, matrix.周期, 版本, matrix.滑点, matrix.段, matrix.年限);
    return captions;
}

组按钮说法结果 组按钮说法(const 矩阵组& group) {
    const int64_t blanks = group.空格数();
    组按钮说法结果 captions;
    captions.跑本组空格 = blanks != 0 ? "▶ 跑本组空格 " + grouped(blanks) : "无空格";
    captions.有空格 = blanks != 0;
    captions.重跑本组 = "⟳ 重跑本组";
    return captions;
}

}  // namespace orrery::research
