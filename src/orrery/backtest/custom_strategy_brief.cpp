// Brief cards from the header comments of strategy files.
#include "orrery/backtest/custom_strategy_brief.h"

#include <QChar>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "orrery/backtest/custom_strategies.h"
#include "orrery/backtest/custom_strategy_literals.h"
#include "orrery/support/utf8.h"

namespace orrery::backtest {
namespace {

using support::strip;

constexpr std::size_t kMaxHeaderLines = 60;
constexpr std::size_t kCacheLimit = 512;
constexpr std::string_view kOpen = "【";
constexpr std::string_view kClose = "】";

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
    for (std::string_view word : words) {
        if (contains(text, word)) return true;
    }
    return false;
}

// The text after leading whitespace (the regular expression's "\s*").
std::string_view skip_space(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const support::Utf8Unit unit = support::utf8_decode_at(text, pos);
        if (!unit.valid || !support::is_python_space(unit.code_point)) break;
        pos += unit.length;
    }
    return text.substr(pos);
}

// "【(.+?)】" at the start of the text: the shortest non-empty tag and the rest after "】".
struct Bracket {
    std::string_view tag;
    std::string_view rest;
};
std::optional<Bracket> leading_bracket(std::string_view text) {
    if (!text.starts_with(kOpen) || text.size() == kOpen.size()) return std::nullopt;
    const std::size_t tag_start = kOpen.size();
    const std::size_t first = support::utf8_decode_at(text, tag_start).length;  // the tag's first code point
    const std::size_t close = text.find(kClose, tag_start + first);
    if (close == std::string_view::npos) return std::nullopt;
    return Bracket{text.substr(tag_start, close - tag_start), text.substr(close + kClose.size())};
}

// "V\d+" at the start of a tag: a capital V and at least one decimal digit of any script.
bool is_version_tag(std::string_view tag) {
    if (!tag.starts_with('V') || tag.size() < 2) return false;
    const support::Utf8Unit unit = support::utf8_decode_at(tag, 1);
    return unit.valid && QChar::isDigit(unit.code_point);
}

// The field-head pattern: a bracket field, or one of the field words followed by a colon.
bool is_field_head(std::string_view line) {
    if (leading_bracket(line)) return true;
    static constexpr std::string_view kFieldWords[] = {"来源", "源文件", "口径", "成交口径", "指标口径", "注意", "移植保真", "保真备注",
                                                       "验证", "备注", "推荐周期", "等级", "留痕", "策略", "差异", "注"};
    for (std::string_view word : kFieldWords) {
        if (!line.starts_with(word)) continue;
        const std::string_view after = line.substr(word.size());
        if (after.starts_with("：") || after.starts_with(":")) return true;
    }
    return false;
}

// The text after a prefix, stripped; absent when the line does not begin with it.
std::optional<std::string> after_prefix(std::string_view line, std::string_view prefix) {
    if (!line.starts_with(prefix)) return std::nullopt;
    return strip(line.substr(prefix.size()));
}

// Appends the code points of `text` that are brackets to the opening and closing counts.
void count_brackets(std::string_view text, int& opening, int& closing) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (text.substr(pos).starts_with("（")) {
            ++opening;
        } else if (text.substr(pos).starts_with("）")) {
            ++closing;
        } else if (text[pos] == '(') {
            ++opening;
        } else if (text[pos] == ')') {
            ++closing;
        }
        pos += support::utf8_decode_at(text, pos).length;
    }
}

std::string clause_tag(std::string_view clause) {
    if (contains_any(clause, 开仓词)) return "开仓";
    if (contains_any(clause, 平仓词)) return "平仓";
    const bool stop = contains(clause, "止损");
    const bool take = contains(clause, "止盈");
    if (stop && take) return "止损止盈";
    if (stop) return "止损";
    if (take) return "止盈";
    return "说明";
}

// ---- header lines ----------------------------------------------------------------------------------

// The header comment lines of the file: at most the first 60 lines, stopping at the first
// non-blank line that does not begin with "#"; blank lines skipped, the others stripped of
// whitespace and of their leading "#". Lines end at "\n", "\r\n" or "\r", as the file is read as
// text. Absent when the file cannot be read; StrategySourceError when a line read is not UTF-8.
std::optional<std::vector<std::string>> header_lines(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::string> lines;
    std::string line;
    bool at_end = false;
    for (std::size_t count = 0; count < kMaxHeaderLines && !at_end; ++count) {
        line.clear();
        for (;;) {
            const int ch = in.get();
            if (ch == std::char_traits<char>::eof()) {
                at_end = true;
                break;
            }
            if (ch == '\n') break;
            if (ch == '\r') {
                if (in.peek() == '\n') in.get();
                break;
            }
            line.push_back(static_cast<char>(ch));
        }
        if (in.bad()) return std::nullopt;
        if (at_end && line.empty()) break;
        if (!support::utf8_valid(line)) throw StrategySourceError("策略文件不是 UTF-8 文本：" + path.string());
        const std::string trimmed = strip(line);
        if (trimmed.empty()) continue;
        if (!trimmed.starts_with('#')) break;
        lines.push_back(strip(support::lstrip(trimmed, "#")));
    }
    return lines;
}

// ---- the two passes --------------------------------------------------------------------------------

