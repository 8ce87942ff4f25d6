#include "orrery/auxiliary/data_pack_centre.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/marketdata/data_packs.h"
#include "orrery/support/sqlite.h"
#include "orrery/support/paths.h"
#include "pack_store/pack_store.h"

namespace orrery::auxiliary {
namespace {
namespace fs = std::filesystem;

TEST(DataPackItems, ItemTextsTable) {
    struct Case {
        const char* what;
        const char* entry;
        std::set<std::string> local;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"no range, not local", R"({"root":"NI","bytes":12902400})", {}, "沪镍主连  12.3MB  ?~? "},
        {"exact half rounds to even", R"({"root":"NI","bytes":1310720,"range":["2020-01-02","2026-12-11"]})", {},
         "沪镍主连  1.2MB  2020-01-02~2026-12-11 "},
        {"five MiB", R"({"root":"RB","bytes":5242880,"range":[]})", {}, "螺纹钢主连  5.0MB  ?~? "},
        {"no bytes, local", R"({"root":"NI"})", {"NI"}, "沪镍主连  0.0MB  ?~? （本地已有，可重下补齐）"},
        {"numbers in the range as text", R"({"root":"NI","bytes":0,"range":[2020,2026.5,9]})", {}, "沪镍主连  0.0MB  2020~2026.5 "},
    };
    for (const Case& c : cases) {
        const Json index = {{"packs", Json::array({Json::parse(c.entry)})}};
        const auto items = pack_items(index, c.local);
        ASSERT_EQ(items.size(), 1u) << c.what;
        EXPECT_EQ(items[0].text, c.text) << c.what;
        EXPECT_EQ(items[0].local, !c.local.empty()) << c.what;
    }
    EXPECT_TRUE(pack_items(Json::object(), {}).empty());
    EXPECT_TRUE(pack_items(Json::parse(R"({"packs":[]})"), {}).empty());
}

TEST(DataPackItems, ManifestsOfAnotherShapeAreToldInChinese) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"[]", "清单不是 JSON 对象"},
        {R"({"packs":{}})", "清单里的 packs 不是列表"},
        {R"({"packs":[3]})", "第 1 个数据包条目不是 JSON 对象"},
        {R"({"packs":[{"root":"NI","bytes":1.5}]})", "第 1 个数据包的大小（bytes）不是非负整数"},
        {R"({"packs":[{"root":"NI"},{"root":"RB","bytes":"12"}]})", "第 2 个数据包的大小（bytes）不是非负整数"},
        {R"({"packs":[{"root":"NI","range":["2020"]}]})", "第 1 个数据包的时间范围（range）不是两个值的列表"},
    };
    for (const auto& [manifest, message] : cases) {
        try {
            pack_items(Json::parse(manifest), {});
            ADD_FAILURE() << manifest;
        } catch (const ManifestShapeError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

TEST(DataPackItems, ByteCountsAreScaledForTheBar) {
    EXPECT_EQ(progress_bar_range(5, 10), std::make_pair(5, 10));
    EXPECT_EQ(progress_bar_range(20, 10), std::make_pair(10, 10));
    EXPECT_EQ(progress_bar_range(0, 0), std::make_pair(0, 0));
    const int64_t big = int64_t{5} * 1024 * 1024 * 1024;  // 5 GiB
    const auto [value, maximum] = progress_bar_range(big / 2, big);
    EXPECT_GT(maximum, 0);
    EXPECT_LE(maximum, INT_MAX);
    EXPECT_NEAR(static_cast<double>(value) / maximum, 0.5, 1e-6);
}

// Collects the centre's reports, delivered directly on the worker threads.
struct Reports {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> progress;
    std::vector<std::pair<int64_t, int64_t>> counts;
    std::optional<std::pair<bool, std::string>> done;
    std::optional<ManifestReply> manifest;

    explicit Reports(DataPackCentre& centre) {
        QObject::connect(&centre, &DataPackCentre::run_progress, [this](int, QString text, qint64 got, qint64 total) {
            std::lock_guard lock(mutex);
            if (progress.empty() || progress.back() != text.toStdString()) progress.push_back(text.toStdString());
            counts.emplace_back(got, total);
            cv.notify_all();
        });
        QObject::connect(&centre, &DataPackCentre::run_done, [this](int, bool ok, QString summary) {
            std::lock_guard lock(mutex);
            done.emplace(ok, summary.toStdString());
            cv.notify_all();
        });
        QObject::connect(&centre, &DataPackCentre::manifest_ready, [this](int, ManifestReply reply) {
            std::lock_guard lock(mutex);
            manifest = std::move(reply);
            cv.notify_all();
        });
    }
    template <class Pred>
    bool wait(Pred pred) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(60), pred);
    }
};

