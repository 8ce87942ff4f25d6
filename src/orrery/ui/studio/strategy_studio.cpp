#include "orrery/ui/studio/strategy_studio.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QVBoxLayout>

#include "orrery/backtest/code_guard.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/error.h"
#include "orrery/support/utf8.h"
#include "orrery/ui/kit/code_editor.h"
#include "orrery/ui/studio/python_highlighter.h"

namespace orrery::ui::studio {

namespace fs = std::filesystem;
using support::from_qstring;
using support::to_qstring;

const char STUDIO_QSS[] = R"QSS(
QMainWindow, QWidget { background: #0d1117; color: #d8e1e8; font-family: "Microsoft YaHei", "Segoe UI"; font-size: 12px; }
QLabel, QCheckBox, QRadioButton { background: transparent; }
QTabWidget::pane { border: 1px solid #30373d; background: #0d1117; }
QTabBar::tab { background: #11161a; color: #d8e1e8; padding: 6px 14px; border-right: 1px solid #30373d; }
QTabBar::tab:selected { background: #1a222a; color: #ffff00; }
QLabel#breadcrumbLabel { color: #93a7b3; padding: 2px 4px; font-size: 12px; }
QPlainTextEdit { background: #0d1117; color: #e6edf3; border: 1px solid #30373d; font-family: Consolas, "Courier New"; font-size: 11pt; selection-background-color: #1f4a6e; }
QPushButton { background: #121b22; color: #dce7ee; border: 1px solid #3a4a54; border-radius: 2px; padding: 6px 18px; min-width: 84px; }
QPushButton:hover { border-color: #7fd7ff; color: #ffffff; }
QPushButton:disabled { color: #5c6b74; border-color: #2a3841; }
QPushButton#primaryButton { background: #125d96; color: #ffffff; border: 1px solid #1f8fce; font-weight: bold; }
QPushButton#primaryButton:hover { background: #1670b5; }
QStatusBar { background: #0b0f14; color: #9fb0ba; border-top: 1px solid #30373d; }
QMessageBox { background: #0d1117; }
QMessageBox QLabel { color: #d8e1e8; }
)QSS";

QString breadcrumb_html(const QStringList& names) {
    if (names.isEmpty()) return {};
    QStringList escaped;
    for (const QString& name : names) {
        QString text = name.toHtmlEscaped();  // & < > "
        text.replace(QLatin1Char('\''), QStringLiteral("&#x27;"));
        escaped << text;
    }
    const QString last =
        QStringLiteral("<span style=\"color:#ffff00; font-weight:bold\">") + escaped.last() + QStringLiteral("</span>");
    if (escaped.size() == 1) return last;
    escaped.removeLast();
    return QStringLiteral("<span style=\"color:#93a7b3\">") + escaped.join(QStringLiteral(" ▸ ")) +
           QStringLiteral(" ▸ </span>") + last;
}

QStringList effective_lineage(const QStringList& lineage_names, const QString& display_name) {
    QStringList kept;
    for (const QString& name : lineage_names) {
        if (!name.trimmed().isEmpty()) kept << name;
    }
    if (kept.isEmpty()) kept << display_name;
    return kept;
}

// ---------------------------------------------------------------------------------------------
// Tab

StudioTab::StudioTab(const QString& id, const QString& name, const QStringList& lineage_names, const QString& code,
                     QWidget* parent)
    : QWidget(parent), instance_id(id), display_name(name) {
    const QStringList lineage = effective_lineage(lineage_names, name);
    breadcrumb_text = lineage.join(QStringLiteral(" ▸ "));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->setSpacing(6);
    breadcrumb_label = new QLabel(breadcrumb_html(lineage));
    breadcrumb_label->setObjectName(QStringLiteral("breadcrumbLabel"));
    breadcrumb_label->setTextFormat(Qt::RichText);
    layout->addWidget(breadcrumb_label);
    editor = new CodeEditor;
    highlighter = new PythonHighlighter(editor->document());
    editor->setPlainText(code);
    editor->document()->setModified(false);
    layout->addWidget(editor, 1);
}

bool StudioTab::is_dirty() const { return editor->document()->isModified(); }

// ---------------------------------------------------------------------------------------------
// Window

StrategyStudioWindow::StrategyStudioWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("策略工作室"));
    resize(980, 720);
    setStyleSheet(QString::fromUtf8(STUDIO_QSS));

    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(8);
    tab_widget = new QTabWidget;
    tab_widget->setTabsClosable(true);
    tab_widget->setMovable(true);
    layout->addWidget(tab_widget, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    backtest_button = new QPushButton(QStringLiteral("运行回测"));
    save_button = new QPushButton(QStringLiteral("保存"));
    save_button->setObjectName(QStringLiteral("primaryButton"));
    buttons->addWidget(backtest_button);
    buttons->addWidget(save_button);
    layout->addLayout(buttons);
    setCentralWidget(central);
    statusBar()->showMessage(QStringLiteral("就绪"));

    connect(save_button, &QPushButton::clicked, this, &StrategyStudioWindow::on_save_clicked);
    connect(backtest_button, &QPushButton::clicked, this, &StrategyStudioWindow::on_backtest_clicked);
    connect(tab_widget, &QTabWidget::currentChanged, this, &StrategyStudioWindow::update_button_state);
    connect(tab_widget, &QTabWidget::tabCloseRequested, this, &StrategyStudioWindow::on_tab_close_requested);
    update_button_state();
}

bool StrategyStudioWindow::open_strategy(const QString& instance_id, const QString& display_name,
                                         const QStringList& lineage_names) {
    if (StudioTab* open = tab(instance_id)) {
        tab_widget->setCurrentWidget(open);
    } else {
        std::string code;
        try {
            code = backtest::read_custom_strategy(from_qstring(instance_id));
            if (!support::utf8_valid(code)) throw Error("文件不是 UTF-8 文本");
        } catch (const std::exception& error) {
            alert(QStringLiteral("打不开策略"),
                  QStringLiteral("“") + display_name + QStringLiteral("”的策略文件读取失败：\n") + to_qstring(error.what()));
            return false;
        }
        auto* page = new StudioTab(instance_id, display_name, lineage_names, to_qstring(code));
        tab_widget->addTab(page, display_name);
        tabs_[instance_id] = page;
        connect(page->editor->document(), &QTextDocument::modificationChanged, this,
                [this, page] { refresh_tab_title(page); });
        // The editor's Save key saves its own tab, as the "保存" button does for the current one.
        connect(page->editor, &CodeEditor::save_requested, this, [this, page] { save_tab(page); });
        tab_widget->setCurrentWidget(page);
    }
    show();
    raise();
    activateWindow();
    return true;
}

StudioTab* StrategyStudioWindow::current_tab() const { return qobject_cast<StudioTab*>(tab_widget->currentWidget()); }

StudioTab* StrategyStudioWindow::tab(const QString& instance_id) const {
    const auto it = tabs_.find(instance_id);
    return it == tabs_.end() ? nullptr : it->second;
}

int StrategyStudioWindow::tab_count() const { return tab_widget->count(); }

bool StrategyStudioWindow::has_unsaved_changes() const {
    for (const auto& entry : tabs_) {
        if (entry.second->is_dirty()) return true;
    }
    return false;
}

void StrategyStudioWindow::on_save_clicked() {
    if (StudioTab* page = current_tab()) save_tab(page);
}

bool StrategyStudioWindow::save_tab(StudioTab* page) {
    const std::string text = from_qstring(page->editor->toPlainText());
    std::vector<std::string> problems;
    try {
        if (const auto error = backtest::compile_source_check(text, "<studio>")) {
            if (error->kind == backtest::SourceCompileError::Kind::value) {
                alert(QStringLiteral("语法错误"), to_qstring(error->message));
                return false;
            }
            const int line = error->line > 0 ? error->line : 1;
            goto_line(page, line);
            alert(QStringLiteral("语法错误"),
                  QStringLiteral("第 %1 行：").arg(line) + to_qstring(error->message));
            return false;
        }
        problems = backtest::validate_custom_code(text);
    } catch (const std::exception& error) {
        alert(QStringLiteral("保存失败"), QStringLiteral("代码检查没能完成，没有保存：\n") + to_qstring(error.what()));
        return false;
    }
    if (!problems.empty()) {
        QStringList lines;
        for (const std::string& problem : problems) lines << QStringLiteral("· ") + to_qstring(problem);
        alert(QStringLiteral("安全检查未通过"), lines.join(QLatin1Char('\n')));
        return false;
    }
    const QString failure = write_strategy_file(page->instance_id, text);
    if (!failure.isEmpty()) {
        alert(QStringLiteral("保存失败"), QStringLiteral("“") + page->display_name +
                                              QStringLiteral("”没有保存成功，文件保持原样：\n") + failure);
        return false;
    }
    page->editor->document()->setModified(false);
    statusBar()->showMessage(QStringLiteral("已保存，建议重新回测"), 8000);
    return true;
}

QString StrategyStudioWindow::write_strategy_file(const QString& instance_id, const std::string& text) {
    try {
        const fs::path path = backtest::custom_strategy_path(from_qstring(instance_id));
        fs::create_directories(path.parent_path());
        if (fs::exists(path)) {
            const std::string old = support::read_file(path);
            if (!support::utf8_valid(old)) throw Error("原文件不是 UTF-8 文本，未做备份：" + path.string());
            support::write_text_atomic(fs::path(path.string() + ".bak"), old);
        }
        const fs::path temporary(path.string() + ".tmp");
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            out.close();
            if (!out) throw Error("写不了临时文件：" + temporary.string());
        }
        fs::rename(temporary, path);
    } catch (const std::exception& error) {
        return to_qstring(error.what());
    }
    return {};
}

void StrategyStudioWindow::goto_line(StudioTab* page, int line) {
    QTextDocument* document = page->editor->document();
    const int block = std::min(std::max(line, 1), document->blockCount()) - 1;
    QTextCursor cursor(document->findBlockByNumber(block));
    page->editor->setTextCursor(cursor);
    page->editor->setFocus();
}

void StrategyStudioWindow::on_backtest_clicked() {
    StudioTab* page = current_tab();
    if (page == nullptr) return;
    if (page->is_dirty()) {
        alert(QStringLiteral("请先保存"), QStringLiteral("当前策略有未保存的修改，请先点击“保存”，再运行回测。"));
        return;
    }
    emit backtest_requested(page->instance_id);
    statusBar()->showMessage(QStringLiteral("已请求回测：") + page->display_name, 5000);
}

void StrategyStudioWindow::refresh_tab_title(StudioTab* page) {
    const int index = tab_widget->indexOf(page);
    if (index < 0) return;
    tab_widget->setTabText(index, page->display_name + (page->is_dirty() ? QStringLiteral("*") : QString()));
}

void StrategyStudioWindow::update_button_state() {
    const bool has_tab = current_tab() != nullptr;
    save_button->setEnabled(has_tab);
    backtest_button->setEnabled(has_tab);
}

void StrategyStudioWindow::on_tab_close_requested(int index) {
    auto* page = qobject_cast<StudioTab*>(tab_widget->widget(index));
    if (page == nullptr) return;
    if (page->is_dirty()) {
        switch (ask_save_before_close(page->display_name)) {
            case CloseChoice::cancel:
                return;
            case CloseChoice::save:
                if (!save_tab(page)) return;
                break;
            case CloseChoice::discard:
                break;
        }
    }
    tab_widget->removeTab(tab_widget->indexOf(page));
    tabs_.erase(page->instance_id);
    page->deleteLater();
}

bool StrategyStudioWindow::confirm_unsaved_before_exit() {
    for (int i = 0; i < tab_widget->count(); ++i) {
        auto* page = qobject_cast<StudioTab*>(tab_widget->widget(i));
        if (page == nullptr || !page->is_dirty()) continue;
        tab_widget->setCurrentWidget(page);
        switch (ask_save_before_close(page->display_name)) {
            case CloseChoice::cancel:
                return false;
            case CloseChoice::save:
                if (!save_tab(page)) return false;
                break;
            case CloseChoice::discard:
                break;
        }
    }
    return true;
}

void StrategyStudioWindow::alert(const QString& title, const QString& message) {
    QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);
    box.addButton(QStringLiteral("知道了"), QMessageBox::AcceptRole);
    box.exec();
}

CloseChoice StrategyStudioWindow::ask_save_before_close(const QString& display_name) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("未保存的修改"),
                    QStringLiteral("“") + display_name + QStringLiteral("”有未保存的修改，关闭前要保存吗？"),
                    QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);
    QPushButton* save = box.addButton(QStringLiteral("保存"), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(QStringLiteral("放弃"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(save);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == save) return CloseChoice::save;
    if (box.clickedButton() == discard) return CloseChoice::discard;
    return CloseChoice::cancel;
}

}  // namespace orrery::ui::studio
