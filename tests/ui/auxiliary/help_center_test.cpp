#include "orrery/ui/auxiliary/help_center.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTextBrowser>
#include <QTreeWidget>

#include "fixtures/install_tree.h"
#include "orrery/ui/kit/styled_dialog.h"

namespace orrery::ui {
namespace {

// The manual is one window per process: these cases run in order on the same instance.
TEST(ManualWindow, OneWindowPerProcessFollowingTheChapterTable) {
    testkit::InstallTree tree;
    tree.write("docs/help/research-center.md", "# 研究中心\n\n正文");
    tree.write("docs/help/ai-manager.md", std::string("# 总管\n\xC4\xE3"));

    QWidget first;
    QWidget second;
    HelpCenter* center = open_help({}, &first);
    ASSERT_NE(center, nullptr);
    EXPECT_EQ(center->windowTitle(), QStringLiteral("说明书"));
    EXPECT_TRUE(center->body->toPlainText().isEmpty());
    EXPECT_TRUE(center->video_row->isHidden());
    ASSERT_EQ(center->tree->topLevelItemCount(), 3);
    for (int g = 0; g < 3; ++g) {
        QTreeWidgetItem* group = center->tree->topLevelItem(g);
        EXPECT_TRUE(group->isExpanded());
        EXPECT_EQ(group->flags(), Qt::ItemIsEnabled);
        EXPECT_TRUE(group->font(0).bold());
    }
    EXPECT_EQ(center->tree->topLevelItem(1)->text(0), QStringLiteral("研究"));
    EXPECT_EQ(center->tree->topLevelItem(1)->childCount(), 4);
    EXPECT_EQ(center->tree->topLevelItem(1)->child(0)->toolTip(0), QStringLiteral("策略×品种矩阵＝一本永不遗忘的账"));

    EXPECT_EQ(open_help(QStringLiteral("research.center"), &second), center);
    EXPECT_EQ(center->parentWidget(), &first);
    EXPECT_EQ(center->windowTitle(), QStringLiteral("说明书 · 策略研究中心"));
    EXPECT_TRUE(center->body->toPlainText().contains(QStringLiteral("正文")));

    // A missing chapter shows the placeholder; one in another encoding names the fault.
    open_help(QStringLiteral("start.overview"));
    EXPECT_EQ(center->windowTitle(), QStringLiteral("说明书 · 这软件是干嘛的"));
    EXPECT_TRUE(center->body->toPlainText().contains(QStringLiteral("这一章还没写。")));
    EXPECT_TRUE(center->body->toPlainText().contains(QStringLiteral("docs/help/start-intro.md")));
    EXPECT_TRUE(center->goto_topic(QStringLiteral("ai.manager")));
    EXPECT_TRUE(center->body->toPlainText().contains(QStringLiteral("ai-manager.md 不是 UTF-8 编码（第 9 字节 0xC4 无法解码）")))
        << center->body->toPlainText().toStdString();

    // Unknown ids and group rows change nothing.
    QTreeWidgetItem* before = center->tree->currentItem();
    EXPECT_FALSE(center->goto_topic(QStringLiteral("no.such")));
    EXPECT_EQ(center->tree->currentItem(), before);
    center->tree->setCurrentItem(center->tree->topLevelItem(0));
    EXPECT_EQ(center->windowTitle(), QStringLiteral("说明书 · AI 研究总管"));

    // Help buttons: tooltip from the chapter they were built with, target read at each click.
    HelpButton button(QStringLiteral("research.center"), &second);
    EXPECT_EQ(button.toolTip(), QStringLiteral("说明书：策略研究中心"));
    EXPECT_EQ(button.text(), QStringLiteral("？说明"));
    button.topic_id = QStringLiteral("start.overview");
    button.click();
    EXPECT_EQ(center->windowTitle(), QStringLiteral("说明书 · 这软件是干嘛的"));
    HelpButton unknown(QStringLiteral("no.such"));
    EXPECT_EQ(unknown.toolTip(), QStringLiteral("说明书"));
    unknown.click();
    EXPECT_EQ(center->windowTitle(), QStringLiteral("说明书 · 这软件是干嘛的"));
    EXPECT_TRUE(center->video_row->isHidden());
    EXPECT_FALSE(center->video());
}

}  // namespace
}  // namespace orrery::ui
