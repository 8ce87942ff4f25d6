#include "orrery/ui/workshop/drawer_section.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace orrery::ui::workshop {

DrawerSection::DrawerSection(const QString& title_text, QWidget* extra, bool can_collapse)
    : title(title_text), collapsible(can_collapse) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 8, 0);
    row->setSpacing(6);
    header = new QToolButton;
    header->setObjectName(QStringLiteral("sectionHeader"));
    header->setCheckable(collapsible);
    header->setChecked(true);
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header->setToolButtonStyle(Qt::ToolButtonTextOnly);
    if (collapsible) connect(header, &QToolButton::clicked, this, &DrawerSection::toggle);
    row->addWidget(header, 1);
    if (extra != nullptr) row->addWidget(extra);
    layout->addLayout(row);
    content = new QWidget;
    content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(0, 2, 0, 2);
    content_layout->setSpacing(0);
    layout->addWidget(content);
    update_header(0);
}

void DrawerSection::update_header(int count) {
    count_ = count;
    QString arrow = QStringLiteral("\u3000");
    if (collapsible) arrow = header->isChecked() ? QStringLiteral("▾") : QStringLiteral("▸");
    const QString part = count != 0 ? QStringLiteral("（已选%1）").arg(count) : QString();
    header->setText(arrow + QLatin1Char(' ') + title + part);
}

void DrawerSection::toggle() {
    content->setVisible(header->isChecked());
    update_header(count_);
}

void DrawerSection::set_count(int count) { update_header(count); }

void DrawerSection::set_expanded(bool expanded) {
    if (!collapsible) return;
    header->setChecked(expanded);
    content->setVisible(expanded);
    update_header(count_);
}

bool DrawerSection::expanded() const { return !collapsible || header->isChecked(); }

}  // namespace orrery::ui::workshop
