#include "aux_windows_shots.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTableWidget>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "demo_data/demo_data.h"
#include "orrery/auxiliary/data_pack_centre.h"
#include "orrery/marketdata/data_packs.h"
#include "orrery/support/paths.h"
#include "orrery/ui/auxiliary/branch_compare_window.h"
#include "orrery/ui/auxiliary/data_center_dialog.h"
#include "orrery/ui/auxiliary/help_center.h"
#include "orrery/ui/consent_gate.h"
#include "pack_store/pack_store.h"

namespace {

using namespace orrery;
namespace fs = std::filesystem;

// Runs the event loop until `done` holds or `ms` pass.
template <class Pred>
bool spin_until(Pred done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

bool shoot_agreement(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&)) {
    ui::AgreementDialog dialog;
    dialog.agree_box->setChecked(true);
    dialog.resize(640, 640);
    dialog.show();
    return save(dialog, folder, QStringLiteral("agreement_dialog.png"));
}

bool shoot_manual(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&)) {
    // The shipped chapters, copied into the temporary installation the tool runs in.
    const fs::path help = support::project_dir() / "docs" / "help";
    fs::create_directories(help);
    for (const auto& file : fs::directory_iterator(ORRERY_HELP_SOURCE_DIR)) {
        fs::copy_file(file.path(), help / file.path().filename(), fs::copy_options::overwrite_existing);
    }
    ui::HelpCenter* center = ui::open_help(QStringLiteral("research.center"));
    center->resize(1100, 720);
    const bool ok = save(*center, folder, QStringLiteral("manual_research_center.png"));
    center->close();
    return ok;
}

bool shoot_data_packs(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&)) {
    const fs::path store = support::project_dir() / "pack-store";
    pack_store::make_demo_packs(store, {{"NI", 60}, {"RB", 60}, {"L", 60}, {"IF", 60}});
    // Slow enough to catch the dialog midway through its first pack.
    pack_store::PackStoreServer server(store, 0, 400'000);
    qputenv(marketdata::PACKS_BASE_URL_ENV, QByteArray::fromStdString(server.base_url()));
    auxiliary::DataPackCentre centre;
    ui::DataCenterDialog dialog(centre);
    dialog.resize(620, 560);
    dialog.show();
    if (!spin_until([&] { return dialog.list_widget->count() > 0; }, 20000)) return false;
    // The tool's installation already holds the demo series, so every pack starts unchecked.
    for (int i = 0; i < 3; ++i) dialog.list_widget->item(i)->setCheckState(Qt::Checked);
    dialog.on_download();
    spin_until([&] { return dialog.progress_bar->maximum() > 0 && dialog.progress_bar->value() > dialog.progress_bar->maximum() / 3; },
               20000);
    const bool ok = save(dialog, folder, QStringLiteral("data_pack_centre_run.png"));
    centre.shutdown();
    return ok;
}

bool shoot_branch_compare(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&)) {
    const demo::SeriesSpec* ni = demo::find_series("NI9999");
    const frame::BarFrame bars = demo::generate_minute_bars(*ni, demo::trading_days_ending(demo::DemoOptions{}.end_date, 120));
    auto entry = [](const char* id, const char* parent, const char* name, const char* note) {
        return Json{{"instance_id", id}, {"parent_instance_id", parent}, {"name", name}, {"iteration_note", note}};
    };
    const Json state = {{"groups",
                         {{{"name", "趋势"},
                           {"strategies",
                            {entry("turtle_breakout", "", "海龟突破", ""),
                             entry("turtle_close20_reversal", "turtle_breakout", "海龟·收盘20反转", "出场改为20日收盘反转"),
                             entry("candle_color_test", "turtle_close20_reversal", "K线颜色试验", "入场只看K线颜色")}}},
                          {{"name", "回调"},
                           {"strategies",
                            {entry("pullback_ma", "turtle_breakout", "均线回调", "突破后等回调到均线再进"),
                             entry("vp_pullback_standard", "pullback_ma", "量价回调·标准", "加量价过滤"),
                             entry("vp_pullback_strict", "pullback_ma", "量价回调·严格", "")}}}}}};
    ui::BranchCompareWindow window;
    QSignalSpy finished(&window, &ui::BranchCompareWindow::comparison_finished);
    window.compare_branch(state, QStringLiteral("turtle_breakout"), QStringLiteral("NI9999"), {}, QStringLiteral("1"),
                          QStringLiteral("0.5年"), bars);
    if (!finished.wait(120000)) return false;
    return save(window, folder, QStringLiteral("branch_compare.png"));
}

}  // namespace

bool shoot_aux_windows(const QDir& folder, bool (*save)(QWidget&, const QDir&, const QString&)) {
    const bool agreement_ok = shoot_agreement(folder, save);
    const bool manual_ok = shoot_manual(folder, save);
    const bool packs_ok = shoot_data_packs(folder, save);
    const bool branch_ok = shoot_branch_compare(folder, save);
    return agreement_ok && manual_ok && packs_ok && branch_ok;
}
