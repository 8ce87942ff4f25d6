#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include "fixtures/install_tree.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/utf8.h"
#include "orrery/ui/kit/code_editor.h"
#include "orrery/ui/studio/python_highlighter.h"
#include "orrery/ui/studio/strategy_studio.h"

namespace orrery::ui::studio {
namespace {

namespace fs = std::filesystem;
using testkit::InstallTree;

// ---------------------------------------------------------------------------------------------
// Highlighter

// The colour of every character of one line after highlighting ('k' keyword, 's' string, 'c'
// comment, 'n' number, '.' none), and the line's block state.
struct Painted {
    std::vector<QString> colours;
    std::vector<int> states;
};

Painted paint(const QString& text) {
    QTextDocument document;
    PythonHighlighter highlighter(&document);
    document.setPlainText(text);
    highlighter.rehighlight();  // the document's own pass runs lazily
    Painted out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QString line(block.length() - 1, QLatin1Char('.'));
        for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
            const QString colour = range.format.foreground().color().name();
            QChar mark = QLatin1Char('?');
            if (colour == QLatin1String(COLOR_KEYWORD)) mark = QLatin1Char('k');
            if (colour == QLatin1String(COLOR_STRING)) mark = QLatin1Char('s');
            if (colour == QLatin1String(COLOR_COMMENT)) mark = QLatin1Char('c');
            if (colour == QLatin1String(COLOR_NUMBER)) mark = QLatin1Char('n');
            for (int i = range.start; i < range.start + range.length && i < line.size(); ++i) line[i] = mark;
        }
        out.colours.push_back(line);
        out.states.push_back(block.userState());
    }
    return out;
}

TEST(PythonHighlighter, ColoursOneLineTokens) {
    struct Case {
        QString text, colours;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("def f(x):"), QStringLiteral("kkk......")},
        {QStringLiteral("return None  # flat"), QStringLiteral("kkkkkk.kkkk..cccccc")},
        {QStringLiteral("a = 'x#y'"), QStringLiteral("....ssccc")},
        {QStringLiteral("s = 'if' # for"), QStringLiteral("....ssss.ccccc")},
        {QStringLiteral("v = 12.5e-3 + ma5 + 0x1F + 1_000"), QStringLiteral("....nnnnnnn.....................")},
        {QStringLiteral("1."), QStringLiteral("n.")},
        {QStringLiteral(".5"), QStringLiteral(".n")},
        {QStringLiteral("均线5 = 3"), QStringLiteral("..n...n")},
        {QStringLiteral("True False None print self match case WH_RUN"),
         QStringLiteral("kkkk.kkkkk.kkkk...............................")},
        {QStringLiteral("x = 'abc"), QStringLiteral("........")},
        {QStringLiteral("''''''"), QStringLiteral("ssssss")},
    };
    for (const Case& c : cases) {
        const Painted painted = paint(c.text);
        EXPECT_EQ(painted.colours.front(), c.colours.left(c.text.size())) << c.text.toStdString();
    }
    QTextDocument document;
    PythonHighlighter highlighter(&document);
    EXPECT_TRUE(highlighter.keyword_format.font().bold());
    EXPECT_FALSE(highlighter.string_format.font().bold());
}

TEST(PythonHighlighter, FollowsTripleQuotedStringsAcrossLines) {
    struct Case {
        QString text;
        std::vector<QString> colours;
        std::vector<int> states;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("doc = '''first\nmiddle\nlast''' + x"),
         {QStringLiteral("......ssssssss"), QStringLiteral("ssssss"), QStringLiteral("sssssss....")},
         {1, 1, 0}},
        {QStringLiteral("'''a\nsay \"\"\" no\n\nend'''"),
         {QStringLiteral("ssss"), QStringLiteral("ssssssssssss"), QString(), QStringLiteral("ssssss")},
         {1, 1, 1, 0}},
        {QStringLiteral("x = 1 '''a''' \"\"\"b"), {QStringLiteral("....n.sssssss.ssss")}, {2}},
        {QStringLiteral("# don't use ''' here\ny = 1\n'''"),
         {QStringLiteral("ccccccccccccssssssss"), QStringLiteral("sssss"), QStringLiteral("sss")},
         {1, 1, 0}},
    };
    for (const Case& c : cases) {
        const Painted painted = paint(c.text);
        ASSERT_EQ(painted.colours.size(), c.colours.size()) << c.text.toStdString();
        for (size_t i = 0; i < c.colours.size(); ++i) {
            EXPECT_EQ(painted.colours[i], c.colours[i].left(painted.colours[i].size()))
                << c.text.toStdString() << " line " << i;
        }
        EXPECT_EQ(painted.states, c.states) << c.text.toStdString();
    }
}

