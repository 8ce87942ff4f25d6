#include "orrery/help/topics.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "orrery/support/paths.h"
#include "orrery/support/utf8.h"

namespace orrery::help {
namespace fs = std::filesystem;

fs::path HELP_DIR() { return support::project_dir() / "docs" / "help"; }
fs::path VIDEO_DIR() { return HELP_DIR() / "video"; }

const std::vector<Topic>& TOPICS() {
    static const std::vector<Topic> topics = {
        {"start.overview", "这软件是干嘛的", "从这里开始", "start-intro.md", "", "三分钟看懂整套东西怎么转"},
        {"start.first-run", "第一次用：跑通一次回测", "从这里开始", "start-first-run.md", "", "选品种 → 选策略 → 看结果"},
        {"research.center", "策略研究中心", "研究", "research-center.md", "", "策略×品种矩阵＝一本永不遗忘的账"},
        {"research.matrix-reading", "矩阵怎么看：空格 / 划掉 / ×", "研究", "research-matrix-reading.md", "",
         "空格是待办，划掉是主动排除"},
        {"research.run-batch", "跑批：跑空格 vs 重新全跑", "研究", "research-run-batch.md", "",
         "四个层级 × 两个按钮，跑之前先报代价"},
        {"research.trust", "★ 什么时候可以相信这些数字", "研究", "research-trust.md", "", "跑得多≠找得准。这一章最该看"},
        {"workshop.builder", "策略工坊：勾模块组策略", "造策略", "workshop-builder.md", "", "不写代码，勾选因子组合出策略"},
        {"ai.manager", "AI 研究总管", "造策略", "ai-manager.md", "", "你出思路，它查重+出病历+给方向"},
        {"ai.workshop", "AI 策略工坊", "造策略", "ai-workshop.md", "",
         "和AI聊着改策略：每改一版自动回测、自动跟上一版比"},
    };
    return topics;
}

const Topic* find_topic(std::string_view topic_id) {
    // Were an id ever repeated, the later row would win, as a map built in table order keeps it.
    static const std::map<std::string, const Topic*, std::less<>> by_id = [] {
        std::map<std::string, const Topic*, std::less<>> map;
        for (const Topic& topic : TOPICS()) map[topic.id] = &topic;
        return map;
    }();
    const auto it = by_id.find(topic_id);
    return it == by_id.end() ? nullptr : it->second;
}

std::vector<TopicGroup> group_topics(const std::vector<Topic>& topics) {
    std::vector<TopicGroup> groups;
    for (const Topic& topic : topics) {
        auto it = std::find_if(groups.begin(), groups.end(), [&](const TopicGroup& g) { return g.first == topic.分组; });
        if (it == groups.end()) it = groups.insert(groups.end(), TopicGroup{topic.分组, {}});
        it->second.push_back(topic);
    }
    return groups;
}

std::vector<TopicGroup> 分组们() { return group_topics(TOPICS()); }

std::string missing_chapter_text(const Topic& topic) {
    return "# " + topic.标题 + "\n\n> 这一章还没写。\n\n（文档位置：`docs/help/" + topic.md + "`）";
}

std::string undecodable_chapter_text(const Topic& topic, const ChapterEncodingError& error) {
    return "# " + topic.标题 + "\n\n> 这一章的文件无法显示：" + error.what() +
           "\n\n（请把文件另存为 UTF-8 编码：`docs/help/" + topic.md + "`）";
}

std::string load_markdown(const Topic& topic) {
    const fs::path path = HELP_DIR() / topic.md;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return missing_chapter_text(topic);
    std::ifstream in(path, std::ios::binary);
    if (!in) return missing_chapter_text(topic);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return missing_chapter_text(topic);
    for (std::size_t pos = 0; pos < text.size();) {
        const support::Utf8Unit unit = support::utf8_decode_at(text, pos);
        if (!unit.valid) {
            throw ChapterEncodingError(
                fmt::format("{} 不是 UTF-8 编码（第 {} 字节 0x{:02X} 无法解码）", topic.md, pos,
                            static_cast<unsigned>(static_cast<unsigned char>(text[pos]))),
                pos);
        }
        pos += unit.length;
    }
    return text;
}

std::optional<fs::path> video_path(const Topic& topic) {
    if (topic.video.empty()) return std::nullopt;
    fs::path path = VIDEO_DIR() / topic.video;
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::nullopt;
    return path;
}

}  // namespace orrery::help
