#pragma once
// The version history of one strategy's draft versions: newest first, with each version's return,
// drawdown, trade count and score, and four actions on the selected row: compare its code with the
// current (newest) version, make it the comparison base, roll back to it, delete it. The ledger is
// read again for every fill, diff and deletion; base and rollback are requests for the window.
#include <QDialog>
#include <QString>

class QPushButton;
class QTableWidget;

namespace orrery::ui::ai_workshop {

class VersionHistoryDialog : public QDialog {
    Q_OBJECT
public:
    explicit VersionHistoryDialog(QString strategy_id, const QString& strategy_name = {}, QWidget* parent = nullptr);

    const QString& strategy_id() const { return strategy_id_; }
    // The draft_id of the current row, or empty.
    QString selected_draft_id() const;
    // Refills the table from the ledger.
    void reload();

    QTableWidget* table = nullptr;
    QPushButton* diff_button = nullptr;
    QPushButton* base_button = nullptr;
    QPushButton* rollback_button = nullptr;
    QPushButton* delete_button = nullptr;

signals:
    void rollback_to_requested(const QString& draft_id);  // 回滚到
    void set_base_requested(const QString& draft_id);     // 设为基准

private:
    void open_diff();
    void delete_selected();

    QString strategy_id_;
};

}  // namespace orrery::ui::ai_workshop
