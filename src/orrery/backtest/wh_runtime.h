#pragma once
// Bar-formula runtime: series functions with the names and meanings of the bar-formula language
// (REF, CROSS, HHV, MA, SAR, ...), the contract table of formula strategies with its lookup
// WH_SPECS, and the position state machine WH_RUN.
//
// The same definitions exist twice, with one meaning:
// - here, in C++, for the system side (the factor evaluator binds the series functions by name);
// - as Python source in python/orrery/backtest/wh_runtime.py, whose block between the lines
//   "# ==== WH_RUNTIME v1.1 ... STAMP BEGIN" and "... STAMP END ====" the workshop compiler copies
//   into every strategy file it generates (wh_stamp_source). That file is compiled into the program
//   as a Qt resource, so no Python folder has to lie beside the executable at run time.
// Results agree with pandas/numpy on the same series, missing (NaN) positions included; window
// sums agree to within floating-point precision.
//
// Values. A `Series` is one number per bar with row labels (`SeriesIndex`): the position index
// 0..n-1 or explicit labels. An `Array` is numbers by position only; a scalar is a double. Truth
// values are 1.0 and 0.0; a series of truth values has `truth` set (and may hold NaN where nothing
// was shifted in). A result carries the index of its series argument; a result computed from an
// array carries the position index.
//
// Periods are given as numbers and truncated toward zero (2.9 -> 2, -2.9 -> -2); a NaN or infinite
// period fails. Argument errors raise WhSeriesError (wording free, like the series library's).
// Every function is pure and may be called from any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orrery/backtest/engine.h"
#include "orrery/support/error.h"

namespace orrery::frame {
class BarFrame;
}  // namespace orrery::frame

namespace orrery::backtest::wh {

inline constexpr std::string_view WH_RUNTIME_VERSION = "1.1";

// ---- errors ------------------------------------------------------------------------------------

// A value error of the runtime: unregistered product, unsupported instruction, signal length.
class WhValueError : public orrery::Error {
public:
    using orrery::Error::Error;
};
// The runtime source block cannot be found ("wh_runtime.py 未找到 STAMP 标记").
class WhRuntimeError : public orrery::Error {
public:
    using orrery::Error::Error;
};
// A series function refused its arguments (wrong kind, bad period, lengths or indexes that differ).
class WhSeriesError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// ---- values ------------------------------------------------------------------------------------

class SeriesIndex {
public:
    SeriesIndex() = default;  // position index of length 0
    static SeriesIndex positions(std::size_t n);
    static SeriesIndex labelled(std::vector<int64_t> labels);

    std::size_t size() const { return size_; }
    bool positional() const { return labels_ == nullptr; }
    // The label of row i (i itself for the position index).
    int64_t label(std::size_t i) const { return labels_ ? (*labels_)[i] : static_cast<int64_t>(i); }
    // Same labels in the same order (the position index equals labels 0..n-1), as pandas'
    // Index.equals.
    friend bool operator==(const SeriesIndex& a, const SeriesIndex& b);

private:
    std::size_t size_ = 0;
    std::shared_ptr<const std::vector<int64_t>> labels_;
};

struct Series {
    std::vector<double> values;  // NaN = missing
    SeriesIndex index;           // index.size() == values.size()
    bool truth = false;          // holds truth values (1.0 / 0.0, NaN where missing)

    Series() = default;
    // On the position index.
    explicit Series(std::vector<double> v, bool is_truth = false);
    // On the given index; WhSeriesError when the lengths differ.
    Series(std::vector<double> v, SeriesIndex idx, bool is_truth = false);

