#include "orrery/support/error.h"

#include <filesystem>
#include <new>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orrery/support/sqlite.h"

namespace orrery {
namespace {

// Whether the text holds nothing but ASCII: the words of a library, not a sentence of ours.
bool library_words(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

std::string user_error_text(const std::exception& error) {
    const std::string what = error.what();
    if (const auto* file = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        const std::string path = file->path1().empty() ? std::string() : "：" + file->path1().string();
        return fmt::format("文件操作失败{}（{}）", path, file->code().message());
    }
    if (dynamic_cast<const nlohmann::json::exception*>(&error) != nullptr) {
        return fmt::format("数据格式不对（{}）", what);
    }
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "内存不足，操作没有完成";
    if (!library_words(what)) return what;
    // A library's own words: SQLite's ("database is locked"), the standard library's and others'.
    if (dynamic_cast<const support::SqliteError*>(&error) != nullptr) return fmt::format("数据库操作失败（{}）", what);
    if (dynamic_cast<const Error*>(&error) != nullptr) return fmt::format("操作失败（{}）", what);
    return fmt::format("程序内部错误（{}）", what);
}

std::string user_error_text(const std::exception_ptr& error) {
    if (!error) return "程序内部错误";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return user_error_text(e);
    } catch (...) {
        return "程序内部错误";
    }
}

}  // namespace orrery
