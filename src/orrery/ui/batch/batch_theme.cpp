#include "orrery/ui/batch/batch_theme.h"

#include <QtGlobal>

// The library is static: its compiled-in resources are registered explicitly, once.
static void init_batch_resources() { Q_INIT_RESOURCE(ui_batch); }

namespace orrery::ui::batch {

namespace {
const char* const kTheme =
    "QWidget{background:#050606;color:#d8e1e8;font-family:'Microsoft YaHei','Segoe UI';font-size:12px;}"
    "QLabel,QCheckBox,QRadioButton{background:transparent;}"
    "#leftPanel,#resultSide{background:#11171b;border:1px solid #303b42;}"
    "QTreeWidget,QTableWidget,QTableView,QListWidget,QComboBox,QDateEdit{background:#0a0f12;color:#dce7ee;"
    "border:1px solid #40505a;selection-background-color:#125d96;}"
    "QListWidget::item:disabled{color:#5a6a73;}"
    "QPushButton{background:#101519;color:#dbe4ea;border:1px solid #404a52;min-height:24px;padding:2px 8px;}"
    "QPushButton:hover{border-color:#00eaff;color:#ffff00;}"
    "QPushButton:disabled{color:#61717a;border-color:#263038;}"
    "QTabWidget::pane{border:1px solid #303b42;}"
    "QTabBar::tab{background:#101519;color:#d8e1e8;padding:6px 12px;border:1px solid #303b42;}"
    "QTabBar::tab:selected{color:#ffff00;border-bottom:2px solid #00eaff;}"
    "QProgressBar{background:#071116;border:1px solid #263846;color:#ffffff;text-align:center;}"
    "QProgressBar::chunk{background:#168dff;}"
    "QCheckBox{color:#dce7ee;spacing:6px;padding:1px 2px;}"
    "QCheckBox::indicator{width:14px;height:14px;border:1px solid #b8c8d2;background:#1e2a31;}"
    "QCheckBox::indicator:hover{border:1px solid #00eaff;background:#263842;}"
    "QCheckBox::indicator:checked{border:1px solid #ffff00;background:#ffff00;image:url(__CHECKMARK__);}"
    "QTreeWidget::indicator,QListWidget::indicator{width:14px;height:14px;border:1px solid #b8c8d2;"
    "background:#1e2a31;}"
    "QTreeWidget::indicator:hover,QListWidget::indicator:hover{border:1px solid #00eaff;background:#263842;}"
    "QTreeWidget::indicator:checked,QListWidget::indicator:checked{border:1px solid #ffff00;background:#ffff00;"
    "image:url(__CHECKMARK__);}"
    "QListWidget::indicator:disabled{border:1px solid #3a4750;background:#131b20;}"
    "QTreeWidget::indicator:indeterminate{border:1px solid #ffff00;background:#60717a;}";
}  // namespace

QString checkmark_url() {
    static const bool registered = (init_batch_resources(), true);
    (void)registered;
    return QStringLiteral(":/orrery/ui/batch/checkmark.svg");
}

QString batch_theme_sheet() {
    QString sheet = QString::fromUtf8(kTheme);
    sheet.replace(QStringLiteral("__CHECKMARK__"), checkmark_url());
    return sheet;
}

}  // namespace orrery::ui::batch
