#pragma once
// The five-step flow strip of the AI workshop: where the current iteration stands. Steps done are
// green with a check mark, the step in progress is blue, steps not reached are grey. The window
// drives it with reset and mark; it emits nothing.
#include <array>
#include <map>
#include <optional>
#include <set>

#include <QLabel>
#include <QString>

namespace orrery::ui::ai_workshop {

// The steps by index: 0 迭代建版, 1 说想法, 2 AI改码·入窗, 3 自动回测, 4 对比判决.
const std::array<QString, 5>& 步骤名();

class FlowBar : public QLabel {
    Q_OBJECT
public:
    explicit FlowBar(QWidget* parent = nullptr);

    // Back to the start; a version number other than 0 labels step 0 " V<n>".
    void reset(std::optional<int> version = std::nullopt);
    // A non-empty suffix replaces the step's suffix. doing: the step becomes the one in progress
    // and every earlier step is done; otherwise the step and every earlier one are done (and
    // nothing is in progress when it was). Steps after it are not touched.
    void mark(int step, bool doing = false, const QString& suffix = {});

    const std::set<int>& done() const { return done_; }
    std::optional<int> doing() const { return doing_; }

private:
    void render();

    std::set<int> done_;
    std::optional<int> doing_;
    std::map<int, QString> suffix_;
};

}  // namespace orrery::ui::ai_workshop