// ---------------------------------------------------------------------------------------------
// Studio

TEST(StudioBreadcrumb, EscapesAndColoursTheLineage) {
    EXPECT_EQ(breadcrumb_html({}), QString());
    EXPECT_EQ(breadcrumb_html({QStringLiteral("A")}),
              QStringLiteral("<span style=\"color:#ffff00; font-weight:bold\">A</span>"));
    EXPECT_EQ(breadcrumb_html({QStringLiteral("A"), QStringLiteral("B&C")}),
              QStringLiteral("<span style=\"color:#93a7b3\">A ▸ </span>"
                             "<span style=\"color:#ffff00; font-weight:bold\">B&amp;C</span>"));
    EXPECT_EQ(breadcrumb_html({QStringLiteral("<a>"), QStringLiteral("'x'"), QStringLiteral("\"y\"")}),
              QStringLiteral("<span style=\"color:#93a7b3\">&lt;a&gt; ▸ &#x27;x&#x27; ▸ </span>"
                             "<span style=\"color:#ffff00; font-weight:bold\">&quot;y&quot;</span>"));
    EXPECT_EQ(effective_lineage({QStringLiteral(" "), QString()}, QStringLiteral("名")), QStringList{QStringLiteral("名")});
    EXPECT_EQ(effective_lineage({QStringLiteral(" 父"), QStringLiteral("\t")}, QStringLiteral("名")),
              QStringList{QStringLiteral(" 父")});
}

// A studio whose message boxes answer at once and are recorded.
class TestStudio : public StrategyStudioWindow {
public:
    struct Alert {
        QString title, message;
    };
    std::vector<Alert> alerts;
    std::vector<CloseChoice> answers;  // taken from the front; cancel when none is left
    int questions = 0;

protected:
    void alert(const QString& title, const QString& message) override { alerts.push_back({title, message}); }
    CloseChoice ask_save_before_close(const QString&) override {
        ++questions;
        if (answers.empty()) return CloseChoice::cancel;
        const CloseChoice choice = answers.front();
        answers.erase(answers.begin());
        return choice;
    }
};

const QString kId = QStringLiteral("custom_code@s1");
const std::string kGood = "import math\n\ndef strategy(df, progress_callback=None):\n    return []\n";

fs::path strategy_file(const QString& id) { return backtest::custom_strategy_path(support::from_qstring(id)); }

// Replaces the whole text as a user edit would (setPlainText would clear the modified flag).
void type_text(StudioTab* tab, const std::string& text) {
    QTextCursor cursor(tab->editor->document());
    cursor.select(QTextCursor::Document);
    cursor.insertText(support::to_qstring(text));
}

TEST(StrategyStudio, OpensTabsOncePerInstance) {
    InstallTree tree;
    TestStudio studio;
    EXPECT_FALSE(studio.save_button->isEnabled());
    EXPECT_FALSE(studio.backtest_button->isEnabled());
    EXPECT_EQ(studio.statusBar()->currentMessage(), QStringLiteral("就绪"));

    ASSERT_TRUE(studio.open_strategy(kId, QStringLiteral("我的"), {QStringLiteral("父"), QStringLiteral("我的")}));
    StudioTab* tab = studio.current_tab();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(support::from_qstring(tab->editor->toPlainText()), std::string(backtest::DEFAULT_TEMPLATE));
    EXPECT_FALSE(tab->is_dirty());
    EXPECT_EQ(tab->breadcrumb_text, QStringLiteral("父 ▸ 我的"));
    EXPECT_TRUE(studio.save_button->isEnabled());

    QSignalSpy requested(&studio, &StrategyStudioWindow::backtest_requested);
    studio.backtest_button->click();  // no file yet, but nothing unsaved either
    ASSERT_EQ(requested.size(), 1);
    EXPECT_EQ(requested.at(0).at(0).toString(), kId);
    EXPECT_EQ(studio.statusBar()->currentMessage(), QStringLiteral("已请求回测：我的"));

    tab->editor->appendPlainText(QStringLiteral("# 改"));
    EXPECT_EQ(studio.tab_widget->tabText(0), QStringLiteral("我的*"));
    ASSERT_TRUE(studio.open_strategy(QStringLiteral("custom_code@s2"), QStringLiteral("二"), {}));
    ASSERT_TRUE(studio.open_strategy(kId, QStringLiteral("别名"), {}));  // focuses, keeps the edits
    EXPECT_EQ(studio.tab_count(), 2);
    EXPECT_EQ(studio.current_tab(), tab);
    EXPECT_TRUE(tab->is_dirty());
    EXPECT_EQ(tab->display_name, QStringLiteral("我的"));

    studio.backtest_button->click();
    EXPECT_EQ(requested.size(), 1);
    ASSERT_EQ(studio.alerts.size(), 1u);
    EXPECT_EQ(studio.alerts[0].title, QStringLiteral("请先保存"));
}

