#pragma once
// The strategy profile tab's palette, its sign colour rule and its classification chips.
#include <QLabel>
#include <QString>

namespace orrery::ui::profile {

inline constexpr const char* RED = "#ff4a3d";     // profit and non-negative figures
inline constexpr const char* GREEN = "#3fbf76";   // loss and negative figures
inline constexpr const char* PURPLE = "#c65cff";  // radar accent
inline constexpr const char* INK = "#e6eef4";     // primary text
inline constexpr const char* SOFT = "#aebbc4";    // secondary text
inline constexpr const char* FAINT = "#6f818d";   // captions
inline constexpr const char* LINE = "#243039";    // lines, default chip border
inline constexpr const char* LINE2 = "#1a232b";   // card borders
inline constexpr const char* PANEL = "#0c141b";   // card background

// RED for v >= 0 (zero included), GREEN otherwise (NaN included).
const char* pct_color(double v);

// Border and text colours of a chip: "顺势", then "逆势", then a leading "V" or "实盘", else default.
struct ChipTone {
    QString border;
    QString text;
};
ChipTone chip_tone(const QString& text);

// A new parentless read-only label showing the chip text in its tone.
QLabel* make_chip(const QString& text);

}  // namespace orrery::ui::profile
