#include "orrery/support/difflib.h"

#include <algorithm>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "orrery/support/utf8.h"

namespace orrery::support {

std::string_view op_tag_text(OpTag tag) {
    switch (tag) {
        case OpTag::equal: return "equal";
        case OpTag::replace: return "replace";
        case OpTag::remove: return "delete";
        case OpTag::insert: return "insert";
    }
    return "equal";
}

template <class T>
SequenceMatcher<T>::SequenceMatcher(std::vector<T> a, std::vector<T> b, Junk isjunk, bool autojunk)
    : a_(std::move(a)), b_(std::move(b)) {
    // __chain_b: where each element of b occurs, less junk and, with autojunk, popular elements.
    std::vector<std::size_t> order(b_.size());
    for (std::size_t j = 0; j < order.size(); ++j) order[j] = j;
    // By element, then by position (a stable order without stable_sort's scratch buffer).
    std::sort(order.begin(), order.end(), [this](std::size_t l, std::size_t r) {
        if (b_[l] < b_[r]) return true;
        if (b_[r] < b_[l]) return false;
        return l < r;
    });
    const std::size_t n = b_.size();
    const std::size_t ntest = n / 100 + 1;
    for (std::size_t k = 0; k < order.size();) {
        std::size_t end = k + 1;
        while (end < order.size() && !(b_[order[k]] < b_[order[end]])) ++end;
        const T& elt = b_[order[k]];
        if (isjunk && isjunk(elt)) {
            junk_.push_back(elt);
        } else if (!(autojunk && n >= 200 && end - k > ntest)) {
            keys_.push_back(elt);
            ranges_.emplace_back(positions_.size(), end - k);
            for (std::size_t i = k; i < end; ++i) positions_.push_back(order[i]);
        }
        k = end;
    }
    row_.assign(n + 1, 0);
    next_row_.assign(n + 1, 0);
}

template <class T>
const std::size_t* SequenceMatcher<T>::occurrences(const T& elt, std::size_t& count) const {
    const auto it = std::lower_bound(keys_.begin(), keys_.end(), elt);
    if (it == keys_.end() || elt < *it) {
        count = 0;
        return nullptr;
    }
    const auto& [first, n] = ranges_[static_cast<std::size_t>(it - keys_.begin())];
    count = n;
    return positions_.data() + first;
}

template <class T>
bool SequenceMatcher<T>::is_junk(const T& elt) const {
    return std::binary_search(junk_.begin(), junk_.end(), elt);
}

template <class T>
MatchBlock SequenceMatcher<T>::find_longest_match(std::size_t alo, std::size_t ahi, std::size_t blo,
                                                  std::size_t bhi) const {
    std::size_t besti = alo, bestj = blo, bestsize = 0;
    // row_[j + 1] is the length of the run ending at a[i - 1] and b[j]; only touched entries are
    // non-zero, and they are cleared again before the next row, as Python drops its j2len dict.
    for (std::size_t i = alo; i < ahi; ++i) {
        next_touched_.clear();
        std::size_t count = 0;
        const std::size_t* found = occurrences(a_[i], count);
        {
            for (const std::size_t j : std::span<const std::size_t>(found, count)) {
                if (j < blo) continue;
                if (j >= bhi) break;
                const std::size_t k = row_[j] + 1;
                next_row_[j + 1] = k;
                next_touched_.push_back(j + 1);
                if (k > bestsize) {
                    besti = i + 1 - k;
                    bestj = j + 1 - k;
                    bestsize = k;
                }
            }
        }
        for (const std::size_t t : touched_) row_[t] = 0;
        std::swap(row_, next_row_);
        std::swap(touched_, next_touched_);
    }
    for (const std::size_t t : touched_) row_[t] = 0;
    touched_.clear();

    const auto junk = [this](const T& elt) { return !junk_.empty() && is_junk(elt); };
    while (besti > alo && bestj > blo && !junk(b_[bestj - 1]) && a_[besti - 1] == b_[bestj - 1]) {
        --besti, --bestj, ++bestsize;
    }
    while (besti + bestsize < ahi && bestj + bestsize < bhi && !junk(b_[bestj + bestsize]) &&
           a_[besti + bestsize] == b_[bestj + bestsize]) {
        ++bestsize;
    }
    while (besti > alo && bestj > blo && junk(b_[bestj - 1]) && a_[besti - 1] == b_[bestj - 1]) {
        --besti, --bestj, ++bestsize;
    }
    while (besti + bestsize < ahi && bestj + bestsize < bhi && junk(b_[bestj + bestsize]) &&
           a_[besti + bestsize] == b_[bestj + bestsize]) {
        ++bestsize;
    }
    return MatchBlock{besti, bestj, bestsize};
}

template <class T>
const std::vector<MatchBlock>& SequenceMatcher<T>::get_matching_blocks() const {
    if (blocks_) return *blocks_;
    const std::size_t la = a_.size(), lb = b_.size();
    struct Window {
        std::size_t alo, ahi, blo, bhi;
    };
    std::vector<Window> queue{{0, la, 0, lb}};
    std::vector<MatchBlock> found;
    while (!queue.empty()) {
        const Window w = queue.back();
        queue.pop_back();
        const MatchBlock x = find_longest_match(w.alo, w.ahi, w.blo, w.bhi);
        if (x.size == 0) continue;
        found.push_back(x);
        if (w.alo < x.a && w.blo < x.b) queue.push_back({w.alo, x.a, w.blo, x.b});
        if (x.a + x.size < w.ahi && x.b + x.size < w.bhi) queue.push_back({x.a + x.size, w.ahi, x.b + x.size, w.bhi});
    }
    std::sort(found.begin(), found.end(), [](const MatchBlock& l, const MatchBlock& r) {
        return std::tie(l.a, l.b, l.size) < std::tie(r.a, r.b, r.size);
    });
    std::vector<MatchBlock> merged;
    MatchBlock run{0, 0, 0};
    for (const MatchBlock& block : found) {
        if (run.a + run.size == block.a && run.b + run.size == block.b) {
            run.size += block.size;
        } else {
            if (run.size != 0) merged.push_back(run);
            run = block;
        }
    }
    if (run.size != 0) merged.push_back(run);
    merged.push_back(MatchBlock{la, lb, 0});
    blocks_ = std::move(merged);
    return *blocks_;
}

template <class T>
std::vector<Opcode> SequenceMatcher<T>::get_opcodes() const {
    std::size_t i = 0, j = 0;
    std::vector<Opcode> answer;
    for (const MatchBlock& block : get_matching_blocks()) {
        std::optional<OpTag> tag;
        if (i < block.a && j < block.b) {
            tag = OpTag::replace;
        } else if (i < block.a) {
            tag = OpTag::remove;
        } else if (j < block.b) {
            tag = OpTag::insert;
        }
        if (tag) answer.push_back(Opcode{*tag, i, block.a, j, block.b});
        i = block.a + block.size;
        j = block.b + block.size;
        if (block.size != 0) answer.push_back(Opcode{OpTag::equal, block.a, i, block.b, j});
    }
    return answer;
}

template <class T>
std::vector<std::vector<Opcode>> SequenceMatcher<T>::get_grouped_opcodes(std::size_t n) const {
    std::vector<Opcode> codes = get_opcodes();
    if (codes.empty()) codes.push_back(Opcode{OpTag::equal, 0, 1, 0, 1});
    if (codes.front().tag == OpTag::equal) {
        Opcode& c = codes.front();
        c.i1 = std::max(c.i1, c.i2 >= n ? c.i2 - n : 0);
        c.j1 = std::max(c.j1, c.j2 >= n ? c.j2 - n : 0);
    }
    if (codes.back().tag == OpTag::equal) {
        Opcode& c = codes.back();
        c.i2 = std::min(c.i2, c.i1 + n);
        c.j2 = std::min(c.j2, c.j1 + n);
    }
    const std::size_t nn = n + n;
    std::vector<std::vector<Opcode>> groups;
    std::vector<Opcode> group;
    for (Opcode c : codes) {
        if (c.tag == OpTag::equal && c.i2 - c.i1 > nn) {
            group.push_back(Opcode{OpTag::equal, c.i1, std::min(c.i2, c.i1 + n), c.j1, std::min(c.j2, c.j1 + n)});
            groups.push_back(std::move(group));
            group.clear();
            c.i1 = std::max(c.i1, c.i2 >= n ? c.i2 - n : 0);
            c.j1 = std::max(c.j1, c.j2 >= n ? c.j2 - n : 0);
        }
        group.push_back(c);
    }
    if (!group.empty() && !(group.size() == 1 && group.front().tag == OpTag::equal)) groups.push_back(std::move(group));
    return groups;
}

template <class T>
double SequenceMatcher<T>::ratio() const {
    std::size_t matches = 0;
    for (const MatchBlock& block : get_matching_blocks()) matches += block.size;
    const std::size_t length = a_.size() + b_.size();
    return length != 0 ? 2.0 * static_cast<double>(matches) / static_cast<double>(length) : 1.0;
}

template class SequenceMatcher<char32_t>;
template class SequenceMatcher<std::string>;

double sequence_ratio(std::u32string_view a, std::u32string_view b) {
    return SequenceMatcher<char32_t>(std::vector<char32_t>(a.begin(), a.end()), std::vector<char32_t>(b.begin(), b.end()))
        .ratio();
}

double sequence_ratio(std::string_view a, std::string_view b) {
    return sequence_ratio(std::u32string_view(utf8_decode(a)), std::u32string_view(utf8_decode(b)));
}

namespace {

// _format_range_unified: "start,length" counted from 1, the bare line for a length of 1, the line
// before an empty range.
std::string format_range_unified(std::size_t start, std::size_t stop) {
    std::size_t beginning = start + 1;
    const std::size_t length = stop - start;
    if (length == 1) return fmt::format("{}", beginning);
    if (length == 0) --beginning;
    return fmt::format("{},{}", beginning, length);
}

}  // namespace

std::vector<std::string> unified_diff(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                      const UnifiedDiffOptions& options) {
    std::vector<std::string> out;
    const SequenceMatcher<std::string> matcher(a, b);
    bool started = false;
    for (const std::vector<Opcode>& group : matcher.get_grouped_opcodes(options.n)) {
        if (!started) {
            started = true;
            const std::string fromdate = options.fromfiledate.empty() ? "" : "\t" + options.fromfiledate;
            const std::string todate = options.tofiledate.empty() ? "" : "\t" + options.tofiledate;
            out.push_back("--- " + options.fromfile + fromdate + options.lineterm);
            out.push_back("+++ " + options.tofile + todate + options.lineterm);
        }
        const Opcode& first = group.front();
        const Opcode& last = group.back();
        out.push_back(fmt::format("@@ -{} +{} @@{}", format_range_unified(first.i1, last.i2),
                                  format_range_unified(first.j1, last.j2), options.lineterm));
        for (const Opcode& c : group) {
            if (c.tag == OpTag::equal) {
                for (std::size_t i = c.i1; i < c.i2; ++i) out.push_back(" " + a[i]);
                continue;
            }
            if (c.tag == OpTag::replace || c.tag == OpTag::remove) {
                for (std::size_t i = c.i1; i < c.i2; ++i) out.push_back("-" + a[i]);
            }
            if (c.tag == OpTag::replace || c.tag == OpTag::insert) {
                for (std::size_t j = c.j1; j < c.j2; ++j) out.push_back("+" + b[j]);
            }
        }
    }
    return out;
}

}  // namespace orrery::support