TEST(StrategyStudio, SavePassesBothGatesThenKeepsOneBackup) {
    InstallTree tree;
    TestStudio studio;
    ASSERT_TRUE(studio.open_strategy(kId, QStringLiteral("我的"), {}));
    StudioTab* tab = studio.current_tab();
    const fs::path file = strategy_file(kId);
    const fs::path backup(file.string() + ".bak");

    type_text(tab, kGood);
    ASSERT_TRUE(studio.save_tab(tab));
    EXPECT_EQ(support::read_file(file), kGood);
    EXPECT_FALSE(fs::exists(backup));  // the first save has nothing to back up
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
    EXPECT_FALSE(tab->is_dirty());
    EXPECT_EQ(studio.tab_widget->tabText(0), QStringLiteral("我的"));
    EXPECT_EQ(studio.statusBar()->currentMessage(), QStringLiteral("已保存，建议重新回测"));

    const std::string second = kGood + "# 二\n";
    type_text(tab, second);
    ASSERT_TRUE(studio.save_tab(tab));
    EXPECT_EQ(support::read_file(backup), kGood);
    EXPECT_EQ(support::read_file(file), second);

    // Syntax first: the line is named, the cursor moves there, the safety gate is not asked.
    type_text(tab, "x = eval('1')\ny = (\n");
    EXPECT_FALSE(studio.save_tab(tab));
    ASSERT_EQ(studio.alerts.size(), 1u);
    EXPECT_EQ(studio.alerts[0].title, QStringLiteral("语法错误"));
    EXPECT_TRUE(studio.alerts[0].message.startsWith(QStringLiteral("第 ")));
    EXPECT_EQ(tab->editor->textCursor().blockNumber(), 1);
    EXPECT_TRUE(tab->is_dirty());

    type_text(tab, "import os\nx = eval('1')\n");
    EXPECT_FALSE(studio.save_tab(tab));
    ASSERT_EQ(studio.alerts.size(), 2u);
    EXPECT_EQ(studio.alerts[1].title, QStringLiteral("安全检查未通过"));
    const QStringList lines = studio.alerts[1].message.split(QLatin1Char('\n'));
    EXPECT_GE(lines.size(), 3);
    for (const QString& line : lines) EXPECT_TRUE(line.startsWith(QStringLiteral("· "))) << line.toStdString();
    EXPECT_EQ(support::read_file(file), second);  // nothing written by a refused save
    EXPECT_EQ(support::read_file(backup), kGood);
}

TEST(StrategyStudio, TheEditorsSaveKeySavesItsTab) {
    InstallTree tree;
    TestStudio studio;
    ASSERT_TRUE(studio.open_strategy(kId, QStringLiteral("我的"), {}));
    StudioTab* tab = studio.current_tab();
    type_text(tab, kGood);
    emit tab->editor->save_requested();
    EXPECT_FALSE(tab->is_dirty());
    EXPECT_EQ(support::read_file(strategy_file(kId)), kGood);
}

TEST(StrategyStudio, SyntaxErrorLinesAreHeldWithinTheDocument) {
    InstallTree tree;
    TestStudio studio;
    ASSERT_TRUE(studio.open_strategy(kId, QStringLiteral("我的"), {}));
    StudioTab* tab = studio.current_tab();
    type_text(tab, "a = 1\nb = 2\nc = (");  // the compiler names a line past the text's end
    EXPECT_FALSE(studio.save_tab(tab));
    EXPECT_EQ(tab->editor->textCursor().blockNumber(), 2);
}

