#pragma once
// The manual's table of contents, held as data: one row per chapter with its id (the anchor that
// help buttons carry), title, group, Markdown file, optional video and one-line summary.
//
// Chapter texts live outside the code, one UTF-8 Markdown file per chapter in docs/help of the
// installation folder, read afresh at every call so an edited chapter shows without a restart.
// Adding a chapter is one row here and one file there; the manual window follows the table.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orrery::help {

// One manual chapter; an immutable value (the table hands out const rows).
struct Topic {
    std::string id;
    std::string 标题;
    std::string 分组;
    std::string md;
    std::string video;   // file name below VIDEO_DIR; empty: the chapter has no video
    std::string 一句话;  // shown as the tooltip of the chapter's entry

    bool operator==(const Topic&) const = default;
};

// docs/help and docs/help/video of the installation folder.
std::filesystem::path HELP_DIR();
std::filesystem::path VIDEO_DIR();

// The chapters in the manual's order; ids are unique.
const std::vector<Topic>& TOPICS();

// The chapter with exactly this id (case-sensitive, no trimming), or null.
const Topic* find_topic(std::string_view topic_id);

// The manual's tree: one (group, chapters) pair per distinct group, groups in the order of their
// first chapter, chapters in table order. Each call builds new lists.
using TopicGroup = std::pair<std::string, std::vector<Topic>>;
std::vector<TopicGroup> 分组们();
// The same over any table (the manual window's tree follows whatever table it is given).
std::vector<TopicGroup> group_topics(const std::vector<Topic>& topics);

// A chapter file that exists but is not UTF-8: names the file and the first bad byte's offset.
class ChapterEncodingError : public std::runtime_error {
public:
    ChapterEncodingError(const std::string& message, std::size_t offset)
        : std::runtime_error(message), offset_(offset) {}
    std::size_t offset() const { return offset_; }

private:
    std::size_t offset_;
};

// The chapter's Markdown text. A file that cannot be read (missing, a folder, refused) gives the
// placeholder that says the chapter is not written yet and where its file belongs; a file that is
// not UTF-8 raises ChapterEncodingError.
std::string load_markdown(const Topic& topic);
// The five-line "not written yet" placeholder of a chapter.
std::string missing_chapter_text(const Topic& topic);
// What the manual shows for a chapter file that is not UTF-8: the chapter's title and the fault.
std::string undecodable_chapter_text(const Topic& topic, const ChapterEncodingError& error);

// The chapter's video file, or nothing when it has none or the file is not there.
std::optional<std::filesystem::path> video_path(const Topic& topic);

}  // namespace orrery::help
