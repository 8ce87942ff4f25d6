#pragma once
// The data-pack centre: lists the store's packs (local ones marked and unchecked), downloads and
// imports the checked ones with progress, and shows the outcome. The work itself belongs to a
// DataPackCentre that outlives the dialog; the dialog only starts it and shows its own run's reports.
#include <memory>

#include "orrery/auxiliary/data_pack_centre.h"
#include "orrery/support/json_fwd.h"
#include "orrery/ui/kit/styled_dialog.h"

class QListWidget;
class QProgressBar;

namespace orrery::ui {

class DataCenterDialog : public StyledDialog {
    Q_OBJECT
public:
    explicit DataCenterDialog(auxiliary::DataPackCentre& centre, QWidget* parent = nullptr);

    // Asks for the manifest again (off the user-interface thread) and rebuilds the list on arrival.
    void load_index();
    // The entries of the checked packs, in manifest order.
    std::vector<Json> checked_entries() const;
    // The download button's click: starts a run of the checked packs.
    void on_download();
    bool busy() const { return busy_; }

    QListWidget* list_widget = nullptr;
    HintLabel* progress_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QPushButton* download_button = nullptr;

signals:
    // After each manifest answer has been shown (tests and screenshots wait for it).
    void index_loaded(bool ok);

private:
    void on_manifest(int request, const auxiliary::ManifestReply& reply);
    void on_progress(int run, const QString& text, qint64 got, qint64 total);
    void on_done(int run, bool ok, const QString& summary);

    auxiliary::DataPackCentre& centre_;
    std::shared_ptr<const Json> index_;
    bool busy_ = false;
    int manifest_request_ = 0;
    int run_ = 0;
    QString pending_summary_;
};

// The application's one DataPackCentre: made on first use as a child of the application object,
// shut down (runs cancelled and joined) when the application is about to quit.
auxiliary::DataPackCentre& application_data_pack_centre();

// Runs a new data-pack centre dialog modally over `owner`'s runs, with `parent` as its parent.
void open_data_pack_centre(auxiliary::DataPackCentre& owner, QWidget* parent = nullptr);

}  // namespace orrery::ui
