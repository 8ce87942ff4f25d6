// The code generator: a checked combo becomes a complete strategy file, stored on request.
#include <set>

#include <nlohmann/json.hpp>

#include "orrery/backtest/code_guard.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/wh_runtime.h"
#include "orrery/support/utf8.h"
#include "orrery/workshop/combo_internal.h"
#include "orrery/workshop/compiler.h"
#include "orrery/workshop/local_clock.h"
#include "orrery/workshop/record_text.h"

namespace orrery::workshop {

using namespace combo_internal;

namespace {

// Suffixes of the entry reasons (long side, short side) by direction.
std::pair<std::string_view, std::string_view> entry_suffix(std::string_view direction) {
    if (direction == "both") return {"，转多", "，转空"};
    if (direction == "long") return {"，开多", ""};
    return {"", "，开空"};
}

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// The ten header lines.
std::vector<std::string> header_lines(const std::string& name, const Json& combo, const ComboSplit& split,
                                      std::string_view direction, std::string_view mode,
                                      support::NaiveTime generated_at) {
    const std::string mode_word(mode_name(mode));
    const std::string long_words = entry_fragments(split.entries, Side::long_side, mode);
    std::vector<std::string> stops, others;
    for (const UsedModule& exit : split.exits) {
        std::string abbr = module_abbr(*exit.module, exit.params);
        (abbr.find("损") != std::string::npos ? stops : others).push_back(std::move(abbr));
    }
    std::vector<std::string> filters;
    for (const UsedModule& f : split.filters) filters.push_back(module_abbr(*f.module, f.params));

    const std::string open_long =
        direction == "short" ? "无——本组合只做空" : mode_word + "进场条件（" + long_words + "）→做多";
    std::string open_short = "空侧完全镜像（同条件反向）";
    if (direction == "long") open_short = "无——本组合只做多";
    if (direction == "short") {
        open_short = mode_word + "进场条件（" + entry_fragments(split.entries, Side::short_side, mode) + "）→做空";
    }
    const std::pair<std::string_view, std::string> cells[] = {
        {"开多", open_long},
        {"开空", open_short},
        {"过滤", filters.empty() ? "无（开仓条件即全部门槛）" : support::join(filters, "+")},
        {"平仓", others.empty() ? "无反向信号平仓——靠止损出场" : support::join(others, "/")},
        {"止损", stops.empty() ? "无独立止损——靠出场模块离场" : support::join(stops, "/")},
        {"止盈", "无独立止盈（组合模块另有则见出场）"},
    };
    std::vector<std::string> lines;
    lines.push_back("# 策略工坊生成 · " + header_text(name));
    lines.push_back("# 组合：" + header_text(combo_summary(combo)));
    for (const auto& [cell, text] : cells) lines.push_back("# 【" + std::string(cell) + "】" + header_text(text));
    lines.push_back("# 生成时间 " + generated_at.to_string() + " · 工坊 v" + std::string(WORKSHOP_VERSION) +
                    " · 底座随STAMP区");
    lines.emplace_back("# 本文件由模块组合自动生成，可读可改；在工坊里改组合重新存储会重新生成（六格说明随组合重算）。");
    return lines;
}

// The lines of the strategy function.
class Body {
public:
    Body(const ComboSplit& split, std::string direction, std::string mode)
        : split_(split), direction_(std::move(direction)), mode_(std::move(mode)) {}

    std::vector<std::string> build() {
        lines_ = {"def strategy(df, progress_callback=None):",
                  "    multiplier, minprice = WH_SPECS(df)",
                  "    O = df[\"open\"].astype(float)",
                  "    H = df[\"high\"].astype(float)",
                  "    L = df[\"low\"].astype(float)",
                  "    C = df[\"close\"].astype(float)",
                  "    V = df[\"volume\"].astype(float) if \"volume\" in df.columns else C * 0",
                  "    POS = df[\"position\"].astype(float) if \"position\" in df.columns else C * 0",
                  "    _c = C.to_numpy()",
                  ""};
        entries();
        filters();
        lines_.emplace_back("");
        exit_preparation();
        rules();
        return std::move(lines_);
    }

private:
    // The module's preparation lines not yet written in this compile.
    std::vector<std::string> prep_lines(const UsedModule& u) {
        std::vector<std::string> out;
        for (const std::string& tpl : u.module->prep) {
            std::string line = "    " + render(tpl, *u.module, u.params);
            if (emitted_preps_.insert(line).second) out.push_back(std::move(line));
        }
        return out;
    }