TEST(StrategyStudio, AFileSystemFailureIsReportedAndTheTabStaysModified) {
    InstallTree tree;
    TestStudio studio;
    ASSERT_TRUE(studio.open_strategy(kId, QStringLiteral("我的"), {}));
    StudioTab* tab = studio.current_tab();
    fs::create_directories(strategy_file(kId).string() + ".tmp");  // the temporary file cannot be written
    type_text(tab, kGood);
    EXPECT_FALSE(studio.save_tab(tab));
    ASSERT_EQ(studio.alerts.size(), 1u);
    EXPECT_EQ(studio.alerts[0].title, QStringLiteral("保存失败"));
    EXPECT_TRUE(tab->is_dirty());
    EXPECT_FALSE(fs::is_regular_file(strategy_file(kId)));
}

TEST(StrategyStudio, AnUnreadableFileOpensNoTab) {
    InstallTree tree;
    TestStudio studio;
    const fs::path file = strategy_file(kId);
    fs::create_directories(file.parent_path());
    support::write_text_atomic(file, "x = '\xff\xfe'\n");
    EXPECT_FALSE(studio.open_strategy(kId, QStringLiteral("坏"), {}));
    EXPECT_EQ(studio.tab_count(), 0);
    ASSERT_EQ(studio.alerts.size(), 1u);
    EXPECT_EQ(studio.alerts[0].title, QStringLiteral("打不开策略"));
}

TEST(StrategyStudio, ClosingAModifiedTabAsksFirst) {
    InstallTree tree;
    TestStudio studio;
    ASSERT_TRUE(studio.open_strategy(kId, QStringLiteral("我的"), {}));
    StudioTab* tab = studio.current_tab();
    type_text(tab, "x = (\n");

    studio.answers = {CloseChoice::cancel};
    emit studio.tab_widget->tabCloseRequested(0);
    EXPECT_EQ(studio.tab_count(), 1);

    studio.answers = {CloseChoice::save};  // the save fails on the syntax error: the tab stays
    emit studio.tab_widget->tabCloseRequested(0);
    EXPECT_EQ(studio.tab_count(), 1);
    EXPECT_EQ(studio.alerts.back().title, QStringLiteral("语法错误"));

    studio.answers = {CloseChoice::discard};
    emit studio.tab_widget->tabCloseRequested(0);
    EXPECT_EQ(studio.tab_count(), 0);
    EXPECT_EQ(studio.tab(kId), nullptr);
    EXPECT_FALSE(fs::exists(strategy_file(kId)));
    EXPECT_FALSE(studio.save_button->isEnabled());

    ASSERT_TRUE(studio.open_strategy(kId, QStringLiteral("我的"), {}));
    const int asked = studio.questions;
    emit studio.tab_widget->tabCloseRequested(0);  // unmodified: closes without a question
    EXPECT_EQ(studio.tab_count(), 0);
    EXPECT_EQ(studio.questions, asked);
}

TEST(StrategyStudio, UnsavedEditsAreAskedAboutBeforeTheProgramExits) {
    InstallTree tree;
    TestStudio studio;
    ASSERT_TRUE(studio.open_strategy(kId, QStringLiteral("一"), {}));
    ASSERT_TRUE(studio.open_strategy(QStringLiteral("custom_code@s2"), QStringLiteral("二"), {}));
    EXPECT_FALSE(studio.has_unsaved_changes());
    EXPECT_TRUE(studio.confirm_unsaved_before_exit());
    EXPECT_EQ(studio.questions, 0);

    type_text(studio.tab(kId), kGood);
    type_text(studio.tab(QStringLiteral("custom_code@s2")), kGood);
    EXPECT_TRUE(studio.has_unsaved_changes());
    studio.answers = {CloseChoice::save, CloseChoice::cancel};
    EXPECT_FALSE(studio.confirm_unsaved_before_exit());
    EXPECT_EQ(support::read_file(strategy_file(kId)), kGood);

    studio.answers = {CloseChoice::discard};
    EXPECT_TRUE(studio.confirm_unsaved_before_exit());
}

}  // namespace
}  // namespace orrery::ui::studio
