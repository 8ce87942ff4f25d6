#include "orrery/backtest/custom_strategy_fork.h"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "orrery/backtest/code_guard.h"
#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/custom_strategy_export.h"
#include "orrery/backtest/strategy_params.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/utf8.h"

namespace orrery::backtest {
namespace {

namespace fs = std::filesystem;

std::string file_name(const fs::path& path) { return path.filename().string(); }

bool path_taken(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The UTF-8 decoder's complaint about the first bad byte sequence, worded as the interpreter's.
std::string decode_error(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                                                : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
        if (length == 0) {
            return fmt::format("'utf-8' codec can't decode byte 0x{:02x} in position {}: invalid start byte", lead, i);
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k >= bytes.size()) {
                return fmt::format("'utf-8' codec can't decode byte 0x{:02x} in position {}: unexpected end of data",
                                   lead, i);
            }
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) {
                return fmt::format("'utf-8' codec can't decode byte 0x{:02x} in position {}: invalid continuation byte",
                                   lead, i);
            }
        }
        if (!support::utf8_valid(bytes.substr(i, length))) {  // overlong forms and surrogates
            return fmt::format("'utf-8' codec can't decode byte 0x{:02x} in position {}: invalid continuation byte",
                               lead, i);
        }
        i += length;
    }
    return "'utf-8' codec can't decode the file";
}

}  // namespace

void fork_strategy_code(std::string_view parent_base_id, std::string_view parent_instance_id,
                        std::string_view new_instance_id) {
    const fs::path child = custom_strategy_path(new_instance_id);
    if (path_taken(child)) throw StrategyFileExistsError("目标策略代码文件已存在：" + file_name(child));

    std::string code;
    if (parent_base_id == CUSTOM_CODE_BASE_ID) {
        const fs::path parent = custom_strategy_path(parent_instance_id);
        if (!path_taken(parent)) throw ParentStrategyFileMissingError("父策略代码文件不存在：" + file_name(parent));
        code = support::read_file(parent);
        if (!support::utf8_valid(code)) throw StrategyForkError(decode_error(code));
    } else {
        code = export_builtin_strategy_source(parent_base_id);
    }

    const std::vector<std::string> problems = validate_custom_code(code);
    if (!problems.empty()) throw StrategyForkError("fork 代码未通过安全检查：" + support::join(problems, "；"));

    support::create_parent_folders(child);
    save_custom_strategy(new_instance_id, code);
}

}  // namespace orrery::backtest
