#include "orrery/batch/records.h"

#include "orrery/market/products.h"

namespace orrery::batch {

std::string task_label(std::string_view symbol, std::string_view period, std::string_view strategy_name) {
    std::string label = market::symbol_display_name(symbol);
    label += ' ';
    label += market::period_display_name(period);
    label += ' ';
    label += strategy_name;
    return label;
}

const frame::BarFrame& BatchResult::df() const {
    static const frame::BarFrame no_bars;
    return bars ? *bars : no_bars;
}

BatchTask make_task(std::string symbol, std::string period, std::string strategy_id, std::string strategy_name) {
    std::string label = task_label(symbol, period, strategy_name);
    return BatchTask{std::move(symbol), std::move(period), std::move(strategy_id), std::move(strategy_name),
                     std::move(label)};
}

}  // namespace orrery::batch