    std::size_t size() const { return values.size(); }
    double operator[](std::size_t i) const { return values[i]; }
};

using Array = std::vector<double>;
using Value = std::variant<double, Array, Series>;

// ---- contract table ----------------------------------------------------------------------------

struct WhContractSpec {
    std::string_view root;  // upper-case product root
    int multiplier;         // units per contract
    double price_tick;
};
extern const std::array<WhContractSpec, 56> WH_CONTRACT_SPECS;

// (multiplier, price tick) of the product named by `symbol_hint`, or when the hint is empty by the
// first row's `symbol`. The root is every letter of the symbol (any script), upper-cased. An
// unregistered root raises WhValueError "品种规格未登记：'<symbol>'（root='<root>'）——在
// WH_CONTRACT_SPECS 登记后重跑"; no multiplier is ever guessed.
std::pair<int, double> WH_SPECS(const frame::BarFrame& df, std::string_view symbol_hint = {});

// ---- alignment ---------------------------------------------------------------------------------

// x as a series on ref's index: a series unchanged (whatever its index), a scalar repeated, an
// array of ref's length by position (WhSeriesError for another length).
Series S(const Value& x, const Series& ref);
// Truth values with missing as false; a series keeps its index, anything else gets positions (a
// scalar is one element).
Series to_bool_series(const Value& cond);
// The index a result computed from x carries.
SeriesIndex index_of(const Value& x);

// ---- references, crosses, windows and bar counts -----------------------------------------------

Series REF(const Series& x, double n);
// At least one operand must be a series; two series must share their index.
Series CROSS(const Value& a, const Value& b);
Series CROSSDOWN(const Value& a, const Value& b);
// Extremes of the non-missing values over n >= 1 bars, the current one included (HHV, LLV) or the
// n bars before it (HV, LV); missing where the window holds no value.
Series HHV(const Series& x, double n);
Series LLV(const Series& x, double n);
Series HV(const Series& x, double n);
Series LV(const Series& x, double n);
// Sum of the non-missing values over n >= 1 bars (missing when none).
Series COUNT(const Series& cond, double n);
// True when all n (>= 0) values are present and above 0.5; n = 0 is false everywhere.
Series EVERY(const Series& cond, double n);
Series EXIST(const Series& cond, double n);
Series LAST(const Value& cond, double n1, double n2);
Series BARSLAST(const Value& cond);
Series BARSSINCE(const Value& cond);

// ---- accumulators, smoothing and arithmetic ----------------------------------------------------

Series VALUEWHEN(const Value& cond, const Value& x);
Series SUMBARS(const Value& x, double n);
Series FILTER(const Value& cond, double n);
// n >= 1: window sum (missing unless all n values are present); n <= 0: running total.
Series SUM(const Series& x, double n);
Series AVEDEV(const Series& x, double n);
Series DMA(const Value& x, const Value& a);
Series TRMA(const Series& x, double n);
Series MA(const Series& x, double n);
Series EMA(const Series& x, double n);
Series SMA(const Series& x, double n, double m);
Series STD(const Series& x, double n);
// Element-wise, NaN when either side is NaN. A series when either side is one (two series must
// share their index), an array when either side is an array, else a scalar. An array of length 1
// is spread over the other side, as numpy broadcasts it.
Value MAX(const Value& a, const Value& b);
Value MIN(const Value& a, const Value& b);
Value ABS(const Value& x);
Value IFELSE(const Value& cond, const Value& a, const Value& b);
Series WH_TR(const Series& high, const Series& low, const Series& close);
Value WH_POW(const Value& x, const Value& n);
Value WH_SQRT(const Value& x);

// ---- Parabolic SAR -----------------------------------------------------------------------------

Series SAR(const Value& high, const Value& low, double step = 0.02, double limit = 0.2);

// ---- position state machine --------------------------------------------------------------------

// Instruction -> positions in which it may fire.
struct WhAction {
    std::string_view instruction;
    bool when_flat;
    bool when_long;
    bool when_short;
    bool allows(int pos) const { return pos == 0 ? when_flat : pos == 1 ? when_long : when_short; }
};
inline constexpr std::array<WhAction, 6> WH_ACTION_OK = {{
    {"BK", true, false, false},
    {"SK", true, false, false},
    {"BPK", true, false, true},
    {"SPK", true, true, false},
    {"SP", false, true, false},
    {"BP", false, false, true},
}};

// The run's state record; strategy conditions read it by these names.
struct WhState {
    int pos = 0;  // 0 flat, 1 long, -1 short
    double bkprice;
    double skprice;
    double bkhigh;  // highest high since the long's fill bar
    double sklow;   // lowest low since the short's fill bar
    int64_t entry_i = -1;
    std::string entry_reason;
    int64_t entry_sig_i = -1;
    WhState();
};

// Called with (bar index, the run's own state record); its truth value counts.
using DynamicCondition = std::function<bool(int64_t, WhState&)>;
// A static condition (series or array, one value per bar) or a dynamic one.
using RuleCondition = std::variant<Series, Array, DynamicCondition>;

struct WhRule {
    std::string instruction;
    std::string reason;
    RuleCondition condition;
};

// A static condition as truth values (missing false). An array must have n elements (WhValueError
// "信号长度<len>与K线数<n>不一致"); a series is not length-checked.
std::vector<bool> wh_cond_array(const std::variant<Series, Array>& cond, std::size_t n);

// Runs the rules over the frame (columns open, high, low, close, datetime): decides at each bar's
// close, fills at the next bar's open, closes a position still open at the last close ("数据末端强平").
// Returns the round trips with pnl = price difference x multiplier. An unsupported instruction
// raises WhValueError before the first bar; errors of a dynamic condition or of the progress
// callback pass through.
std::vector<Trade> WH_RUN(const frame::BarFrame& df, const std::vector<WhRule>& rules, double multiplier,
                          const std::function<void(int)>& progress_callback = {});

// ---- runtime source block ----------------------------------------------------------------------

// The block of `text` from its begin marker line ("# ==== WH_RUNTIME v" ... "BEGIN") to the first
// later line containing "STAMP END ====", joined with "\n" and without a final line break;
// WhRuntimeError "wh_runtime.py 未找到 STAMP 标记" when either marker is missing.
std::string extract_stamp_block(std::string_view text);
// The block of the program's own runtime source (read once and kept).
std::string wh_stamp_source();
// The program's whole runtime source file, python/orrery/backtest/wh_runtime.py.
const std::string& wh_runtime_file_text();

}  // namespace orrery::backtest::wh
