// The research centre over a 50 strategy x 40 symbol book (10 groups, about two thirds of the cells
// run): a full refresh with the table painted, and one scroll step repainted. Targets: a refresh and
// paint under 50 ms, a scroll repaint under 8 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orrery/research/store.h"
#include "orrery/ui/research_center/research_center.h"

namespace {

using namespace orrery;
using ui::research_center::ResearchCenter;

void ensure_app() {
    static QApplication* app = nullptr;
    if (app != nullptr) return;
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "bench_research_center";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
}

struct Book {
    QTemporaryDir dir;
    std::unique_ptr<ResearchCenter> center;

    Book() {
        ensure_app();
        const std::filesystem::path root(dir.path().toStdString());
        ui::research_center::ResearchCenterContext ctx;
        ctx.ledger = std::make_shared<research::账本>(root / "ledger.json");
        ctx.state_path = root / "state.json";
        ctx.slippage_path = root / "slippage.json";
        ctx.data_bounds = [](std::string_view) { return std::optional<std::pair<std::string, std::string>>(); };
        const char* roots[] = {"RB", "HC", "I", "J", "JM", "CU", "AL", "ZN", "NI", "SN", "AU", "AG", "L", "PP",
                               "V", "TA", "MA", "EG", "M", "Y", "P", "OI", "RM", "SR", "CF", "C", "CS", "A",
                               "FG", "SA", "RU", "BU", "FU", "SC", "SP", "UR", "AP", "JD", "LH", "PK"};
        for (const char* r : roots) ctx.symbols.push_back(std::string(r) + "9999");
        ctx.ledger->攒批([&](research::账本& book) {
            for (int s = 0; s < 50; ++s) {
                const std::string id = fmt::format("strategy_{:02}", s);
                ctx.strategies.push_back(Json{{"id", id}, {"名字", fmt::format("策略 {}", s)},
                                              {"分组", fmt::format("家族{}·子类{}", s / 10, s % 5)}});
                for (std::size_t k = 0; k < ctx.symbols.size(); ++k) {
                    if ((s + k) % 3 == 0) continue;
                    research::格子 c;
                    c.策略id = id;
                    c.品种 = ctx.symbols[k];
                    c.周期 = "1交易日";
                    c.收益率 = 0.01 * static_cast<double>((s * 7 + k * 3) % 60) - 0.2;
                    c.最大回撤 = 0.05 + 0.01 * static_cast<double>(k % 9);
                    c.笔数 = 10 + static_cast<int64_t>((s + k) % 70);
                    c.稳定度 = 0.5;
                    book.记一格(c);
                }
            }
        });
        center = std::make_unique<ResearchCenter>(ctx);
        center->resize(1600, 900);
        center->show();
        QApplication::processEvents();
    }
};

Book& book() {
    static Book b;
    return b;
}

void render(QWidget* w) {
    QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    w->render(&painter);
}

void BM_RefreshAndPaint(benchmark::State& state) {
    ResearchCenter& center = *book().center;
    for (auto _ : state) {
        center.refresh();
        render(center.table());
    }
}
BENCHMARK(BM_RefreshAndPaint)->Unit(benchmark::kMillisecond);

void BM_ScrollRepaint(benchmark::State& state) {
    ResearchCenter& center = *book().center;
    QScrollBar* bar = center.table()->verticalScrollBar();
    int step = 0;
    for (auto _ : state) {
        bar->setValue((++step * 30) % std::max(1, bar->maximum()));
        render(center.table()->viewport());
    }
}
BENCHMARK(BM_ScrollRepaint)->Unit(benchmark::kMillisecond);

}  // namespace
