#include "orrery/ai/workshop/versions.h"

#include <cmath>

#include <fmt/format.h>

#include "orrery/support/pytext.h"

namespace orrery::ai::workshop {
namespace {

std::vector<const assistant::草稿版本*> scored(const 版本账& ledger) {
    std::vector<const assistant::草稿版本*> out;
    for (const assistant::草稿版本& v : ledger)
        if (v.有成绩()) out.push_back(&v);
    return out;
}

double figure(const assistant::草稿版本& v, const char* key) {
    if (!v.成绩.is_object() || !v.成绩.contains(key) || !v.成绩[key].is_number()) return 0.0;
    return v.成绩[key].get<double>();
}

std::string text_of(const Json& record, const char* key) {
    if (!record.is_object() || !record.contains(key) || !record[key].is_string()) return {};
    return record[key].get<std::string>();
}

}  // namespace

long long 版本号(const 版本账& ledger, std::string_view draft_id) {
    for (std::size_t i = 0; i < ledger.size(); ++i)
        if (ledger[i].draft_id == draft_id) return static_cast<long long>(i + 1);
    return 0;
}

const assistant::草稿版本* 找版本(const 版本账& ledger, std::string_view draft_id) {
    for (const assistant::草稿版本& v : ledger)
        if (v.draft_id == draft_id) return &v;
    return nullptr;
}

std::vector<版本按钮> 版本条(const 版本账& ledger) {
    std::vector<版本按钮> out;
    const std::size_t shown = std::min(版本条按钮数, ledger.size());
    const std::size_t offset = ledger.size() - shown;
    for (std::size_t i = 0; i < shown; ++i) {
        const assistant::草稿版本& v = ledger[offset + i];
        版本按钮 b;
        b.draft_id = v.draft_id;
        b.n = static_cast<long long>(offset + i + 1);
        b.tooltip = v.created_at + " · " + v.来源 + " · " + (v.摘要.empty() ? std::string("--") : v.摘要) +
                    "\n点击=查看这一版（自动设为对比基准）";
        b.newest = offset + i + 1 == ledger.size();
        out.push_back(std::move(b));
    }
    return out;
}

对比三版 选对比(const 版本账& ledger, std::string_view base_draft_id) {
    对比三版 out;
    const auto s = scored(ledger);
    if (s.empty()) return out;
    out.本 = s.back();
    if (!base_draft_id.empty()) {
        for (const auto* v : s)
            if (v->draft_id == base_draft_id) out.基 = v;
    } else if (s.size() >= 2) {
        out.基 = s[s.size() - 2];
    }
    if (s.size() >= 3 && s.front() != out.基) out.原 = s.front();
    return out;
}

std::string 带号百分比(double fraction) {
    const double value = support::py_round(fraction * 100.0, 1);
    const bool negative = std::signbit(fraction) && fraction != 0.0;
    return fmt::format("{}{:.1f}%", negative ? "-" : "+", std::fabs(value));
}

std::string 旅程文本(const 版本账& ledger, const 对比三版& cmp) {
    if (cmp.本 == nullptr) return std::string(旅程初始);
    if (cmp.基 == nullptr) return fmt::format("🧭 本轮旅程：V1 → V{}（等下一版出成绩就能对比）", ledger.size());
    return fmt::format("🧭 本轮旅程：V1 → V{} · 与基准比 收益{} / 回撤{}", ledger.size(),
                       带号百分比(figure(*cmp.本, "收益率") - figure(*cmp.基, "收益率")),
                       带号百分比(figure(*cmp.本, "最大回撤") - figure(*cmp.基, "最大回撤")));
}

std::optional<std::string> 下一个基准(const 版本账& ledger, std::string_view base_draft_id) {
    const auto s = scored(ledger);
    if (s.size() < 2) return std::nullopt;
    const std::size_t c = s.size() - 1;  // every scored version but the newest
    std::size_t next = c >= 2 ? c - 2 : 0;
    for (std::size_t k = 0; k < c; ++k)
        if (s[k]->draft_id == base_draft_id) next = (k + 1) % c;
    return s[next]->draft_id;
}

const assistant::草稿版本* 回滚目标(const 版本账& ledger, std::string_view base_draft_id) {
    if (ledger.size() < 2) return nullptr;
    if (!base_draft_id.empty())
        if (const auto* v = 找版本(ledger, base_draft_id)) return v;
    return &ledger[ledger.size() - 2];
}

std::optional<回测口径> 成绩口径(std::string_view strategy_id, const Json& 成绩) {
    if (!成绩.is_object() || !成绩.contains("口径") || !成绩["口径"].is_object()) return std::nullopt;
    const Json& k = 成绩["口径"];
    return 回测口径{std::string(strategy_id), text_of(k, "symbol"), text_of(k, "period"), text_of(k, "段")};
}

const Json* 同口径基线(const std::optional<持有基线>& baseline, const std::optional<回测口径>& scope) {
    if (!baseline || !scope || !(baseline->口径 == *scope)) return nullptr;
    return &baseline->成绩;
}

}  // namespace orrery::ai::workshop
