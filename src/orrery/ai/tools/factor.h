#pragma once
// Factor checks and the factor library: the four gates a factor passes before it may enter the
// library (① syntax and whitelist, ② no look at future bars, ③ a sensible number of signals,
// ④ not a copy of a known factor), the library file "config/factors.json", and the seeded sample
// frame the gates run on when the caller has no bars.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery/frame/bar_frame.h"
#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"

namespace orrery::ai::tools {

inline constexpr double MIN_SIGNAL_RATE = 0.0005;
inline constexpr double MAX_SIGNAL_RATE = 0.5;
inline constexpr double SIMILAR_THRESHOLD = 0.8;

std::filesystem::path FACTORS_PATH();  // PROJECT_DIR/config/factors.json

struct Gate {
    std::string 名称;
    bool 通过 = false;
    std::string 说明;
    friend bool operator==(const Gate&, const Gate&) = default;
};

struct FactorCheck {
    bool 通过 = false;
    std::vector<Gate> 闸;

    // One line "<名称>：<说明>" per failed gate.
    std::vector<std::string> 问题() const;
    // One line per gate: "✔"/"✘", a blank, the name, an ideographic space, the explanation.
    std::string 报告() const;
    // {"通过", "闸": [...], "问题", "报告"}: what scripts receive.
    Json to_json() const;
    friend bool operator==(const FactorCheck&, const FactorCheck&) = default;
};

// A refused save ("因子没过闸，不许入库：" and one line per blocking gate).
class FactorRefused : public orrery::Error {
public:
    using orrery::Error::Error;
};

// Gate ②: the expression and each of its parts evaluated on the frame changed after a cut (×3.0
// and ×0.3) and on the frame cut there; a value before the cut that changes fails the gate.
Gate check_no_future_function(std::string_view expression, const frame::BarFrame& df, const Json& params = Json(),
                              const std::vector<double>& cuts = {0.5, 0.75, 0.9});
// Gate ③.
Gate check_signal_count(std::string_view expression, const frame::BarFrame& df, const Json& params = Json());
// The comparison form of an expression: each run of digits and points one "#", blanks and tabs
// dropped, letters upper-cased.
std::string normalize_expression(std::string_view text);
// The known factors: the workshop modules' long-side templates, then the library's records.
std::vector<Json> existing_factors();
// Gate ④; without a frame only the texts are compared.
Gate check_similarity(std::string_view expression, const frame::BarFrame* df = nullptr, const Json& params = Json());
// The four gates in order; without a frame, on sample_df().
FactorCheck check_factor(std::string_view expression, const Json& params = Json(), const frame::BarFrame* df = nullptr);
// The library's records as stored; an unreadable library reads as empty.
std::vector<Json> load_saved_factors();
// Stores a factor that passes the gates (force waives the similarity gate only) and returns the
// record; FactorRefused otherwise, with nothing written. The id is "user_" and eight digits of the
// expression's SHA-1, so one expression keeps one id across runs; saving it again replaces its
// record (moved to the end); an id already held by another expression takes the next free number.
Json save_factor(std::string_view name, std::string_view expression, std::string_view cat = "entry",
                 const Json& params = Json(), std::string_view why = {}, const frame::BarFrame* df = nullptr,
                 bool force = false);
// A seeded random walk of `rows` daily bars from 2020-01-01 (symbol RB9999) with heavy-tailed
// volume; the same seed always gives the same frame.
frame::BarFrame sample_df(int64_t rows = 1200, uint64_t seed = 20260715);

}  // namespace orrery::ai::tools
