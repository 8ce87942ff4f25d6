#pragma once
// Reader for the golden TSV tables written by tools/golden/gen_pytext.py: one row per line, cells
// split at tabs, lines starting with '#' skipped, text inputs escaped with backslashes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace orrery::support::golden {

using Row = std::vector<std::string>;

inline std::vector<Row> read_table(const std::string& name, size_t columns) {
    std::string path = ORRERY_TEST_DATA_DIR;
    path.append("/pytext/").append(name);
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot open " << path;
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        Row row;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
            row.push_back(line.substr(start, tab - start));
        }
        row.push_back(line.substr(start));
        EXPECT_EQ(row.size(), columns) << name << ": " << line;
        if (row.size() == columns) rows.push_back(std::move(row));
    }
    EXPECT_FALSE(rows.empty()) << name;
    return rows;
}

// Undoes the generator's escapes: \\ \t \n \r \v \f and \xHH.
inline std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        const char c = text[++i];
        switch (c) {
            case 't': out.push_back('\t'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 'v': out.push_back('\v'); break;
            case 'f': out.push_back('\f'); break;
            case 'x':
                out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
                i += 2;
                break;
            default: out.push_back(c); break;
        }
    }
    return out;
}

}  // namespace orrery::support::golden
