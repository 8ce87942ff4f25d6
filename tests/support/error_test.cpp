#include "orrery/support/error.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "orrery/support/sqlite.h"

namespace orrery {
namespace {

// The text a user is shown: our own sentences as they stand, a library's words in brackets after a
// Chinese sentence, never a type name.
TEST(UserErrorText, ChineseSentencesWithTheLibrarysWordsInBrackets) {
    const auto json_error = [] {
        try {
            const nlohmann::json parsed = nlohmann::json::parse("{oops");
            return parsed.is_null() ? std::exception_ptr() : std::exception_ptr();
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    }();
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::string expected;  // the whole text, or its start when `prefix`
        bool prefix = false;
    };
    const Case cases[] = {
        {"our own error", std::make_exception_ptr(Error("行情库打不开")), "行情库打不开"},
        {"a file-system error",
         std::make_exception_ptr(std::filesystem::filesystem_error(
             "cannot create directories", "/opt/orrery/runtime", std::make_error_code(std::errc::permission_denied))),
         "文件操作失败：/opt/orrery/runtime（Permission denied）"},
        {"SQLite's own words", std::make_exception_ptr(support::SqliteError(SQLITE_BUSY, "database is locked")),
         "数据库操作失败（database is locked）"},
        {"an SQLite error told in Chinese already",
         std::make_exception_ptr(support::SqliteError(SQLITE_BUSY, "回测结果数据库正被其他程序占用（database is locked）")),
         "回测结果数据库正被其他程序占用（database is locked）"},
        {"a JSON library error", json_error, "数据格式不对（[json.exception.parse_error.101]", true},
        {"a standard library error", std::make_exception_ptr(std::out_of_range("vector::_M_range_check")),
         "程序内部错误（vector::_M_range_check）"},
        {"no memory", std::make_exception_ptr(std::bad_alloc()), "内存不足，操作没有完成"},
        {"not an exception class", std::make_exception_ptr(42), "程序内部错误"},
        {"nothing", std::exception_ptr(), "程序内部错误"},
    };
    for (const Case& c : cases) {
        const std::string text = user_error_text(c.error);
        if (c.prefix) {
            EXPECT_EQ(text.rfind(c.expected, 0), 0u) << c.name << ": " << text;
        } else {
            EXPECT_EQ(text, c.expected) << c.name;
        }
        for (const char* type_word : {"std::", "orrery::", "nlohmann", "filesystem_error", "bad_alloc"}) {
            EXPECT_EQ(text.find(type_word), std::string::npos) << c.name << ": " << text;
        }
    }
}

}  // namespace
}  // namespace orrery
