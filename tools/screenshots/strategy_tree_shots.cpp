#include "strategy_tree_shots.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "orrery/support/paths.h"
#include "orrery/strategy_tree_model.h"
#include "orrery/support/pyjson.h"
#include "orrery/ui/tree/strategy_tree.h"

namespace {

using orrery::Json;
using orrery::ui::tree::StrategyTree;

Json entry(const std::string& id, const std::string& name, const std::string& parent = "",
           const std::string& base = "turtle_breakout") {
    return {{"instance_id", id}, {"base_id", base}, {"name", name}, {"builtin", false}, {"hidden", false},
            {"note", ""}, {"parent_instance_id", parent}, {"iteration_note", ""}, {"created_at", ""}};
}

Json library() {
    Json a = entry("turtle_breakout@c1", "海龟突破·螺纹日内");
    a["tags"] = Json::array({"经典", "实盘候选"});
    a["note"] = "螺纹 15 分钟，2025 年下半年表现最稳。";
    Json b = entry("turtle_breakout@c2", "海龟突破·收紧止损", "turtle_breakout@c1");
    b["iteration_note"] = "止损从 2ATR 收到 1.5ATR";
    Json c = entry("pullback_ma@c1", "回踩确认·均线20", "", "pullback_ma");
    c["tags"] = Json::array({"经典"});
    Json d = entry("pullback_quality_score@c1", "回踩质量·高分档", "", "pullback_quality_score");
    d["tags"] = Json::array({"实盘候选"});
    Json groups = Json::array({
        {{"name", "趋势·突破"}, {"builtin", false}, {"note", "突破类策略"},
         {"strategies", Json::array({a, b, entry("turtle_breakout@c3", "海龟突破·加过滤", "turtle_breakout@c2")})}},
        {{"name", "趋势·回踩"}, {"builtin", false}, {"note", ""},
         {"strategies", Json::array({c, d, entry("vp_pullback_standard@c1", "量仓价回踩·标准", "", "vp_pullback_standard")})}},
        {{"name", "观察池"}, {"builtin", false}, {"note", ""},
         {"strategies", Json::array({entry("candle_color_test@c1", "阴阳线测试", "", "candle_color_test")})}},
    });
    return {{"version", 1}, {"groups", groups}, {"known_tags", Json::array({"经典", "实盘候选"})},
            {"default_strategy_id", "pullback_ma@c1"}, {"expanded_ids", Json::array({"turtle_breakout@c1", "turtle_breakout@c2"})},
            {"collapsed_keys", Json::array({"group:观察池"})}};
}

orrery::ui::tree::BadgeMap badges(const std::vector<std::string>&) {
    return {{"turtle_breakout@c1", "+9.2% 46%"}, {"turtle_breakout@c2", "+12.7% 51%"},
            {"turtle_breakout@c3", "-3.5% 38%"}, {"pullback_ma@c1", "+4.1% 55%"},
            {"pullback_quality_score@c1", "+0.0% 50%"}, {"vp_pullback_standard@c1", "+21.4% 43%"}};
}

}  // namespace

bool shoot_strategy_tree(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&)) {
    namespace model = orrery::strategy_tree_model;
    // A clean library each time: the tree is built from the file and drops the catalogue groups
    // that the loader appends, so the picture shows only the user's own groups.
    std::filesystem::create_directories(orrery::support::runtime_dir());
    {
        std::ofstream out(model::TREE_STATE_PATH());
        out << orrery::support::json_dumps(library());
    }
    QWidget frame;
    frame.setStyleSheet("QWidget#shotFrame { background: #0b1216; }"
                        "QTreeWidget { background: #0b1216; color: #cfd8dc; border: 1px solid #1f2c35; }");
    frame.setObjectName("shotFrame");
    auto* layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* tree = new StrategyTree(&frame, badges);
    Json& state = tree->state_for_edit();
    Json groups = Json::array();
    for (const Json& g : state["groups"]) {
        if (!g.value("builtin", false)) groups.push_back(g);
    }
    state["groups"] = groups;
    tree->populate();
    layout->addWidget(tree);
    frame.resize(420, 560);
    frame.show();
    for (int i = 0; i < 200 && tree->badges_loading(); ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
    tree->set_active_strategy("turtle_breakout@c2");
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        if ((*it)->text(0) == "回踩确认·均线20  ★" && !StrategyTree::node_data(*it).value("ref").toBool()) {
            tree->setCurrentItem(*it);
        }
    }
    for (int i = 0; i < 10; ++i) QApplication::processEvents();

    // The hover card of the first strategy, as the tree shows it after the delay.
    QTreeWidgetItem* hovered = nullptr;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        if ((*it)->text(0) == "海龟突破·螺纹日内" && !StrategyTree::node_data(*it).value("ref").toBool()) hovered = *it;
    }
    bool ok = true;
    if (hovered != nullptr) {
        const QRect rect = tree->visualItemRect(hovered);
        const QPoint global = tree->viewport()->mapToGlobal(rect.center() + QPoint(20, 8));
        QToolTip::showText(global, hovered->toolTip(0), tree);
        for (int i = 0; i < 20; ++i) QApplication::processEvents();
        QScreen* screen = QGuiApplication::primaryScreen();
        const QPoint origin = frame.mapToGlobal(QPoint(0, 0));
        const QPixmap shot = screen->grabWindow(0, origin.x(), origin.y(), frame.width() + 260, frame.height());
        const QString path = folder.filePath("strategy_tree_family.png");
        ok = !shot.isNull() && shot.save(path, "PNG");
        std::fprintf(ok ? stdout : stderr, "%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
        QToolTip::hideText();
    }
    tree->switch_view_mode("tags");
    ok = save(frame, folder, "strategy_tree_tags.png") && ok;
    tree->switch_view_mode("family");
    return ok;
}
