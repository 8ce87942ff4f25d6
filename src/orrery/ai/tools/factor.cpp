#include "orrery/ai/tools/factor.h"

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <mutex>
#include <random>

#include <QByteArray>
#include <QChar>
#include <QCryptographicHash>
#include <QString>
#include <fmt/format.h>

#include "orrery/ai/tools/expr.h"
#include "orrery/ai/tools/json_store.h"
#include "orrery/ai/tools/registry.h"
#include "orrery/support/paths.h"
#include "orrery/support/difflib.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"
#include "orrery/workshop/modules.h"

namespace orrery::ai::tools {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::string_view kFutureGate = "未来函数检查";
constexpr std::string_view kLibraryLabel = "因子库";

// An evaluation result as one row of floats, viewed in place for series and arrays (a single value
// is one element; what cannot be read as a number is NaN).
struct RowValues {
    std::shared_ptr<const ExprValue> keep;  // the value the view points into
    std::vector<double> owned;
    std::span<const double> view;
    std::size_t size() const { return view.size(); }
    double operator[](std::size_t i) const { return view[i]; }
};

RowValues values_of(std::shared_ptr<const ExprValue> v) {
    RowValues row;
    switch (v->kind) {
        case ExprValue::Kind::series: row.view = v->series.values; break;
        case ExprValue::Kind::array: row.view = v->array; break;
        case ExprValue::Kind::number:
        case ExprValue::Kind::boolean: row.owned = {v->number}; break;
        case ExprValue::Kind::text: row.owned = {support::py_float(v->text).value_or(kNaN)}; break;
        default: row.owned = {kNaN}; break;
    }
    if (!row.owned.empty()) row.view = row.owned;
    row.keep = std::move(v);
    return row;
}

bool same_value(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    if (a == b) return true;  // equal infinities included
    return std::fabs(a - b) <= 1e-9 + 1e-9 * std::fabs(b);
}

std::optional<std::size_t> first_difference(const RowValues& a, const RowValues& b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;  // the common case, checked before the NaN and tolerance rules
        if (!same_value(a[i], b[i])) return i;
    }
    return std::nullopt;
}

// The columns the expression language reads, copied: the five price and volume columns the frame
// has, nothing else (texts and other columns play no part in an evaluation).
frame::BarFrame evaluated_columns(const frame::BarFrame& df, std::size_t rows) {
    frame::BarFrame out;
    for (const std::string_view name : {frame::col::kOpen, frame::col::kHigh, frame::col::kLow, frame::col::kClose, frame::col::kVolume}) {
        if (df.column_kind(name) != frame::ColumnKind::Number) continue;
        const std::vector<double>& values = df.numbers(name);
        out.set_numbers(name, std::vector<double>(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rows)));
    }
    return out;
}

// The frame with every value of those columns from row `cut` on multiplied by `factor`.
frame::BarFrame perturb_future(const frame::BarFrame& df, std::size_t cut, double factor) {
    frame::BarFrame copy = evaluated_columns(df, df.rows());
    for (const std::string& name : copy.column_names()) {
        std::span<double> values = copy.mutable_numbers(name);
        for (std::size_t i = cut; i < values.size(); ++i) values[i] *= factor;
    }
    return copy;
}

using Parts = ExprParts;

