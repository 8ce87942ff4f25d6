// The series kernels against the table pandas wrote (tools/golden/gen_series.py): every rolling,
// exponential, shift and MACD case of the table, NaN heads, NaN inside windows and NaN tails
// included.
#include "orrery/series/ewm.h"
#include "orrery/series/indicators.h"
#include "orrery/series/rolling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace orrery::series {
namespace {

struct GoldenRow {
    std::string input;
    std::string op;
    std::map<std::string, double> args;
    std::vector<double> values;
    std::vector<double> expected;
};

std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) parts.push_back(part);
    return parts;
}

std::vector<double> parse_values(const std::string& text) {
    std::vector<double> out;
    for (const std::string& v : split(text, ',')) out.push_back(std::strtod(v.c_str(), nullptr));  // "nan" too
    return out;
}

std::vector<GoldenRow> load_golden() {
    std::ifstream in(std::string(ORRERY_TEST_DATA_DIR) + "/series/kernels.tsv");
    std::vector<GoldenRow> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto cols = split(line + "\t", '\t');  // keeps the empty last columns of the empty input
        GoldenRow row{cols.at(0), cols.at(1), {}, {}, {}};
        for (const std::string& kv : split(cols.at(2), ';')) {
            const auto eq = kv.find('=');
            row.args[kv.substr(0, eq)] = std::strtod(kv.c_str() + eq + 1, nullptr);
        }
        row.values = cols.size() > 3 ? parse_values(cols[3]) : std::vector<double>{};
        row.expected = cols.size() > 4 ? parse_values(cols[4]) : std::vector<double>{};
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<double> run(const GoldenRow& r) {
    auto arg = [&r](const char* key, double fallback) {
        const auto it = r.args.find(key);
        return it == r.args.end() ? fallback : it->second;
    };
    Window w{static_cast<std::size_t>(arg("window", 0)), std::nullopt};
    if (r.args.count("min_periods")) w.min_periods = static_cast<std::size_t>(arg("min_periods", 0));
    if (r.op == "rolling_mean") return rolling_mean(r.values, w);
    if (r.op == "rolling_sum") return rolling_sum(r.values, w);
    if (r.op == "rolling_max") return rolling_max(r.values, w);
    if (r.op == "rolling_min") return rolling_min(r.values, w);
    if (r.op == "rolling_std") return rolling_std(r.values, w);
    if (r.op == "shift") return shift(r.values, static_cast<std::int64_t>(arg("periods", 0)));
    if (r.op == "ewm_mean") {
        Ewm e = Ewm::from_span(arg("span", 1), arg("adjust", 1) != 0);
        e.ignore_na = arg("ignore_na", 0) != 0;
        e.min_periods = static_cast<std::size_t>(arg("min_periods", 0));
        return ewm_mean(r.values, e);
    }
    const Macd m = macd(r.values, static_cast<int>(arg("fast", 12)), static_cast<int>(arg("slow", 26)),
                        static_cast<int>(arg("mid", 9)));
    if (r.op == "macd_diff") return m.diff;
    if (r.op == "macd_dea") return m.dea;
    if (r.op == "macd_hist") return m.macd;
    ADD_FAILURE() << "unknown operation " << r.op;
    return {};
}

TEST(SeriesKernels, MatchPandasOnEveryGoldenCase) {
    const auto rows = load_golden();
    ASSERT_GT(rows.size(), 300u);
    for (const GoldenRow& r : rows) {
        const std::vector<double> got = run(r);
        ASSERT_EQ(got.size(), r.expected.size()) << r.input << " " << r.op;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const double want = r.expected[i];
            const std::string where = r.input + " " + r.op + " row " + std::to_string(i);
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(got[i])) << where << ": " << got[i];
            } else {
                EXPECT_NEAR(got[i], want, 1e-9 * std::max(1.0, std::abs(want))) << where;
            }
        }
    }
}

TEST(SeriesKernels, RefusesWindowsPandasRefuses) {
    const std::vector<double> v{1, 2, 3};
    EXPECT_THROW(rolling_mean(v, Window{2, 3}), std::invalid_argument);
    EXPECT_THROW(rolling_max(v, Window{1, 2}), std::invalid_argument);
    EXPECT_THROW(Ewm::from_span(0.5), std::invalid_argument);
    EXPECT_THROW(macd(v, 0, 26, 9), std::invalid_argument);
    std::vector<double> out(2);
    EXPECT_THROW(rolling_mean_into(v, Window{2, {}}, out), std::invalid_argument);
}

TEST(SeriesKernels, FlatWindowsGiveTheValueExactly) {
    // A long run of one price after other prices: no rounding residue of the running sums.
    std::vector<double> v{3511.7, 3519.3, 3502.1};
    v.insert(v.end(), 50, 3512.2);
    const auto mean = rolling_mean(v, Window{10, {}});
    const auto sd = rolling_std(v, Window{10, {}});
    EXPECT_EQ(mean.back(), 3512.2);
    EXPECT_EQ(sd.back(), 0.0);
    const Macd m = macd(std::vector<double>(30, 3512.2));
    for (std::size_t i = 0; i < m.rows(); ++i) EXPECT_EQ(m.macd[i], 0.0);
}

TEST(SeriesKernels, MacdIntoReusesBuffersAndMatchesAFreshRun) {
    Macd m = macd(std::vector<double>(500, 1.0));
    const double* kept = m.diff.data();
    const std::vector<double> close{10, 11, 12, 11, 13, 12, 14};
    macd_into(m, close);
    EXPECT_EQ(m.diff.data(), kept);
    const Macd fresh = macd(close);
    EXPECT_EQ(m.diff, fresh.diff);
    EXPECT_EQ(m.dea, fresh.dea);
    EXPECT_EQ(m.macd, fresh.macd);
    EXPECT_EQ(m.diff[0], 0.0);
}

}  // namespace
}  // namespace orrery::series
