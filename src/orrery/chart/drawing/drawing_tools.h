#pragma once
// Tables of the chart drawing tools and the price tick they snap to: the tick per product root, the
// root of a symbol, the tick inferred from the closes when the root is not listed, the decimals a
// price on that tick shows, the default style of each kind of line, the colour palette of the line
// menu, and the drawings file's name in the runtime folder.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orrery::frame {
class BarFrame;
}

namespace orrery::chart::drawing {

// The three kinds of line: the item kinds, the keys of the styles and the "type" of stored records.
inline constexpr std::string_view KIND_HLINE = "hline";
inline constexpr std::string_view KIND_VLINE = "vline";
inline constexpr std::string_view KIND_SEGMENT = "segment";

struct DrawingStyle {
    std::string color;
    int width = 1;
    friend bool operator==(const DrawingStyle&, const DrawingStyle&) = default;
};

// The tools' own tick table (it differs from the contract table: BU is 1 here).
inline constexpr std::array<std::pair<std::string_view, double>, 45> TICK_SIZES{{
    {"AU", 0.02}, {"SC", 0.1}, {"IF", 0.2}, {"IH", 0.2}, {"IC", 0.2}, {"IM", 0.2},
    {"I", 0.5}, {"J", 0.5}, {"JM", 0.5},
    {"RB", 1}, {"HC", 1}, {"AG", 1}, {"FG", 1}, {"SA", 1}, {"FU", 1}, {"BU", 1}, {"L", 1}, {"PP", 1},
    {"V", 1}, {"MA", 1}, {"EG", 1}, {"EB", 1}, {"PG", 1}, {"C", 1}, {"M", 1}, {"OI", 1}, {"RM", 1},
    {"SR", 1}, {"JD", 1},
    {"SF", 2}, {"SM", 2}, {"TA", 2}, {"PF", 2}, {"Y", 2}, {"P", 2},
    {"AL", 5}, {"ZN", 5}, {"PB", 5}, {"SS", 5}, {"RU", 5}, {"CF", 5}, {"LH", 5},
    {"CU", 10}, {"NI", 10}, {"SN", 10},
}};

// Named colours of the line menu, in menu order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> PALETTE{{
    {"黄", "#ffff00"}, {"白", "#ffffff"}, {"红", "#ff3b30"}, {"青", "#00eaff"},
    {"绿", "#00d15a"}, {"紫", "#c000c0"}, {"橙", "#ff9900"},
}};

inline constexpr std::string_view DRAWINGS_FILE_NAME = "chart-drawings.json";

// The default style of a kind; nothing for an unknown kind.
std::optional<DrawingStyle> default_style(std::string_view kind);
// The colour used where no style is known at all.
inline constexpr std::string_view FALLBACK_COLOR = "#ffff00";

// The symbol with every digit removed, upper-cased: rb2510 gives RB, SHFE.rb2510 gives SHFE.RB.
std::string symbol_root(std::string_view symbol);

// The listed tick of the symbol's root; else the smallest step between distinct closes (taken to 6
// decimals, at least 3 distinct) when it lies within 0.001 .. 100; else 1.0. Always positive.
double infer_tick_size(std::string_view symbol, const frame::BarFrame* bars);

// Decimals a price on this tick shows: the tick written with 6 decimals, trailing zeros dropped.
int tick_decimals(double tick);

// "chart-drawings.json" in the given runtime folder.
std::filesystem::path drawings_path(const std::filesystem::path& runtime_dir);

}  // namespace orrery::chart::drawing
