#include "orrery/ui/kit/styled_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/support/atomic_file.h"

namespace orrery::ui {
namespace {

namespace fs = std::filesystem;
using testkit::InstallTree;

std::string read_text(const fs::path& path) { return support::read_file(path); }

// Runs `act` on the modal dialog that the next event-loop turn finds open.
void when_modal(std::function<void(QDialog*)> act) {
    QTimer::singleShot(0, qApp, [act] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        act(dialog);
    });
}

// ---------------------------------------------------------------------------------------------
// Dialog style sheet and icons

TEST(DialogQss, EachCombinationOfWrittenAndFailedIconsLeavesNoPlaceholder) {
    struct Case {
        bool check, arrow, arrow_up;
    };
    for (const Case c : {Case{true, true, true}, Case{false, true, true}, Case{true, false, true}, Case{true, true, false},
                         Case{false, false, true}, Case{false, true, false}, Case{true, false, false},
                         Case{false, false, false}}) {
        SCOPED_TRACE(testing::Message() << c.check << c.arrow << c.arrow_up);
        const QString check = c.check ? QStringLiteral("/r/checkbox-tick.svg") : QString();
        const QString arrow = c.arrow ? QStringLiteral("/r/combo-arrow.svg") : QString();
        const QString arrow_up = c.arrow_up ? QStringLiteral("/r/spin-arrow-up.svg") : QString();
        const QString qss = build_dialog_qss(check, arrow, arrow_up);

        EXPECT_FALSE(qss.contains(QStringLiteral("__CHECK_URI__")));
        EXPECT_FALSE(qss.contains(QStringLiteral("__ARROW_URI__")));
        EXPECT_FALSE(qss.contains(QStringLiteral("__ARROW_UP_URI__")));
        EXPECT_EQ(qss.count(QStringLiteral("url(\"/r/checkbox-tick.svg\")")), c.check ? 1 : 0);
        EXPECT_EQ(qss.count(QStringLiteral("url(\"/r/combo-arrow.svg\")")), c.arrow ? 2 : 0);
        EXPECT_EQ(qss.count(QStringLiteral("url(\"/r/spin-arrow-up.svg\")")), c.arrow_up ? 1 : 0);
        // 43 rules; a missing down arrow takes two whole rules, a missing up arrow one.
        EXPECT_EQ(qss.count(QLatin1Char('{')), 43 - (c.arrow ? 0 : 2) - (c.arrow_up ? 0 : 1));
        EXPECT_EQ(qss.contains(QStringLiteral("QComboBox::down-arrow {")), c.arrow);
        EXPECT_EQ(qss.contains(QStringLiteral("QSpinBox::down-arrow, QDoubleSpinBox::down-arrow {")), c.arrow);
        EXPECT_EQ(qss.contains(QStringLiteral("QSpinBox::up-arrow, QDoubleSpinBox::up-arrow {")), c.arrow_up);
        // The checked box keeps its accent fill and border with or without the tick.
        EXPECT_TRUE(qss.contains(QStringLiteral("QCheckBox::indicator:checked { background: #1f8fce; border-color: #1f8fce;")));
        if (!c.check) {
            EXPECT_TRUE(qss.contains(QStringLiteral("border-color: #1f8fce; }")));
        }
    }
}

TEST(DialogQss, CarriesTheDesignedFontsColoursAndObjectNames) {
    const QString qss = build_dialog_qss({}, {}, {});
    EXPECT_TRUE(qss.contains(QStringLiteral("font-family: \"Microsoft YaHei\", \"Segoe UI\";")));
    for (const char* piece : {"#1b2731", "#35485460", "#1f8fce55", "combobox-popup: 0", "QLabel#styledDialogTitle",
                              "QLabel#styledDialogSubtitle, QLabel#hintLabel", "QFrame#titleRule", "QFrame#formSection",
                              "QLabel#sectionTitle", "QPushButton#primaryButton", "QPushButton#dangerButton",
                              "QWidget#scrollBody, QWidget#paramRow"}) {
        EXPECT_TRUE(qss.contains(QLatin1String(piece))) << piece;
    }
    // The spin boxes' wider right padding must come after the shared input-field padding.
    EXPECT_LT(qss.indexOf(QStringLiteral("padding: 5px 7px;")), qss.indexOf(QStringLiteral("padding-right: 24px;")));
}

TEST(DialogIcons, FirstStartCreatesTheFolderAndWritesTheThreeFiles) {
    InstallTree tree;
    fs::remove_all(tree.runtime_dir());
    const DialogStyle style = build_dialog_style();

    const fs::path runtime = tree.runtime_dir();
    EXPECT_EQ(style.CHECK_URI.toStdString(), (runtime / "checkbox-tick.svg").generic_string());
    EXPECT_EQ(style.ARROW_URI.toStdString(), (runtime / "combo-arrow.svg").generic_string());
    EXPECT_EQ(style.ARROW_UP_URI.toStdString(), (runtime / "spin-arrow-up.svg").generic_string());
    EXPECT_EQ(read_text(runtime / "checkbox-tick.svg"), CHECK_SVG);
    EXPECT_EQ(read_text(runtime / "combo-arrow.svg"), ARROW_SVG);
    EXPECT_EQ(read_text(runtime / "spin-arrow-up.svg"), ARROW_UP_SVG);
    EXPECT_EQ(style.DIALOG_QSS.count(style.CHECK_URI), 1);
    EXPECT_EQ(style.DIALOG_QSS.count(style.ARROW_URI), 2);
    EXPECT_EQ(style.DIALOG_QSS.count(style.ARROW_UP_URI), 1);
    EXPECT_FALSE(style.DIALOG_QSS.contains(QLatin1Char('\\')));
}

TEST(DialogIcons, SvgTextsAreOneLineOfTheDesignedLength) {
    EXPECT_EQ(CHECK_SVG.size(), 212u);
    EXPECT_EQ(ARROW_SVG.size(), 208u);
    EXPECT_EQ(ARROW_UP_SVG.size(), 208u);
    for (std::string_view svg : {CHECK_SVG, ARROW_SVG, ARROW_UP_SVG}) {
        EXPECT_EQ(svg.find('\n'), std::string_view::npos);
        EXPECT_EQ(svg.rfind("<svg xmlns='http://www.w3.org/2000/svg' width=", 0), 0u);
    }
}

TEST(DialogIcons, UnchangedFilesAreNotRewrittenAndChangedOnesAreRestored) {
    InstallTree tree;
    build_dialog_style();
    const fs::path check = tree.runtime_dir() / "checkbox-tick.svg";
    const fs::path arrow = tree.runtime_dir() / "combo-arrow.svg";
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(check, old_time);
    tree.write("runtime/combo-arrow.svg", "<svg>tampered</svg>");

    const DialogStyle again = build_dialog_style();
    EXPECT_EQ(fs::last_write_time(check), old_time);
    EXPECT_EQ(read_text(arrow), ARROW_SVG);
    EXPECT_FALSE(again.CHECK_URI.isEmpty());
    EXPECT_FALSE(again.ARROW_URI.isEmpty());
}

TEST(DialogIcons, AnUnwritableRuntimeFolderDropsEveryImageAndLoadingGoesOn) {
    InstallTree tree;
    fs::remove_all(tree.runtime_dir());
    tree.write("runtime", "a file where the folder belongs");

    const DialogStyle style = build_dialog_style();
    EXPECT_TRUE(style.CHECK_URI.isEmpty());
    EXPECT_TRUE(style.ARROW_URI.isEmpty());
    EXPECT_TRUE(style.ARROW_UP_URI.isEmpty());
    EXPECT_EQ(style.DIALOG_QSS, build_dialog_qss({}, {}, {}));
    EXPECT_FALSE(style.DIALOG_QSS.contains(QStringLiteral("image:")));
}

TEST(DialogIcons, OneFailedIconCostsOnlyItsOwnRules) {
    struct Case {
        const char* blocked;
        bool check, arrow, arrow_up;
    };
    for (const Case c : {Case{"spin-arrow-up.svg", true, true, false}, Case{"combo-arrow.svg", true, false, true},
                         Case{"checkbox-tick.svg", false, true, true}}) {
        SCOPED_TRACE(c.blocked);
        InstallTree tree;
        fs::create_directories(tree.runtime_dir() / c.blocked);  // a folder in the file's place
        const DialogStyle style = build_dialog_style();
        EXPECT_EQ(!style.CHECK_URI.isEmpty(), c.check);
        EXPECT_EQ(!style.ARROW_URI.isEmpty(), c.arrow);
        EXPECT_EQ(!style.ARROW_UP_URI.isEmpty(), c.arrow_up);
        EXPECT_EQ(style.DIALOG_QSS, build_dialog_qss(style.CHECK_URI, style.ARROW_URI, style.ARROW_UP_URI));
    }
}

TEST(DialogIcons, TheSharedLookFollowsTheCurrentRuntimeFolder) {
    InstallTree first;
    const QString first_uri = dialog_style().CHECK_URI;
    EXPECT_EQ(&dialog_style(), &dialog_style());
    InstallTree second;
    EXPECT_NE(dialog_style().CHECK_URI, first_uri);
    EXPECT_TRUE(dialog_style().CHECK_URI.startsWith(QString::fromStdString(second.runtime_dir().generic_string())));
    EXPECT_EQ(DIALOG_QSS(), dialog_style().DIALOG_QSS);
}

// ---------------------------------------------------------------------------------------------
// Dialog base and size memory

class SizeMemoryTest : public testing::Test {
protected:
    fs::path store_path() const { return tree_.runtime_dir() / "dialog-geometry.json"; }
    void write_store(std::string_view text) const { tree_.write("runtime/dialog-geometry.json", text); }

