// The drawing manager on a bare chart surface: modes and previews, lines made by clicks and snapped
// to bars and ticks, dragging lines, the line menu's styles and deletions, the context switch and
// rebuild from the drawings file.
#include "orrery/chart/drawing_manager.h"

#include "chart_test_util.h"
#include "orrery/frame/bar_frame.h"
#include "orrery/support/pyjson.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTemporaryDir>

#include <fstream>
#include <memory>
#include <sstream>

namespace orrery::chart {
namespace {

using drawing::DrawnLine;

// 100 one-minute bars closing at 100 + (i % 5) * 0.5, so the tick inferred for an unlisted symbol is 0.5.
frame::BarFrame bars(std::size_t n = 100) {
    frame::BarFrame f;
    f.set_times(testing::regular_times("2026-07-01 09:00:00", n, 1));
    std::vector<double> close(n);
    for (std::size_t i = 0; i < n; ++i) close[i] = 100.0 + static_cast<double>(i % 5) * 0.5;
    f.set_numbers("close", close);
    return f;
}

struct Rig {
    QTemporaryDir dir;
    ChartSurface surface;
    frame::BarFrame df = bars();
    std::vector<QString> notices;
    std::vector<QString> synced;
    bool confirm = true;
    std::unique_ptr<DrawingManager> m;

    Rig() {
        surface.view = engine::ChartView::kline();
        surface.view.bar_count = df.rows();
        surface.view.x = engine::XRange{-0.5, 99.5};
        surface.view.axis("price")->y0 = 90.0;
        surface.view.axis("price")->y1 = 110.0;
        surface.resize(1000, 700);
        DrawingManager::Hooks hooks;
        hooks.bars = [this]() -> const frame::BarFrame& { return df; };
        hooks.sync_buttons = [this](const QString& mode) { synced.push_back(mode); };
        hooks.notice = [this](const QString& text) { notices.push_back(text); };
        hooks.confirm_delete_all = [this](int) { return confirm; };
        hooks.pick_color = [](const QColor&) { return std::optional<QColor>(QColor("#12ABCD")); };
        m = std::make_unique<DrawingManager>(surface, "price", std::move(hooks));
        m->set_store_file(file());
    }
    std::filesystem::path file() const { return std::filesystem::path(dir.path().toStdString()) / "chart-drawings.json"; }
    Json stored() const {
        std::ifstream in(file());
        std::stringstream ss;
        ss << in.rdbuf();
        return Json::parse(ss.str());
    }
    // The surface position of chart point (x, y) on the price row.
    QPointF at(double x, double y) const {
        const auto vp = surface.viewport(ChartAxis{"price", {}});
        return QPointF(vp->x_to_px(x), vp->y_to_px(y));
    }
    void click(double x, double y) { m->on_clicked(SceneClick{at(x, y), Qt::LeftButton, false}); }
    void drag(QPointF from, QPointF to) {
        SceneDrag d{"price", Qt::LeftButton, Qt::NoModifier, true, false, from, from};
        m->on_drag(d);
        d.start = false;
        d.pos = (from + to) / 2;
        m->on_drag(d);
        d.pos = to;
        d.finish = true;
        m->on_drag(d);
    }
};

TEST(DrawingManager, NothingIsReadOrWrittenBeforeAContext) {
    Rig r;
    r.m->reattach();
    EXPECT_TRUE(r.m->items().empty());
    EXPECT_FALSE(r.m->item_at_scene_pos(r.at(50, 100)));
    EXPECT_FALSE(std::filesystem::exists(r.file()));
}

TEST(DrawingManager, ClicksMakeSnappedLinesAndEndTheMode) {
    Rig r;
    r.m->set_context("XX2609", "5");
    r.m->reattach();  // the plot of the context's bars
    EXPECT_DOUBLE_EQ(r.m->tick(), 0.5);

    r.m->start_mode("hline");
    r.m->on_mouse_moved(r.at(20.2, 101.3));
    EXPECT_EQ(r.m->preview_item_count(), 1u);
    r.click(20.2, 101.3);
    EXPECT_TRUE(r.m->active_mode().isEmpty());
    EXPECT_EQ(r.m->preview_item_count(), 0u);
    EXPECT_EQ(r.synced.back(), QString());
    ASSERT_EQ(r.m->lines().size(), 1u);
    EXPECT_DOUBLE_EQ(r.m->lines()[0].price, 101.5);

    r.m->start_mode("vline");
    r.click(30.4, 95.0);
    EXPECT_EQ(r.m->lines()[1].x, 30.0);
    EXPECT_EQ(r.m->lines()[1].datetime_str, "2026-07-01 09:30:00");

    r.m->start_mode("segment");
    r.click(40.0, 100.2);
    EXPECT_EQ(r.m->pending_point(), (std::optional<std::pair<int64_t, double>>{{40, 100.0}}));
    EXPECT_EQ(r.m->preview_item_count(), 1u);  // the first point's anchor
    r.m->on_mouse_moved(r.at(45, 103));
    EXPECT_EQ(r.m->preview_item_count(), 2u);  // anchor and rubber band
    r.click(40.3, 104.0);                      // the same bar: ignored
    EXPECT_EQ(r.m->lines().size(), 2u);
    r.click(60.0, 104.1);
    ASSERT_EQ(r.m->lines().size(), 3u);
    const DrawnLine& seg = r.m->lines()[2];
    EXPECT_EQ(std::make_tuple(seg.x0, seg.y0, seg.x1, seg.y1), std::make_tuple(40.0, 100.0, 60.0, 104.0));
    EXPECT_EQ(r.m->preview_item_count(), 0u);

    const Json records = r.stored()["drawings"]["XX2609|5"];
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["type"], "hline");
    EXPECT_EQ(records[1]["type"], "vline");
    EXPECT_EQ(records[2]["type"], "segment");

