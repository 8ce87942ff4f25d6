#pragma once
// The flow bar and the verify bar as the workshop window drives them: the five-step flow
// indicator and the bottom bar that compares the newest scored version with its base, the starting
// version and buy-and-hold, with the five request buttons.
#include <optional>
#include <set>
#include <string>

#include <QLabel>
#include <QWidget>

#include "orrery/ai/assistant/draft_ledger.h"
#include "orrery/support/json_fwd.h"

class QPushButton;

namespace orrery::ui::ai_workshop {

class WorkshopFlowBar : public QLabel {
    Q_OBJECT
public:
    explicit WorkshopFlowBar(QWidget* parent = nullptr);
    // `doing`: the step is in progress and the lower ones done; else it and the lower ones are done.
    void mark(int step, bool doing = false, const QString& suffix = {});
    // Clears everything; a version number other than 0 labels the first step " V<n>".
    void reset(long long version = 0);
    int doing() const { return doing_; }
    bool is_done(int step) const { return done_.contains(step); }
    QString suffix(int step) const { return suffix_[step]; }

private:
    void redraw();
    std::set<int> done_;
    int doing_ = -1;
    QString suffix_[5];
};

class WorkshopVerifyBar : public QWidget {
    Q_OBJECT
public:
    explicit WorkshopVerifyBar(QWidget* parent = nullptr);
    // Fills the comparison; any version may be absent. Texts from the ledger are shown as plain text.
    void show_comparison(const ai::assistant::草稿版本* 本版, const ai::assistant::草稿版本* 基准, const ai::assistant::草稿版本* 原版,
                         const Json* 持有, const std::string& 本版改动);
    void clear();
    QString table_text() const;
    QString verdict_text() const;
    bool has_baseline() const { return has_baseline_; }

    QPushButton* big_button = nullptr;
    QPushButton* base_button = nullptr;
    QPushButton* verify_button = nullptr;
    QPushButton* promote_button = nullptr;
    QPushButton* rollback_button = nullptr;

signals:
    void compare_requested();
    void base_requested();
    void verify_segment_requested();
    void promote_requested();
    void rollback_requested();

private:
    QLabel* table_ = nullptr;
    QLabel* verdict_ = nullptr;
    bool has_baseline_ = false;
};

}  // namespace orrery::ui::ai_workshop
