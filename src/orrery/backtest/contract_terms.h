#pragma once
// Contract specifications and fees of every futures product: multiplier and price tick (always
// from the configuration's contract tables), the fee rule, fee value, margin rate and unit (from
// the built-in fee table, overridable by the user's "config/contract_specs.local.json").
//
// The override file is only read. It is re-read when its modification time (or the installation)
// changes; between changes each lookup costs one file-status query. A file that cannot be read or
// parsed gives no overrides, and a value that cannot be used (a fee mode other than 每手 and 万分比, a
// fee value or margin rate that is no finite number of at least 0, a unit that is no text) is
// refused; each with a warning in the log naming the file (and the product), once per change of
// the file. Lookups are safe from any thread: the cached override map is replaced as one unit and
// never changed once stored.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"

namespace orrery::backtest {

// Fee modes: yuan per lot and side, or ten-thousandths of the side's turnover. Every mode other
// than 每手 is treated as the turnover mode.
inline constexpr std::string_view 每手 = "每手";
inline constexpr std::string_view 万分比 = "万分比";

// The facts of one product, built by 规格().
struct 品种规格 {
    std::string 代码根;     // upper-case product root ("RB")
    double 乘数 = 1.0;      // contract multiplier (configuration)
    double 最小变动 = 1.0;  // price tick (configuration)
    double 一跳价值 = 1.0;  // 乘数 × 最小变动
    std::string 手续费方式;  // "每手" or "万分比"
    double 手续费值 = 0.0;  // yuan per lot and side, or ten-thousandths of turnover
    double 保证金率 = 0.0;  // fraction of contract value
    std::string 单位;       // unit word after the multiplier ("吨", "500千克"); empty in the default row

    // "20 元/手" (per lot) or "成交额的万分之1" (turnover), numbers in the "%g" form.
    std::string 手续费说法() const;
    // Multiplier, unit (or "单位" when empty) and "/手": "10吨/手", "1单位/手".
    std::string 单位说法() const;

    friend bool operator==(const 品种规格&, const 品种规格&) = default;
};

// 规格() was given a display name (a root with non-ASCII characters) instead of a contract code.
class SpecSymbolError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// The contract terms of the product of a contract code, a main series or a bare root. A product
// without a fee row gets the default row (每手 3.0, margin 0.1, no unit) and the configuration's
// fallback multiplier 1 and tick 1.0. SpecSymbolError for a display name.
品种规格 规格(std::string_view symbol);

// Fee in yuan of one side (opening or closing) of `手数` lots at `price`.
double 单边手续费(std::string_view symbol, double price, int 手数 = 1);

// Whether the symbol's root has a row in the built-in fee table (overrides do not count).
bool 已登记(std::string_view symbol);

// The configuration's multiplier roots, sorted ascending (47 roots, "A" to "ZN").
std::vector<std::string> 全部品种根();

// Where the override file is looked for: config/contract_specs.local.json of the installation.
std::filesystem::path 覆盖路径();

// The current override map (root → object of the usable override values), shared and never changed
// after it was handed out; an empty object when the file is missing, unreadable or not a JSON object.
std::shared_ptr<const Json> 读覆盖();

}  // namespace orrery::backtest