    // Outside the price row, and with no bars, a click draws nothing; no bars ends the mode.
    r.m->start_mode("hline");
    EXPECT_FALSE(r.m->on_clicked(SceneClick{QPointF(5, 690), Qt::LeftButton, false}));
    r.df = frame::BarFrame{};
    r.click(50, 100);
    EXPECT_TRUE(r.m->active_mode().isEmpty());
    EXPECT_EQ(r.m->lines().size(), 3u);
}

TEST(DrawingManager, HitTestFindsDrawnLinesOnlyTheLastOnTop) {
    Rig r;
    r.m->set_context("XX2609", "5");
    r.m->start_mode("hline");
    r.click(10, 100);
    r.m->start_mode("vline");
    r.click(50, 100);
    const auto& ids = r.m->items();
    EXPECT_EQ(r.m->item_at_scene_pos(r.at(20, 100)), ids[0]);
    EXPECT_EQ(r.m->item_at_scene_pos(r.at(50, 105)), ids[1]);
    EXPECT_EQ(r.m->item_at_scene_pos(r.at(50, 100)), ids[1]);  // the crossing: the later line
    EXPECT_FALSE(r.m->item_at_scene_pos(r.at(70, 105)));
    // A preview is never a drawn line.
    r.m->start_mode("hline");
    r.m->on_mouse_moved(r.at(70, 105));
    EXPECT_FALSE(r.m->item_at_scene_pos(r.at(70, 105)));
    // A chart item above a drawn line does not hide it.
    OverlayItem mark;
    mark.row = "price";
    mark.shape = OverlayShape::HLine;
    mark.y0 = 100;
    mark.z = 900;
    r.surface.overlays.add(mark);
    EXPECT_EQ(r.m->item_at_scene_pos(r.at(20, 100)), ids[0]);
}

TEST(DrawingManager, DraggingSnapsAndSavesAtTheRelease) {
    Rig r;
    r.m->set_context("XX2609", "5");
    r.m->start_mode("vline");
    r.click(30, 100);
    r.m->start_mode("segment");
    r.click(40, 100);
    r.click(60, 104);
    r.drag(r.at(30, 95), r.at(35.3, 95));
    EXPECT_EQ(r.m->lines()[0].x, 35.0);
    EXPECT_EQ(r.m->lines()[0].datetime_str, "2026-07-01 09:35:00");
    EXPECT_EQ(r.stored()["drawings"]["XX2609|5"][0]["datetime"], "2026-07-01 09:35:00");
    EXPECT_EQ(r.m->last_touched(), r.m->items()[0]);

    // One end alone, then the whole segment.
    r.drag(r.at(60, 104), r.at(70.2, 106.1));
    const DrawnLine& seg = r.m->lines()[1];
    EXPECT_EQ(std::make_tuple(seg.x0, seg.y0, seg.x1, seg.y1), std::make_tuple(40.0, 100.0, 70.0, 106.0));
    r.drag(r.at(55, 103), r.at(57, 102));
    EXPECT_EQ(std::make_tuple(seg.x0, seg.y0, seg.x1, seg.y1), std::make_tuple(42.0, 99.0, 72.0, 105.0));

    // A drag away from every line is not the manager's (the chart pans).
    SceneDrag d{"price", Qt::LeftButton, Qt::NoModifier, true, false, r.at(90, 92), r.at(90, 92)};
    EXPECT_FALSE(r.m->on_drag(d));
}

TEST(DrawingManager, LineMenuRestylesAndDeletes) {
    Rig r;
    r.m->set_context("XX2609", "5");
    for (double y : {100.0, 102.0, 104.0}) {
        r.m->start_mode("hline");
        r.click(10, y);
    }
    const OverlayList::Id first = r.m->items()[0];
    std::unique_ptr<QMenu> menu = r.m->build_line_menu(first);
    ASSERT_TRUE(menu);
    QStringList top;
    for (QAction* a : menu->actions()) top << a->text();
    EXPECT_EQ(top, (QStringList{"颜色", "粗细", "", "删除本线", "删除全部画线"}));
    QMenu* colors = menu->actions()[0]->menu();
    ASSERT_EQ(colors->actions().size(), 8);
    colors->actions()[2]->trigger();  // 红
    EXPECT_EQ(r.m->lines()[0].style.color, "#ff3b30");
    menu->actions()[1]->menu()->actions()[2]->trigger();  // 3px
    EXPECT_EQ(r.m->lines()[0].style.width, 3);
    colors->actions()[7]->trigger();  // 自定义...
    EXPECT_EQ(r.m->lines()[0].style.color, "#12abcd");
    // The chosen style is remembered for the next line of that kind.
    EXPECT_EQ(r.m->style_for("hline"), (drawing::DrawingStyle{"#12abcd", 3}));
    EXPECT_EQ(r.surface.overlays.find(first)->width, 3.0);

    menu->actions()[3]->trigger();  // 删除本线, from inside the menu that belongs to the line
    EXPECT_EQ(r.m->items().size(), 2u);
    EXPECT_EQ(r.surface.overlays.find(first), nullptr);
    EXPECT_EQ(r.stored()["drawings"]["XX2609|5"].size(), 2u);

    r.confirm = false;
    r.m->delete_all();
    EXPECT_EQ(r.m->items().size(), 2u);
    r.confirm = true;
    r.m->delete_all();
    EXPECT_TRUE(r.m->items().empty());
    EXPECT_EQ(r.stored()["drawings"]["XX2609|5"].size(), 0u);
}

TEST(DrawingManager, ContextSwitchKeepsEachContextsLines) {
    Rig r;
    r.m->set_context("XX2609", "5");
    r.m->reattach();
    r.m->start_mode("hline");
    r.click(10, 100);
    r.m->start_mode("hline");  // a switch ends the mode
    r.m->set_context("YY2609", "5");
    EXPECT_TRUE(r.m->active_mode().isEmpty());
    EXPECT_TRUE(r.m->items().empty());  // gone at once, before any plot
    EXPECT_EQ(r.surface.overlays.size(), 0u);
    r.df = frame::BarFrame{};  // the new frame is empty
    r.m->reattach();
    r.m->save();
    EXPECT_EQ(r.stored()["drawings"]["XX2609|5"].size(), 1u);
    EXPECT_TRUE(r.stored()["drawings"]["YY2609|5"].empty());  // nothing of XX was written under YY

    r.df = bars();
    r.m->set_context("XX2609", "5");
    r.m->reattach();
    ASSERT_EQ(r.m->lines().size(), 1u);
    EXPECT_DOUBLE_EQ(r.m->lines()[0].price, 100.0);

    // Another manager over the same file (a new run) finds the line again.
    Rig again;
    again.m->set_store_file(r.file());
    again.m->set_context("XX2609", "5");
    again.m->reattach();
    EXPECT_EQ(again.m->items().size(), 1u);
}

TEST(DrawingManager, HorizontalLinesShowTheirPriceWithTheTicksDecimals) {
    Rig r;
    r.m->set_context("XX2609", "5");  // tick 0.5: one decimal
    r.m->reattach();
    r.m->start_mode("hline");
    r.click(20, 101.3);
    r.m->start_mode("vline");
    r.click(30, 100);
    const OverlayList::Id hline = r.m->items()[0];
    const auto label = [&] { return r.surface.overlays.find(hline)->text; };
    EXPECT_EQ(label(), "101.5");
    EXPECT_TRUE(r.surface.overlays.find(r.m->items()[1])->text.isEmpty());  // a vertical line has none

    // The label follows the line while it is dragged and takes the line's colour.
    r.drag(r.at(60, 101.5), r.at(60, 103.1));
    EXPECT_EQ(label(), "103.0");
    r.m->set_item_color(hline, "#ff3b30");
    EXPECT_EQ(r.surface.overlays.find(hline)->color, QColor("#ff3b30"));

    // It stands near the right end of the line, above it, inside the price row.
    const OverlayItem item = *r.surface.overlays.find(hline);
    const auto row = r.surface.row_geometry("price");
    const auto vp = r.surface.viewport(ChartAxis{"price", {}});
    const QRectF box = OverlayList::label_rect(item, *vp, *row);
    ASSERT_FALSE(box.isEmpty());
    EXPECT_LE(box.right(), row->plot.left + row->plot.width);
    EXPECT_GT(box.center().x(), row->plot.left + 0.9 * row->plot.width);
    EXPECT_NEAR(box.bottom(), vp->y_to_px(103.0), 0.5);
    // A line at the top edge has its label below it.
    r.drag(r.at(60, 103.0), r.at(60, 109.6));
    EXPECT_EQ(label(), "109.5");
    EXPECT_GE(OverlayList::label_rect(*r.surface.overlays.find(hline), *vp, *row).top(), row->plot.top);
    r.m->start_mode("hline");
    r.click(20, 100.5);

    // After a plot on a whole-number tick the labels drop their decimals (a tie goes to the even
    // neighbour).
    for (std::size_t i = 0; i < r.df.rows(); ++i) r.df.mutable_numbers("close")[i] = 100.0 + static_cast<double>(i % 5);
    r.m->set_context("XX2609", "5");
    r.m->reattach();
    EXPECT_DOUBLE_EQ(r.m->tick(), 1.0);
    ASSERT_EQ(r.m->items().size(), 3u);
    EXPECT_EQ(r.surface.overlays.find(r.m->items()[0])->text, "110");
    EXPECT_EQ(r.surface.overlays.find(r.m->items()[2])->text, "100");
}

TEST(DrawingManager, AnUnreadableFileIsSetAsideWithANotice) {
    Rig r;
    {
        std::ofstream out(r.file());
        out << "{not json";
    }
    r.m->set_context("XX2609", "5");
    r.m->reattach();
    r.m->start_mode("hline");
    r.click(10, 100);
    ASSERT_EQ(r.notices.size(), 1u);
    EXPECT_EQ(r.stored()["drawings"]["XX2609|5"].size(), 1u);
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(r.file().parent_path())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2u);  // the new file and the old one under another name
}

}  // namespace
}  // namespace orrery::chart
