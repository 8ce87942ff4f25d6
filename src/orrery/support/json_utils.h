#pragma once
// JSON state and status files, written so that no reader ever sees half a file.
//
// write_json_atomic serialises the whole value first (indent 2, keys in insertion order, non-ASCII
// characters as themselves, NaN/Infinity/-Infinity as bare words, no newline after the last
// bracket), then writes it through the support library's atomic writer (sibling temporary file,
// renamed over the target; missing parent folders created). save_json_atomic adds a second target
// for when the first write fails on the file system. json_safe turns program values into JSON the
// writer accepts.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "orrery/support/json_fwd.h"
#include "orrery/support/naive_time.h"

namespace orrery::support {

// Writes `data` to `path` atomically and returns `path`. support::FileError when the file system
// refuses; a serialisation failure (support::JsonError) leaves the target untouched.
std::filesystem::path write_json_atomic(const std::filesystem::path& path, const Json& data);

// write_json_atomic to `path`; when that fails with support::FileError and a fallback is given, a
// copy of `data` (an object) with "_state_save_warning" set to "primary save failed: " and the
// error's text is written to `fallback_path` instead, and that path is returned. Without a fallback
// the error is raised again; other errors pass at once.
std::filesystem::path save_json_atomic(const std::filesystem::path& path, const Json& data,
                                       const std::optional<std::filesystem::path>& fallback_path = std::nullopt);

// ---- json_safe -----------------------------------------------------------------------------------
// Null, texts, numbers (NaN and infinities included) and booleans unchanged; arrays and objects
// rebuilt element by element; binary values become their JSON text.
Json json_safe(const Json& value);
// A missing time becomes null; any other time its text, "%Y-%m-%d %H:%M:%S" followed by the
// fraction of a second only when that is not zero.
Json json_safe(support::NaiveTime value);
Json json_safe(const std::filesystem::path& value);
inline Json json_safe(const std::string& value) { return Json(value); }
inline Json json_safe(std::string_view value) { return Json(std::string(value)); }
inline Json json_safe(const char* value) { return Json(std::string(value)); }

template <class T>
    requires std::is_arithmetic_v<T>
Json json_safe(T value) {
    return Json(value);
}

template <class T>
Json json_safe(const std::optional<T>& value) {
    return value ? json_safe(*value) : Json(nullptr);
}

template <class T>
Json json_safe(const std::vector<T>& values) {
    Json out = Json::array();
    for (const auto& v : values) out.push_back(json_safe(v));
    return out;
}

// The text form of a map key: a text as it is, a number as Python's str() writes it.
std::string json_safe_key(std::string_view key);
std::string json_safe_key(long long key);
std::string json_safe_key(unsigned long long key);
std::string json_safe_key(double key);
std::string json_safe_key(bool key);

template <class K, class V, class C, class A>
Json json_safe(const std::map<K, V, C, A>& values) {
    Json out = Json::object();
    for (const auto& [k, v] : values) {
        if constexpr (std::is_same_v<K, bool>) {
            out[json_safe_key(k)] = json_safe(v);
        } else if constexpr (std::is_integral_v<K> && std::is_signed_v<K>) {
            out[json_safe_key(static_cast<long long>(k))] = json_safe(v);
        } else if constexpr (std::is_integral_v<K>) {
            out[json_safe_key(static_cast<unsigned long long>(k))] = json_safe(v);
        } else if constexpr (std::is_floating_point_v<K>) {
            out[json_safe_key(static_cast<double>(k))] = json_safe(v);
        } else {
            out[json_safe_key(std::string_view(k))] = json_safe(v);
        }
    }
    return out;
}

}  // namespace orrery::support