// The six-slot card, or absent when no line is a six-slot line.
std::optional<BriefCard> six_slot_card(const std::vector<std::string>& lines) {
    std::array<std::optional<std::string>, SIX_SLOTS.size()> slot_texts;
    bool any = false;
    for (const std::string& line : lines) {
        const std::optional<Bracket> bracket = leading_bracket(line);
        if (!bracket) continue;
        for (std::size_t i = 0; i < SIX_SLOTS.size(); ++i) {
            if (bracket->tag != SIX_SLOTS[i]) continue;
            if (!slot_texts[i]) slot_texts[i] = support::rstrip(strip(skip_space(bracket->rest)), "。");
            any = true;
        }
    }
    if (!any) return std::nullopt;
    BriefCard card;
    for (std::size_t i = 0; i < SIX_SLOTS.size(); ++i) {
        if (slot_texts[i]) card.emplace_back(std::string(SIX_SLOTS[i]), *slot_texts[i]);
    }
    return card;
}

std::shared_ptr<const BriefCard> rule_card(const std::vector<std::string>& lines) {
    std::string 规则, 系列, 指标, 成交;
    bool 接规则 = false;
    for (const std::string& line : lines) {
        if (const std::optional<Bracket> bracket = leading_bracket(line)) {
            接规则 = false;
            const std::string body = strip(bracket->rest);
            if (规则.empty() && (bracket->tag == "本版" || bracket->tag == "核心思路" || is_version_tag(bracket->tag))) {
                规则 = body;
            } else if (bracket->tag == "系列" && 系列.empty()) {
                系列 = body;
            }
            continue;
        }
        if (规则.empty()) {
            if (auto rest = after_prefix(line, "核心思路：")) {
                规则 = std::move(*rest);
                接规则 = true;
                continue;
            }
            if (auto rest = after_prefix(line, "组合：")) {
                规则 = std::move(*rest);
                continue;
            }
        }
        if (指标.empty()) {
            if (auto rest = after_prefix(line, "指标口径：")) {
                接规则 = false;
                指标 = std::move(*rest);
                continue;
            }
        }
        if (成交.empty()) {
            if (auto rest = after_prefix(line, "成交口径：")) {
                接规则 = false;
                成交 = std::move(*rest);
                continue;
            }
        }
        if (接规则) {
            if (is_field_head(line)) {
                接规则 = false;
            } else {
                规则 = strip(规则 + " " + line);
            }
        }
    }
    if (规则.empty()) return nullptr;
    auto card = std::make_shared<BriefCard>(白话拆条(规则));
    if (!系列.empty()) card->emplace_back("系列", 系列);
    if (!指标.empty()) card->emplace_back("指标", 指标);
    if (!成交.empty()) card->emplace_back("成交", 成交);
    if (card->empty()) return nullptr;
    return card;
}

// ---- the card cache --------------------------------------------------------------------------------

struct CardCache {
    std::mutex mutex;
    std::map<std::pair<std::string, int64_t>, std::shared_ptr<const BriefCard>> cards;
};

CardCache& card_cache() {
    static CardCache cache;
    return cache;
}

}  // namespace

BriefCard 白话拆条(std::optional<std::string_view> text) {
    BriefCard out;
    if (!text || text->empty()) return out;
    // Split at "；" and "。", each separator taking the whitespace right after it.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t pos = 0; pos < text->size();) {
        const std::string_view rest = text->substr(pos);
        if (rest.starts_with("；") || rest.starts_with("。")) {
            pieces.push_back(text->substr(start, pos - start));
            const std::string_view after = skip_space(rest.substr(std::string_view("；").size()));
            pos = text->size() - after.size();
            start = pos;
            continue;
        }
        pos += support::utf8_decode_at(*text, pos).length;
    }
    pieces.push_back(text->substr(start));
    for (std::string_view piece : pieces) {
        std::string clause = strip(piece);
        if (clause.starts_with("（")) {
            clause = strip(std::string_view(clause).substr(std::string_view("（").size()));
        } else if (clause.starts_with('(')) {
            clause = strip(std::string_view(clause).substr(1));
        }
        const bool wide_close = clause.ends_with("）");
        if (wide_close || clause.ends_with(')')) {
            int opening = 0;
            int closing = 0;
            count_brackets(clause, opening, closing);
            if (closing > opening) {
                const std::size_t cut = wide_close ? std::string_view("）").size() : 1;
                clause = strip(std::string_view(clause).substr(0, clause.size() - cut));
            }
        }
        if (clause.empty()) continue;
        std::string tag = clause_tag(clause);
        out.emplace_back(std::move(tag), std::move(clause));
    }
    return out;
}

std::shared_ptr<const BriefCard> custom_strategy_brief_card(std::string_view instance_id) {
    std::filesystem::path path;
    try {
        path = custom_strategy_path(instance_id);
    } catch (const CustomStrategyError&) {
        return nullptr;  // an id that names no file
    }
    std::error_code ec;
    const std::filesystem::file_time_type modified = std::filesystem::last_write_time(path, ec);
    if (ec) return nullptr;  // no file, or its status cannot be read: nothing cached
    const auto key = std::make_pair(
        path.string(), static_cast<int64_t>(
                           std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count()));
    CardCache& cache = card_cache();
    {
        std::lock_guard lock(cache.mutex);
        if (const auto it = cache.cards.find(key); it != cache.cards.end()) return it->second;
    }
    // Computed outside the lock (file I/O); a card computed twice by two threads is the same card.
    std::shared_ptr<const BriefCard> card;
    if (const std::optional<std::vector<std::string>> lines = header_lines(path)) {
        if (std::optional<BriefCard> six = six_slot_card(*lines)) {
            card = std::make_shared<const BriefCard>(std::move(*six));
        } else {
            card = rule_card(*lines);
        }
    }
    std::lock_guard lock(cache.mutex);
    if (const auto it = cache.cards.find(key); it != cache.cards.end()) return it->second;
    if (cache.cards.size() > kCacheLimit) cache.cards.clear();
    cache.cards.emplace(key, card);
    return card;
}

}  // namespace orrery::backtest
