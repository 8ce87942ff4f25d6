#include "orrery/auxiliary/consent_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include <nlohmann/json.hpp>

#include "fixtures/install_tree.h"
#include "orrery/support/atomic_file.h"

namespace orrery::auxiliary {
namespace {
namespace fs = std::filesystem;

class ConsentLog : public ::testing::Test {
protected:
    testkit::InstallTree tree;
    std::string log_text() const { return support::read_file(CONSENTS_PATH()); }
};

TEST_F(ConsentLog, AgreementTextHasThirtyLinesUnderTheProductName) {
    const std::string& text = AGREEMENT_TEXT();
    EXPECT_TRUE(text.starts_with("栖梧量化策略研究中心 · 用户协议与风险揭示（草案 v1.0）\n\n请仔细阅读"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 30);
    EXPECT_TRUE(text.ends_with("据此交易风险自担。\n"));
    EXPECT_EQ(CONSENT_APP_VERSION(), "v6.2.7");
}

// Appending to a log that holds rows of an older version and entries a person put there: the
// entries keep their place and content, re-indented, and the new row follows in the fixed layout.
TEST_F(ConsentLog, AppendingKeepsForeignEntriesAndWritesTheExactLayout) {
    tree.write("runtime/consents.json",
               R"([{"kind":"user_agreement","version":"v0.9","agreed_at":"2026-01-02 03:04:05","app_version":"v6.0.0","note":""},)"
               R"(42,"手写",[1,[2,{}]],{"x":{"y":[]}}])");
    EXPECT_FALSE(has_consent("user_agreement", std::string(AGREEMENT_VERSION)));
    record_consent("user_agreement", AGREEMENT_VERSION, "中文备注");

    const std::string text = log_text();
    std::smatch stamp;
    ASSERT_TRUE(std::regex_search(text, stamp, std::regex("\"agreed_at\": \"(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\",\n    \"app_version\": \"v6.2.7\"")));
    const std::string expected =
        "[\n"
        "  {\n"
        "    \"kind\": \"user_agreement\",\n"
        "    \"version\": \"v0.9\",\n"
        "    \"agreed_at\": \"2026-01-02 03:04:05\",\n"
        "    \"app_version\": \"v6.0.0\",\n"
        "    \"note\": \"\"\n"
        "  },\n"
        "  42,\n"
        "  \"手写\",\n"
        "  [\n"
        "    1,\n"
        "    [\n"
        "      2,\n"
        "      {}\n"
        "    ]\n"
        "  ],\n"
        "  {\n"
        "    \"x\": {\n"
        "      \"y\": []\n"
        "    }\n"
        "  },\n"
        "  {\n"
        "    \"kind\": \"user_agreement\",\n"
        "    \"version\": \"v1.0-draft-20260803\",\n"
        "    \"agreed_at\": \"" + stamp[1].str() + "\",\n"
        "    \"app_version\": \"v6.2.7\",\n"
        "    \"note\": \"中文备注\"\n"
        "  }\n"
        "]";
    EXPECT_EQ(text, expected);
    EXPECT_TRUE(has_consent("user_agreement", std::string(AGREEMENT_VERSION)));
    EXPECT_FALSE(fs::exists(consents_temp_path()));
}

TEST_F(ConsentLog, LookupMatchesKindAndVersionExactly) {
    tree.write("runtime/consents.json",
               R"([{"kind":"auto_order_risk","version":"v1.0-draft-20260803"},)"
               R"({"kind":"user_agreement","version":"V1.0-DRAFT-20260803"},)"
               R"({"kind":"user_agreement","version":"v1.0-draft-20260803 "},)"
               R"({"kind":"user_agreement","version":7},"user_agreement"])");
    EXPECT_FALSE(has_consent("user_agreement", "v1.0-draft-20260803"));
    EXPECT_TRUE(has_consent("auto_order_risk", "v1.0-draft-20260803"));
    // A bare row with the two keys is enough.
    tree.write("runtime/consents.json", R"([{"version":"v1.0-draft-20260803","kind":"user_agreement"}])");
    EXPECT_TRUE(has_consent("user_agreement", "v1.0-draft-20260803"));
    // A new agreement version asks again; the old rows stay.
    EXPECT_FALSE(has_consent("user_agreement", "v2.0"));
    record_consent("user_agreement", "v2.0");
    EXPECT_TRUE(has_consent("user_agreement", "v2.0"));
    EXPECT_TRUE(has_consent("user_agreement", "v1.0-draft-20260803"));
}

TEST_F(ConsentLog, MissingLogIsCreatedWithItsFolder) {
    fs::remove_all(tree.runtime_dir());
    EXPECT_FALSE(has_consent("user_agreement", std::string(AGREEMENT_VERSION)));
    record_consent("user_agreement", AGREEMENT_VERSION);
    record_consent("auto_order_risk", AGREEMENT_VERSION);
    const Json entries = load_consents();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["note"], "");
    EXPECT_EQ(entries[1]["kind"], "auto_order_risk");
    std::vector<std::string> keys;
    for (const auto& item : entries[0].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "version", "agreed_at", "app_version", "note"}));
}

// A log of another shape reads as empty, and a recording moves it aside instead of overwriting it.
TEST_F(ConsentLog, UnreadableLogIsMovedAsideBeforeTheNewOneIsWritten) {
    for (const std::string content : {std::string(R"({"kind":"user_agreement"})"), std::string("["),
                                      std::string(""), std::string("[\"\xff\"]")}) {
        fs::remove_all(tree.runtime_dir());
        tree.write("runtime/consents.json", content);
        EXPECT_TRUE(load_consents().empty());
        record_consent("user_agreement", AGREEMENT_VERSION);
        EXPECT_EQ(load_consents().size(), 1u);
        int aside = 0;
        for (const auto& file : fs::directory_iterator(tree.runtime_dir())) {
            if (file.path().filename().string().starts_with("consents.json.unreadable-")) {
                ++aside;
                EXPECT_EQ(support::read_file(file.path()), content);
            }
        }
        EXPECT_EQ(aside, 1) << content;
    }
}

TEST_F(ConsentLog, FailedWriteKeepsTheOldBytes) {
    const std::string old = "[\n  {\n    \"kind\": \"auto_order_risk\"\n  }\n]";
    tree.write("runtime/consents.json", old);
    // The temporary file's place is taken by a folder, so it cannot be written.
    fs::create_directories(consents_temp_path());
    EXPECT_THROW(record_consent("user_agreement", AGREEMENT_VERSION), support::FileError);
    EXPECT_EQ(log_text(), old);
}

}  // namespace
}  // namespace orrery::auxiliary
