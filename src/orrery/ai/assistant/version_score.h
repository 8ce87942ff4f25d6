#pragma once
// The version score of a draft backtest and the figures the verify bar sets side by side.
//
// The score uses the research centre's formula (分 = 收益 ÷ max(回撤, 下限) × 稳定度) without the
// matrix's gates, so a draft's score and a matrix cell's score are on the same footing: every score
// record gets a number, a negative return a negative score.
//
// The verify sheet is the rich text of the verify bar's comparison table and verdict. Every text
// that comes from outside (the change summary written by the model) is escaped before it goes into
// the markup.
#include <string>
#include <string_view>

#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"

namespace orrery::ai::assistant {

// A score-record field that is neither empty nor zero but has no numeric reading.
class 成绩字段错误 : public orrery::Error {
public:
    using orrery::Error::Error;
};

// 收益率 ÷ max(最大回撤, 回撤下限) × 稳定度; 0.0 for a null, non-object or empty record. Absent, null,
// zero, false or empty fields count as 0; a text field is read as a number (成绩字段错误 when it
// reads as none).
double 算分(const Json& 成绩);

// A value as a signed percentage with one decimal (0.1234 -> "+12.3%", -0.0004 -> "-0.0%"), "--"
// when it has no numeric reading (null, a text that is not a number, a list or a mapping).
std::string fmt_pct(const Json& value);

// Python's html.escape with quotes: & < > " ' (the report kit's escape).
std::string html_escape(std::string_view text);

// The verify bar's empty-state texts.
std::string 空比较表HTML();
std::string 空判决HTML();

// The comparison table of this version's record `本` against the base record `基` and the
// buy-and-hold record `持有` (each an object, empty when missing): rows 收益率, 最大回撤, 笔数 / 胜率,
// 稳定度, 分 and vs 买入持有, with the base, this version and the coloured difference.
std::string 比较表HTML(const Json& 本, const Json& 基, const Json& 持有);

// The verdict (真改善 / 变差 / 各有胜负, with the counts), the yearly chips and the change line. With
// either record empty it asks for two scored versions.
std::string 判决HTML(const Json& 本, const Json& 基, std::string_view 本版改动);

}  // namespace orrery::ai::assistant
