// orrery_demo_data: writes the deterministic demo market history into an installation folder.
//
//   orrery_demo_data --root DIR [--csv-dir DIR] [--days N] [--symbols L9999,NI9999,...]
//                    [--end-date YYYY-MM-DD] [--csv-only]
//
// For the CSV loader benchmark: --days 1000 --symbols L9999 --csv-only (about 345,000 rows).
#include "demo_data/demo_data.h"

#include "orrery/support/error.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kUsage =
    "usage: orrery_demo_data --root DIR [--csv-dir DIR] [--days N] [--symbols L9999,NI9999,...]\n"
    "                        [--end-date YYYY-MM-DD] [--csv-only]\n"
    "  --root DIR        installation folder; databases go to DIR/数据库\n"
    "  --csv-dir DIR     canonical 1-minute CSV folder (default DIR/1m-整理后)\n"
    "  --days N          trading days (default 250)\n"
    "  --symbols LIST    comma-separated series (default L9999,NI9999,IF9999,RB9999)\n"
    "  --end-date DATE   last trading day (default 2026-12-11)\n"
    "  --csv-only        write the CSV files only, no databases\n";

std::vector<std::string> split_symbols(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view part = text.substr(start, comma - start);
        if (!part.empty()) out.emplace_back(part);
        start = comma + 1;
    }
    return out;
}

int fail(const std::string& message) {
    std::cerr << "orrery_demo_data: " << message << "\n" << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    orrery::demo::DemoOptions options;
    std::string root;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--csv-only") {
            options.write_databases = false;
            continue;
        }
        if (i + 1 >= argc) return fail(std::string("missing value after ") + std::string(arg));
        const std::string_view value = argv[++i];
        if (arg == "--root") {
            root = value;
        } else if (arg == "--csv-dir") {
            options.csv_dir = std::string(value);
        } else if (arg == "--days") {
            int days = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), days);
            if (ec != std::errc() || end != value.data() + value.size() || days < 1) {
                return fail("--days needs a whole number of at least 1");
            }
            options.trading_days = days;
        } else if (arg == "--symbols") {
            options.symbols = split_symbols(value);
            if (options.symbols.empty()) return fail("--symbols needs at least one symbol");
        } else if (arg == "--end-date") {
            options.end_date = orrery::support::NaiveTime::parse_date(value);
            if (options.end_date.is_nat()) return fail("--end-date needs YYYY-MM-DD");
        } else {
            return fail("unknown option " + std::string(arg));
        }
    }
    if (root.empty()) return fail("--root is required");

    options.progress = [](const std::string& line) { std::cout << line << std::endl; };
    try {
        orrery::demo::generate_demo_data(root, options);
    } catch (const std::exception& e) {
        std::cerr << "orrery_demo_data: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