class PackRun : public ::testing::Test {
protected:
    testkit::InstallTree tree;
    testkit::ScopedEnv tmp{"TMPDIR", (tree.root() / "tmp").string()};
    fs::path store = tree.root() / "store";
    std::unique_ptr<pack_store::PackStoreServer> server;
    std::optional<testkit::ScopedEnv> url;

    void SetUp() override {
        fs::create_directories(tree.root() / "tmp");
        pack_store::make_demo_packs(store, {{"NI", 3}, {"RB", 3}, {"L", 3}});
        server = std::make_unique<pack_store::PackStoreServer>(store);
        url.emplace(marketdata::PACKS_BASE_URL_ENV, server->base_url());
    }
    Json index() const { return Json::parse(pack_store::make_demo_packs(store / "again", {{"NI", 3}, {"RB", 3}, {"L", 3}})); }
    bool temp_is_empty() const { return fs::is_empty(tree.root() / "tmp"); }
};

TEST_F(PackRun, ManifestAndLocalRootsArriveOffTheCallingThread) {
    DataPackCentre centre;
    Reports reports(centre);
    EXPECT_GT(centre.fetch_manifest(), 0);
    ASSERT_TRUE(reports.wait([&] { return reports.manifest.has_value(); }));
    ASSERT_TRUE(reports.manifest->ok);
    ASSERT_EQ(reports.manifest->items.size(), 3u);
    EXPECT_TRUE(reports.manifest->items[0].text.starts_with("沪镍主连  "));

    server->override_route("/index.json", 200, R"({"packs":"NI"})");
    reports.manifest.reset();
    centre.fetch_manifest();
    ASSERT_TRUE(reports.wait([&] { return reports.manifest.has_value(); }));
    EXPECT_FALSE(reports.manifest->ok);
    EXPECT_EQ(reports.manifest->error.toStdString(), "取清单失败：清单里的 packs 不是列表");
}

