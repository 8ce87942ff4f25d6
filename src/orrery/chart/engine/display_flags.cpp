#include "orrery/chart/engine/display_flags.h"

#include "orrery/support/pytext.h"

#include <nlohmann/json.hpp>

namespace orrery::chart::engine {

namespace {

std::array<bool DisplayFlags::*, 6> flag_members() {
    return {&DisplayFlags::strategy_indicators, &DisplayFlags::trade_marks, &DisplayFlags::base_mas,
            &DisplayFlags::main_chain,          &DisplayFlags::volume_subplot, &DisplayFlags::macd_subplot};
}

void set_row(ChartView& view, std::string_view key, bool shown, double stretch) {
    if (RowState* row = view.row(key)) {
        row->visible = shown;
        row->stretch = shown ? stretch : 0.0;
    }
}

}  // namespace

Json display_flags_json(const DisplayFlags& flags) {
    Json out = Json::object();
    const auto members = flag_members();
    for (std::size_t i = 0; i < kDisplayFlagKeys.size(); ++i) {
        out[std::string(kDisplayFlagKeys[i])] = flags.*members[i];
    }
    return out;
}

bool apply_display_flags_json(DisplayFlags& flags, const Json& value) {
    if (!value.is_object()) return false;
    const auto members = flag_members();
    for (std::size_t i = 0; i < kDisplayFlagKeys.size(); ++i) {
        const auto it = value.find(std::string(kDisplayFlagKeys[i]));
        if (it != value.end()) flags.*members[i] = support::py_truthy_json(*it);
    }
    return true;
}

void apply_subplot_visibility(ChartView& view, const DisplayFlags& flags) {
    set_row(view, kRowVolume, flags.volume_subplot, kVolumeRowStretch);
    set_row(view, kRowMacd, flags.macd_subplot, kMacdRowStretch);
}

}  // namespace orrery::chart::engine