// Every part of the expression on one frame, computed in one evaluation; nothing when it fails.
std::optional<Parts> all_parts(std::string_view expression, const frame::BarFrame& frame, const Json& params) {
    try {
        return evaluate_parts(expression, frame, params).parts;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The expression evaluated once on the columns of a frame: its parts and its series, or the
// language's refusal (an ExprError's text). Other errors pass to the caller.
struct Evaluation {
    std::optional<Parts> parts;
    std::optional<backtest::wh::Series> series;
    std::optional<std::string> refusal;
};

Evaluation evaluate_once(std::string_view expression, const frame::BarFrame& columns, const Json& params) {
    Evaluation e;
    try {
        ExprEvaluation whole = evaluate_parts(expression, columns, params);
        e.series = as_series(*whole.value, columns.rows());
        e.parts = std::move(whole.parts);
    } catch (const ExprError& failure) {
        e.refusal = failure.message();
        e.parts.reset();
        e.series.reset();
    }
    return e;
}

Gate future_gate(std::string_view expression, const frame::BarFrame& df, const Json& params, const std::vector<double>& cuts,
                 const frame::BarFrame& plain, const Evaluation& first);
Gate signal_gate(const Evaluation& first);
Gate similarity_gate(std::string_view expression, const frame::BarFrame* df, const std::optional<std::vector<bool>>& signal);

// The values of one target on one frame: from the parts when the whole evaluation computed it,
// otherwise evaluated alone; nothing when that fails.
std::optional<RowValues> target_values(const std::string& target, const frame::BarFrame& frame,
                                       const std::optional<Parts>& parts, const Json& params) {
    if (parts) {
        const auto it = parts->find(target);
        if (it != parts->end()) return values_of(it->second);
    }
    try {
        return values_of(std::make_shared<const ExprValue>(evaluate_raw(target, frame, params)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string np_float(double x) {
    return "np.float64(" + support::py_repr(x) + ")";
}

Gate gate(std::string_view name, bool ok, std::string text) { return Gate{std::string(name), ok, std::move(text)}; }

std::string text_of(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// "user_" and eight digits from the text's SHA-1, plus `step` for the next free one.
std::string factor_id(std::string_view expression, uint64_t step) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray(expression.data(), static_cast<qsizetype>(expression.size())), QCryptographicHash::Sha1);
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | static_cast<unsigned char>(digest[i]);
    return fmt::format("user_{:08d}", (value + step) % 100000000u);
}

struct Library {
    std::vector<Json> factors;
    bool unreadable = false;
};

Library read_library() {
    StoredDocument doc = read_document(FACTORS_PATH(), kLibraryLabel);
    Library lib;
    lib.unreadable = doc.unreadable;
    if (doc.value.is_null()) return lib;
    if (!doc.value.is_object()) {
        lib.unreadable = true;
        return lib;
    }
    const auto it = doc.value.find("factors");
    if (it == doc.value.end()) return lib;
    if (!it->is_array()) {
        lib.unreadable = true;  // kept aside whole before a save replaces it
        return lib;
    }
    lib.factors.assign(it->begin(), it->end());
    return lib;
}

// Standard normal draws from a fixed generator (Marsaglia's polar method over 53-bit uniforms), the
// same sequence on every platform.
class Normal {
public:
    explicit Normal(uint64_t seed) : engine_(seed) {}
    double operator()(double sd) {
        if (spare_) {
            const double v = *spare_;
            spare_.reset();
            return v * sd;
        }
        double u, v, s;
        do {
            u = 2.0 * uniform() - 1.0;
            v = 2.0 * uniform() - 1.0;
            s = u * u + v * v;
        } while (s >= 1.0 || s == 0.0);
        const double m = std::sqrt(-2.0 * std::log(s) / s);
        spare_ = v * m;
        return u * m * sd;
    }

private:
    double uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
    std::mt19937_64 engine_;
    std::optional<double> spare_;
};

}  // namespace

std::filesystem::path FACTORS_PATH() { return support::project_dir() / "config" / "factors.json"; }

// ---- records -------------------------------------------------------------------------------------

std::vector<std::string> FactorCheck::问题() const {
    std::vector<std::string> out;
    for (const Gate& g : 闸) {
        if (!g.通过) out.push_back(g.名称 + "：" + g.说明);
    }
    return out;
}

std::string FactorCheck::报告() const {
    std::vector<std::string> lines;
    for (const Gate& g : 闸) lines.push_back(std::string(g.通过 ? "✔" : "✘") + " " + g.名称 + "　" + g.说明);
    return support::join(lines, "\n");
}

Json FactorCheck::to_json() const {
    Json gates = Json::array();
    for (const Gate& g : 闸) gates.push_back(Json{{"名称", g.名称}, {"通过", g.通过}, {"说明", g.说明}});
    return Json{{"通过", 通过}, {"闸", gates}, {"问题", 问题()}, {"报告", 报告()}};
}

// ---- gate ② ----------------------------------------------------------------------------------------

Gate check_no_future_function(std::string_view expression, const frame::BarFrame& df, const Json& params,
                              const std::vector<double>& cuts) {
    const frame::BarFrame plain = evaluated_columns(df, df.rows());
    return future_gate(expression, df, params, cuts, plain, evaluate_once(expression, plain, params));
}

namespace {

Gate future_gate(std::string_view expression, const frame::BarFrame& df, const Json& params, const std::vector<double>& cuts,
                 const frame::BarFrame& plain, const Evaluation& first) {
    if (first.refusal) return gate(kFutureGate, false, "没法求值：" + *first.refusal);
    std::vector<std::string> targets = subexpressions(expression);
    if (targets.empty()) targets.emplace_back(expression);
    const std::size_t rows = df.rows();
    // Each frame is evaluated once for all targets; the unchanged frame once for all cuts.
    const std::optional<Parts>& plain_parts = first.parts;
    for (const double ratio : cuts) {
        const double at = std::trunc(static_cast<double>(rows) * ratio);
        if (!(at >= 30.0) || at >= static_cast<double>(rows)) continue;
        const auto cut = static_cast<std::size_t>(at);
        const frame::BarFrame up = perturb_future(df, cut, 3.0);
        const frame::BarFrame down = perturb_future(df, cut, 0.3);
        const frame::BarFrame truncated = evaluated_columns(df, cut);
        const std::optional<Parts> up_parts = all_parts(expression, up, params);
        const std::optional<Parts> down_parts = all_parts(expression, down, params);
        std::optional<Parts> truncated_parts;
        bool truncated_done = false;
        for (const std::string& target : targets) {
            const std::string where = target == expression ? std::string() : "表达式里的 `" + target + "` ";
            const std::optional<RowValues> a = target_values(target, up, up_parts, params);
            if (!a) continue;
            const std::optional<RowValues> b = target_values(target, down, down_parts, params);
            if (!b || a->size() != b->size() || a->size() < cut) continue;
            if (const auto bad = first_difference(*a, *b, cut)) {
                return gate(kFutureGate, false,
                            fmt::format("★ 偷看了未来：{}只改动第 {} 根之后的行情（之前一个数没动），第 {} 根的值就跟着变了（未来涨→{}，未来跌→{}）。"
                                        "正经因子在第 {} 根时根本不知道后面会发生什么。",
                                        where, cut, *bad, np_float((*a)[*bad]), np_float((*b)[*bad]), *bad));
            }
            if (!truncated_done) {
                truncated_parts = all_parts(expression, truncated, params);
                truncated_done = true;
            }
            const std::optional<RowValues> full = target_values(target, plain, plain_parts, params);
            if (!full) continue;
            const std::optional<RowValues> cut_values = target_values(target, truncated, truncated_parts, params);
            if (!cut_values || full->size() < cut || cut_values->size() < cut) continue;
            if (const auto bad = first_difference(*full, *cut_values, cut)) {
                return gate(kFutureGate, false,
                            fmt::format("★ 偷看了未来：{}只喂前 {} 根时，第 {} 根的值就变了（全量={} vs 截断={}）。", where, cut, *bad,
                                        np_float((*full)[*bad]), np_float((*cut_values)[*bad])));
            }
        }
    }
    return gate(kFutureGate, true, "扰动法逐个子表达式实测通过：只看过去，没偷看未来");
}

}  // namespace

// ---- gate ③ ----------------------------------------------------------------------------------------

Gate check_signal_count(std::string_view expression, const frame::BarFrame& df, const Json& params) {
    Evaluation e;
    try {
        e.series = evaluate(expression, df, params);
    } catch (const ExprError& failure) {
        e.refusal = failure.message();
    }
    return signal_gate(e);
}

namespace {

Gate signal_gate(const Evaluation& first) {
    constexpr std::string_view name = "信号数合理";
    if (first.refusal) return gate(name, false, "没法求值：" + *first.refusal);
    const std::vector<bool> signal = as_signal(*first.series);
    const auto count = static_cast<int64_t>(std::count(signal.begin(), signal.end(), true));
    const auto bars = static_cast<int64_t>(signal.size());
    const double rate = static_cast<double>(count) / static_cast<double>(std::max<int64_t>(1, bars));
    if (count == 0) return gate(name, false, fmt::format("{} 根K线一次都没发信号——这因子没用", bars));
    if (rate < MIN_SIGNAL_RATE) {
        return gate(name, false, fmt::format("只发了 {} 次（{}），样本太少，验证不了", count, support::py_format_percent(rate, 3)));
    }
    if (rate > MAX_SIGNAL_RATE) {
        return gate(name, false, fmt::format("发了 {} 次（{}），几乎根根都发——这是「状态」不是「事件」，要么该套 CROSS，要么条件写漏了",
                                             count, support::py_format_percent(rate, 1)));
    }
    return gate(name, true, fmt::format("发了 {} 次（{}），合理", count, support::py_format_percent(rate, 2)));
}

}  // namespace

// ---- gate ④ ----------------------------------------------------------------------------------------

std::string normalize_expression(std::string_view text) {
    std::string out;
    bool in_number = false;
    for (const char32_t cp : support::utf8_decode(text)) {
        if (cp == U'.' || QChar::digitValue(cp) >= 0) {
            if (!in_number) out += '#';
            in_number = true;
            continue;
        }
        in_number = false;
        if (cp == U' ' || cp == U'\t') continue;
        const QString upper = QString::fromUcs4(&cp, 1).toUpper();
        out += support::from_qstring(upper);
    }
    return out;
}

std::vector<Json> existing_factors() {
    std::vector<Json> out;
    for (const workshop::WorkshopModule& m : workshop::MODULES()) {
        if (!m.long_condition || m.long_condition->empty()) continue;
        out.push_back(Json{{"id", m.id}, {"名字", m.name}, {"表达式", *m.long_condition}, {"来源", "内置"}});
    }
    for (Json& record : load_saved_factors()) out.push_back(std::move(record));
    return out;
}

Gate check_similarity(std::string_view expression, const frame::BarFrame* df, const Json& params) {
    std::optional<std::vector<bool>> target_signal;
    if (df != nullptr) {
        try {
            target_signal = as_signal(evaluate(expression, *df, params));
        } catch (const ExprError&) {
        }
    }
    return similarity_gate(expression, df, target_signal);
}

namespace {

Gate similarity_gate(std::string_view expression, const frame::BarFrame* df, const std::optional<std::vector<bool>>& target_signal) {
    constexpr std::string_view name = "相似度";
    const std::u32string target_text = support::utf8_decode(normalize_expression(expression));
    std::vector<std::string> hits;
    for (const Json& entry : existing_factors()) {
        const std::string other = text_of(entry, "表达式");
        if (other.empty()) continue;
        const double ratio = support::sequence_ratio(target_text, support::utf8_decode(normalize_expression(other)));
        std::optional<double> overlap;
        if (target_signal && other.find('{') == std::string::npos) {
            try {
                const std::vector<bool> other_signal = as_signal(evaluate(other, *df));
                std::size_t either = 0, both = 0;
                for (std::size_t i = 0; i < other_signal.size() && i < target_signal->size(); ++i) {
                    either += ((*target_signal)[i] || other_signal[i]) ? 1 : 0;
                    both += ((*target_signal)[i] && other_signal[i]) ? 1 : 0;
                }
                overlap = either == 0 ? 0.0 : static_cast<double>(both) / static_cast<double>(either);
            } catch (const ExprError&) {
            }
        }
        const std::string entry_name = text_of(entry, "名字");
        if (overlap && *overlap >= SIMILAR_THRESHOLD) {
            hits.push_back("「" + entry_name + "」信号重合 " + support::py_format_percent(*overlap, 0) + "（拼法不同但发的是同一批信号）");
        } else if (ratio >= SIMILAR_THRESHOLD) {
            hits.push_back("「" + entry_name + "」写法相似 " + support::py_format_percent(ratio, 0) + "：" + other);
        }
    }
    if (!hits.empty()) {
        hits.resize(std::min<std::size_t>(hits.size(), 3));
        return gate(name, false, "库里可能已经有了：" + support::join(hits, "；"));
    }
    return gate(name, true, fmt::format("与现有 {} 个因子都不重复", existing_factors().size()));
}

}  // namespace

// ---- the check and the library ---------------------------------------------------------------------

FactorCheck check_factor(std::string_view expression, const Json& params, const frame::BarFrame* df) {
    std::optional<frame::BarFrame> sample;
    if (df == nullptr) {
        sample = sample_df();
        df = &*sample;
    }
    FactorCheck check;
    const std::vector<std::string> problems = check_syntax(expression, params);
    if (!problems.empty()) {
        check.闸.push_back(gate("语法", false, support::join(problems, "；")));
        return check;
    }
    check.闸.push_back(gate("语法", true, "白名单通过"));
    // One evaluation on the frame serves the three gates (the future gate's own changed frames
    // aside); the results are those of evaluating the expression anew in each gate.
    const frame::BarFrame plain = evaluated_columns(*df, df->rows());
    const Evaluation first = evaluate_once(expression, plain, params);
    check.闸.push_back(future_gate(expression, *df, params, {0.5, 0.75, 0.9}, plain, first));
    check.闸.push_back(signal_gate(first));
    std::optional<std::vector<bool>> signal;
    if (first.series) signal = as_signal(*first.series);
    check.闸.push_back(similarity_gate(expression, df, signal));
    check.通过 = std::all_of(check.闸.begin(), check.闸.end(), [](const Gate& g) { return g.通过; });
    return check;
}

std::vector<Json> load_saved_factors() { return read_library().factors; }

Json save_factor(std::string_view name, std::string_view expression, std::string_view cat, const Json& params,
                 std::string_view why, const frame::BarFrame* df, bool force) {
    const FactorCheck check = check_factor(expression, params, df);
    std::vector<std::string> blocking;
    for (const Gate& g : check.闸) {
        if (g.通过 || (force && g.名称 == "相似度")) continue;
        blocking.push_back("✘ " + g.名称 + "：" + g.说明);
    }
    if (!blocking.empty()) throw FactorRefused("因子没过闸，不许入库：\n" + support::join(blocking, "\n"));

    std::lock_guard lock(file_lock(FACTORS_PATH()));
    Library lib = read_library();
    // The expression's id, or the next free one when another expression holds it.
    std::string id;
    for (uint64_t step = 0;; ++step) {
        id = factor_id(expression, step);
        const auto held = std::find_if(lib.factors.begin(), lib.factors.end(),
                                       [&](const Json& r) { return text_of(r, "id") == id; });
        if (held == lib.factors.end() || text_of(*held, "表达式") == expression) break;
    }
    Json item = Json::object();
    item["id"] = id;
    item["名字"] = std::string(name);
    item["表达式"] = std::string(expression);
    item["cat"] = std::string(cat);
    item["params"] = params.is_object() ? params : Json::object();
    item["why"] = std::string(why);
    item["来源"] = "用户/AI";
    std::erase_if(lib.factors, [&](const Json& r) { return text_of(r, "id") == id; });
    lib.factors.push_back(item);
    write_document(FACTORS_PATH(), Json{{"factors", lib.factors}}, lib.unreadable, kLibraryLabel);
    return item;
}

frame::BarFrame sample_df(int64_t rows_arg, uint64_t seed) {
    const std::size_t n = static_cast<std::size_t>(std::max<int64_t>(0, rows_arg));
    Normal normal(seed);
    auto draw = [&](double sd) {
        std::vector<double> v(n);
        for (double& x : v) x = normal(sd);
        return v;
    };
    std::vector<double> close = draw(12.0);
    double steps = 0.0;
    for (double& c : close) {
        steps += c;
        c = 3000.0 + steps;
    }
    std::vector<double> high = draw(6.0), low = draw(6.0), open = draw(4.0), volume = draw(0.55), position = draw(0.01);
    double walk = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        high[i] = close[i] + std::fabs(high[i]);
        low[i] = close[i] - std::fabs(low[i]);
        open[i] = close[i] + open[i];
        volume[i] = 10000.0 * std::exp(volume[i]);
        walk += position[i];
        position[i] = 1700000.0 * std::exp(0.5 * walk);
        high[i] = std::max({high[i], open[i], close[i]});
        low[i] = std::min({low[i], open[i], close[i]});
    }
    std::vector<double> amount(n);
    for (std::size_t i = 0; i < n; ++i) amount[i] = close[i] * volume[i];
    std::vector<support::NaiveTime> times(n);
    const int64_t first = support::NaiveTime::from_fields(2020, 1, 1).nanos();
    for (std::size_t i = 0; i < n; ++i) times[i] = support::NaiveTime::from_nanos(first + static_cast<int64_t>(i) * support::NaiveTime::kNanosPerDay);
    frame::BarFrame df;
    df.set_texts(frame::col::kSymbol, std::vector<std::string>(n, "RB9999"));
    df.set_times(std::move(times));
    df.set_numbers(frame::col::kOpen, std::move(open));
    df.set_numbers(frame::col::kHigh, std::move(high));
    df.set_numbers(frame::col::kLow, std::move(low));
    df.set_numbers(frame::col::kClose, std::move(close));
    df.set_numbers(frame::col::kVolume, std::move(volume));
    df.set_numbers(frame::col::kPosition, std::move(position));
    df.set_numbers(frame::col::kAmount, std::move(amount));
    return df;
}

void register_factor_tools() {
    static std::once_flag once;
    std::call_once(once, [] {
        tool({"check_factor", "让一个因子过四道闸：语法/未来函数/信号数/相似度。AI 造的和人造的走同一套闸",
              {{"expression", "str", {}}, {"params", "dict | None", Json(nullptr)}, {"df", "BarFrame | None", Json(nullptr)}},
              "FactorCheck",
              [](const BoundArgs& a) {
                  FactorCheck check = check_factor(a.text("expression"), a.json("params"), a.frame("df"));
                  Json json = check.to_json();
                  return ToolValue::typed(std::move(check), std::move(json));
              }});
        tool({"save_factor", "因子入库（必须先过四道闸；没过不许入库）",
              {{"name", "str", {}},
               {"expression", "str", {}},
               {"cat", "str", Json("entry")},
               {"params", "dict | None", Json(nullptr)},
               {"why", "str", Json("")},
               {"df", "BarFrame | None", Json(nullptr)},
               {"force", "bool", Json(false)}},
              "dict",
              [](const BoundArgs& a) {
                  return ToolValue(save_factor(a.text("name"), a.text("expression"), a.text("cat"), a.json("params"), a.text("why"),
                                               a.frame("df"), a.flag("force")));
              }});
    });
}

}  // namespace orrery::ai::tools
