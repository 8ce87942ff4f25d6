#include "orrery/ui/auxiliary/data_center_dialog.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

#include "fixtures/install_tree.h"
#include "orrery/marketdata/data_packs.h"
#include "pack_store/pack_store.h"

namespace orrery::ui {
namespace {

class DataCentre : public ::testing::Test {
protected:
    testkit::InstallTree tree;
    std::unique_ptr<pack_store::PackStoreServer> server;
    std::optional<testkit::ScopedEnv> url;

    void SetUp() override {
        pack_store::make_demo_packs(tree.root() / "store", {{"NI", 3}, {"RB", 3}, {"L", 3}});
        server = std::make_unique<pack_store::PackStoreServer>(tree.root() / "store");
        url.emplace(marketdata::PACKS_BASE_URL_ENV, server->base_url());
    }
    static bool wait_loaded(DataCenterDialog& dialog) {
        QSignalSpy loaded(&dialog, &DataCenterDialog::index_loaded);
        return loaded.count() > 0 || loaded.wait(20000);
    }
    static bool wait_run(DataCenterDialog& dialog) {
        return QTest::qWaitFor([&] { return !dialog.busy(); }, 60000);
    }
    int manifest_requests() const {
        const auto requests = server->requests();
        return static_cast<int>(std::count(requests.begin(), requests.end(), "/index.json"));
    }
};

TEST_F(DataCentre, ListsPacksThenARunWhoseSecondPackFailsKeepsTheChecks) {
    auxiliary::DataPackCentre centre;
    DataCenterDialog dialog(centre);
    dialog.show();
    ASSERT_TRUE(wait_loaded(dialog));
    ASSERT_EQ(dialog.list_widget->count(), 3);
    EXPECT_TRUE(dialog.list_widget->item(0)->text().startsWith(QStringLiteral("沪镍主连  ")));
    EXPECT_EQ(dialog.list_widget->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(dialog.progress_label->text(), QStringLiteral("共 3 个品种包可下载"));
    EXPECT_TRUE(dialog.progress_bar->isHidden());

    server->override_route("/RB.pack.gz", 404, "gone");
    dialog.download_button->click();
    EXPECT_TRUE(dialog.busy());
    EXPECT_FALSE(dialog.download_button->isEnabled());
    EXPECT_FALSE(dialog.progress_bar->isHidden());
    dialog.download_button->click();  // ignored while busy
    ASSERT_TRUE(wait_run(dialog));
    EXPECT_TRUE(dialog.progress_label->text().startsWith(QStringLiteral("中断：下载 RB.pack.gz 失败:"))) << dialog.progress_label->text().toStdString();
    EXPECT_TRUE(dialog.progress_bar->isHidden());
    EXPECT_TRUE(dialog.download_button->isEnabled());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dialog.list_widget->item(i)->checkState(), Qt::Checked);
    EXPECT_EQ(marketdata::local_roots(), (std::set<std::string>{"NI"}));
}

TEST_F(DataCentre, ASuccessfulRunRebuildsTheListAndKeepsTheSummary) {
    auxiliary::DataPackCentre centre;
    DataCenterDialog dialog(centre);
    dialog.show();
    ASSERT_TRUE(wait_loaded(dialog));
    dialog.list_widget->item(1)->setCheckState(Qt::Unchecked);
    dialog.list_widget->item(2)->setCheckState(Qt::Unchecked);
    QSignalSpy loaded(&dialog, &DataCenterDialog::index_loaded);
    dialog.download_button->click();
    ASSERT_TRUE(wait_run(dialog));
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(20000));
    EXPECT_TRUE(dialog.progress_label->text().startsWith(QStringLiteral("完成：1 个品种，新增 ")));
    EXPECT_TRUE(dialog.list_widget->item(0)->text().endsWith(QStringLiteral("（本地已有，可重下补齐）")));
    EXPECT_EQ(dialog.list_widget->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(dialog.list_widget->item(1)->checkState(), Qt::Checked);

    // Nothing checked.
    for (int i = 0; i < 3; ++i) dialog.list_widget->item(i)->setCheckState(Qt::Unchecked);
    dialog.download_button->click();
    EXPECT_EQ(dialog.progress_label->text(), QStringLiteral("先勾选要下载的品种"));
    EXPECT_FALSE(dialog.busy());
}

// The run goes on after its dialog is closed, and its end fetches no manifest for a closed dialog.
TEST_F(DataCentre, AClosedDialogsRunFetchesNoManifestAtItsEnd) {
    auxiliary::DataPackCentre centre;
    DataCenterDialog dialog(centre);
    dialog.show();
    ASSERT_TRUE(wait_loaded(dialog));
    const int before = manifest_requests();
    dialog.download_button->click();
    dialog.reject();
    ASSERT_TRUE(wait_run(dialog));
    EXPECT_TRUE(dialog.progress_label->text().startsWith(QStringLiteral("完成：3 个品种")));
    QTest::qWait(100);
    EXPECT_EQ(manifest_requests(), before);
}

TEST_F(DataCentre, AManifestOfAnotherShapeIsReportedAndDisablesDownloading) {
    server->override_route("/index.json", 200, R"({"packs":[{"root":"NI","range":"2020"}]})");
    auxiliary::DataPackCentre centre;
    DataCenterDialog dialog(centre);
    ASSERT_TRUE(wait_loaded(dialog));
    EXPECT_EQ(dialog.progress_label->text(), QStringLiteral("取清单失败：第 1 个数据包的时间范围（range）不是两个值的列表"));
    EXPECT_FALSE(dialog.download_button->isEnabled());
    EXPECT_EQ(dialog.list_widget->count(), 0);
}

}  // namespace
}  // namespace orrery::ui