    void append(std::vector<std::string> more) {
        for (std::string& line : more) lines_.push_back(std::move(line));
    }

    std::string condition(const UsedModule& u, Side side) {
        const std::optional<std::string>& tpl = side == Side::long_side ? u.module->long_condition
                                                                         : u.module->short_condition;
        return render(tpl.value_or(std::string()), *u.module, u.params);
    }

    // One section per module ("    # —— <title><n>·<label> ——", its preparation lines and the
    // conditions of both sides as the variables <prefix><n>_多 and <prefix><n>_空); the variable
    // names of each side in order.
    std::pair<std::vector<std::string>, std::vector<std::string>> sections(const std::vector<UsedModule>& used,
                                                                           std::string_view title,
                                                                           std::string_view prefix) {
        std::vector<std::string> long_names, short_names;
        int i = 0;
        for (const UsedModule& u : used) {
            const std::string n = std::to_string(++i);
            const std::string var = std::string(prefix) + n;
            lines_.push_back("    # —— " + std::string(title) + n + "·" + module_abbr(*u.module, u.params) + " ——");
            append(prep_lines(u));
            lines_.push_back("    " + var + "_多 = " + condition(u, Side::long_side));
            lines_.push_back("    " + var + "_空 = " + condition(u, Side::short_side));
            long_names.push_back(var + "_多");
            short_names.push_back(var + "_空");
        }
        return {std::move(long_names), std::move(short_names)};
    }

    void entries() {
        const auto [long_names, short_names] = sections(split_.entries, "进场", "_e");
        const std::string_view joiner = mode_ == "and" ? " & " : " | ";
        lines_.emplace_back("");
        lines_.push_back("    _进多原始 = " + support::join(long_names, joiner));
        lines_.push_back("    _进空原始 = " + support::join(short_names, joiner));
    }

    void filters() {
        if (split_.filters.empty()) {
            lines_.emplace_back("    进多 = _进多原始");
            lines_.emplace_back("    进空 = _进空原始");
            return;
        }
        const auto [long_gate, short_gate] = sections(split_.filters, "过滤", "_f");
        lines_.push_back("    进多 = _进多原始 & " + support::join(long_gate, " & "));
        lines_.push_back("    进空 = _进空原始 & " + support::join(short_gate, " & "));
    }

    void exit_preparation() {
        std::vector<std::string> exit_preps;
        for (const UsedModule& x : split_.exits) {
            for (std::string& line : prep_lines(x)) exit_preps.push_back(std::move(line));
        }
        if (exit_preps.empty()) return;
        lines_.emplace_back("    # —— 出场准备 ——");
        append(std::move(exit_preps));
        lines_.emplace_back("");
    }

    static std::string rule(std::string_view instruction, std::string_view reason, std::string_view condition) {
        return "        (\"" + std::string(instruction) + "\", \"" + std::string(reason) + "\", " +
               std::string(condition) + "),";
    }

    std::string exit_rule(const UsedModule& x, const ExitRuleTemplate& t) {
        return rule(t.instruction, render(t.reason, *x.module, x.params), render(t.condition, *x.module, x.params));
    }

