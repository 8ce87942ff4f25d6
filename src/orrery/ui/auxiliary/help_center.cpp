#include "orrery/ui/auxiliary/help_center.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "orrery/help/topics.h"
#include "orrery/ui/kit/styled_dialog.h"

namespace orrery::ui {
namespace {

QPointer<HelpCenter>& the_center() {
    static QPointer<HelpCenter> center;
    return center;
}

}  // namespace

HelpCenter::HelpCenter(QWidget* parent) : QWidget(parent) {
    setWindowFlag(Qt::Window, true);
    setWindowTitle(QStringLiteral("说明书"));
    resize(1180, 780);
    setStyleSheet(DIALOG_QSS() +
                  QStringLiteral("QWidget { background:#0e151a; color:#dce7ee; }"
                                 "QLabel { background:transparent; }"
                                 "QTreeWidget { background:#0b1216; border:1px solid #2e3f4a; padding:4px; }"
                                 "QTreeWidget::item { padding:4px 2px; }"
                                 "QTreeWidget::item:selected { background:#17364f; color:#cfe9ff; }"
                                 "QTextBrowser { background:#0b1216; border:1px solid #2e3f4a; padding:14px; font-size:13px; }"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(10, 8, 10, 8);
    root->setSpacing(7);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);

    tree = new QTreeWidget(splitter);
    tree->setHeaderHidden(true);
    tree->setMinimumWidth(230);
    tree->setMaximumWidth(330);
    connect(tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current, QTreeWidgetItem*) { on_pick(current); });
    splitter->addWidget(tree);

    auto* right = new QWidget(splitter);
    auto* right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(0, 0, 0, 0);
    right_layout->setSpacing(6);
    body = new QTextBrowser(right);
    body->setOpenExternalLinks(false);
    right_layout->addWidget(body, 1);
    video_row = new QWidget(right);
    auto* video_layout = new QHBoxLayout(video_row);
    video_layout->setContentsMargins(0, 0, 0, 0);
    video_hint = new HintLabel(QString(), video_row);
    video_layout->addWidget(video_hint, 1);
    video_button = new QPushButton(QStringLiteral("▶ 播放讲解视频"), video_row);
    connect(video_button, &QPushButton::clicked, this, [this] { play_video(); });
    video_layout->addWidget(video_button);
    video_row->hide();
    right_layout->addWidget(video_row);
    splitter->addWidget(right);
    splitter->setSizes({260, 900});
    root->addWidget(splitter, 1);
    build_tree();
}

void HelpCenter::build_tree() {
    tree->clear();
    for (const auto& [group, topics] : help::分组们()) {
        auto* group_item = new QTreeWidgetItem({QString::fromStdString(group)});
        group_item->setFlags(Qt::ItemIsEnabled);
        QFont font = group_item->font(0);
        font.setBold(true);
        group_item->setFont(0, font);
        tree->addTopLevelItem(group_item);
        for (const help::Topic& topic : topics) {
            auto* item = new QTreeWidgetItem({QString::fromStdString(topic.标题)});
            item->setData(0, ROLE_TOPIC, QString::fromStdString(topic.id));
            item->setToolTip(0, QString::fromStdString(topic.一句话));
            group_item->addChild(item);
        }
        group_item->setExpanded(true);
    }
}

bool HelpCenter::goto_topic(const QString& topic_id) {
    if (help::find_topic(topic_id.toStdString()) == nullptr) return false;
    for (int g = 0; g < tree->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = tree->topLevelItem(g);
        for (int c = 0; c < group->childCount(); ++c) {
            QTreeWidgetItem* item = group->child(c);
            if (item->data(0, ROLE_TOPIC).toString() == topic_id) {
                tree->setCurrentItem(item);
                tree->scrollToItem(item);
                return true;
            }
        }
    }
    return false;
}

void HelpCenter::on_pick(QTreeWidgetItem* current) {
    if (current == nullptr) return;
    const QString id = current->data(0, ROLE_TOPIC).toString();
    if (id.isEmpty()) return;
    const help::Topic* topic = help::find_topic(id.toStdString());
    if (topic == nullptr) return;
    setWindowTitle(QStringLiteral("说明书 · ") + QString::fromStdString(topic->标题));
    try {
        body->setMarkdown(QString::fromStdString(help::load_markdown(*topic)));
    } catch (const help::ChapterEncodingError& e) {
        // A file saved in another encoding is shown as such, naming the fault, instead of as garbage.
        body->setMarkdown(QString::fromStdString(help::undecodable_chapter_text(*topic, e)));
    }
    show_video(*topic);
}

void HelpCenter::show_video(const help::Topic& topic) {
    video_ = help::video_path(topic);
    if (!video_) {
        video_row->hide();
        return;
    }
    video_hint->setText(QStringLiteral("这一章有讲解视频：") + QString::fromStdString(topic.video));
    video_row->show();
}

void HelpCenter::play_video() {
    if (!video_) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(std::filesystem::absolute(*video_).string())));
}

HelpCenter* open_help(const QString& topic_id, QWidget* parent) {
    QPointer<HelpCenter>& center = the_center();
    if (center.isNull()) center = new HelpCenter(parent);
    if (!topic_id.isEmpty()) center->goto_topic(topic_id);
    center->show();
    center->raise();
    center->activateWindow();
    return center.data();
}

HelpButton::HelpButton(const QString& id, QWidget* parent) : QToolButton(parent), topic_id(id) {
    const help::Topic* topic = help::find_topic(id.toStdString());
    setText(QStringLiteral("？说明"));
    setObjectName(QStringLiteral("helpButton"));
    setCursor(Qt::PointingHandCursor);
    setToolTip(topic != nullptr ? QStringLiteral("说明书：") + QString::fromStdString(topic->标题) : QStringLiteral("说明书"));
    setStyleSheet(QStringLiteral(
        "QToolButton#helpButton { background:#1b2530; border:1px solid #3a4a54; color:#9fc4f5; padding:3px 10px; "
        "border-radius:3px; }QToolButton#helpButton:hover { border-color:#7fd7ff; color:#cfe9ff; }"));
    connect(this, &QToolButton::clicked, this, [this] { open_help(topic_id, window()); });
}

}  // namespace orrery::ui
