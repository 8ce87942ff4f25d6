#pragma once
// The three per-strategy trading tags stored on the entries of the strategy tree file: the entry
// timing ("touch" / "close"), the direction computed by the software ("pullback" / "breakout" /
// "mixed") and the hold period ("intraday" / "overnight") with its close lead minutes.
//
// Each tag is read through a process-wide map from lower-cased, trimmed instance id to code. A map
// is rebuilt from the tree file only when the file's modification time has changed, and that time
// is looked at again at most every CHECK_INTERVAL seconds, so other processes' saves are seen
// without parsing the file on every lookup. Maps are published whole and never changed afterwards:
// a caller may keep reading one while another thread rebuilds. Any thread may call these.
//
// The *_in_state functions work on a tree state the caller holds and saves; the stand-alone setters
// load the file, change it, save it and refresh their own map at once. They raise
// strategy_tree_model::UnreadableTreeError instead of writing when the tree file exists but cannot
// be read, and pass on file-system errors of the save.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orrery/support/json_fwd.h"

namespace orrery::entry_style {

// A stored or given value read as text: null, false, 0, "" and other empty-like values (and an
// absent optional) give the empty text; otherwise the value's text form, untrimmed.
class TextArg {
public:
    TextArg(const Json& value);
    TextArg(const std::string& text) : text_(text) {}
    TextArg(std::string_view text) : text_(text) {}
    TextArg(const char* text) : text_(text == nullptr ? "" : text) {}
    TextArg(const std::optional<std::string>& text) : text_(text.value_or(std::string())) {}
    TextArg(std::nullopt_t) {}

    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Lower-cased instance id to code; lower-cased instance id to close lead minutes.
using TagMap = std::map<std::string, std::string>;
using CloseMap = std::map<std::string, int>;
using TagMapPtr = std::shared_ptr<const TagMap>;

// Seconds between two looks at the tree file's modification time, per map.
inline constexpr double CHECK_INTERVAL = 2.0;

// ---- Entry timing ---------------------------------------------------------------------------------------

struct StyleRecord {
    std::string_view label;
    std::string_view timing;
    std::string_view menu_label;
    std::string_view explain;
};

inline constexpr std::array<std::pair<std::string_view, StyleRecord>, 2> STYLES = {{
    {"touch",
     {"触", "touch", "触发价 —— 碰到就算·实时入场（挂单/盯盘由软件每笔自动判）",
      "触发价：理论哪一秒触发，实盘就哪一秒成交。\n"
      "触发价在现价逆方向（挂单不会秒成）→ 提前挂限价单守着；\n"
      "触发价在现价顺方向（挂单会秒成）→ 0.2秒盯盘，价格走到瞬间发单。\n"
      "每笔用哪种由软件自动判，成交价＝理论触发价，空心实心同根重叠。"}},
    {"close",
     {"收", "close", "收盘价 —— 收线确认·收线瞬间下单",
      "收盘价：这类策略要看收线才算数。\n"
      "K线收线瞬间立即下单——这就是它的实时，不抢跑所以永远不会抢错，\n"
      "实心与空心同根K线，价格只差一丝滑点。"}},
}};

// The order in which timings are offered in menus and prompts.
inline constexpr std::array<std::string_view, 2> ORDER = {"touch", "close"};
inline constexpr std::string_view UNSET_LABEL = "未定";
inline constexpr std::string_view UNSET_EXPLAIN =
    "未设定入场方式：软件绝不替你猜。\n"
    "请到策略树右键 →「入场方式」选一次（触发价 / 收盘价）。\n"
    "设定前该策略维持原有下单行为（过渡期不中途切换）。";

// Codes of the earlier direction-times-timing scheme, read as their timing.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> LEGACY_MAP = {{
    {"pullback_touch", "touch"},
    {"breakout_touch", "touch"},
    {"pullback_close", "close"},
    {"breakout_close", "close"},
}};

// "touch", "close" or none: the trimmed text (case kept), legacy codes mapped.
std::optional<std::string> normalize(TextArg code);
bool is_touch(TextArg code);
bool is_close(TextArg code);
// "触" / "收"; the empty text for an unset timing (callers show UNSET_LABEL themselves).
std::string_view label_of(TextArg code);
// The timing's explanation; UNSET_EXPLAIN for an unset timing.
std::string_view explain_of(TextArg code);

// The cached timing map (see the file comment); `force` rebuilds it from the file at once.
TagMapPtr load_style_map(bool force = false);
// The timing of a strategy through the map; none when unset, not in the tree or `strategy_id` empty.
std::optional<std::string> get_style(TextArg strategy_id);
// The timing of the first entry whose instance_id equals `instance_id` exactly.
std::optional<std::string> style_in_state(const Json& state, TextArg instance_id);
// Sets the timing (or removes it for none or an invalid code); false when no entry has the id.
bool set_style_in_state(Json& state, TextArg instance_id, TextArg code);
// Loads the tree file, sets or clears, saves and refreshes the map; false (nothing written) when
// no entry has the id.
bool set_style(TextArg instance_id, TextArg code);