TEST_F(PackRun, ThreePacksWhoseSecondFailsKeepTheFirstAndNeverStartTheThird) {
    server->override_route("/RB.pack.gz", 404, "gone");
    DataPackCentre centre;
    Reports reports(centre);
    const Json manifest = marketdata::fetch_index();
    centre.start_run(entries_of_roots(manifest, {"NI", "RB", "L"}));
    ASSERT_TRUE(reports.wait([&] { return reports.done.has_value(); }));
    EXPECT_FALSE(reports.done->first);
    EXPECT_TRUE(reports.done->second.starts_with("中断：下载 RB.pack.gz 失败:")) << reports.done->second;
    EXPECT_EQ(reports.progress, (std::vector<std::string>{"[1/3] 下载 沪镍主连…", "[1/3] 导入 沪镍主连…",
                                                          "[2/3] 下载 螺纹钢主连…"}));
    EXPECT_EQ(marketdata::local_roots(), (std::set<std::string>{"NI"}));
    for (const std::string& path : server->requests()) EXPECT_NE(path, "/L.pack.gz");
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(PackRun, SuccessfulRunsSumTheRowsAndARepeatAddsNothing) {
    DataPackCentre centre;
    Reports reports(centre);
    const Json manifest = marketdata::fetch_index();
    centre.start_run(entries_of_roots(manifest, {"NI", "L"}));
    ASSERT_TRUE(reports.wait([&] { return reports.done.has_value(); }));
    ASSERT_TRUE(reports.done->first) << reports.done->second;
    EXPECT_TRUE(reports.done->second.starts_with("完成：2 个品种，新增 ")) << reports.done->second;
    EXPECT_NE(reports.done->second.find(","), std::string::npos) << "thousands are grouped";
    EXPECT_TRUE(reports.done->second.ends_with(" 根K线（重复部分自动跳过）"));
    // Each download starts at 0 of the pack's size and each import is a busy phase.
    EXPECT_EQ(reports.counts.front().first, 0);
    EXPECT_EQ(reports.counts.front().second, manifest["packs"][0]["bytes"].get<int64_t>());
    EXPECT_EQ(marketdata::local_roots(), (std::set<std::string>{"L", "NI"}));

    reports.done.reset();
    centre.start_run(entries_of_roots(manifest, {"NI"}));
    ASSERT_TRUE(reports.wait([&] { return reports.done.has_value(); }));
    EXPECT_EQ(reports.done->second, "完成：1 个品种，新增 0 根K线（重复部分自动跳过）");
    EXPECT_TRUE(temp_is_empty());
}

TEST_F(PackRun, ShutdownAbortsTheTransferAndRemovesTheTemporaryFolder) {
    pack_store::PackStoreServer slow(store, 0, 4'000);
    testkit::ScopedEnv slow_url(marketdata::PACKS_BASE_URL_ENV, slow.base_url());
    auto centre = std::make_unique<DataPackCentre>();
    Reports reports(*centre);
    centre->start_run(entries_of_roots(marketdata::fetch_index(), {"NI"}));
    ASSERT_TRUE(reports.wait([&] { return reports.counts.size() >= 2; }));
    EXPECT_TRUE(centre->busy());
    const auto started = std::chrono::steady_clock::now();
    centre.reset();  // the application ends
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(reports.done.has_value()) << "a cancelled run reports to nobody";
    EXPECT_TRUE(temp_is_empty());
    EXPECT_TRUE(marketdata::local_roots().empty());
}

TEST(PackRunProgress, DownloadReportsAreThinnedToAboutTwentyASecond) {
    PackServices services;
    services.download = [](const Json&, const std::string& dest, const std::function<void(int64_t, int64_t)>& progress) {
        for (int64_t got = 1; got <= 100000; ++got) progress(got, 100000);
        return dest + "/x";
    };
    services.import = [](auto&&...) { return int64_t{0}; };
    DataPackCentre centre(services);
    Reports reports(centre);
    centre.start_run({Json::parse(R"({"root":"NI","bytes":100000})")});
    ASSERT_TRUE(reports.wait([&] { return reports.done.has_value(); }));
    EXPECT_LT(reports.counts.size(), 40u);
    // The last chunk always shows, so the bar ends full.
    const auto last_download = reports.counts[reports.counts.size() - 2];
    EXPECT_EQ(last_download, std::make_pair(int64_t{100000}, int64_t{100000}));
}

TEST(PackRunCancel, AnImportCancelledMidTableRollsItBack) {
    testkit::InstallTree tree;
    const fs::path store = tree.root() / "store";
    pack_store::make_demo_packs(store, {{"NI", 12}});
    // Not before the first table, but after its first rows have been written.
    int asked = 0;
    EXPECT_THROW(marketdata::import_pack(store / "NI.pack.gz", "NI", marketdata::DEFAULT_MAX_UNPACKED_BYTES,
                                         [&asked] { return ++asked >= 2; }),
                 marketdata::DataPackCancelled);
    EXPECT_EQ(asked, 2);
    support::Database db = support::Database::open(support::paths().MARKET_1M_DB_PATH, 1000);
    EXPECT_EQ(db.query_text("SELECT COUNT(*) FROM market_bars_1m").value_or("?"), "0");
}

}  // namespace
}  // namespace orrery::auxiliary
