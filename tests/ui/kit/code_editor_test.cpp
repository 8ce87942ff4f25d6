#include "orrery/ui/kit/code_editor.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QImage>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QWheelEvent>

#include "orrery/ui/kit/styled_dialog.h"

namespace orrery::ui {
namespace {

// Texts with the cursor marked: '|' is the cursor position, '^' the anchor of a selection.
void load(CodeEditor& editor, const QString& marked) {
    QString text;
    int position = 0;
    int anchor = -1;
    for (const QChar c : marked) {
        if (c == QLatin1Char('|')) {
            position = static_cast<int>(text.size());
        } else if (c == QLatin1Char('^')) {
            anchor = static_cast<int>(text.size());
        } else {
            text += c;
        }
    }
    editor.setPlainText(text);
    QTextCursor cursor(editor.document());
    if (anchor >= 0) cursor.setPosition(anchor);
    cursor.setPosition(position, anchor >= 0 ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
    editor.setTextCursor(cursor);
}

// The editor's text with its cursor marked as load() reads it.
QString marked(const CodeEditor& editor) {
    const QTextCursor cursor = editor.textCursor();
    QString text = editor.toPlainText();
    const int position = cursor.position();
    const int anchor = cursor.anchor();
    if (cursor.hasSelection()) {
        if (anchor > position) {
            text.insert(anchor, QLatin1Char('^'));
            text.insert(position, QLatin1Char('|'));
        } else {
            text.insert(position, QLatin1Char('|'));
            text.insert(anchor, QLatin1Char('^'));
        }
    } else {
        text.insert(position, QLatin1Char('|'));
    }
    return text;
}

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers mods = Qt::NoModifier;
};
const Key kTab{Qt::Key_Tab};
const Key kBacktab{Qt::Key_Backtab, Qt::ShiftModifier};
const Key kShiftTab{Qt::Key_Tab, Qt::ShiftModifier};
const Key kComment{Qt::Key_Slash, Qt::ControlModifier};
const Key kEnter{Qt::Key_Return};
const Key kKeypadEnter{Qt::Key_Enter, Qt::KeypadModifier};
const Key kBackspace{Qt::Key_Backspace};
const Key kShiftBackspace{Qt::Key_Backspace, Qt::ShiftModifier};

// The viewport's left margin: the room kept for the gutter.
int left_margin(const CodeEditor& editor) { return editor.viewport()->geometry().left() - editor.contentsRect().left(); }

void press(CodeEditor& editor, Key key) { QTest::keyClick(&editor, key.key, key.mods); }

class Editor : public testing::Test {
protected:
    void SetUp() override {
        editor.resize(600, 400);
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    }
    QTextBlock line(int n) const { return editor.document()->findBlockByNumber(n); }
    std::vector<bool> visibility() const {
        std::vector<bool> out;
        for (QTextBlock b = editor.document()->firstBlock(); b.isValid(); b = b.next()) out.push_back(b.isVisible());
        return out;
    }
    // The lines shown, as a string of '1' (visible) and '0' (hidden).
    std::string shown() const {
        std::string out;
        for (const bool v : visibility()) out += v ? '1' : '0';
        return out;
    }
    void place_cursor(int line_number, int column = 0) {
        QTextCursor cursor(editor.document());
        cursor.setPosition(line(line_number).position() + column);
        editor.setTextCursor(cursor);
    }

