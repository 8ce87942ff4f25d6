#pragma once
// Strategy forks: the strategy file of a child instance created by iterating a strategy. A user
// strategy (base id custom_code) hands down a copy of its own file, byte for byte; a built-in hands
// down its export as a strategy file. The text passes the code gate before anything is written, and
// an existing file is never overwritten. Only the child's one file is touched.
#include <string_view>

#include "orrery/support/error.h"

namespace orrery::backtest {

// "目标策略代码文件已存在：<file name>": the child already has a strategy file.
class StrategyFileExistsError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// "父策略代码文件不存在：<file name>": the user-strategy parent has no file.
class ParentStrategyFileMissingError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// A text that cannot be handed down: "fork 代码未通过安全检查：<problems joined by "；">", or a parent
// file that is not UTF-8 (the decoder's message).
class StrategyForkError : public orrery::Error {
public:
    using orrery::Error::Error;
};

// Writes the child's strategy file (custom_strategy_path of `new_instance_id`), creating
// CUSTOM_STRATEGY_DIR when missing. `parent_base_id` exactly "custom_code": the file of
// `parent_instance_id` is copied; any other base id: its export (export_builtin_strategy_source),
// whose errors pass through unchanged (`parent_instance_id` plays no part). Nothing is read or
// exported when the child's file exists; nothing is written and no folder created on any failure
// before the write. Folder or write failures raise support::FileError; an instance id that cannot
// name a file raises CustomStrategyError.
void fork_strategy_code(std::string_view parent_base_id, std::string_view parent_instance_id,
                        std::string_view new_instance_id);

}  // namespace orrery::backtest
