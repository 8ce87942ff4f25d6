#include "orrery/support/atomic_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/install_tree.h"

namespace orrery::support {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
protected:
    // Names of everything directly in `folder`, sorted.
    static std::vector<std::string> listing(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testkit::TempDir dir_;
};

TEST_F(AtomicFileTest, CreatesParentsAndLeavesNoTemporaryFile) {
    const fs::path target = dir_ / "新 建/a?b/state.json";
    write_text_atomic(target, "{\"账本\": 1}\n");
    EXPECT_EQ(read_file(target), "{\"账本\": 1}\n");
    EXPECT_EQ(listing(target.parent_path()), std::vector<std::string>{"state.json"});
}

TEST_F(AtomicFileTest, ReplacesExistingContentWholly) {
    const fs::path target = dir_ / "f.bin";
    write_file_atomic(target, std::string(10000, 'x'));
    const std::vector<std::uint8_t> bytes{0, 1, 2, 0xff, 0};
    write_file_atomic(target, bytes);
    EXPECT_EQ(read_file_bytes(target), bytes);
    write_file_atomic(target, std::string_view());
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_EQ(listing(dir_.path()), std::vector<std::string>{"f.bin"});
}

TEST_F(AtomicFileTest, FailedRenameLeavesTargetAndNoTemporaryFile) {
    // The target is a non-empty folder: the rename fails after the temporary file was written.
    const fs::path target = dir_ / "occupied";
    fs::create_directories(target / "inner");
    try {
        write_text_atomic(target, "new");
        FAIL() << "writing over a folder succeeded";
    } catch (const FileError& e) {
        EXPECT_EQ(e.path(), target);
        EXPECT_NE(std::string(e.what()).find("无法写入文件"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find(target.string()), std::string::npos);
    }
    EXPECT_TRUE(fs::is_directory(target / "inner"));
    EXPECT_EQ(listing(dir_.path()), std::vector<std::string>{"occupied"});
}

TEST_F(AtomicFileTest, ParentThatIsAFileIsAnError) {
    const fs::path blocker = dir_.write("plain", "keep");
    EXPECT_THROW(write_text_atomic(blocker / "child.txt", "x"), FileError);
    EXPECT_EQ(read_file(blocker), "keep");
    EXPECT_EQ(listing(dir_.path()), std::vector<std::string>{"plain"});
}

TEST_F(AtomicFileTest, ReadErrorsNameThePath) {
    const struct {
        fs::path path;
        std::errc reason;
    } cases[] = {
        {dir_ / "missing.txt", std::errc::no_such_file_or_directory},
        {dir_.path(), std::errc::is_a_directory},
    };
    for (const auto& c : cases) {
        try {
            read_file(c.path);
            FAIL() << c.path;
        } catch (const FileError& e) {
            EXPECT_EQ(e.code(), std::make_error_code(c.reason)) << c.path;
            EXPECT_NE(std::string(e.what()).find("无法读取文件：" + c.path.string()), std::string::npos);
        }
    }
    EXPECT_THROW(read_file_bytes(dir_ / "missing.txt"), FileError);
}

TEST_F(AtomicFileTest, ReadsLargeFilesWhole) {
    std::string big(200000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    const fs::path path = dir_ / "big.bin";
    write_file_atomic(path, big);
    EXPECT_EQ(read_file(path), big);
}

TEST_F(AtomicFileTest, AnUnreadableFileIsSetAsideUnderANameGivenBack) {
    const fs::path target = dir_ / "state.json";
    write_text_atomic(target, "{broken");
    const std::optional<fs::path> first = keep_unreadable_file_aside(target, "状态文件");
    ASSERT_TRUE(first);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(read_file(*first), "{broken");
    EXPECT_TRUE(first->filename().string().starts_with("state.json.unreadable-"));
    // A second file set aside in the same second gets a name of its own.
    write_text_atomic(target, "{again");
    const std::optional<fs::path> second = keep_unreadable_file_aside(target, "状态文件");
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(read_file(*first), "{broken");
    EXPECT_EQ(keep_unreadable_file_aside(target, "状态文件"), std::nullopt);  // nothing left to move
}

}  // namespace
}  // namespace orrery::support
