#include "orrery/ai/tools/ledger.h"

#include <mutex>

#include "orrery/ai/tools/json_store.h"
#include "orrery/ai/tools/registry.h"
#include "orrery/support/paths.h"
#include "orrery/support/pytext.h"

namespace orrery::ai::tools {
namespace {

constexpr std::string_view kLabel = "研究台账";

// The attempts of the ledger; `unreadable` tells whether a file that exists could not be used.
Json load_attempts(bool* unreadable = nullptr) {
    StoredDocument doc = read_document(LEDGER_PATH(), kLabel);
    bool bad = doc.unreadable;
    Json attempts = Json::array();
    if (doc.value.is_object()) {
        const auto it = doc.value.find("尝试");
        if (it != doc.value.end()) {
            if (it->is_array()) {
                attempts = *it;
            } else {
                bad = true;
            }
        }
    } else if (!doc.value.is_null()) {
        bad = true;
    }
    if (unreadable != nullptr) *unreadable = bad;
    return attempts;
}

std::string text_of(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::filesystem::path LEDGER_PATH() { return support::runtime_dir() / "research-ledger.json"; }

Json record_attempt(std::string_view 策略, std::string_view 品种, std::string_view 周期, double 收益率, double 最大回撤,
                    int64_t 笔数, std::string_view 结论, std::string_view 谁发起) {
    Json record = Json::object();
    record["时间"] = local_minute_text();
    record["策略"] = std::string(策略);
    record["品种"] = std::string(品种);
    record["周期"] = std::string(周期);
    record["收益率"] = support::py_round(收益率, 4);
    record["最大回撤"] = support::py_round(最大回撤, 4);
    record["笔数"] = 笔数;
    record["结论"] = std::string(结论);
    record["谁发起"] = std::string(谁发起);
    std::lock_guard lock(file_lock(LEDGER_PATH()));
    bool unreadable = false;
    Json attempts = load_attempts(&unreadable);
    attempts.push_back(record);
    write_document(LEDGER_PATH(), Json{{"尝试", std::move(attempts)}}, unreadable, kLabel);
    return record;
}

Json read_ledger(std::string_view 策略, std::string_view 品种) {
    Json kept = Json::array();
    for (const Json& record : load_attempts()) {
        if (!策略.empty() && text_of(record, "策略").find(策略) == std::string::npos) continue;
        if (!品种.empty() && text_of(record, "品种") != 品种) continue;
        kept.push_back(record);
    }
    return kept;
}

int64_t attempt_count(std::string_view since) {
    int64_t count = 0;
    for (const Json& record : load_attempts()) {
        if (since.empty() || text_of(record, "时间") >= since) ++count;
    }
    return count;
}

Json multiple_testing_json(const research::多重检验& verdict) {
    Json j = Json::object();
    j["试验次数"] = verdict.试验次数;
    j["门槛"] = verdict.门槛;
    j["观察到的提升"] = verdict.观察到的提升;
    j["够格"] = verdict.够格;
    j["白话"] = verdict.白话;
    return j;
}

void register_ledger_tools() {
    static std::once_flag once;
    std::call_once(once, [] {
        tool({"record_attempt", "★记一次尝试进台账（成功失败都要记——失败的更值钱）",
              {{"策略", "str", {}}, {"品种", "str", {}}, {"周期", "str", {}}, {"收益率", "float", {}},
               {"最大回撤", "float", Json(0.0)}, {"笔数", "int", Json(0)}, {"结论", "str", Json("")},
               {"谁发起", "str", Json("AI")}},
              "dict",
              [](const BoundArgs& a) {
                  // Conversions first: a value that is no number fails before the file is read.
                  const double ret = a.number("收益率");
                  const double dd = a.number("最大回撤");
                  const int64_t n = a.integer("笔数");
                  return ToolValue(record_attempt(a.text("策略"), a.text("品种"), a.text("周期"), ret, dd, n,
                                                  a.text("结论"), a.text("谁发起")));
              }});
        tool({"read_ledger", "查台账：这个策略/品种试过没有、试出什么（空格=没试过）",
              {{"策略", "str", Json("")}, {"品种", "str", Json("")}},
              "list[dict]",
              [](const BoundArgs& a) { return ToolValue(read_ledger(a.text("策略"), a.text("品种"))); }});
        tool({"attempt_count", "这一轮试了多少次——AI 报告时必须带上（多重检验的分母）",
              {{"since", "str", Json("")}},
              "int",
              [](const BoundArgs& a) { return ToolValue(Json(attempt_count(a.text("since")))); }});
        tool({"multiple_testing_warning", "★多重检验：试了N次之后，多好才算真的好（AI 泼冷水的依据）",
              {{"试验次数", "int", {}}, {"观察到的提升", "float", {}}, {"噪音水平", "float", Json(0.02)}},
              "dict",
              [](const BoundArgs& a) {
                  const research::多重检验 verdict =
                      research::multiple_testing_warning(a.integer("试验次数"), a.number("观察到的提升"), a.number("噪音水平"));
                  return ToolValue::typed(verdict, multiple_testing_json(verdict));
              }});
    });
}

}  // namespace orrery::ai::tools
