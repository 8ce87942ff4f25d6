#include "orrery/chart/drawing/drawings_store.h"

#include "orrery/chart/drawing/snapping.h"
#include "orrery/chart/engine/types.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/pytext.h"

#include <QColor>
#include <QString>
#include <QtGlobal>

#include <cmath>
#include <utility>

namespace orrery::chart::drawing {

namespace {

const std::string kStyles = "styles";
const std::string kDrawings = "drawings";

Json empty_store() {
    Json doc = Json::object();
    doc[kStyles] = Json::object();
    doc[kDrawings] = Json::object();
    return doc;
}

// float(value) of a JSON number or numeric text.
std::optional<double> json_float(const Json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return support::py_float(v.get_ref<const std::string&>());
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    return std::nullopt;
}

// int(value): a number truncated, a text holding an integer.
std::optional<int64_t> json_int(const Json& v) {
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return static_cast<int64_t>(std::trunc(d));
    }
    if (v.is_string()) return support::py_int(v.get_ref<const std::string&>());
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    return std::nullopt;
}

std::string color_name(const std::string& color) {
    const QColor c(QString::fromStdString(color));
    return c.isValid() ? c.name().toStdString() : color;
}

// A stored [time text, price] pair mapped to the bars.
std::optional<std::pair<std::size_t, double>> read_end(const Json& end, std::span<const NaiveTime> times) {
    if (!end.is_array() || end.size() != 2 || !end[0].is_string()) return std::nullopt;
    const auto price = json_float(end[1]);
    if (!price) return std::nullopt;
    const auto index = index_for_datetime(times, end[0].get_ref<const std::string&>());
    if (!index) return std::nullopt;
    return std::make_pair(*index, *price);
}

std::optional<DrawnLine> read_record(const Json& record, std::span<const NaiveTime> times) {
    if (!record.is_object()) return std::nullopt;
    const auto type = record.find("type");
    if (type == record.end() || !type->is_string()) return std::nullopt;
    DrawnLine line;
    line.kind = type->get<std::string>();
    const std::optional<DrawingStyle> fallback = default_style(line.kind);
    if (!fallback) return std::nullopt;
    const auto color = record.find("color");
    line.style.color = (color != record.end() && support::py_truthy_json(*color)) ? support::py_str_json(*color)
                                                                                    : fallback->color;
    line.style.width = 1;
    if (const auto width = record.find("width"); width != record.end() && support::py_truthy_json(*width)) {
        const auto w = json_int(*width);
        if (!w) return std::nullopt;
        line.style.width = static_cast<int>(*w);
    }
    if (line.kind == KIND_HLINE) {
        const auto price = record.find("price");
        if (price == record.end()) return std::nullopt;
        const auto value = json_float(*price);
        if (!value) return std::nullopt;
        line.price = *value;
        return line;
    }
    if (line.kind == KIND_VLINE) {
        const auto dt = record.find("datetime");
        std::string text;
        if (dt != record.end()) {
            if (!dt->is_string()) return std::nullopt;
            text = dt->get<std::string>();
        }
        const auto index = index_for_datetime(times, text);
        if (!index) return std::nullopt;
        line.x = static_cast<double>(*index);
        line.datetime_str = text;
        return line;
    }
    const auto start = record.find("start");
    const auto end = record.find("end");
    if (start == record.end() || end == record.end()) return std::nullopt;
    const auto a = read_end(*start, times);
    const auto b = read_end(*end, times);
    if (!a || !b || a->first == b->first) return std::nullopt;
    line.x0 = static_cast<double>(a->first);
    line.y0 = a->second;
    line.x1 = static_cast<double>(b->first);
    line.y1 = b->second;
    return line;
}

}  // namespace

// ---- the store -----------------------------------------------------------------------------------

DrawingsStore::DrawingsStore(std::filesystem::path file) : file_(std::move(file)), doc_(empty_store()) {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) return;
    try {
        Json doc = support::load_json_file(file_);
        const auto fits = [&](const std::string& member) {
            const auto it = doc.find(member);
            return it == doc.end() || it->is_object();
        };
        if (doc.is_object() && fits(kStyles) && fits(kDrawings)) {
            if (!doc.contains(kStyles)) doc[kStyles] = Json::object();
            if (!doc.contains(kDrawings)) doc[kDrawings] = Json::object();
            doc_ = std::move(doc);
            state_ = State::loaded;
            return;
        }
    } catch (const std::exception& failure) {
        qWarning("画线文件 %s 读不了，按空的算（%s）", file_.string().c_str(), failure.what());
    }
    state_ = State::unreadable;
}

DrawingStyle DrawingsStore::style_for(std::string_view kind) const {
    DrawingStyle style = default_style(kind).value_or(DrawingStyle{std::string(FALLBACK_COLOR), 1});
    const Json& styles = doc_.at(kStyles);
    const auto it = styles.find(std::string(kind));
    if (it == styles.end() || !it->is_object()) return style;
    if (const auto c = it->find("color"); c != it->end() && c->is_string()) style.color = c->get<std::string>();
    if (const auto w = it->find("width"); w != it->end()) {
        if (const auto width = json_int(*w)) style.width = static_cast<int>(*width);
    }
    return style;
}

