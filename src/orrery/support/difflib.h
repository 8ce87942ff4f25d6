#pragma once
// A port of Python's difflib: SequenceMatcher (Ratcliff/Obershelp matching with the automatic
// popular-element rule "autojunk"), its ratios and opcodes, and unified_diff. Results equal
// python3's for the same sequences, element for element: texts are compared as sequences of code
// points, line lists as sequences of lines.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrery::support {

struct MatchBlock {
    std::size_t a = 0;     // start in the first sequence
    std::size_t b = 0;     // start in the second sequence
    std::size_t size = 0;  // length of the block
    friend bool operator==(const MatchBlock&, const MatchBlock&) = default;
};

enum class OpTag { equal, replace, remove, insert };  // "equal", "replace", "delete", "insert"
std::string_view op_tag_text(OpTag tag);

struct Opcode {
    OpTag tag = OpTag::equal;
    std::size_t i1 = 0, i2 = 0, j1 = 0, j2 = 0;
    friend bool operator==(const Opcode&, const Opcode&) = default;
};

// SequenceMatcher(isjunk, a, b, autojunk) over sequences of T (char32_t for texts, std::string for
// lines). The sequences are copied in.
template <class T>
class SequenceMatcher {
public:
    using Junk = std::function<bool(const T&)>;

    SequenceMatcher(std::vector<T> a, std::vector<T> b, Junk isjunk = {}, bool autojunk = true);

    const std::vector<T>& a() const { return a_; }
    const std::vector<T>& b() const { return b_; }

    // find_longest_match(alo, ahi, blo, bhi): the longest block of a[alo:ahi] and b[blo:bhi], the
    // earliest in a and then in b among equally long ones, widened over junk as Python does.
    MatchBlock find_longest_match(std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi) const;
    // get_matching_blocks(): ascending, adjacent blocks merged, ending with (len(a), len(b), 0).
    const std::vector<MatchBlock>& get_matching_blocks() const;
    std::vector<Opcode> get_opcodes() const;
    std::vector<std::vector<Opcode>> get_grouped_opcodes(std::size_t n = 3) const;
    // 2.0 * matches / (len(a) + len(b)), 1.0 when both are empty.
    double ratio() const;

private:
    // Where each usable element of b occurs (b2j): the distinct elements in ascending order, and per
    // element its run of ascending positions in positions_.
    const std::size_t* occurrences(const T& elt, std::size_t& count) const;
    bool is_junk(const T& elt) const;

    std::vector<T> a_;
    std::vector<T> b_;
    std::vector<T> keys_;
    std::vector<std::pair<std::size_t, std::size_t>> ranges_;  // first, count
    std::vector<std::size_t> positions_;
    std::vector<T> junk_;  // ascending
    // Scratch rows of find_longest_match: run lengths ending at b[j], indexed by j + 1.
    mutable std::vector<std::size_t> row_;
    mutable std::vector<std::size_t> next_row_;
    mutable std::vector<std::size_t> touched_;
    mutable std::vector<std::size_t> next_touched_;
    mutable std::optional<std::vector<MatchBlock>> blocks_;
};

extern template class SequenceMatcher<char32_t>;
extern template class SequenceMatcher<std::string>;

// SequenceMatcher(None, a, b).ratio() of two texts taken as sequences of code points.
double sequence_ratio(std::u32string_view a, std::u32string_view b);
double sequence_ratio(std::string_view a, std::string_view b);  // UTF-8 texts

// unified_diff(a, b, fromfile, tofile, fromfiledate, tofiledate, n, lineterm): the lines of the
// diff in order, each as Python yields it (the content lines carry whatever line ends `a` and `b`
// hold; the header and range lines end with `lineterm`).
struct UnifiedDiffOptions {
    std::string fromfile;
    std::string tofile;
    std::string fromfiledate;
    std::string tofiledate;
    std::size_t n = 3;
    std::string lineterm = "\n";
};
std::vector<std::string> unified_diff(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                      const UnifiedDiffOptions& options = {});

}  // namespace orrery::support
