#pragma once
// The manual window (one per process) and the small help buttons that open it at one chapter.
// Everything it shows comes from the chapter table (orrery/help/topics.h).
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <filesystem>
#include <optional>
#include <string>

class QPushButton;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;

namespace orrery::help {
struct Topic;
}

namespace orrery::ui {

class HintLabel;

// The item data role under which a chapter item keeps its chapter id.
inline constexpr int ROLE_TOPIC = Qt::UserRole + 1;

class HelpCenter : public QWidget {
    Q_OBJECT
public:
    explicit HelpCenter(QWidget* parent = nullptr);

    // Makes the chapter current (which shows it); false when the table or the tree lacks the id.
    bool goto_topic(const QString& topic_id);

    QTreeWidget* tree = nullptr;
    QTextBrowser* body = nullptr;
    QWidget* video_row = nullptr;
    HintLabel* video_hint = nullptr;
    QPushButton* video_button = nullptr;
    // The current chapter's video, or nothing.
    const std::optional<std::filesystem::path>& video() const { return video_; }

private:
    void build_tree();
    void on_pick(QTreeWidgetItem* current);
    void show_video(const help::Topic& topic);
    void play_video();

    std::optional<std::filesystem::path> video_;
};

// Opens the one manual window of the process (made a child of `parent` the first time, or again
// after that window is gone), at `topic_id` when given, and shows, raises and activates it.
HelpCenter* open_help(const QString& topic_id = {}, QWidget* parent = nullptr);
// The same, under the name the other windows call it by.
inline HelpCenter* open_manual(const QString& topic_id, QWidget* parent = nullptr) { return open_help(topic_id, parent); }

// "？说明": opens the manual at its chapter (read at each click, so it may be re-targeted).
class HelpButton : public QToolButton {
    Q_OBJECT
public:
    explicit HelpButton(const QString& topic_id, QWidget* parent = nullptr);

    QString topic_id;
};

}  // namespace orrery::ui
