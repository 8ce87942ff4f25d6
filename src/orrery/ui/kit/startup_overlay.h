#pragma once
// The start-up mask the main window lays over itself while its start-up work still runs.
//
// It shows the station now under way ("1/2 · 载入主图与策略") with a progress bar counted in
// stations, swallows mouse presses, double clicks, releases, wheel turns and (once it has the
// keyboard focus) key presses so that nothing piles up and fires at once when loading ends, and
// removes itself for good when every station has reported, or FAILSAFE_SECONDS after the last
// begin(). finish() destroys the overlay at the next event-loop turn, so a holder keeps a QPointer
// and treats a null one as finished.
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QProgressBar;
class QTimer;

namespace orrery::ui {

inline constexpr int FAILSAFE_SECONDS = 25;

class StartupOverlay : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool finished READ finished)
public:
    // Builds the mask as a child of `host` and shows it over the host's whole inside at once; no
    // count and no fail-safe run yet.
    explicit StartupOverlay(QWidget* host);

    // Sets the stations (texts that are empty are left out; duplicates stay), forgets earlier
    // reports, resets the bar and (re)starts the fail-safe.
    void begin(const QStringList& stations);
    // Records one report; finishes the mask once every station has reported.
    void station_done(const QString& name);
    // Removes the mask for good and schedules its destruction; a second call does nothing.
    void finish();
    bool finished() const { return finished_; }

    bool eventFilter(QObject* obj, QEvent* event) override;

    QLabel* title_label = nullptr;
    QLabel* station_label = nullptr;
    QProgressBar* bar = nullptr;
    QLabel* hint_label = nullptr;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int done_station_count() const;
    void refresh_text();
    void swallow_hint();
    void cover_host();

    QWidget* host_;
    QStringList stations_;
    QSet<QString> done_;
    bool finished_ = false;
    QTimer* hint_timer_ = nullptr;
    QTimer* failsafe_ = nullptr;
};

}  // namespace orrery::ui
