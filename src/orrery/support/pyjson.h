#pragma once
// JSON text exactly as Python's json module writes and reads it.
//
// json_dumps() gives, byte for byte, the UTF-8 encoding of what json.dumps() returns for the same
// value and options; json_loads() accepts exactly the texts json.loads() accepts and fails with
// json.loads()'s own error text (message, line, column and character offset) otherwise.
//
// Where a Json value cannot hold what Python holds:
// - An integer outside both int64 and uint64 is read as the nearest double (Python keeps the exact
//   int), so it is written back in float form.
// - A \ud800-\udfff escape not part of a surrogate pair (Python keeps the lone surrogate in its str)
//   is read as U+FFFD, since the program's text is always valid UTF-8.
// - Text given to the writer that is not valid UTF-8 has each bad sequence written as U+FFFD (one
//   where Python's "replace" error handler puts one).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orrery/support/error.h"
#include "orrery/support/json_fwd.h"

namespace orrery::support {

// Options of json.dumps(), with Python's defaults.
struct DumpOptions {
    // None: everything on one line. N >= 0: one member or element per line, N spaces per level
    // (0 still breaks lines, as in Python).
    std::optional<int> indent;
    // Non-ASCII characters as \uXXXX escapes (surrogate pairs beyond the BMP); otherwise as UTF-8.
    bool ensure_ascii = true;
    // Object members in ascending key order (by code point) instead of insertion order.
    bool sort_keys = false;
    // NaN and infinities as NaN, Infinity, -Infinity; otherwise they raise JsonError.
    bool allow_nan = true;
    // Separators (",", ":") instead of Python's defaults: (", ", ": ") on one line, (",", ": ") with
    // an indent.
    bool tight = false;
};

// Failure of json_loads (a JSONDecodeError in Python, or a UnicodeDecodeError for bytes that are not
// UTF-8) or of json_dumps (a value with no JSON form). message() is Python's own text, such as
// "Expecting value: line 1 column 1 (char 0)".
class JsonError : public Error {
public:
    explicit JsonError(const std::string& message) : Error(message) {}
    JsonError(std::string msg, std::size_t pos, std::size_t lineno, std::size_t colno);

    // Python's JSONDecodeError attributes: the bare message and where the parse stopped, counted in
    // characters (code points). Zero for errors that are not parse errors.
    const std::string& msg() const { return msg_; }
    std::size_t pos() const { return pos_; }
    std::size_t lineno() const { return lineno_; }
    std::size_t colno() const { return colno_; }

private:
    std::string msg_;
    std::size_t pos_ = 0;
    std::size_t lineno_ = 0;
    std::size_t colno_ = 0;
};

// json.dumps(value, indent=..., ensure_ascii=..., sort_keys=..., allow_nan=..., separators=...).
std::string json_dumps(const Json& value, const DumpOptions& options = {});

// json.loads(text) for the UTF-8 text of a document. Integers stay integers (int64, or uint64 above
// INT64_MAX); numbers with a fraction or an exponent are doubles (1e400 is infinity). A leading
// byte-order mark fails as in Python; duplicate keys keep the first position and the last value.
Json json_loads(std::string_view text);

// What load_json_file does with a byte-order mark at the start of the file.
enum class Bom {
    reject,  // text read as "utf-8": the mark stays and the parse fails, as json.loads does
    skip,    // text read as "utf-8-sig": the mark is dropped
};

// Reads the whole file and parses it with json_loads. A file that cannot be read raises FileError
// (atomic_file.h); bytes that are not UTF-8 or text that is not JSON raise JsonError.
Json load_json_file(const std::filesystem::path& path, Bom bom = Bom::reject);

}  // namespace orrery::support
