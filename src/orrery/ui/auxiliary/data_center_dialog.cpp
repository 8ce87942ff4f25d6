#include "orrery/ui/auxiliary/data_center_dialog.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <set>

#include <nlohmann/json.hpp>

namespace orrery::ui {

DataCenterDialog::DataCenterDialog(auxiliary::DataPackCentre& centre, QWidget* parent)
    : StyledDialog(QStringLiteral("数据中心 · 历史行情下载"),
                   QStringLiteral("勾选品种下载深历史（一次即可）；日常新数据由行情通道自动续上。"), parent,
                   QStringLiteral("DataCenterDialog")),
      centre_(centre) {
    auto* section = new FormSection(QStringLiteral("可下载的品种数据包"));
    list_widget = new QListWidget(section);
    list_widget->setSelectionMode(QAbstractItemView::NoSelection);
    list_widget->setMinimumHeight(300);
    progress_label = new HintLabel(QString(), section);
    progress_bar = new QProgressBar(section);
    progress_bar->setTextVisible(false);
    progress_bar->hide();
    download_button = new QPushButton(QStringLiteral("下载勾选的品种"), section);
    download_button->setObjectName(QStringLiteral("primaryButton"));
    section->add_widget(list_widget);
    section->add_widget(progress_label);
    section->add_widget(progress_bar);
    section->add_widget(download_button);
    connect(download_button, &QPushButton::clicked, this, &DataCenterDialog::on_download);
    body_layout->addWidget(section);
    body_layout->addStretch(1);
    add_buttons(QStringLiteral("关闭"), QStringLiteral("取消"));

    // Reports come from the centre's threads, queued onto this dialog's thread; a dialog that is
    // gone is disconnected and the run goes on without it.
    connect(&centre_, &auxiliary::DataPackCentre::manifest_ready, this, &DataCenterDialog::on_manifest);
    connect(&centre_, &auxiliary::DataPackCentre::run_progress, this, &DataCenterDialog::on_progress);
    connect(&centre_, &auxiliary::DataPackCentre::run_done, this, &DataCenterDialog::on_done);
    load_index();
}

void DataCenterDialog::load_index() {
    list_widget->clear();
    download_button->setEnabled(false);
    if (pending_summary_.isEmpty()) progress_label->setText(QStringLiteral("正在取清单…"));
    manifest_request_ = centre_.fetch_manifest();
}

void DataCenterDialog::on_manifest(int request, const auxiliary::ManifestReply& reply) {
    if (request != manifest_request_) return;
    manifest_request_ = 0;
    list_widget->clear();
    if (!reply.ok) {
        progress_label->setText(reply.error);
        download_button->setEnabled(false);
    } else {
        index_ = reply.index;
        for (const auxiliary::PackItem& pack : reply.items) {
            auto* item = new QListWidgetItem(QString::fromStdString(pack.text), list_widget);
            item->setData(Qt::UserRole, QString::fromStdString(pack.root));
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(pack.local ? Qt::Unchecked : Qt::Checked);
        }
        progress_label->setText(QStringLiteral("共 %1 个品种包可下载").arg(list_widget->count()));
        download_button->setEnabled(!busy_);
    }
    // After a run the list is rebuilt and the run's summary stays in view.
    if (!pending_summary_.isEmpty()) progress_label->setText(pending_summary_);
    pending_summary_.clear();
    emit index_loaded(reply.ok);
}

std::vector<Json> DataCenterDialog::checked_entries() const {
    if (!index_) return {};
    std::set<std::string> roots;
    for (int i = 0; i < list_widget->count(); ++i) {
        const QListWidgetItem* item = list_widget->item(i);
        if (item->checkState() == Qt::Checked) roots.insert(item->data(Qt::UserRole).toString().toStdString());
    }
    return auxiliary::entries_of_roots(*index_, roots);
}

void DataCenterDialog::on_download() {
    if (busy_) return;
    std::vector<Json> entries = checked_entries();
    if (entries.empty()) {
        progress_label->setText(QStringLiteral("先勾选要下载的品种"));
        return;
    }
    busy_ = true;
    download_button->setEnabled(false);
    progress_bar->setRange(0, 0);
    progress_bar->show();
    run_ = centre_.start_run(std::move(entries));
}

void DataCenterDialog::on_progress(int run, const QString& text, qint64 got, qint64 total) {
    if (run != run_) return;
    progress_label->setText(text);
    const auto [value, maximum] = auxiliary::progress_bar_range(got, total);
    progress_bar->setRange(0, maximum);
    progress_bar->setValue(value);
}

void DataCenterDialog::on_done(int run, bool ok, const QString& summary) {
    if (run != run_) return;
    run_ = 0;
    busy_ = false;
    download_button->setEnabled(true);
    progress_bar->hide();
    progress_label->setText(summary);
    // A dialog the user has closed fetches nothing more; an open one shows the packs just imported
    // as local.
    if (ok && isVisible()) {
        pending_summary_ = summary;
        load_index();
    }
}

auxiliary::DataPackCentre& application_data_pack_centre() {
    static QPointer<auxiliary::DataPackCentre> centre;
    if (centre.isNull()) {
        centre = new auxiliary::DataPackCentre(auxiliary::default_pack_services(), QCoreApplication::instance());
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, centre.data(),
                         &auxiliary::DataPackCentre::shutdown);
    }
    return *centre;
}

void open_data_pack_centre(auxiliary::DataPackCentre& owner, QWidget* parent) {
    DataCenterDialog dialog(owner, parent);
    dialog.exec();
}

}  // namespace orrery::ui
