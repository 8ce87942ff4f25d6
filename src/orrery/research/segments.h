#pragma once
// The three data segments of research and the human unlock that guards the locked one.
//
// Segments are nested cut-offs, not disjoint windows: 研究 keeps every bar up to the end of 2016,
// 验证 every bar up to the end of 2020, 锁定 all bars. The locked segment may be run for a strategy
// only while the newest unlock record of that strategy in "锁定段解锁台账.json" carries the
// fingerprint of its current code. The unlock itself is a person's act, started from outside the
// application; this module only appends records, never edits or removes one.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "orrery/frame/bar_frame.h"
#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"

namespace orrery::research {

// The segment table, in order; the locked segment has no cut-off.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> 段边界 = {{
    {"研究", "2016-12-31 23:59:59"},
    {"验证", "2020-12-31 23:59:59"},
    {"锁定", ""},
}};

// An unknown segment name given to 裁剪 ("全量" included).
class 数据段错误 : public Error {
public:
    using Error::Error;
};

// The locked segment was asked for without a valid unlock of the strategy's current code.
class 锁定段未解锁 : public Error {
public:
    using Error::Error;
};

// Whether `段` names an entry of the table, and its cut-off (absent for the locked segment).
bool 是数据段(std::string_view 段);
std::optional<support::NaiveTime> 段截止(std::string_view 段);

// The bars at or before the segment's cut-off, renumbered from 0, the frame's attributes kept; rows
// without a readable time are dropped. The locked segment, and a frame without rows, come back
// unchanged. 数据段错误 "不认识的数据段：'<name>'（可用：研究、验证、锁定）" for any other name;
// frame::ColumnError for a frame with rows but no `datetime` column.
frame::BarFrame 裁剪(const frame::BarFrame& df, std::string_view 段);

// RUNTIME_DIR/锁定段解锁台账.json of the current process state.
std::filesystem::path 解锁台账路径();

// SHA-1 (40 lower-case hex digits) of the strategy's user-code file, or "builtin:<id>" when it has
// none. A file that is there but cannot be read raises support::FileError.
std::string 策略代码哈希(std::string_view instance_id);
// SHA-1 of the research ledger database file on disk, or "无账本" when it cannot be read.
std::string 账本快照哈希();

// The unlock records of the file (the default file when `path` is empty): any JSON array as it
// stands; an empty list for a missing, unreadable, non-UTF-8 or non-JSON file or another value.
Json 读台账(const std::filesystem::path& path = {});

// Appends an unlock record {策略id, 代码哈希, 账本快照, 操作人, 备注, 时间} and returns it. The file is
// rewritten whole (one space of indent per level, non-ASCII kept, no newline at the end) through a
// temporary file. An existing file that cannot be read as a list is first kept aside under
// "<name>.unreadable-<time>" with a warning, so that no earlier record is lost; when that fails, or
// the file cannot be written, support::FileError and nothing is recorded.
Json 定版解锁(std::string_view instance_id, std::string_view 操作人 = "user", std::string_view 备注 = {},
             const std::filesystem::path& path = {});

// The newest record of the strategy when it matches its current code, else nothing. Elements that
// are not records, and records without 策略id or 代码哈希, match nothing.
std::optional<Json> 已解锁(std::string_view instance_id, const std::filesystem::path& path = {});
// The same, raising 锁定段未解锁 when there is no valid unlock.
Json 校验锁定解锁(std::string_view instance_id, const std::filesystem::path& path = {});

}  // namespace orrery::research
