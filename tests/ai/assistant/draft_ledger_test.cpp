// The draft version ledger: file names, the one-line document, changes, unreadable files and
// changes from two threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/ai/assistant/draft_ledger.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/utf8.h"

namespace orrery::ai::assistant {
namespace {

class DraftLedgerTest : public testing::Test {
protected:
    std::string file_text(std::string_view id) { return support::read_file(账路径(id)); }
    void put(std::string_view id, std::string_view text) {
        support::create_parent_folders(账路径(id));
        support::write_text_atomic(账路径(id), text);
    }
    testkit::InstallTree tree_;
};

TEST_F(DraftLedgerTest, FileNamesKeepLettersDigitsDashAndUnderscore) {
    const struct {
        const char* id;
        const char* file;
    } cases[] = {
        {"custom_code@abc", "custom_code_abc.json"}, {"custom_code_abc", "custom_code_abc.json"},
        {"均线策略@v2", "均线策略_v2.json"},          {"a-b/c\\d e.f", "a-b_c_d_e_f.json"},
        {"", ".json"},
    };
    for (const auto& c : cases) EXPECT_EQ(账路径(c.id), tree_.config_dir() / "strategy_drafts" / c.file) << c.id;
    // Two ids of one file share one ledger.
    存新版本("custom_code@abc", "x", "ai", "s");
    EXPECT_EQ(读版本账("custom_code_abc").size(), 1u);
}

TEST_F(DraftLedgerTest, DocumentIsOneLineWithNanWordsAndReadsBack) {
    草稿版本 v{"0123456789", "def strategy(df):\n    return []\n", "ai", "改了\"止损\"", "2026-01-02 03:04:05",
               Json{{"收益率", std::numeric_limits<double>::quiet_NaN()},
                    {"最大回撤", std::numeric_limits<double>::infinity()},
                    {"稳定度", -std::numeric_limits<double>::infinity()}, {"笔数", 3}},
               ""};
    const std::string text = 版本账文本({v});
    EXPECT_EQ(text,
              "{\"versions\": [{\"draft_id\": \"0123456789\", \"code\": \"def strategy(df):\\n    return []\\n\", "
              "\"来源\": \"ai\", \"摘要\": \"改了\\\"止损\\\"\", \"created_at\": \"2026-01-02 03:04:05\", "
              "\"成绩\": {\"收益率\": NaN, \"最大回撤\": Infinity, \"稳定度\": -Infinity, \"笔数\": 3}, \"上树名\": \"\"}]}");
    put("s", text);
    const auto back = 读版本账("s");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(std::isnan(back[0].成绩["收益率"].get<double>()));
    EXPECT_EQ(back[0].成绩["最大回撤"].get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(back[0].code, v.code);
    EXPECT_EQ(版本账文本(back), text);  // a round trip keeps the file byte for byte

    // A score written through the ledger keeps the words too.
    const 草稿版本 made = 存新版本("s", "y", "manual", "");
    记成绩("s", made.draft_id, Json{{"收益率", std::numeric_limits<double>::quiet_NaN()}});
    EXPECT_NE(file_text("s").find("{\"收益率\": NaN}"), std::string::npos);
    EXPECT_EQ(读版本账("s").size(), 2u);
}

TEST_F(DraftLedgerTest, AppendChangeScorePromoteAndDelete) {
    const 草稿版本 a = 存新版本("s", "", "原版", std::string(130, 'x'));
    const 草稿版本 b = 存新版本("s", "code b", "ai", "二");
    EXPECT_EQ(a.draft_id.size(), 10u);
    EXPECT_EQ(a.draft_id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a.draft_id, b.draft_id);
    EXPECT_EQ(a.摘要.size(), 120u);
    EXPECT_TRUE(a.成绩.is_null());
    EXPECT_EQ(a.created_at.size(), 19u);
    auto versions = 读版本账("s");
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0].draft_id, a.draft_id);
    EXPECT_EQ(versions[0].code, "");
    EXPECT_EQ(versions[1].来源, "ai");

    记成绩("s", b.draft_id, Json{{"收益率", 0.1}});
    记上树("s", b.draft_id, "子策略");
    改代码("s", b.draft_id, "code b2");  // an empty summary keeps the old one
    versions = 读版本账("s");
    EXPECT_EQ(versions[1].code, "code b2");
    EXPECT_EQ(versions[1].摘要, "二");
    EXPECT_TRUE(versions[1].成绩.is_null());
    EXPECT_EQ(versions[1].上树名, "子策略");
    改代码("s", b.draft_id, "c", std::string(200, 'y'));
    EXPECT_EQ(读版本账("s")[1].摘要, std::string(120, 'y'));