WriteOutcome DrawingsStore::remember_style(std::string_view kind, const std::string& color, int width) {
    Json record = Json::object();
    record["color"] = color;
    record["width"] = width;
    doc_[kStyles][std::string(kind)] = std::move(record);
    return flush();
}

Json DrawingsStore::records(const std::string& key) const {
    const Json& drawings = doc_.at(kDrawings);
    const auto it = drawings.find(key);
    if (it == drawings.end()) return Json::array();
    // A value that is no list is kept as one unreadable record rather than lost on the next save.
    return it->is_array() ? *it : Json::array({*it});
}

WriteOutcome DrawingsStore::set_records(const std::string& key, Json records) {
    doc_[kDrawings][key] = std::move(records);
    return flush();
}

WriteOutcome DrawingsStore::flush() {
    WriteOutcome outcome;
    try {
        if (state_ == State::unreadable) {
            const std::optional<std::filesystem::path> aside =
                support::keep_unreadable_file_aside(file_, "画线文件");
            outcome.notice = aside ? "画线文件 " + file_.string() + " 无法读取，原文件已另存为 " + aside->string()
                                   : std::string();
            state_ = State::missing;
        }
        support::write_text_atomic(file_, support::json_dumps(doc_, {.indent = 2, .ensure_ascii = false}));
        state_ = State::loaded;
        outcome.written = true;
    } catch (const std::exception& failure) {
        if (state_ == State::unreadable) {
            outcome.notice = "画线文件 " + file_.string() + " 无法读取，也无法另存，画线暂不写入：" + failure.what();
        }
        qWarning("画线文件 %s 写入失败（%s）", file_.string().c_str(), failure.what());
    }
    return outcome;
}

std::string context_key(std::string_view symbol, std::string_view period) {
    return std::string(symbol) + "|" + std::string(period);
}

// ---- records and lines ---------------------------------------------------------------------------

Placement place_records(const Json& records, std::span<const NaiveTime> times) {
    Placement out;
    if (!records.is_array()) return out;
    for (const Json& record : records) {
        if (auto line = read_record(record, times)) {
            out.lines.push_back(std::move(*line));
        } else {
            out.kept.push_back(record);
        }
    }
    return out;
}

std::optional<Json> record_for_line(const DrawnLine& line, std::span<const NaiveTime> times) {
    Json record = Json::object();
    if (line.kind == KIND_HLINE) {
        record["type"] = KIND_HLINE;
        record["price"] = line.price;
    } else if (line.kind == KIND_VLINE) {
        const auto index = static_cast<int64_t>(engine::round_half_even(line.x));
        record["type"] = KIND_VLINE;
        record["datetime"] = bar_time_text(times, index).value_or(line.datetime_str);
    } else {
        const auto start = bar_time_text(times, static_cast<int64_t>(engine::round_half_even(line.x0)));
        const auto end = bar_time_text(times, static_cast<int64_t>(engine::round_half_even(line.x1)));
        if (!start || !end) return std::nullopt;
        record["type"] = KIND_SEGMENT;
        record["start"] = Json::array({*start, line.y0});
        record["end"] = Json::array({*end, line.y1});
    }
    record["color"] = color_name(line.style.color);
    record["width"] = line.style.width;
    return record;
}

// ---- the board -----------------------------------------------------------------------------------

WriteOutcome DrawingBoard::set_context(std::string_view symbol, std::string_view period, const frame::BarFrame* bars) {
    WriteOutcome outcome;
    if (symbol == symbol_ && period == period_) {
        tick_ = infer_tick_size(symbol_, bars);
        return outcome;
    }
    if (!symbol_.empty()) outcome = save();
    symbol_ = std::string(symbol);
    period_ = std::string(period);
    tick_ = infer_tick_size(symbol_, bars);
    lines_.clear();
    times_.clear();
    // Until the new context is rebuilt on its bars, its stored records stay exactly as they are.
    kept_.clear();
    if (!symbol_.empty()) {
        for (const Json& record : store_.records(context_key(symbol_, period_))) kept_.push_back(record);
    }
    return outcome;
}

void DrawingBoard::reattach(const frame::BarFrame& bars) {
    lines_.clear();
    kept_.clear();
    times_.clear();
    if (symbol_.empty()) return;
    tick_ = infer_tick_size(symbol_, &bars);
    if (!bars.empty() && bars.column_kind(frame::col::kDatetime) == frame::ColumnKind::Time) times_ = bars.times();
    Placement placed = place_records(store_.records(context_key(symbol_, period_)), times_);
    lines_ = std::move(placed.lines);
    kept_ = std::move(placed.kept);
}

WriteOutcome DrawingBoard::save() {
    if (symbol_.empty()) return {};
    Json records = Json::array();
    for (const DrawnLine& line : lines_) {
        if (auto record = record_for_line(line, times_)) records.push_back(std::move(*record));
    }
    for (const Json& record : kept_) records.push_back(record);
    return store_.set_records(context_key(symbol_, period_), std::move(records));
}

}  // namespace orrery::chart::drawing