    CodeEditor editor;
};

// ---------------------------------------------------------------------------------------------
// Key commands

struct KeyCase {
    const char* name;
    const char* before;
    std::vector<Key> keys;
    const char* after;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyCommands : public Editor, public testing::WithParamInterface<KeyCase> {};

TEST_P(KeyCommands, EditTheTextAndPlaceTheCursor) {
    const KeyCase& c = GetParam();
    load(editor, q(c.before));
    for (const Key key : c.keys) press(editor, key);
    EXPECT_EQ(marked(editor), q(c.after));
}

INSTANTIATE_TEST_SUITE_P(
    EmptyDocument, KeyCommands,
    testing::Values(KeyCase{"TabInsertsAnIndent", "|", {kTab}, "    |"},
                    KeyCase{"ShiftTabChangesNothing", "|", {kBacktab}, "|"},
                    KeyCase{"CommentChangesNothing", "|", {kComment}, "|"},
                    KeyCase{"EnterInsertsABareBreak", "|", {kEnter}, "\n|"},
                    KeyCase{"BackspaceGoesToTheBase", "|", {kBackspace}, "|"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Indent, KeyCommands,
    testing::Values(
        KeyCase{"TabAtColumnZero", "x|", {Key{Qt::Key_Home}, kTab}, "    |x"},
        KeyCase{"TabAlignsToTheNextStop", "abcdef|", {kTab}, "abcdef  |"},
        KeyCase{"TabAtAStopInsertsAFullIndent", "abcd|", {kTab}, "abcd    |"},
        KeyCase{"TabAfterALeadingTabCountsItAsOneColumn", "\t|x", {kTab}, "\t   |x"},
        KeyCase{"TabBeforeALeadingTab", "|\tx", {kTab}, "    |\tx"},
        KeyCase{"KeypadTabIndentsToo", "|x", {Key{Qt::Key_Tab, Qt::KeypadModifier}}, "    |x"},
        KeyCase{"SelectionEndingAtColumnZeroLeavesThatLineOut", "l0\nl1\nl^2\nl3\n|l4\nl5", {kTab},
                "l0\nl1\n    l^2\n    l3\n|l4\nl5"},
        KeyCase{"SelectionToTheNextLinesStartActsOnOneLine", "l0\nl^1\n|l2", {kTab}, "l0\n    l^1\n|l2"},
        KeyCase{"SelectionInsideOneLineIndentsTheLine", "ab^cd|ef", {kTab}, "    ab^cd|ef"},
        KeyCase{"BlankLinesAreLeftAlone", "^a\n  \n\nb|", {kTab}, "    ^a\n  \n\n    b|"},
        KeyCase{"TabAgainIndentsTheSameLinesAgain", "^a\nb|", {kTab, kTab}, "        ^a\n        b|"},
        KeyCase{"IndentIsNotAlignedToAStop", "^  a\n b|", {kTab}, "    ^  a\n     b|"},
        KeyCase{"SelectAllWithTrailingBreak", "^a\n    b\n|", {kTab}, "    ^a\n        b\n|"},
        KeyCase{"SelectAllWithoutTrailingBreak", "^a\n    b|", {kTab}, "    ^a\n        b|"},
        KeyCase{"ReverseSelectionIndentsAlike", "|a\nb^", {kTab}, "    |a\n    b^"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Dedent, KeyCommands,
    testing::Values(KeyCase{"TwoSpaces", "  x|", {kBacktab}, "x|"},
                    KeyCase{"SixSpacesLoseFour", "      x|", {kBacktab}, "  x|"},
                    KeyCase{"TabThenSpacesLoseTheTab", "\t  x|", {kBacktab}, "  x|"},
                    KeyCase{"SpacesThenTabLoseTheSpaces", "  \tx|", {kBacktab}, "\tx|"},
                    KeyCase{"NoLeadingWhitespace", "x|", {kBacktab}, "x|"},
                    KeyCase{"ShiftWithTabKeyDedentsToo", "    x|", {kShiftTab}, "x|"},
                    KeyCase{"CursorLineOnlyWithoutSelection", "    a\n    b|\n    c", {kBacktab}, "    a\nb|\n    c"},
                    KeyCase{"WhitespaceOnlyLinesAreDedented", "^      \n        x|", {kBacktab}, "^  \n    x|"},
                    KeyCase{"SelectionEndingAtColumnZero", "^    a\n    b\n|    c", {kBacktab}, "^a\nb\n|    c"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Comment, KeyCommands,
    testing::Values(
        KeyCase{"MarkerAtTheSmallestIndent", "    ^a\n        b|", {kComment}, "    # ^a\n    #     b|"},
        KeyCase{"SecondToggleRestores", "    ^a\n        b|", {kComment, kComment}, "    ^a\n        b|"},
        KeyCase{"MixedLinesAllGetAMarker", "^# a\nb|", {kComment}, "# ^# a\n# b|"},
        KeyCase{"HashWithoutSpaceLosesOnlyTheHash", "#x|", {kComment}, "x|"},
        KeyCase{"BlankRangeChangesNothing", "^  \n\n|", {kComment}, "^  \n\n|"},
        KeyCase{"BlankLinesInsideStayUntouched", "^a\n\n  \nb|", {kComment, kComment}, "^a\n\n  \nb|"},
        KeyCase{"BlankLinesInsideStayUntouchedWhenCommenting", "^a\n\n  \nb|", {kComment}, "# ^a\n\n  \n# b|"},
        KeyCase{"TabCountsAsOneCharacter", "\t^a\n    b|", {kComment}, "\t# ^a\n #    b|"},
        KeyCase{"CursorLineWithoutSelection", "a\n    b|", {kComment}, "a\n    # b|"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Enter, KeyCommands,
    testing::Values(KeyCase{"ColonAndTrailingBlanksAddALevel", "    if x:  |", {kEnter}, "    if x:  \n        |"},
                    KeyCase{"KeepsTheIndentation", "    y = 1|", {kEnter}, "    y = 1\n    |"},
                    KeyCase{"NoDedentAfterReturn", "    return y|", {kEnter}, "    return y\n    |"},
                    KeyCase{"ColumnZeroGetsNone", "|    x", {kEnter}, "\n|    x"},
                    KeyCase{"InsideLeadingWhitespace", "  |  x", {kEnter}, "  \n  |  x"},
                    KeyCase{"ColonInACommentCounts", "x = 1  # note:|", {kEnter}, "x = 1  # note:\n    |"},
                    KeyCase{"TabsAreCopied", "\tif x:|", {kEnter}, "\tif x:\n\t    |"},
                    KeyCase{"RestOfTheLineMovesBehindTheIndent", "    f(a, |b)", {kEnter}, "    f(a, \n    |b)"},
                    KeyCase{"KeypadEnter", "    a:|", {kKeypadEnter}, "    a:\n        |"},
                    KeyCase{"ShiftEnterAutoIndentsToo", "  a|", {Key{Qt::Key_Return, Qt::ShiftModifier}}, "  a\n  |"},
                    KeyCase{"SelectionIsReplaced", "    a^bc|", {kEnter}, "    a\n    |"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Backspace, KeyCommands,
    testing::Values(KeyCase{"SixSpacesLoseTwo", "      |x", {kBackspace}, "    |x"},
                    KeyCase{"FourSpacesLoseFour", "    |x", {kBackspace}, "|x"},
                    KeyCase{"ThreeSpacesLoseThree", "   |x", {kBackspace}, "|x"},
                    KeyCase{"OneTab", "\t|x", {kBackspace}, "|x"},
                    KeyCase{"TwoTabsBothGo", "\t\t|x", {kBackspace}, "|x"},
                    KeyCase{"TextBeforeDeletesOneCharacter", "    ab|", {kBackspace}, "    a|"},
                    KeyCase{"ShiftBackspaceDeletesOneCharacter", "      |x", {kShiftBackspace}, "     |x"},
                    KeyCase{"SelectionGoesToTheBase", "  ^  |x", {kBackspace}, "  |x"},
                    KeyCase{"ColumnZeroJoinsLines", "a\n|    x", {kBackspace}, "a|    x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Editor, EachCommandIsOneUndoStep) {
    struct Case {
        const char* before;
        Key key;
    };
    for (const Case c : {Case{"^a\nb\nc|", kTab}, Case{"^    a\n    b\n    c|", kBacktab}, Case{"^a\nb\nc|", kComment},
                         Case{"    if x:|", kEnter}, Case{"      |x", kBackspace}}) {
        SCOPED_TRACE(c.before);
        load(editor, q(c.before));
        const QString original = editor.toPlainText();
        press(editor, c.key);
        ASSERT_NE(editor.toPlainText(), original);
        editor.undo();
        EXPECT_EQ(editor.toPlainText(), original);
    }
}

TEST_F(Editor, CtrlTabAndCtrlEnterAreLeftToTheBase) {
    load(editor, q("    if x:|"));
    press(editor, Key{Qt::Key_Return, Qt::ControlModifier});
    EXPECT_FALSE(editor.toPlainText().contains(q("\n        ")));
    load(editor, q("|x"));
    press(editor, Key{Qt::Key_Tab, Qt::ControlModifier});
    EXPECT_FALSE(editor.toPlainText().startsWith(q("    ")));
}

TEST_F(Editor, SaveKeySignalsTheHostAndTypesNothing) {
    load(editor, q("x = 1|"));
    QSignalSpy saved(&editor, &CodeEditor::save_requested);
    QTest::keyClick(&editor, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(marked(editor), q("x = 1|"));
    EXPECT_FALSE(editor.document()->isUndoAvailable());
}

TEST_F(Editor, IndentReachesLinesHiddenByAFold) {
    load(editor, q("def f():\n    a\n    b\nx = 1|"));
    editor.fold(line(0));
    QTextCursor cursor(line(0));
    cursor.setPosition(line(3).position() + 1, QTextCursor::KeepAnchor);
    editor.setTextCursor(cursor);
    press(editor, kTab);
    EXPECT_EQ(editor.toPlainText(), q("    def f():\n        a\n        b\n    x = 1"));
}

// ---------------------------------------------------------------------------------------------
// Construction, font, zoom, current line

TEST_F(Editor, StartsWithMonospaceFontNoWrapTabStopGutterAndBand) {
    EXPECT_EQ(editor.font().family(), q("Consolas"));
    EXPECT_EQ(editor.font().pointSize(), 11);
    EXPECT_TRUE(QFontInfo(editor.font()).fixedPitch());
    EXPECT_EQ(editor.lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(editor.tabStopDistance(), INDENT * editor.fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    EXPECT_EQ(left_margin(editor), editor.line_number_area_width());
    const QRect gutter = editor.line_number_area()->geometry();
    EXPECT_EQ(gutter.left(), editor.contentsRect().left());
    EXPECT_EQ(gutter.width(), editor.line_number_area_width());
    EXPECT_EQ(editor.line_number_area()->sizeHint(), QSize(editor.line_number_area_width(), 0));
    const QList<QTextEdit::ExtraSelection> band = editor.extraSelections();
    ASSERT_EQ(band.size(), 1);
    EXPECT_EQ(band[0].cursor.blockNumber(), 0);
    EXPECT_TRUE(band[0].format.property(QTextFormat::FullWidthSelection).toBool());
    EXPECT_EQ(band[0].format.background().color(), QColor(QLatin1String(COLOR_CURRENT_LINE)));
}

QWheelEvent wheel(QWidget* target, QPoint angle, Qt::KeyboardModifiers mods) {
    const QPointF at(20, 20);
    return QWheelEvent(at, target->mapToGlobal(at), QPoint(), angle, Qt::NoButton, mods, Qt::NoScrollPhase, false);
}

TEST_F(Editor, CtrlWheelZoomsOnePointPerEventWithoutScrolling) {
    QString text;
    for (int i = 0; i < 300; ++i) text += QStringLiteral("line %1\n").arg(i);
    editor.setPlainText(text);
    QScrollBar* bar = editor.verticalScrollBar();
    bar->setValue(50);
    const qreal tab_stop = editor.tabStopDistance();
    struct Case {
        QPoint angle;
        Qt::KeyboardModifiers mods;
        int size_after;
    };
    for (const Case c : {Case{{0, 120}, Qt::ControlModifier, 12}, Case{{0, 480}, Qt::ControlModifier, 13},
                         Case{{0, -120}, Qt::ControlModifier, 12}, Case{{0, 120}, Qt::ControlModifier | Qt::ShiftModifier, 13},
                         Case{{120, 0}, Qt::ControlModifier, 13}}) {
        SCOPED_TRACE(c.size_after);
        QWheelEvent event = wheel(editor.viewport(), c.angle, c.mods);
        QApplication::sendEvent(editor.viewport(), &event);
        EXPECT_TRUE(event.isAccepted());
        EXPECT_EQ(editor.font().pointSize(), c.size_after);
        EXPECT_EQ(bar->value(), 50);
        EXPECT_EQ(left_margin(editor), editor.line_number_area_width());
    }
    EXPECT_EQ(editor.tabStopDistance(), tab_stop);

    QWheelEvent plain = wheel(editor.viewport(), {0, -120}, Qt::NoModifier);
    QApplication::sendEvent(editor.viewport(), &plain);
    EXPECT_GT(bar->value(), 50);
    EXPECT_EQ(editor.font().pointSize(), 13);
}

TEST_F(Editor, ZoomStopsBeforeZeroAndWidensTheGutterWithTheDigits) {
    QFont tiny = editor.font();
    tiny.setPointSize(1);
    editor.setFont(tiny);
    QWheelEvent down = wheel(editor.viewport(), {0, -120}, Qt::ControlModifier);
    QApplication::sendEvent(editor.viewport(), &down);
    EXPECT_EQ(editor.font().pointSizeF(), 1.0);

    const int narrow = editor.line_number_area_width();
    for (int i = 0; i < 20; ++i) {
        QWheelEvent up = wheel(editor.viewport(), {0, 120}, Qt::ControlModifier);
        QApplication::sendEvent(editor.viewport(), &up);
    }
    EXPECT_EQ(editor.font().pointSizeF(), 21.0);
    EXPECT_GT(editor.line_number_area_width(), narrow);
    EXPECT_EQ(left_margin(editor), editor.line_number_area_width());
}

TEST_F(Editor, SetFontKeepsTabStopAndGutterInStep) {
    QFont font(q("Consolas"));
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(10);
    editor.setFont(font);
    EXPECT_EQ(editor.font().pointSize(), 10);
    EXPECT_EQ(editor.tabStopDistance(), INDENT * QFontMetrics(font).horizontalAdvance(QLatin1Char(' ')));
    EXPECT_EQ(left_margin(editor), editor.line_number_area_width());
}

TEST_F(Editor, ReadOnlyEditorLosesTheBandAtTheNextCursorMove) {
    load(editor, q("a\nb|"));
    ASSERT_EQ(editor.extraSelections().size(), 1);
    editor.setReadOnly(true);
    EXPECT_EQ(editor.extraSelections().size(), 1);
    place_cursor(0);
    EXPECT_TRUE(editor.extraSelections().isEmpty());
}

TEST_F(Editor, BandFollowsTheMovingEndOfASelection) {
    load(editor, q("a\n^b\nc\nd|\ne"));
    const QList<QTextEdit::ExtraSelection> band = editor.extraSelections();
    ASSERT_EQ(band.size(), 1);
    EXPECT_EQ(band[0].cursor.blockNumber(), 3);
    EXPECT_FALSE(band[0].cursor.hasSelection());
    load(editor, q("a\n|b\nc\nd^\ne"));
    EXPECT_EQ(editor.extraSelections()[0].cursor.blockNumber(), 1);
}

TEST_F(Editor, ContextMenuAppendsTheFoldingEntriesInTheSharedStyle) {
    load(editor, q("def f():\n    a\nclass C:\n    b|"));
    QStringList texts;
    bool styled = false;
    QTimer::singleShot(0, &editor, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (const QAction* action : menu->actions()) texts << (action->isSeparator() ? q("-") : action->text());
        styled = menu->styleSheet() == CONTEXT_MENU_QSS();
        menu->actions().at(menu->actions().size() - 2)->trigger();
        menu->close();
    });
    const QPoint at(40, 10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, editor.viewport()->mapToGlobal(at));
    QApplication::sendEvent(editor.viewport(), &event);
    ASSERT_GE(texts.size(), 4);
    EXPECT_GT(texts.size(), 6);  // the toolkit's own entries come first
    EXPECT_EQ(texts.mid(texts.size() - 3), (QStringList{q("-"), q("全部折叠（只留顶层）"), q("全部展开")}));
    EXPECT_TRUE(styled);
    EXPECT_EQ(editor.folded_line_numbers(), (QList<int>{0, 2}));
    EXPECT_TRUE(editor.findChildren<QMenu*>().isEmpty());
}

TEST_F(Editor, UnconnectedSaveKeyChangesNothing) {
    load(editor, q("a|"));
    editor.document()->setModified(false);
    QTest::keyClick(&editor, Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(editor.document()->isModified());
    EXPECT_EQ(marked(editor), q("a|"));
}

// ---------------------------------------------------------------------------------------------
// Folding

TEST(IndentOf, CountsSpacesAndTabsUpToTheFirstOtherCharacter) {
    struct Case {
        const char* text;
        std::optional<int> expected;
    };
    for (const Case c : {Case{"", std::nullopt}, Case{" \t \t", std::nullopt}, Case{"def f():", 0},
                         Case{"    x", 4}, Case{"\tx", 4}, Case{" \t x", 6}, Case{"\t\tx", 8}, Case{" \tx", 5},
                         Case{"\u3000x", 0}, Case{"  \u3000", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(indent_of(q(c.text)), c.expected);
    }
}

TEST(CloserRe, MatchesOnlyClosingBracketLines) {
    for (const char* yes : {")", "]", "}", "),", "});", ")]}", "},"}) {
        EXPECT_TRUE(CLOSER_RE().match(q(yes)).hasMatch()) << yes;
    }
    for (const char* no : {"):", "} # c", ",", "),,", "x)", ""}) {
        EXPECT_FALSE(CLOSER_RE().match(q(no)).hasMatch()) << no;
    }
}

struct RegionCase {
    const char* name;
    const char* text;
    int line;
    std::optional<std::pair<int, int>> region;
};

void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.name; }

class FoldRegions : public Editor, public testing::WithParamInterface<RegionCase> {};

TEST_P(FoldRegions, FollowIndentationAndClosingBrackets) {
    const RegionCase& c = GetParam();
    editor.setPlainText(q(c.text));
    EXPECT_EQ(editor.fold_region(line(c.line)), c.region);
    EXPECT_EQ(editor.is_foldable(line(c.line)), c.region.has_value());
}

using Region = std::pair<int, int>;
INSTANTIATE_TEST_SUITE_P(
    Cases, FoldRegions,
    testing::Values(
        RegionCase{"TrailingBlanksStayOutside", "def f():\n    a\n\n    b\n\n\nx = 1", 0, Region{1, 3}},
        RegionCase{"BlankLineIsNoHeader", "def f():\n    a\n\n    b\n\n\nx = 1", 2, std::nullopt},
        RegionCase{"DictTakesItsClosingBrace", "d = {\n    'a': 1,\n}\nx", 0, Region{1, 2}},
        RegionCase{"CallTakesParenAndComma", "    f(\n        1,\n    ),\n    y", 0, Region{1, 2}},
        RegionCase{"NestedOuter", "x = [\n    f(\n        1,\n    ),\n]", 0, Region{1, 4}},
        RegionCase{"NestedInner", "x = [\n    f(\n        1,\n    ),\n]", 1, Region{2, 3}},
        RegionCase{"CloserRightAfterHeader", "f(\n)\nx", 0, std::nullopt},
        RegionCase{"ParenColonNotTaken", "if (a and\n        b\n):\n    pass", 0, Region{1, 1}},
        RegionCase{"BraceWithCommentNotTaken", "d = {\n    1: 2\n} # c", 0, Region{1, 1}},
        RegionCase{"CloserBelowHeaderIndentNotTaken", "    x = [\n        1,\n]", 0, Region{1, 1}},
        RegionCase{"SameIndentNext", "a = 1\nb = 2", 0, std::nullopt},
        RegionCase{"LowerIndentNext", "    a\nb", 0, std::nullopt},
        RegionCase{"OnlyBlanksFollow", "def f():\n\n  ", 0, std::nullopt},
        RegionCase{"LastLine", "a\n    b", 1, std::nullopt},
        RegionCase{"BlankLineFirstInBody", "def f():\n\n    a\nb", 0, Region{1, 2}},
        RegionCase{"TabIndentedBody", "if x:\n\ty\nz", 0, Region{1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Editor, FoldHidesTheBodyAndMovesACursorOutOfIt) {
    editor.setPlainText(q("def f():\n    a\n\n    b\n\n\nx = 1"));
    place_cursor(3, 2);
    editor.fold(line(0));
    EXPECT_EQ(shown(), "1000111");
    EXPECT_TRUE(editor.is_folded(line(0)));
    EXPECT_EQ(marked(editor), q("def f():|\n    a\n\n    b\n\n\nx = 1"));

    editor.unfold(line(0));
    place_cursor(6, 1);
    editor.fold(line(0));
    EXPECT_EQ(editor.textCursor().position(), line(6).position() + 1);
    place_cursor(0, 2);
    editor.unfold(line(0));
    editor.fold(line(0));
    EXPECT_EQ(editor.textCursor().position(), 2);
}

TEST_F(Editor, FoldAndUnfoldOfNonHeadersChangeNothing) {
    editor.setPlainText(q("a\nb\n    c"));
    editor.fold(line(0));
    editor.unfold(line(1));
    editor.toggle_fold(line(2));
    EXPECT_EQ(shown(), "111");
    EXPECT_EQ(CodeEditor::fold_data(line(0)), nullptr);
    EXPECT_TRUE(editor.folded_line_numbers().isEmpty());
}

// 0 class A:  1 def f(self):  2 x  3 y  4 def g(self):  5 z  6 (blank)  7 w = 1
constexpr const char* kNested = "class A:\n    def f(self):\n        x\n        y\n    def g(self):\n        z\n\nw = 1";

TEST_F(Editor, UnfoldKeepsNestedFoldsFolded) {
    editor.setPlainText(q(kNested));
    editor.fold(line(1));
    editor.fold(line(0));
    EXPECT_EQ(shown(), "10000011");
    EXPECT_EQ(editor.folded_line_numbers(), (QList<int>{0, 1}));
    editor.unfold(line(0));
    EXPECT_EQ(shown(), "11001111");
    EXPECT_TRUE(editor.is_folded(line(1)));
    EXPECT_EQ(editor.folded_line_numbers(), (QList<int>{1}));
    editor.toggle_fold(line(1));
    EXPECT_EQ(shown(), "11111111");
}

TEST_F(Editor, FoldAllFoldsOnlyTopLevelHeaders) {
    editor.setPlainText(q("def f():\n    if x:\n        y\n    z\ndef g():\n    w\nv = 1"));
    editor.fold(line(4));
    editor.fold_all();
    EXPECT_EQ(editor.folded_line_numbers(), (QList<int>{0, 4}));
    EXPECT_FALSE(editor.is_folded(line(1)));
    EXPECT_EQ(shown(), "1000101");
    editor.unfold_all();
    EXPECT_EQ(shown(), "1111111");
    EXPECT_TRUE(editor.folded_line_numbers().isEmpty());
    ASSERT_NE(CodeEditor::fold_data(line(0)), nullptr);
    EXPECT_FALSE(CodeEditor::fold_data(line(0))->folded);
}

TEST_F(Editor, CursorLandingInsideNestedFoldsOpensThemButNotSiblings) {
    editor.setPlainText(q(kNested));
    editor.fold(line(1));
    editor.fold(line(4));
    editor.fold(line(0));
    place_cursor(2, 3);
    EXPECT_EQ(shown(), "11111011");
    EXPECT_EQ(editor.folded_line_numbers(), (QList<int>{4}));
    EXPECT_EQ(editor.extraSelections()[0].cursor.blockNumber(), 2);
}

TEST_F(Editor, ArrowKeysStepOverAClosedFold) {
    editor.setPlainText(q("def f():\n    a\n    b\nx"));
    editor.fold(line(0));
    place_cursor(3);
    QTest::keyClick(&editor, Qt::Key_Up);
    EXPECT_EQ(editor.textCursor().blockNumber(), 0);
    EXPECT_EQ(shown(), "1001");
    QTest::keyClick(&editor, Qt::Key_Down);
    EXPECT_EQ(editor.textCursor().blockNumber(), 3);
    EXPECT_TRUE(editor.is_folded(line(0)));
}

TEST_F(Editor, ChangeWithoutCharactersChangesNothing) {
    editor.setPlainText(q("def f():\n    a\nx"));
    editor.fold(line(0));
    emit editor.document()->contentsChange(0, 0, 0);
    EXPECT_TRUE(editor.is_folded(line(0)));
    EXPECT_EQ(shown(), "101");
}

struct EditCase {
    const char* name;
    int line, column;
    const char* typed;  // text typed at (line, column); "\n" presses Enter
    bool stays_folded;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class EditsNearAFold : public Editor, public testing::WithParamInterface<EditCase> {};

// 0 x = 0  1 def f():  2 a  3 b  4 y = 1
TEST_P(EditsNearAFold, OpenTheFoldOnlyWhenTheyTouchIt) {
    const EditCase& c = GetParam();
    editor.setPlainText(q("x = 0\ndef f():\n    a\n    b\ny = 1"));
    editor.fold(line(1));
    place_cursor(c.line, c.column);
    if (std::string(c.typed) == "\n") {
        press(editor, kEnter);
    } else {
        QTest::keyClicks(&editor, q(c.typed));
    }
    EXPECT_EQ(editor.is_folded(line(c.line == 0 && std::string(c.typed) == "\n" ? 2 : 1)), c.stays_folded);
    EXPECT_EQ(!c.stays_folded, shown().find('0') == std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, EditsNearAFold,
                         testing::Values(EditCase{"TypingOnTheHeader", 1, 3, "z", false},
                                         EditCase{"TypingAtTheStartOfTheLineAfter", 4, 0, "z", false},
                                         EditCase{"TypingAtTheEndOfTheLineAbove", 0, 5, "z", true},
                                         EditCase{"EnterAtTheEndOfTheLineAbove", 0, 5, "\n", true},
                                         EditCase{"TypingInsideTheLineAfter", 4, 3, "z", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Editor, ReindentedHeaderShowsTheLinesItHid) {
    editor.setPlainText(q("def f():\n    a\n    b\nx"));
    editor.fold(line(0));
    place_cursor(0);
    editor.insertPlainText(q("        "));  // one edit: the header loses its body at once
    EXPECT_FALSE(editor.is_foldable(line(0)));
    EXPECT_EQ(shown(), "1111");
}

TEST_F(Editor, HeaderJoinedOntoTheLineAboveShowsTheLinesItHid) {
    editor.setPlainText(q("x\ndef f():\n    a\n    b\ny"));
    editor.fold(line(1));
    place_cursor(1);
    press(editor, kBackspace);
    EXPECT_EQ(editor.toPlainText(), q("xdef f():\n    a\n    b\ny"));
    EXPECT_EQ(shown(), "1111");
}

TEST_F(Editor, EditOpeningAnOuterFoldKeepsNestedFoldsHidden) {
    editor.setPlainText(q(kNested));
    editor.fold(line(4));
    editor.fold(line(0));
    place_cursor(0, 5);
    QTest::keyClicks(&editor, q("X"));
    EXPECT_FALSE(editor.is_folded(line(0)));
    EXPECT_TRUE(editor.is_folded(line(4)));
    EXPECT_EQ(shown(), "11111011");
}

TEST_F(Editor, ReplacingTheTextDropsEveryFold) {
    editor.setPlainText(q("def f():\n    a\nx"));
    editor.fold(line(0));
    editor.setPlainText(q("def g():\n    b\ny"));
    EXPECT_EQ(shown(), "111");
    EXPECT_TRUE(editor.folded_line_numbers().isEmpty());
}

TEST_F(Editor, HostPlacingTheCursorInsideAFoldSeesItOpened) {
    editor.setPlainText(q("def f():\n    a\n    b\nx"));
    editor.fold(line(0));
    place_cursor(2);
    EXPECT_EQ(shown(), "1111");
    EXPECT_FALSE(editor.is_folded(line(0)));
    EXPECT_EQ(editor.extraSelections()[0].cursor.blockNumber(), 2);
}

// ---------------------------------------------------------------------------------------------
// Gutter and painting

TEST_F(Editor, GutterWidthCountsDigitsOfEveryLineAtLeastTwo) {
    const int nine = editor.fontMetrics().horizontalAdvance(QLatin1Char('9'));
    EXPECT_EQ(editor.line_number_area_width(), 24 + 2 * nine);
    QString text = q("x");
    for (int i = 1; i < 99; ++i) text += q("\nx");
    editor.setPlainText(text);
    EXPECT_EQ(editor.line_number_area_width(), 24 + 2 * nine);
    QTextCursor end(editor.document());
    end.movePosition(QTextCursor::End);
    end.insertText(q("\nx"));
    EXPECT_EQ(editor.blockCount(), 100);
    EXPECT_EQ(editor.line_number_area_width(), 24 + 3 * nine);
    EXPECT_EQ(left_margin(editor), 24 + 3 * nine);
    editor.undo();
    EXPECT_EQ(left_margin(editor), 24 + 2 * nine);

    // Hidden lines still count.
    editor.setPlainText(q("def f():\n") + QString(q("    x\n")).repeated(120));
    editor.fold(line(0));
    EXPECT_EQ(editor.line_number_area_width(), 24 + 3 * nine);
    QApplication::processEvents();
    EXPECT_EQ(editor.line_number_area()->width(), 24 + 3 * nine);
}

TEST(FoldMarks, ShrinkByOnePointButNotBelowSeven) {
    for (const auto& [editor_size, mark_size] : std::vector<std::pair<double, double>>{
             {11.0, 10.0}, {8.0, 7.0}, {7.5, 7.0}, {6.0, 7.0}, {20.5, 19.5}}) {
        EXPECT_EQ(fold_mark_point_size(editor_size), mark_size) << editor_size;
    }
    EXPECT_EQ(fold_hint_label(1), q(" ⋯ 1 行 "));
    EXPECT_EQ(fold_hint_label(12), q(" ⋯ 12 行 "));
}

TEST_F(Editor, FoldedLinesKeepTheirNumbers) {
    editor.setPlainText(q("a\nb\nif x:\n    1\n    2\n    3\n    4\n    5\nc\nd"));
    editor.fold(line(2));
    QApplication::processEvents();
    std::vector<int> numbers;
    for (const VisibleLine& visible : editor.visible_blocks()) numbers.push_back(visible.block.blockNumber());
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2, 8, 9}));
    const std::vector<VisibleLine> rows = editor.visible_blocks();
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].top, rows[i - 1].bottom);
    EXPECT_EQ(editor.block_at_y(rows[3].top).blockNumber(), 8);
    EXPECT_EQ(editor.block_at_y(rows[3].bottom - 1).blockNumber(), 8);
    EXPECT_FALSE(editor.block_at_y(rows.back().bottom + 5).isValid());
}

// A left click on a foldable row in the gutter toggles it; other buttons and other rows do not.
TEST_F(Editor, GutterClickTogglesFoldableRows) {
    editor.setPlainText(q("def f():\n    a\nx\ny"));
    QApplication::processEvents();
    QWidget* gutter = editor.line_number_area();
    const auto row_point = [&](int n) {
        for (const VisibleLine& visible : editor.visible_blocks()) {
            if (visible.block.blockNumber() == n) return QPoint(gutter->width() - 8, (visible.top + visible.bottom) / 2);
        }
        return QPoint();
    };
    const QPoint header = row_point(0);
    QTest::mouseClick(gutter, Qt::RightButton, {}, header);
    QTest::mouseClick(gutter, Qt::MiddleButton, {}, header);
    EXPECT_FALSE(editor.is_folded(line(0)));
    QTest::mouseClick(gutter, Qt::LeftButton, {}, QPoint(6, header.y()));
    EXPECT_TRUE(editor.is_folded(line(0)));
    QTest::mouseClick(gutter, Qt::LeftButton, {}, row_point(2));
    QTest::mouseClick(gutter, Qt::LeftButton, {}, QPoint(6, gutter->height() - 3));
    EXPECT_TRUE(editor.is_folded(line(0)));
    QTest::mouseClick(gutter, Qt::LeftButton, {}, header);
    EXPECT_FALSE(editor.is_folded(line(0)));
    EXPECT_EQ(shown(), "1111");
}

bool near(QRgb pixel, const QColor& color, int tolerance) {
    return std::abs(qRed(pixel) - color.red()) <= tolerance && std::abs(qGreen(pixel) - color.green()) <= tolerance &&
           std::abs(qBlue(pixel) - color.blue()) <= tolerance;
}

// Whether some pixel of the rows [top, bottom) of `image` has (nearly) `color`.
bool row_has(const QImage& image, int top, int bottom, const QColor& color, int tolerance) {
    for (int y = std::max(0, top); y < std::min(bottom, image.height()); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (near(image.pixel(x, y), color, tolerance)) return true;
        }
    }
    return false;
}

TEST_F(Editor, GutterPaintsTheCurrentNumberYellowAndFoldMarks) {
    editor.setPlainText(q("def f():\n    a\nx = 1\ny = 2"));
    place_cursor(2);
    QApplication::processEvents();
    const QImage image = editor.line_number_area()->grab().toImage();
    const QColor yellow = QColor(QLatin1String(COLOR_LINENO_CURRENT));
    const QColor mark = QColor(QLatin1String(COLOR_FOLD_MARK));
    const std::vector<VisibleLine> rows = editor.visible_blocks();
    ASSERT_GE(rows.size(), 4u);
    EXPECT_TRUE(row_has(image, rows[2].top, rows[2].bottom, yellow, 40));
    for (const int n : {0, 1, 3}) EXPECT_FALSE(row_has(image, rows[n].top, rows[n].bottom, yellow, 40)) << n;
    EXPECT_TRUE(row_has(image.copy(0, 0, 2 + FOLD_COL_W, image.height()), rows[0].top, rows[0].bottom, mark, 30));
    for (const int n : {1, 2, 3}) {
        EXPECT_FALSE(row_has(image.copy(0, 0, 2 + FOLD_COL_W, image.height()), rows[n].top, rows[n].bottom, mark, 30))
            << n;
    }
    EXPECT_TRUE(near(image.pixel(0, rows[3].bottom - 1), QColor(QLatin1String(COLOR_LINENO_BG)), 0));
}

// The hint box's left edge and rows in the viewport, found by its fill colour.
std::optional<QRect> hint_box(CodeEditor& editor) {
    QApplication::processEvents();
    const QImage image = editor.viewport()->grab().toImage();
    const QColor fill = QColor(QLatin1String(COLOR_FOLD_HINT_BG));
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!near(image.pixel(x, y), fill, 0)) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return std::nullopt;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

TEST_F(Editor, FoldHintSitsAfterTheHeaderTextWithTabsCountedAsFourSpaces) {
    editor.setPlainText(q("\tif x:\n\t\ty\nz = 1"));
    place_cursor(2);
    EXPECT_FALSE(hint_box(editor).has_value());
    editor.fold(line(0));
    const std::optional<QRect> box = hint_box(editor);
    ASSERT_TRUE(box.has_value());
    const QFontMetrics fm = editor.fontMetrics();
    const qreal margin = editor.document()->documentMargin();
    EXPECT_EQ(box->left(), static_cast<int>(margin + fm.horizontalAdvance(q("    if x:")) + 8));
    EXPECT_EQ(box->width(), fm.horizontalAdvance(fold_hint_label(1)) + 4);
    const VisibleLine header = editor.visible_blocks().front();
    EXPECT_EQ(box->top(), header.top + 1);
    EXPECT_EQ(box->height(), header.bottom - header.top - 2);
}

TEST_F(Editor, HorizontalScrollMovesTheHintButNotTheGutter) {
    editor.setPlainText(q("if x:\n    y\n") + QString(400, QLatin1Char('z')));
    place_cursor(2);
    editor.fold(line(0));
    const std::optional<QRect> before = hint_box(editor);
    ASSERT_TRUE(before.has_value());
    const QRect gutter = editor.line_number_area()->geometry();
    editor.horizontalScrollBar()->setValue(3);
    const std::optional<QRect> after = hint_box(editor);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->left(), before->left() - 3);
    EXPECT_EQ(editor.line_number_area()->geometry(), gutter);
}

}  // namespace
}  // namespace orrery::ui