    // Ids matching nothing change nothing; on a strategy without a file they create an empty ledger.
    const std::string before = file_text("s");
    记成绩("s", "nothing", Json{{"收益率", 1}});
    记上树("s", "nothing", "x");
    改代码("s", "nothing", "x");
    删草稿("s", "nothing");
    EXPECT_EQ(file_text("s"), before);
    删草稿("new", "nothing");
    EXPECT_EQ(file_text("new"), "{\"versions\": []}");

    删草稿("s", a.draft_id);
    versions = 读版本账("s");
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0].draft_id, b.draft_id);
}

TEST_F(DraftLedgerTest, ReadingIsLenientAndRepeatedIdsChangeTogether) {
    put("s", R"({"versions": [{"draft_id": 7, "code": "a", "来源": ""}, {"code": "no id"}, 5,
                  {"draft_id": "d", "code": 0, "来源": null, "成绩": {"收益率": 0.2}, "extra": 1},
                  {"draft_id": "d", "code": "b"}]})");
    auto versions = 读版本账("s");
    ASSERT_EQ(versions.size(), 3u);
    EXPECT_EQ(versions[0].draft_id, "7");
    EXPECT_EQ(versions[0].来源, "manual");
    EXPECT_EQ(versions[1].code, "");
    EXPECT_EQ(versions[1].来源, "manual");
    EXPECT_EQ(versions[1].成绩["收益率"], 0.2);
    记成绩("s", "d", Json{{"收益率", 0.5}});
    versions = 读版本账("s");
    EXPECT_EQ(versions[1].成绩["收益率"], 0.5);
    EXPECT_EQ(versions[2].成绩["收益率"], 0.5);
    EXPECT_EQ(file_text("s").find("extra"), std::string::npos);  // a write normalises
    删草稿("s", "d");
    EXPECT_EQ(读版本账("s").size(), 1u);

    for (const char* broken : {"{not json", "[1, 2]", "{\"versions\": null}", "{\"versions\": 3}", "\xff\xfe"}) {
        put("b", broken);
        EXPECT_TRUE(读版本账("b").empty()) << broken;
    }
}

TEST_F(DraftLedgerTest, RepeatedReadsShareOneParseUntilTheBytesChange) {
    put("s", R"({"versions": [{"draft_id": "a", "code": "one"}]})");
    const auto first = 读版本账快照("s");
    EXPECT_EQ(读版本账快照("s").get(), first.get());
    // Changed behind the program's back, same size: the next read sees it.
    put("s", R"({"versions": [{"draft_id": "a", "code": "two"}]})");
    EXPECT_EQ(读版本账("s")[0].code, "two");
    EXPECT_EQ((*first)[0].code, "one");  // a snapshot already handed out stays as it was
    记成绩("s", "a", Json{{"收益率", 1}});
    EXPECT_EQ(读版本账("s")[0].成绩["收益率"], 1);
    put("s", "{broken");
    EXPECT_TRUE(读版本账("s").empty());
}

TEST_F(DraftLedgerTest, UnreadableFileIsMovedAsideBeforeAWrite) {
    for (const std::string broken : {"{\"versions\": [{\"draft_id\": \"a\", \"code\": \"x\"", "[\"a list\"]"}) {
        testkit::InstallTree tree;
        put("s", broken);
        存新版本("s", "new", "ai", "");
        EXPECT_EQ(读版本账("s").size(), 1u);
        int kept = 0;
        for (const auto& entry : std::filesystem::directory_iterator(草稿目录())) {
            if (entry.path().filename().string().find(".unreadable-") != std::string::npos) {
                ++kept;
                EXPECT_EQ(support::read_file(entry.path()), broken);
            }
        }
        EXPECT_EQ(kept, 1) << broken;
    }
}

TEST_F(DraftLedgerTest, TwoThreadsNeverLoseEachOthersVersionsOrScores) {
    constexpr int kEach = 25;
    auto writer = [](std::string source) {
        for (int i = 0; i < kEach; ++i) {
            const 草稿版本 v = 存新版本("shared", source + std::to_string(i), source, "");
            记成绩("shared", v.draft_id, Json{{"收益率", i}});
        }
    };
    std::thread window(writer, "manual");
    std::thread autopilot(writer, "ai");
    window.join();
    autopilot.join();
    const auto versions = 读版本账("shared");
    ASSERT_EQ(versions.size(), 2u * kEach);
    for (const 草稿版本& v : versions) EXPECT_TRUE(v.有成绩()) << v.code;
}

}  // namespace
}  // namespace orrery::ai::assistant
