#include "orrery/ui/ai_workshop/version_history_dialog.h"

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "orrery/ai/assistant/draft_ledger.h"
#include "orrery/ai/assistant/version_score.h"
#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"
#include "orrery/ui/ai_workshop/diff_dialog.h"
#include "orrery/ui/ai_workshop/workshop_dialog_style.h"

namespace orrery::ui::ai_workshop {

namespace aa = ai::assistant;

namespace {

QString source_text(const std::string& source) {
    if (source == "ai") return QStringLiteral("AI");
    if (source == "manual") return QStringLiteral("手动");
    return support::to_qstring(source);
}

double number_or_zero(const Json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_number()) return 0.0;
    return it->get<double>();
}

}  // namespace

VersionHistoryDialog::VersionHistoryDialog(QString strategy_id, const QString& strategy_name, QWidget* parent)
    : QDialog(parent), strategy_id_(std::move(strategy_id)) {
    setWindowTitle(QStringLiteral("版本历史 · ") + (strategy_name.isEmpty() ? strategy_id_ : strategy_name));
    resize(920, 560);
    setStyleSheet(workshop_dialog_qss());
    auto* layout = new QVBoxLayout(this);
    auto* hint = new QLabel(
        QStringLiteral("草稿版本不进正式树、不进跑批矩阵；「上血缘树」才转正。Δ着色：红=变好 绿=变差。"), this);
    hint->setStyleSheet(QStringLiteral("color:#8fa8b8;"));
    layout->addWidget(hint);

    table = new QTableWidget(0, 8, this);
    table->setHorizontalHeaderLabels({QStringLiteral("版本"), QStringLiteral("时间"), QStringLiteral("来源"),
                                      QStringLiteral("改动摘要"), QStringLiteral("收益率"), QStringLiteral("回撤"),
                                      QStringLiteral("笔数"), QStringLiteral("分")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSortingEnabled(false);
    table->verticalHeader()->setVisible(false);
    layout->addWidget(table, 1);

    auto* row = new QHBoxLayout;
    diff_button = new QPushButton(QStringLiteral("与当前版对照"), this);
    base_button = new QPushButton(QStringLiteral("设为对比基准"), this);
    rollback_button = new QPushButton(QStringLiteral("回滚到此版"), this);
    delete_button = new QPushButton(QStringLiteral("删除此草稿"), this);
    for (QPushButton* b : {diff_button, base_button, rollback_button, delete_button}) row->addWidget(b);
    row->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    row->addWidget(close);
    layout->addLayout(row);

    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(diff_button, &QPushButton::clicked, this, &VersionHistoryDialog::open_diff);
    connect(base_button, &QPushButton::clicked, this, [this] {
        const QString id = selected_draft_id();
        if (id.isEmpty()) return;
        emit set_base_requested(id);
        accept();
    });
    connect(rollback_button, &QPushButton::clicked, this, [this] {
        const QString id = selected_draft_id();
        if (id.isEmpty()) return;
        emit rollback_to_requested(id);
        accept();
    });
    connect(delete_button, &QPushButton::clicked, this, &VersionHistoryDialog::delete_selected);
    reload();
}

void VersionHistoryDialog::reload() {
    const auto versions = aa::读版本账(support::from_qstring(strategy_id_));
    const int count = static_cast<int>(versions.size());
    table->setRowCount(count);
    for (int r = 0; r < count; ++r) {
        const aa::草稿版本& v = versions[static_cast<std::size_t>(count - 1 - r)];
        const bool scored = v.成绩.is_object() && !v.成绩.empty();
        QString ret = QStringLiteral("未跑"), dd = QStringLiteral("--"), trades = QStringLiteral("--"),
                score = QStringLiteral("--");
        if (scored) {
            ret = support::to_qstring(support::py_format_percent(number_or_zero(v.成绩, "收益率"), 1, true));
            dd = support::to_qstring(support::py_format_percent(number_or_zero(v.成绩, "最大回撤"), 1));
            if (v.成绩.contains("笔数")) trades = support::to_qstring(support::py_str_json(v.成绩["笔数"]));
            try {
                score = support::to_qstring(support::py_format_fixed(aa::算分(v.成绩), 2));
            } catch (const aa::成绩字段错误&) {
                score = QStringLiteral("--");  // a hand-edited record with text in a figure
            }
        }
        const QString cells[8] = {QStringLiteral("V") + QString::number(count - r),
                                  support::to_qstring(v.created_at),
                                  source_text(v.来源),
                                  support::to_qstring(v.摘要),
                                  ret,
                                  dd,
                                  trades,
                                  score};
        for (int c = 0; c < 8; ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (c == 0) item->setData(Qt::UserRole, support::to_qstring(v.draft_id));
            table->setItem(r, c, item);
        }
    }
    table->resizeColumnsToContents();
}

QString VersionHistoryDialog::selected_draft_id() const {
    const int row = table->currentRow();
    if (row < 0) return {};
    const QTableWidgetItem* item = table->item(row, 0);
    if (item == nullptr) return {};
    return item->data(Qt::UserRole).toString();
}

void VersionHistoryDialog::open_diff() {
    const QString id = selected_draft_id();
    if (id.isEmpty()) return;
    const auto versions = aa::读版本账(support::from_qstring(strategy_id_));
    if (versions.empty()) return;
    const std::string wanted = support::from_qstring(id);
    for (const auto& v : versions) {
        if (v.draft_id != wanted) continue;
        DiffDialog dialog(support::to_qstring(v.code), support::to_qstring(versions.back().code),
                          QStringLiteral("所选版本 → 当前版本"), this);
        dialog.exec();
        return;
    }
}

void VersionHistoryDialog::delete_selected() {
    const QString id = selected_draft_id();
    if (id.isEmpty()) return;
    const std::string sid = support::from_qstring(strategy_id_);
    const auto versions = aa::读版本账(sid);
    if (!versions.empty() && versions.back().draft_id == support::from_qstring(id)) {
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("删除草稿"),
                                    QStringLiteral("当前版本不能删（先回滚到别的版本）。"), QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("current_version_notice"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
        return;
    }
    try {
        aa::删草稿(sid, support::from_qstring(id));
    } catch (const std::exception& error) {
        // A ledger that cannot be written: say so rather than pretend the draft is gone.
        QMessageBox box(QMessageBox::Warning, QStringLiteral("删除草稿"),
                        QStringLiteral("删除失败：") + QString::fromUtf8(error.what()), QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    reload();
}

}  // namespace orrery::ui::ai_workshop
