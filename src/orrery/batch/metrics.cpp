#include "orrery/batch/metrics.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace orrery::batch {

RowMetrics metrics_of_pnls(const std::vector<double>& pnls) {
    RowMetrics m;
    m.has_result = true;
    double cumulative = 0.0;
    double peak = 0.0;
    double wins = 0.0;
    double losses = 0.0;
    int64_t win_count = 0;
    int64_t loss_count = 0;
    for (double raw : pnls) {
        const double pnl = std::isnan(raw) ? 0.0 : raw;
        m.收益 += pnl;
        cumulative += pnl;
        peak = std::max(peak, cumulative);
        m.回撤 = std::max(m.回撤, peak - cumulative);
        if (pnl > 0.0) {
            wins += pnl;
            ++win_count;
        } else if (pnl < 0.0) {
            losses -= pnl;
            ++loss_count;
        }
    }
    m.笔数 = static_cast<int64_t>(pnls.size());
    if (m.笔数 > 0) m.胜率 = static_cast<double>(win_count) / static_cast<double>(m.笔数);
    if (win_count > 0 && loss_count > 0)
        m.盈亏比 = (wins / static_cast<double>(win_count)) / (losses / static_cast<double>(loss_count));
    return m;
}

RowMetrics metrics_of_trades(const std::vector<backtest::Trade>& trades) {
    std::vector<double> pnls;
    pnls.reserve(trades.size());
    for (const auto& t : trades) pnls.push_back(t.pnl);
    return metrics_of_pnls(pnls);
}

double composite_score(const RowMetrics& m) { return m.收益 / std::max(m.回撤, 1.0); }

std::optional<int> current_topn(std::size_t total, int position) {
    if (total == 0 || position >= TOPN_SLIDER_MAX) return std::nullopt;
    const double n = std::nearbyint(std::pow(static_cast<double>(total), position / 1000.0));
    return std::max(1, static_cast<int>(n));
}

std::vector<int> slider_filter_rows(const std::vector<int>& candidates, std::optional<int> topn, int min_trades,
                                    const MetricsLookup& metrics) {
    std::vector<int> rows;
    rows.reserve(candidates.size());
    if (min_trades > 0) {
        for (int row : candidates)
            if (metrics(row).笔数 >= min_trades) rows.push_back(row);
    } else {
        rows = candidates;
    }
    if (!topn || static_cast<int>(rows.size()) <= *topn) return rows;

    struct Keyed {
        double score;
        double profit;
        int row;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(rows.size());
    for (int row : rows) {
        const RowMetrics& m = metrics(row);
        keyed.push_back({composite_score(m), m.收益, row});
    }
    const auto better = [](const Keyed& a, const Keyed& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.profit > b.profit;
    };
    // Only the first N matter: a stable partial order by (score, profit, list position).
    std::vector<std::size_t> index(keyed.size());
    for (std::size_t i = 0; i < index.size(); ++i) index[i] = i;
    std::partial_sort(index.begin(), index.begin() + *topn, index.end(), [&](std::size_t a, std::size_t b) {
        if (better(keyed[a], keyed[b])) return true;
        if (better(keyed[b], keyed[a])) return false;
        return a < b;
    });
    std::vector<int> out;
    out.reserve(static_cast<std::size_t>(*topn));
    for (int i = 0; i < *topn; ++i) out.push_back(keyed[index[static_cast<std::size_t>(i)]].row);
    return out;
}

std::string topn_label(std::optional<int> topn) { return topn ? fmt::format("前 {} 名", *topn) : std::string("全部"); }

std::string min_trades_label(int min_trades) {
    return min_trades > 0 ? fmt::format("{} 笔", min_trades) : std::string("不限");
}

std::string filter_count_label(std::optional<std::size_t> shown, std::optional<int> topn, int min_trades,
                               std::size_t total) {
    if (!shown || !(topn || min_trades > 0)) return {};
    return fmt::format("显示 {}/{} 条", *shown, total);
}

}  // namespace orrery::batch