    void rules() {
        const auto [long_suffix, short_suffix] = entry_suffix(direction_);
        const std::string long_words = entry_fragments(split_.entries, Side::long_side, mode_);
        const std::string short_words = entry_fragments(split_.entries, Side::short_side, mode_);
        lines_.emplace_back("    rules = [");
        if (direction_ == "both") {
            lines_.push_back(rule("BPK", long_words + std::string(long_suffix), "进多"));
            lines_.push_back(rule("SPK", short_words + std::string(short_suffix), "进空"));
        } else if (direction_ == "long") {
            lines_.push_back(rule("BK", long_words + std::string(long_suffix), "进多"));
        } else {
            lines_.push_back(rule("SK", short_words + std::string(short_suffix), "进空"));
        }
        const bool longs = direction_ != "short";
        const bool shorts = direction_ != "long";
        for (const UsedModule& x : split_.exits) {
            if (x.module->is_reverse()) {
                if (direction_ == "both") {
                    lines_.emplace_back("        # 反向信号出场：双向反手模式下由 BPK/SPK 天然承担，无需单独规则");
                } else if (direction_ == "long") {
                    lines_.push_back(rule("SP", short_words + "，反向信号平多", "_进空原始"));
                } else {
                    lines_.push_back(rule("BP", long_words + "，反向信号平空", "_进多原始"));
                }
                continue;
            }
            lines_.push_back("        # —— 出场·" + x.module->name + " ——");
            if (longs && x.module->exit_long) lines_.push_back(exit_rule(x, *x.module->exit_long));
            if (shorts && x.module->exit_short) lines_.push_back(exit_rule(x, *x.module->exit_short));
        }
        lines_.emplace_back("    ]");
        lines_.emplace_back("    return WH_RUN(df, rules, multiplier, progress_callback)");
    }

    const ComboSplit& split_;
    std::string direction_;
    std::string mode_;
    std::vector<std::string> lines_;
    std::set<std::string, std::less<>> emitted_preps_;
};

}  // namespace

std::string header_text(std::string_view text) {
    std::u32string kept;
    for (const char32_t c : support::utf8_decode(text)) {
        if (!is_control(c)) kept.push_back(c);
    }
    return support::utf8_encode(kept);
}

std::string compile_combo(const Json& combo) { return compile_combo(combo, local_now()); }

std::string compile_combo(const Json& combo, support::NaiveTime generated_at) {
    if (const std::vector<std::string> problems = validate_combo(combo); !problems.empty()) {
        throw ComboError(support::join(problems, "；"));
    }
    const ComboSplit split = split_combo(combo);
    const std::string direction = direction_of(combo).value_or("both");
    const std::string mode = entry_mode_of(combo);
    const std::string name = record_text_or(combo, "name", "").empty() ? auto_name(combo)
                                                                        : record_text_or(combo, "name", "");

    std::vector<std::string> chart;
    for (const ChartSpec& chart_line : combo_chart_indicators(combo)) chart.push_back(chart_line.python_literal());

    std::string text = support::join(header_lines(name, combo, split, direction, mode, generated_at), "\n");
    text += "\n\n";
    text += backtest::wh::wh_stamp_source();
    text += "\n\n\n# ==== 组合翻译区（模块逐段生成）====\n\n";
    text += "CHART_INDICATORS = [" + support::join(chart, ", ") + "]";
    text += "\n\n\n";
    text += support::join(Body(split, direction, mode).build(), "\n");
    text += "\n";

    if (const std::vector<std::string> problems = backtest::validate_custom_code(text); !problems.empty()) {
        throw ComboError("生成代码未过沙盒校验：" + support::join(problems, "；"));
    }
    return text;
}

void store_strategy_text(std::string_view instance_id, std::string_view text) {
    backtest::save_custom_strategy(instance_id, text);
}

std::string write_preview(const Json& combo) {
    const std::string text = compile_combo(combo);
    store_strategy_text(PREVIEW_INSTANCE_ID, text);
    return std::string(PREVIEW_INSTANCE_ID);
}

std::string formal_instance_id(std::string_view instance_suffix) {
    const bool allowed = !instance_suffix.empty() &&
                         std::all_of(instance_suffix.begin(), instance_suffix.end(), [](char c) {
                             return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                    c == '_' || c == '-' || c == '.';
                         }) &&
                         instance_suffix != "." && instance_suffix.find("..") == std::string_view::npos;
    if (!allowed) {
        throw ComboError("策略编号只能由字母、数字、_、-、. 组成：" + header_text(instance_suffix));
    }
    return std::string(FORMAL_INSTANCE_PREFIX) + std::string(instance_suffix);
}

std::string write_formal(std::string_view instance_suffix, const Json& combo) {
    std::string instance_id = formal_instance_id(instance_suffix);
    const std::string text = compile_combo(combo);
    store_strategy_text(instance_id, text);
    return instance_id;
}

}  // namespace orrery::workshop
