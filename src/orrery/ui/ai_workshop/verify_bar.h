#pragma once
// The verify bar along the bottom of the AI workshop: every backtested change set against its
// comparison base, the earliest scored version and buy-and-hold, in three sections side by side
// (the overlaid equity curves, the comparison table, the verdict with yearly chips and the change
// summary), and five buttons whose requests the window carries out. It keeps no state of its own:
// each clear or show_comparison redraws all three sections.
#include <optional>
#include <string>

#include <QWidget>

#include "orrery/support/json_fwd.h"

class QLabel;
class QPushButton;

namespace orrery::ai::assistant {
struct 草稿版本;
}

namespace orrery::ui::ai_workshop {

class CurveCanvas;

// Better, worse and doubtful.
inline constexpr const char* 红好 = "#ff6e63";
inline constexpr const char* 绿差 = "#35d3c0";
inline constexpr const char* 存疑橙 = "#e0862c";

class VerifyBar : public QWidget {
    Q_OBJECT
public:
    explicit VerifyBar(QWidget* parent = nullptr);

    // The empty state: no curves, "还没有可对比的成绩。", "判决区：等一版成绩".
    void clear();
    // Draws this version against the base (either may be null; a version without a score counts
    // as none), with the earliest scored version as a curve only, the buy-and-hold record (null or
    // empty: none) and this version's change summary (escaped; shown as written).
    void show_comparison(const ai::assistant::草稿版本* 本版, const ai::assistant::草稿版本* 基准,
                         const ai::assistant::草稿版本* 原版 = nullptr, const Json* 持有 = nullptr,
                         const std::string& 本版改动 = {});

    QLabel* title = nullptr;
    CurveCanvas* canvas = nullptr;
    QLabel* table = nullptr;
    QLabel* verdict = nullptr;
    QPushButton* big_button = nullptr;
    QPushButton* base_button = nullptr;
    QPushButton* segment_button = nullptr;
    QPushButton* tree_button = nullptr;
    QPushButton* rollback_button = nullptr;

signals:
    void big_compare_requested();         // 对比大图
    void validation_segment_requested();  // 跑验证段
    void tree_promotion_requested();      // 上血缘树
    void rollback_requested();            // 回滚
    void base_change_requested();         // 换基准
};

}  // namespace orrery::ui::ai_workshop
