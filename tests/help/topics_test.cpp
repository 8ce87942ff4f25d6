#include "orrery/help/topics.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/install_tree.h"
#include "orrery/support/install_root.h"

namespace orrery::help {
namespace {

TEST(ManualTopics, FindsChaptersByExactIdOnly) {
    const Topic* topic = find_topic("research.center");
    ASSERT_NE(topic, nullptr);
    EXPECT_EQ(topic->标题, "策略研究中心");
    EXPECT_EQ(topic->md, "research-center.md");
    for (const char* id : {"RESEARCH.CENTER", "", " research.center", "research.center "}) {
        EXPECT_EQ(find_topic(id), nullptr) << id;
    }
}

TEST(ManualTopics, GroupsFollowTheTableAndAreFreshEachCall) {
    auto groups = 分组们();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].first, "从这里开始");
    EXPECT_EQ(groups[0].second.size(), 2u);
    EXPECT_EQ(groups[1].first, "研究");
    ASSERT_EQ(groups[1].second.size(), 4u);
    EXPECT_EQ(groups[1].second[3].id, "research.trust");
    EXPECT_EQ(groups[2].first, "造策略");
    EXPECT_EQ(groups[2].second.size(), 3u);
    groups[0].second.clear();
    EXPECT_EQ(分组们()[0].second.size(), 2u);

    // A group whose rows are apart is listed once, at its first row, with its rows in order.
    const std::vector<Topic> table = {{"a", "A", "甲", "a.md"}, {"b", "B", "乙", "b.md"}, {"c", "C", "甲", "c.md"}};
    const auto split = group_topics(table);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].first, "甲");
    ASSERT_EQ(split[0].second.size(), 2u);
    EXPECT_EQ(split[0].second[1].id, "c");
}

TEST(ManualTopics, MarkdownIsReadAfreshWithPlaceholdersForMissingAndUndecodableFiles) {
    testkit::InstallTree tree;
    const Topic& overview = *find_topic("start.overview");
    EXPECT_EQ(load_markdown(overview),
              "# 这软件是干嘛的\n\n> 这一章还没写。\n\n（文档位置：`docs/help/start-intro.md`）");

    tree.write("docs/help/start-intro.md", "# 概览\n第一版");
    EXPECT_EQ(load_markdown(overview), "# 概览\n第一版");
    tree.write("docs/help/start-intro.md", "# 概览\n第二版");
    EXPECT_EQ(load_markdown(overview), "# 概览\n第二版");

    // An empty file name names the folder itself: no file to read.
    const Topic folder{"x", "无文件", "组", ""};
    EXPECT_EQ(load_markdown(folder), missing_chapter_text(folder));

    tree.write("docs/help/start-intro.md", std::string("# 概览\n\xB8\xC5\xC0\xC0"));
    try {
        load_markdown(overview);
        FAIL() << "a GBK file must not pass as UTF-8";
    } catch (const ChapterEncodingError& e) {
        EXPECT_EQ(e.offset(), 9u);
        const std::string shown = undecodable_chapter_text(overview, e);
        EXPECT_TRUE(shown.starts_with("# 这软件是干嘛的\n")) << shown;
        EXPECT_NE(shown.find("不是 UTF-8 编码（第 9 字节 0xB8 无法解码）"), std::string::npos) << shown;
    }
}

TEST(ManualTopics, VideosAreFoundOnlyWhenNamedAndPresent) {
    testkit::InstallTree tree;
    for (const Topic& topic : TOPICS()) EXPECT_FALSE(video_path(topic)) << topic.id;
    Topic with_video{"v", "视频", "组", "v.md", "intro.mp4"};
    EXPECT_FALSE(video_path(with_video));
    tree.write("docs/help/video/intro.mp4", "x");
    ASSERT_TRUE(video_path(with_video));
    EXPECT_EQ(video_path(with_video)->filename(), "intro.mp4");
}

// The shipped chapters: every row has its file in docs/help, written in UTF-8.
TEST(ManualTopics, EveryShippedChapterIsWritten) {
    struct SourceRoot {
        testkit::ScopedEnv env{"OR_PROJECT_DIR", std::string(ORRERY_SOURCE_DIR)};
        SourceRoot() { support::reset_process_state(); }
        ~SourceRoot() { support::reset_process_state(); }
    } source_root;
    for (const Topic& topic : TOPICS()) {
        const std::string text = load_markdown(topic);
        EXPECT_NE(text, missing_chapter_text(topic)) << topic.md;
        EXPECT_TRUE(text.starts_with("# ")) << topic.md;
    }
}

}  // namespace
}  // namespace orrery::help