// ---- Direction ----------------------------------------------------------------------------------------

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> DIRECTION_LABELS = {{
    {"pullback", "踩"},
    {"breakout", "突"},
    {"mixed", "混"},
}};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> DIRECTION_EXPLAIN = {{
    {"pullback",
     "回踩型：入场价落在近期高低区间的中部/回落一侧——等价格回来才进场。\n"
     "（软件按历史每笔自动统计，三分之二以上是这种就标「踩」。人不设置。）"},
    {"breakout",
     "突破型：入场价贴着近期区间的顶（做多）或底（做空）——追着突破进场。\n"
     "（软件按历史每笔自动统计，三分之二以上是这种就标「突」。人不设置。）"},
    {"mixed",
     "混合型：这个策略两种入场都常出（追突破和等回踩都不到三分之二）。\n"
     "下单方式不受这个字影响——每笔该挂单还是盯盘，软件按当时价位自动判。"},
}};
inline constexpr std::string_view DIRECTION_UNSET_EXPLAIN =
    "方向标注计算中：需要至少一笔历史信号才能判定踩/突/混。";
// The share of the windows with a result that one direction needs.
inline constexpr double WINDOW_MAJORITY = 0.6666666666666666;

std::string_view direction_label_of(TextArg direction_code);
std::string_view direction_explain_of(TextArg direction_code);
TagMapPtr load_direction_map(bool force = false);
// The stored strategy-level direction; the empty text when none is known.
std::string get_strategy_direction(TextArg strategy_id);
// Stores (or, for an empty code, clears) the direction of the entry whose instance_id equals
// `instance_id` exactly. False for a wrong code or an unknown id; the file is written only when the
// value changes.
bool set_strategy_direction(TextArg instance_id, TextArg code);
// The strategy-level direction of its windows' codes by the two-thirds rule; the empty text when
// no window has a valid code.
std::string aggregate_direction_texts(const std::vector<std::string>& direction_codes);
template <class Range>
std::string aggregate_directions(const Range& direction_codes) {
    std::vector<std::string> texts;
    for (const auto& code : direction_codes) texts.push_back(TextArg(code).text());
    return aggregate_direction_texts(texts);
}

// ---- Hold period ----------------------------------------------------------------------------------------

struct HoldRecord {
    std::string_view label;
    std::string_view menu_label;
    std::string_view explain;
};

inline constexpr std::array<std::pair<std::string_view, HoldRecord>, 2> HOLD_PERIODS = {{
    {"intraday",
     {"日", "日内 —— 当天了结·收盘前清仓不过夜",
      "日内：当天开的仓当天了结。\n"
      "收盘前几分钟停止开新仓并撤掉未成交的开仓挂单，收盘前强制平干净，绝不过夜。\n"
      "理论与回测按同一规矩算账，符号照样成对。"}},
    {"overnight",
     {"夜", "隔夜 —— 不限时间·仓随策略过夜",
      "隔夜：软件不加任何收盘限制。\n"
      "任何时间理论触发就开仓，仓随策略拿着过夜，一切听理论。\n"
      "（未设定的策略默认按隔夜执行。）"}},
}};
inline constexpr std::array<int, 5> HOLD_CLOSE_MINUTES_CHOICES = {1, 2, 3, 5, 10};
inline constexpr int DEFAULT_HOLD_CLOSE_MINUTES = 2;

// A value cut toward zero to a whole number of minutes when it is one of the choices, else the
// default (texts are read as decimal numbers).
int normalize_hold_close_minutes(const Json& value);
std::optional<std::string> normalize_hold(TextArg code);
bool is_intraday(TextArg code);
std::string_view hold_label_of(TextArg code);
// The period's explanation; the overnight one for an unset period.
std::string_view hold_explain_of(TextArg code);
TagMapPtr load_hold_map(bool force = false);
std::optional<std::string> get_hold_period(TextArg strategy_id);
// The stored close lead of a strategy, whatever its period; the default when none is stored.
int get_hold_close_minutes(TextArg strategy_id);
std::optional<std::string> hold_in_state(const Json& state, TextArg instance_id);
// "intraday" also writes the close lead (given, else the entry's own, else the default);
// "overnight" leaves the minutes as they are; none or an invalid code removes both fields.
// Without `close_minutes` (or with null) "intraday" keeps the entry's own minutes.
bool set_hold_in_state(Json& state, TextArg instance_id, TextArg code);
bool set_hold_in_state(Json& state, TextArg instance_id, TextArg code, const Json& close_minutes);
bool set_hold_period(TextArg instance_id, TextArg code);
bool set_hold_period(TextArg instance_id, TextArg code, const Json& close_minutes);

// ---- Clock ----------------------------------------------------------------------------------------------

// Replaces the monotonic clock (seconds) the maps read; an empty function restores the steady
// clock. For tests that step time instead of waiting.
void set_monotonic_clock(std::function<double()> clock);

}  // namespace orrery::entry_style
