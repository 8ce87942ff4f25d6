#include "orrery/workshop/library_view.h"

#include <QString>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "orrery/support/pytext.h"
#include "orrery/support/utf8.h"
#include "orrery/workshop/record_text.h"

namespace orrery::workshop {

namespace {

std::string lower(std::string_view text) {
    return support::from_qstring(support::to_qstring(text).toLower());
}

std::vector<std::string> tags_of(const Json& item) {
    std::vector<std::string> out;
    const auto tags = item.find("tags");
    if (tags == item.end() || !tags->is_array()) return out;
    for (const Json& tag : *tags) out.push_back(support::py_str_json(tag));
    return out;
}

bool passes(const Json& item, const LibraryFilter& filter, const std::string& keyword) {
    const bool system = record_text_or(item, "source", "user") == "system";
    switch (filter.choice) {
        case CategoryChoice::all: break;
        case CategoryChoice::mine:
            if (system) return false;
            break;
        case CategoryChoice::system:
            if (!system) return false;
            break;
        case CategoryChoice::category: {
            // Trimmed as the category list counts it, so every counted item shows under its entry.
            std::string category = support::strip(record_text_or(item, "category", "未分类"));
            if (category.empty()) category = "未分类";
            if (system || category != support::strip(filter.category)) return false;
            break;
        }
    }
    const std::vector<std::string> tags = tags_of(item);
    for (const std::string& wanted : filter.tags) {
        if (std::find(tags.begin(), tags.end(), wanted) == tags.end()) return false;
    }
    if (keyword.empty()) return true;
    const std::string haystack = lower(record_text_or(item, "name", "") + " " + support::join(tags, " ") + " " +
                                       record_text_or(item, "note", ""));
    return haystack.find(keyword) != std::string::npos;
}

std::string last_run_time(const Json& item) {
    const auto run = item.find("last_run");
    if (run == item.end() || !run->is_object()) return "";
    return record_text_or(*run, "time", "");
}

}  // namespace

std::vector<Json> filter_library_items(std::vector<Json> items, const LibraryFilter& filter) {
    const std::string keyword = lower(support::strip(filter.keyword));
    std::vector<Json> kept;
    for (Json& item : items) {
        if (item.is_object() && passes(item, filter, keyword)) kept.push_back(std::move(item));
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Json& a, const Json& b) { return last_run_time(a) > last_run_time(b); });
    return kept;
}

std::string last_run_label(const Json& item) {
    const auto run = item.is_object() ? item.find("last_run") : item.end();
    if (!item.is_object() || run == item.end() || !run->is_object() || run->empty()) return "还没跑过";
    double rate = 0.0;
    if (const auto r = run->find("return_rate"); r != run->end()) {
        if (r->is_number()) rate = r->get<double>();
        if (r->is_string()) rate = support::py_float(r->get<std::string>()).value_or(0.0);
    }
    return "上次 " + record_text_or(*run, "symbol", "") + " " + record_text_or(*run, "period", "") + " " +
           support::py_format_fixed(rate * 100.0, 1, true) + "%";
}

}  // namespace orrery::workshop