    InstallTree tree_;
};

TEST_F(SizeMemoryTest, EveryWayOfClosingStoresTheSizeInTheDesignedLayout) {
    const std::vector<std::pair<const char*, std::function<void(StyledDialog&)>>> closes = {
        {"confirm", [](StyledDialog& d) { d.primary_button->click(); }},
        {"cancel", [](StyledDialog& d) { d.cancel_button->click(); }},
        {"escape", [](StyledDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"close button", [](StyledDialog& d) { d.close(); }},
    };
    for (const auto& [how, close] : closes) {
        SCOPED_TRACE(how);
        fs::remove(store_path());
        StyledDialog dialog(QStringLiteral("标题"), {}, nullptr, QStringLiteral("策略对话框"));
        dialog.add_buttons();
        dialog.show();
        dialog.resize(700, 420);
        close(dialog);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(read_text(store_path()), "{\n  \"策略对话框\": [\n    700,\n    420\n  ]\n}");
    }
}

TEST_F(SizeMemoryTest, ASizeClosedOnceOpensTheNextDialogOfThatKey) {
    for (const int result : {int(QDialog::Accepted), int(QDialog::Rejected)}) {
        {
            StyledDialog first(QStringLiteral("A"), {}, nullptr, QStringLiteral("K"));
            first.resize(700, 420);
            first.done(result);
        }
        StyledDialog second(QStringLiteral("A"), {}, nullptr, QStringLiteral("K"));
        EXPECT_EQ(second.size(), QSize(700, 420));
        StyledDialog other(QStringLiteral("A"), {}, nullptr, QStringLiteral("Other"));
        EXPECT_NE(other.size(), QSize(700, 420));
    }
}

TEST_F(SizeMemoryTest, WithoutAKeyTheClassNameIsTheKey) {
    StyledDialog dialog(QStringLiteral("A"));
    EXPECT_EQ(dialog.dialog_key, QStringLiteral("StyledDialog"));
    dialog.resize(333, 222);
    dialog.reject();
    EXPECT_EQ(load_geometry_store().value("StyledDialog", Json()), Json::array({333, 222}));
}

TEST_F(SizeMemoryTest, StoredEntriesAreReadAsPythonsIntAndOddShapesAreIgnored) {
    struct Case {
        const char* entry;
        bool restores;
    };
    for (const Case c : {Case{"[612.9, \"431\"]", true}, Case{"[\" 612 \", 431.0]", true}, Case{"[\"abc\", 480]", false},
                         Case{"[612]", false}, Case{"[612, 431, 1]", false}, Case{"{\"w\": 612}", false},
                         Case{"[null, 431]", false}, Case{"[\"612.5\", 431]", false}, Case{"[1e300, 431]", false}}) {
        SCOPED_TRACE(c.entry);
        write_store(std::string("{\"K\": ") + c.entry + ", \"other\": {\"kept\": [1, 2.5, \"x\"]}}");
        StyledDialog dialog(QStringLiteral("A"), {}, nullptr, QStringLiteral("K"));
        EXPECT_EQ(dialog.size() == QSize(612, 431), c.restores);
        dialog.resize(500, 300);
        dialog.reject();
        // The odd entry is replaced; members of other keys are written back as they were.
        EXPECT_EQ(read_text(store_path()),
                  "{\n  \"K\": [\n    500,\n    300\n  ],\n  \"other\": {\n    \"kept\": [\n      1,\n      2.5,\n"
                  "      \"x\"\n    ]\n  }\n}");
    }
}

// The unusable file is kept aside under a name of its own before the new one is written.
TEST_F(SizeMemoryTest, AFileThatIsNoObjectRestoresNothingAndIsReplaced) {
    std::size_t kept = 0;
    for (const char* text : {"[[700, 420]]", "{\"K\": [700, 4", "\xEF\xBB\xBF{\"K\": [700, 420]}", "\xff\xfe"}) {
        SCOPED_TRACE(text);
        write_store(text);
        EXPECT_EQ(load_geometry_store(), Json::object());
        StyledDialog dialog(QStringLiteral("A"), {}, nullptr, QStringLiteral("K"));
        EXPECT_NE(dialog.size(), QSize(700, 420));
        dialog.resize(610, 410);
        dialog.accept();
        EXPECT_EQ(load_geometry_store(), Json::parse(R"({"K": [610, 410]})"));

        std::vector<std::string> aside;
        for (const auto& item : fs::directory_iterator(tree_.runtime_dir())) {
            const std::string name = item.path().filename().string();
            if (name.starts_with("dialog-geometry.json.unreadable-") && read_text(item.path()) == text) aside.push_back(name);
        }
        EXPECT_EQ(aside.size(), 1u) << "the unreadable file was not kept";
        ++kept;
    }
    std::size_t files = 0;
    for (const auto& item : fs::directory_iterator(tree_.runtime_dir())) {
        files += item.path().filename().string().starts_with("dialog-geometry.json.unreadable-") ? 1 : 0;
    }
    EXPECT_EQ(files, kept);
}

TEST_F(SizeMemoryTest, KeysKeepTheOrderInWhichTheyFirstAppeared) {
    for (const char* key : {"Second", "First", "Second"}) {
        StyledDialog dialog(QStringLiteral("A"), {}, nullptr, QString::fromUtf8(key));
        dialog.resize(400 + static_cast<int>(std::string(key).size()), 300);
        dialog.accept();
    }
    EXPECT_EQ(load_geometry_store().dump(), R"({"Second":[406,300],"First":[405,300]})");
}

TEST_F(SizeMemoryTest, AFailedWriteClosesTheDialogAndLeavesNoHalfFile) {
    fs::create_directories(store_path());  // a folder where the file belongs: the replace fails
    StyledDialog dialog(QStringLiteral("A"), {}, nullptr, QStringLiteral("K"));
    dialog.show();
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(fs::is_directory(store_path()));
}

TEST_F(SizeMemoryTest, SaveCreatesAMissingRuntimeFolder) {
    fs::remove_all(tree_.runtime_dir());
    save_geometry_store(Json::parse(R"({"名称": [1, 2]})"));
    EXPECT_EQ(read_text(store_path()), "{\n  \"名称\": [\n    1,\n    2\n  ]\n}");
}

TEST_F(SizeMemoryTest, MinimumWidthsAndTheNoteEditorsFloorApplyOverTheRememberedSize) {
    write_store(R"({"ConfirmDialog": [200, 150], "TextInputDialog": [200, 150], "MultilineDialog": [400, 300]})");
    EXPECT_GE(ConfirmDialog(QStringLiteral("T"), QStringLiteral("M")).width(), 380);
    EXPECT_GE(TextInputDialog(QStringLiteral("T")).width(), 420);
    EXPECT_EQ(MultilineDialog(QStringLiteral("T")).size(), QSize(520, 380));

    write_store(R"({"MultilineDialog": [800, 600]})");
    EXPECT_EQ(MultilineDialog(QStringLiteral("T")).size(), QSize(800, 600));
}

// ---------------------------------------------------------------------------------------------
// Frame and buttons

class DialogFrameTest : public testing::Test {
protected:
    InstallTree tree_;
};

TEST_F(DialogFrameTest, ReadsTitleSubtitleRuleBodyButtons) {
    StyledDialog dialog(QStringLiteral("新建策略"), QStringLiteral("选择基础策略"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("新建策略"));
    EXPECT_EQ(dialog.styleSheet(), DIALOG_QSS());
    EXPECT_EQ(dialog.title_label->text(), QStringLiteral("新建策略"));
    EXPECT_EQ(dialog.title_label->objectName(), QStringLiteral("styledDialogTitle"));
    ASSERT_NE(dialog.subtitle_label, nullptr);
    EXPECT_EQ(dialog.subtitle_label->objectName(), QStringLiteral("styledDialogSubtitle"));
    EXPECT_TRUE(dialog.subtitle_label->wordWrap());

    auto* outer = qobject_cast<QVBoxLayout*>(dialog.layout());
    ASSERT_NE(outer, nullptr);
    ASSERT_EQ(outer->count(), 5);
    EXPECT_EQ(outer->itemAt(0)->layout(), dialog.title_row);
    EXPECT_EQ(outer->itemAt(1)->widget(), dialog.subtitle_label);
    EXPECT_EQ(outer->itemAt(2)->widget()->objectName(), QStringLiteral("titleRule"));
    EXPECT_EQ(outer->itemAt(3)->layout(), dialog.body_layout);
    EXPECT_EQ(outer->stretch(3), 1);
    EXPECT_EQ(outer->itemAt(4)->layout(), dialog.button_row);

    StyledDialog plain(QStringLiteral("T"));
    EXPECT_EQ(plain.subtitle_label, nullptr);
    EXPECT_EQ(plain.layout()->count(), 4);
}

TEST_F(DialogFrameTest, LeftButtonsStandInReverseOrderBeforeCancelAndConfirm) {
    StyledDialog dialog(QStringLiteral("T"));
    QPushButton* a = dialog.add_left_button(QStringLiteral("A"));
    QPushButton* b = dialog.add_left_button(QStringLiteral("B"));
    QPushButton* confirm = dialog.add_buttons();
    auto* search = new QLineEdit;
    dialog.add_title_widget(search);

    QHBoxLayout* row = dialog.button_row;
    ASSERT_EQ(row->count(), 5);
    EXPECT_EQ(row->itemAt(0)->widget(), b);
    EXPECT_EQ(row->itemAt(1)->widget(), a);
    EXPECT_NE(row->itemAt(2)->spacerItem(), nullptr);
    EXPECT_EQ(row->itemAt(3)->widget(), dialog.cancel_button);
    EXPECT_EQ(row->itemAt(4)->widget(), confirm);
    EXPECT_EQ(dialog.primary_button, confirm);
    EXPECT_EQ(confirm->text(), QStringLiteral("确定"));
    EXPECT_EQ(dialog.cancel_button->text(), QStringLiteral("取消"));
    EXPECT_TRUE(confirm->isDefault());
    EXPECT_EQ(dialog.title_row->itemAt(dialog.title_row->count() - 1)->widget(), search);
}

TEST_F(DialogFrameTest, ASingleButtonDialogStillGetsAnEmptyCancelButton) {
    StyledDialog dialog(QStringLiteral("T"));
    dialog.add_buttons(QStringLiteral("关闭"), QString());
    ASSERT_NE(dialog.cancel_button, nullptr);
    EXPECT_TRUE(dialog.cancel_button->text().isEmpty());
    EXPECT_EQ(dialog.primary_button->text(), QStringLiteral("关闭"));
}

TEST_F(DialogFrameTest, FormSectionAndHintLabelCarryTheirObjectNames) {
    FormSection titled(QStringLiteral("参数"));
    EXPECT_EQ(titled.objectName(), QStringLiteral("formSection"));
    ASSERT_EQ(titled.layout_->count(), 1);
    auto* title = qobject_cast<QLabel*>(titled.layout_->itemAt(0)->widget());
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->objectName(), QStringLiteral("sectionTitle"));
    EXPECT_EQ(title->text(), QStringLiteral("参数"));
    titled.add_widget(new QLineEdit);
    titled.add_layout(new QHBoxLayout);
    EXPECT_EQ(titled.layout_->count(), 3);
    EXPECT_EQ(titled.layout_->contentsMargins(), QMargins(10, 8, 10, 10));

    FormSection untitled;
    EXPECT_EQ(untitled.layout_->count(), 0);

    HintLabel hint(QStringLiteral("提示"));
    EXPECT_EQ(hint.objectName(), QStringLiteral("hintLabel"));
    EXPECT_TRUE(hint.wordWrap());
}

// ---------------------------------------------------------------------------------------------
// Ready dialogs

class ReadyDialogTest : public testing::Test {
protected:
    InstallTree tree_;
};

TEST_F(ReadyDialogTest, ConfirmDialogMarksTheDangerousActionAndAnswersTheQuestion) {
    ConfirmDialog ordinary(QStringLiteral("删除"), QStringLiteral("确定？"));
    EXPECT_EQ(ordinary.primary_button->objectName(), QStringLiteral("primaryButton"));
    EXPECT_EQ(ordinary.primary_button->text(), QStringLiteral("确认"));
    EXPECT_EQ(ordinary.cancel_button->text(), QStringLiteral("取消"));
    EXPECT_EQ(ordinary.dialog_key, QStringLiteral("ConfirmDialog"));
    ConfirmDialog danger(QStringLiteral("删除"), QStringLiteral("确定？"), QStringLiteral("删除"), true);
    EXPECT_EQ(danger.primary_button->objectName(), QStringLiteral("dangerButton"));

    when_modal([](QDialog* d) { static_cast<StyledDialog*>(d)->primary_button->click(); });
    EXPECT_TRUE(ConfirmDialog::ask(nullptr, QStringLiteral("删除"), QStringLiteral("确定？")));
    when_modal([](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
    EXPECT_FALSE(ConfirmDialog::ask(nullptr, QStringLiteral("删除"), QStringLiteral("确定？"), QStringLiteral("删除"), true));
    EXPECT_TRUE(fs::exists(tree_.runtime_dir() / "dialog-geometry.json"));
}

TEST_F(ReadyDialogTest, TextInputRefusesEmptyAndBlankText) {
    TextInputDialog dialog(QStringLiteral("新建分组"));
    EXPECT_EQ(dialog.error_label->text(), QStringLiteral("不能为空"));
    EXPECT_FALSE(dialog.primary_button->isEnabled());
    for (const QString& text : {QStringLiteral("   "), QStringLiteral("\u3000\u3000"), QStringLiteral(" \t\u3000")}) {
        dialog.edit->setText(text);
        EXPECT_EQ(dialog.error_label->text(), QStringLiteral("不能为空"));
        EXPECT_FALSE(dialog.primary_button->isEnabled());
    }
    dialog.edit->setText(QStringLiteral(" x "));
    EXPECT_TRUE(dialog.error_label->text().isEmpty());
    EXPECT_TRUE(dialog.primary_button->isEnabled());
    EXPECT_EQ(dialog.value(), QStringLiteral("x"));
    EXPECT_EQ(dialog.primary_button->text(), QStringLiteral("确定"));
}

TEST_F(ReadyDialogTest, TheValidatorSeesOnlyTrimmedNonEmptyTextAndItsMessageBlocksConfirming) {
    QStringList seen;
    auto validator = [&seen](const QString& text) {
        seen << text;
        return text == QStringLiteral("默认") ? QStringLiteral("已有同名策略组") : QString();
    };
    TextInputDialog dialog(QStringLiteral("重命名"), {}, QStringLiteral("名称："), QStringLiteral(" 默认 "), validator);
    EXPECT_EQ(dialog.error_label->text(), QStringLiteral("已有同名策略组"));
    EXPECT_FALSE(dialog.primary_button->isEnabled());
    EXPECT_EQ(dialog.edit->selectedText(), QStringLiteral(" 默认 "));
    dialog.edit->setText(QString());
    dialog.edit->setText(QStringLiteral("趋势 "));
    EXPECT_TRUE(dialog.error_label->text().isEmpty());
    EXPECT_TRUE(dialog.primary_button->isEnabled());
    EXPECT_EQ(seen, (QStringList{QStringLiteral("默认"), QStringLiteral("趋势")}));
}

TEST_F(ReadyDialogTest, TextInputShortcutReturnsTheTrimmedTextAndTheAnswer) {
    when_modal([](QDialog* d) {
        auto* dialog = static_cast<TextInputDialog*>(d);
        dialog->edit->setText(QStringLiteral(" abc "));
        dialog->cancel_button->click();
    });
    EXPECT_EQ(TextInputDialog::get_text(nullptr, QStringLiteral("名称")), std::make_pair(QStringLiteral("abc"), false));

    when_modal([](QDialog* d) {
        QTest::keyClicks(static_cast<TextInputDialog*>(d)->edit, "group2");
        QTest::keyClick(d, Qt::Key_Return);
    });
    EXPECT_EQ(TextInputDialog::get_text(nullptr, QStringLiteral("名称"), {}, QStringLiteral("名称："), QStringLiteral("旧组")),
              std::make_pair(QStringLiteral("group2"), true));
}

TEST_F(ReadyDialogTest, EnterCannotConfirmWhileAMessageShows) {
    when_modal([](QDialog* d) {
        QTest::keyClick(d, Qt::Key_Return);
        EXPECT_TRUE(d->isVisible());
        d->reject();
    });
    EXPECT_FALSE(TextInputDialog::get_text(nullptr, QStringLiteral("名称")).second);
}

TEST_F(ReadyDialogTest, NoteEditorCountsCodePointsAndTrimsItsValue) {
    struct Case {
        QString text;
        QString count;
    };
    for (const Case& c : {Case{QStringLiteral("ab\ncd"), QStringLiteral("5 字")}, Case{QStringLiteral("😀"), QStringLiteral("1 字")},
                          Case{QString(), QStringLiteral("0 字")}, Case{QStringLiteral("  注 \n"), QStringLiteral("5 字")}}) {
        MultilineDialog dialog(QStringLiteral("备注"), {}, c.text);
        EXPECT_EQ(dialog.count_label->text(), c.count) << c.text.toStdString();
    }
    MultilineDialog dialog(QStringLiteral("备注"), {}, {}, QStringLiteral("上次编辑：2026-03-03 09:05"));
    dialog.edit->setPlainText(QStringLiteral(" 一条备注 "));
    EXPECT_EQ(dialog.count_label->text(), QStringLiteral("6 字"));
    EXPECT_EQ(dialog.value(), QStringLiteral("一条备注"));
    EXPECT_EQ(dialog.primary_button->text(), QStringLiteral("保存"));
    EXPECT_TRUE(dialog.edit->tabChangesFocus());
    auto* meta = qobject_cast<HintLabel*>(dialog.body_layout->itemAt(0)->widget());
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->text(), QStringLiteral("上次编辑：2026-03-03 09:05"));
}

TEST_F(ReadyDialogTest, EnterInTheNoteEditorStartsANewLine) {
    when_modal([](QDialog* d) {
        auto* dialog = static_cast<MultilineDialog*>(d);
        dialog->edit->setFocus();
        QTest::keyClicks(dialog->edit, "ab");
        QTest::keyClick(dialog->edit, Qt::Key_Return);
        QTest::keyClicks(dialog->edit, "cd");
        EXPECT_TRUE(dialog->isVisible());
        dialog->primary_button->click();
    });
    EXPECT_EQ(MultilineDialog::get_text(nullptr, QStringLiteral("备注")), std::make_pair(QStringLiteral("ab\ncd"), true));
}

TEST(NowText, IsMinutePreciseAndZeroPadded) {
    EXPECT_EQ(now_text(QDateTime(QDate(2026, 3, 3), QTime(9, 5, 59))), QStringLiteral("2026-03-03 09:05"));
    EXPECT_EQ(now_text().size(), 16);
}

// ---------------------------------------------------------------------------------------------
// Context menus

// Exposes how many slots listen to aboutToShow.
class ProbeMenu : public QMenu {
public:
    using QMenu::QMenu;
    int show_hooks() const { return receivers(SIGNAL(aboutToShow())); }
};

bool is_styled(const QMenu* menu) {
    return menu->styleSheet() == CONTEXT_MENU_QSS() &&
           menu->findChildren<MenuBrandStrip*>(QString(), Qt::FindDirectChildrenOnly).size() == 1;
}

TEST(ContextMenuQss, IsTheSevenRuleLightSheetWithRoomForTheStrip) {
    const QString qss = CONTEXT_MENU_QSS();
    EXPECT_TRUE(qss.startsWith(QStringLiteral("\nQMenu {\n    background-color: #fafafa;\n")));
    EXPECT_TRUE(qss.endsWith(QStringLiteral("QMenu::right-arrow {\n    margin-right: 4px;\n}\n")));
    EXPECT_TRUE(qss.contains(QStringLiteral("\n    padding: 3px 1px 3px 19px;\n")));
    EXPECT_TRUE(qss.contains(QStringLiteral("\n    font-family: \"Microsoft YaHei\", \"Segoe UI\";\n    font-size: 12px;\n}\n")));
    EXPECT_EQ(qss.count(QLatin1Char('{')), 7);
    EXPECT_FALSE(qss.contains(QStringLiteral("\n\n")));
}

TEST(StyleContextMenu, StylingTwiceChangesNothing) {
    ProbeMenu menu;
    const int hooks_before = menu.show_hooks();
    style_context_menu(&menu);
    style_context_menu(&menu);
    EXPECT_TRUE(is_styled(&menu));
    EXPECT_EQ(menu.findChildren<MenuStripPositioner*>().size(), 1);
    EXPECT_EQ(menu.show_hooks(), hooks_before + 1);
    auto* strip = menu.findChild<MenuBrandStrip*>();
    EXPECT_TRUE(strip->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(menu.property("brand_strip").value<QObject*>(), strip);
    style_context_menu(nullptr);
}

TEST(StyleContextMenu, SubMenusAreStyledWhenTheirParentIsAboutToShow) {
    QMenu menu;
    menu.addAction(QStringLiteral("刷新"));
    QMenu* period = menu.addMenu(QStringLiteral("周期"));
    QMenu* years = period->addMenu(QStringLiteral("数据年份"));
    style_context_menu(&menu);
    EXPECT_FALSE(is_styled(period));

    emit menu.aboutToShow();
    EXPECT_TRUE(is_styled(period));
    EXPECT_FALSE(is_styled(years));
    emit period->aboutToShow();
    EXPECT_TRUE(is_styled(years));

    // A sub-menu attached afterwards waits for the parent's next showing.
    QMenu* colour = menu.addMenu(QStringLiteral("颜色"));
    EXPECT_FALSE(is_styled(colour));
    emit menu.aboutToShow();
    EXPECT_TRUE(is_styled(colour));
}

TEST(StyleContextMenu, SubMenusStyledByTheCallerAreLeftAlone) {
    QMenu menu;
    QMenu* tags = menu.addMenu(QStringLiteral("标签"));
    style_context_menu(tags);
    tags->setStyleSheet(CONTEXT_MENU_QSS() + QStringLiteral("QMenu::item { color: red; }"));
    style_context_menu(&menu);
    emit menu.aboutToShow();
    EXPECT_TRUE(tags->styleSheet().endsWith(QStringLiteral("QMenu::item { color: red; }")));
    EXPECT_EQ(tags->findChildren<MenuBrandStrip*>().size(), 1);
}

TEST(StyleContextMenu, TheStripRunsTheFullHeightAndFollowsTheMenu) {
    QMenu menu;
    menu.addAction(QStringLiteral("复制"));
    style_context_menu(&menu);
    menu.popup(QPoint(20, 20));
    auto* strip = menu.findChild<MenuBrandStrip*>();
    EXPECT_TRUE(strip->isVisible());
    EXPECT_EQ(strip->geometry(), QRect(1, 1, MENU_BRAND_WIDTH, menu.height() - 2));

    const int before = menu.height();
    for (int i = 0; i < 5; ++i) menu.addAction(QStringLiteral("条目 %1").arg(i));
    menu.adjustSize();
    ASSERT_GT(menu.height(), before);
    EXPECT_EQ(strip->geometry(), QRect(1, 1, MENU_BRAND_WIDTH, menu.height() - 2));

    // Painted: grey border, the blue strip, one column of the menu's own background, then items.
    const QImage image = menu.grab().toImage();
    const int y = 4;
    EXPECT_EQ(image.pixelColor(0, y), QColor(QStringLiteral("#9b9b9b")));
    EXPECT_EQ(image.pixelColor(1, y), QColor(QStringLiteral("#1e6bb8")));
    EXPECT_EQ(image.pixelColor(MENU_BRAND_WIDTH, y), QColor(QStringLiteral("#1e6bb8")));
    EXPECT_EQ(image.pixelColor(MENU_BRAND_WIDTH + 1, y), QColor(QStringLiteral("#fafafa")));
    menu.close();
}

// ---------------------------------------------------------------------------------------------
// Per-control wheel guard

void turn_wheel(QWidget* receiver) {
    const QPointF pos(3, 3);
    QWheelEvent event(pos, receiver->mapToGlobal(pos), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(receiver, &event);
}

TEST(GuardWheel, GuardedControlsPassTheirTurnsToThePage) {
    QScrollArea area;
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    QSpinBox* guarded = guard_wheel(new QSpinBox);
    auto* combo = new QComboBox;
    combo->addItems({QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三")});
    EXPECT_EQ(guard_wheel(combo), combo);
    auto* plain = new QSpinBox;
    for (QSpinBox* spin : {guarded, plain}) {
        spin->setRange(0, 100);
        spin->setValue(50);
        layout->addWidget(spin);
    }
    layout->addWidget(combo);
    layout->addSpacing(3000);
    area.setWidget(page);
    area.resize(300, 200);
    area.show();

    EXPECT_EQ(guarded->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(combo->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(combo->lineEdit(), nullptr);

    turn_wheel(guarded);
    turn_wheel(guarded->findChild<QLineEdit*>());
    turn_wheel(combo);
    EXPECT_EQ(guarded->value(), 50);
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_GT(area.verticalScrollBar()->value(), 0);

    // Without the guard (and no application-wide one here) the wheel changes the value.
    turn_wheel(plain);
    EXPECT_NE(plain->value(), 50);
}

TEST(GuardWheel, TheWheelNeverGivesAGuardedControlFocus) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* other = new QLineEdit;
    QSpinBox* guarded = guard_wheel(new QSpinBox);
    auto* plain = new QSpinBox;
    layout->addWidget(other);
    layout->addWidget(guarded);
    layout->addWidget(plain);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    other->setFocus();
    if (!other->hasFocus()) GTEST_SKIP() << "this platform gives no keyboard focus";

    // Delivered as the window system delivers a real turn.
    auto spontaneous_turn = [](QWidget* receiver) {
        const QPointF pos(3, 3);
        QWheelEvent event(pos, receiver->mapToGlobal(pos), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&event);
        qApp->notify(receiver, &event);
    };
    spontaneous_turn(guarded);
    EXPECT_FALSE(guarded->hasFocus());
    EXPECT_EQ(guarded->value(), 0);
    // Qt's default policy lets an unguarded spin box take focus from the wheel.
    spontaneous_turn(plain);
    EXPECT_TRUE(plain->hasFocus());
}

}  // namespace
}  // namespace orrery::ui
