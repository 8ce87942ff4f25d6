#pragma once
// The fixed catalogue of built-in strategies: four families with eleven strategies, in the order in
// which the program offers them (new-strategy templates, filter trees, built-in choices). The
// strategies' code lives elsewhere; this is the list of their ids, names and families.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace orrery::strategies_catalog {

struct CatalogChild {
    std::string_view id;
    std::string_view name;
};

struct CatalogGroup {
    std::string_view name;
    std::span<const CatalogChild> children;
};

namespace detail {
inline constexpr std::array<CatalogChild, 3> kClassic = {{
    {"turtle_breakout", "海龟突破策略"},
    {"turtle_close20_reversal", "海龟策略"},
    {"candle_color_test", "1分钟阴阳线测试策略"},
}};
inline constexpr std::array<CatalogChild, 2> kPriceAction = {{
    {"pullback_ma", "回踩确认策略"},
    {"volume_position_pullback", "量仓价回踩策略"},
}};
inline constexpr std::array<CatalogChild, 4> kPullbackResearch = {{
    {"vp_pullback_standard", "量仓价回踩-标准版"},
    {"vp_pullback_strict", "量仓价回踩-严格版"},
    {"vp_pullback_ma20_exit", "量仓价回踩-MA20出场"},
    {"vp_pullback_research", "量仓价回踩-参数研究"},
}};
inline constexpr std::array<CatalogChild, 2> kSpecialPatterns = {{
    {"deep_pullback_reconfirm", "深回踩反确认策略"},
    {"pullback_quality_score", "回踩质量评分策略"},
}};
}  // namespace detail

// The catalogue groups in offering order, each with its children in order.
inline constexpr std::array<CatalogGroup, 4> STRATEGY_GROUPS = {{
    {"经典策略组", detail::kClassic},
    {"价格行为策略组", detail::kPriceAction},
    {"回踩策略研究", detail::kPullbackResearch},
    {"优质-特殊形态", detail::kSpecialPatterns},
}};

namespace detail {
constexpr std::size_t child_count() {
    std::size_t n = 0;
    for (const CatalogGroup& group : STRATEGY_GROUPS) n += group.children.size();
    return n;
}
template <std::size_t N>
constexpr std::array<std::string_view, N> flatten_ids() {
    std::array<std::string_view, N> ids{};
    std::size_t i = 0;
    for (const CatalogGroup& group : STRATEGY_GROUPS) {
        for (const CatalogChild& child : group.children) ids[i++] = child.id;
    }
    return ids;
}
}  // namespace detail

// The ids of every catalogue strategy, in catalogue order.
inline constexpr std::array<std::string_view, detail::child_count()> BUILTIN_IDS =
    detail::flatten_ids<detail::child_count()>();

// Whether `id` is exactly one of BUILTIN_IDS.
constexpr bool is_builtin_id(std::string_view id) {
    for (std::string_view builtin : BUILTIN_IDS) {
        if (builtin == id) return true;
    }
    return false;
}

}  // namespace orrery::strategies_catalog
