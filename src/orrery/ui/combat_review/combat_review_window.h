#pragma once
// The combat review window (实战检验): every combat segment in an overview table with filters,
// checks and the review figures as they arrive, the selected segment in detail (credibility chip,
// key figures, reasons, the real-versus-theory chart and the pairing table), and the checked
// segments overlaid in percent of one contract's nominal value.
//
// The window only collects the user's intent and shows results: listing, marking to market,
// replaying and pairing run on its review worker's thread. Closing the window stops the worker
// without waiting for it and hides the window; the next opening builds a new window.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "orrery/ui/combat_review/review_worker.h"

class QButtonGroup;
class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace orrery::ui::combat_review {

class CompareChart;
class OverlayChart;
class CombatReviewWindowPeer;

class CombatReviewWindow : public QWidget {
    Q_OBJECT
public:
    // Builds the whole window and starts its worker, which lists the segments; does not show it.
    explicit CombatReviewWindow(QWidget* parent = nullptr, std::optional<std::string> initial_task_key = std::nullopt,
                                ReviewBackend backend = default_review_backend());
    ~CombatReviewWindow() override;

    // Opening again with a task key: remembered for the segment list, and that task's row selected
    // now when the list is there.
    void show_task(const std::string& task_key);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_segments(const orrery::ui::combat_review::SegmentList& segments, int fresh_tasks);
    void on_review(const QString& task_key, const orrery::ui::combat_review::ReviewPtr& review);
    void on_review_failed(const QString& task_key, const QString& message);
    void on_row_selected();
    void on_item_changed(QTableWidgetItem* item);
    void on_table_menu(const QPoint& pos);
    void toggle_overlay();

private:
    friend class CombatReviewWindowPeer;

    void start_worker();
    void teardown();
    void set_filter(const QString& mode);
    void apply_filter();
    const combat::CombatSegment* segment_at(int row) const;
    QString row_key(int row) const;
    int row_of(const std::string& task_key) const;
    int checked_count() const;
    void update_checked_hint();
    void sync_checked_hint();
    void set_review_cells(int row, const combat::ReviewResult& review);
    void render_detail();
    void render_overlay();
    void apply_menu_choice(const QString& choice);

    // ---- state ----
    SegmentList segments_;
    std::map<std::string, ReviewPtr> reviews_;
    std::optional<std::string> selected_key_;
    std::optional<std::string> initial_task_key_;
    bool building_ = false;
    QString filter_ = QStringLiteral("run");
    ReviewBackend backend_;
    ReviewWorker* worker_ = nullptr;

    // ---- widgets ----
    QButtonGroup* chip_group_ = nullptr;
    std::map<QString, QPushButton*> chips_;
    QLabel* selected_hint_ = nullptr;
    QPushButton* overlay_button_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* detail_title_ = nullptr;
    QLabel* verdict_chip_ = nullptr;
    QLabel* detail_range_ = nullptr;
    QLabel* kpi_row_ = nullptr;
    CompareChart* chart_ = nullptr;
    QLabel* verdict_reasons_ = nullptr;
    QTableWidget* pairs_table_ = nullptr;
    QWidget* overlay_panel_ = nullptr;
    OverlayChart* overlay_chart_ = nullptr;
    QLabel* overlay_legend_ = nullptr;
    QLabel* foot_ = nullptr;
};

// What the workbench panel keeps of its combat review window: at most one, replaced when a closed
// one is opened again, deleted with the holder.
class CombatReviewOwner {
public:
    CombatReviewOwner() = default;
    CombatReviewOwner(const CombatReviewOwner&) = delete;
    CombatReviewOwner& operator=(const CombatReviewOwner&) = delete;
    ~CombatReviewOwner();

    CombatReviewWindow* window() const { return window_; }

private:
    friend CombatReviewWindow* open_combat_review(CombatReviewOwner&, const std::optional<std::string>&, ReviewBackend);
    QPointer<CombatReviewWindow> window_;
};

// The window's one entry: raises and activates the owner's visible window (selecting the given task's
// row), or builds, keeps and shows a new one.
CombatReviewWindow* open_combat_review(CombatReviewOwner& owner, const std::optional<std::string>& initial_task_key = std::nullopt,
                                       ReviewBackend backend = default_review_backend());

}  // namespace orrery::ui::combat_review
