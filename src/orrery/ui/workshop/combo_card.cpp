#include "orrery/ui/workshop/combo_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "orrery/support/utf8.h"
#include "orrery/workshop/compiler.h"
#include "orrery/workshop/library_view.h"

namespace orrery::ui::workshop {

using support::to_qstring;

const char CARD_QSS[] = R"QSS(
QWidget#comboCard { background: #243542; border: 1px solid #3a5163; border-radius: 6px; }
QWidget#comboCard:hover { border-color: #4d6b80; }
QLabel#cardName { color: #eef3f7; font-size: 13px; font-weight: bold; background: transparent; }
QLabel#cardTag { color: #a9cef7; background: #1b3552; border: 1px solid #2a5079; border-radius: 3px; padding: 0 7px; font-size: 10px; }
QLabel#cardTagSys { color: #ffd27a; background: #3a3016; border: 1px solid #5a4a26; border-radius: 3px; padding: 0 7px; font-size: 10px; }
QLabel#cardMeta { color: #9fb2be; font-size: 11px; background: transparent; }
QPushButton#cardMini { background: #2d3f4b; color: #cfe0ec; border: 1px solid #45596a; border-radius: 3px; min-width: 0; padding: 2px 10px; font-size: 11px; }
QPushButton#cardMini:hover { border-color: #1f8fce; color: #ffffff; }
QListWidget { background: #131c24; border: 1px solid #2c3b46; border-radius: 4px; color: #dce7ee; }
QListWidget::item:selected { background: transparent; }
)QSS";

namespace {

QLabel* plain_label(const QString& text, const char* object_name) {
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(object_name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

QString summary_of(const Json& item) {
    try {
        return to_qstring(orrery::workshop::combo_summary(item));
    } catch (const std::exception& error) {
        // A hand-edited item of the wrong shape still gets its card.
        return QStringLiteral("组合记录无法解读：") + to_qstring(error.what());
    }
}

}  // namespace

ComboCard::ComboCard(const Json& item, std::function<void(const Json&)> on_load, std::function<void(const Json&)> on_run)
    : item_(std::make_unique<Json>(item)) {
    setObjectName(QStringLiteral("comboCard"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(4);

    auto* head = new QHBoxLayout;
    const auto name = item.find("name");
    name_label = plain_label(name != item.end() && name->is_string() ? to_qstring(name->get<std::string>()) : QString(),
                             "cardName");
    head->addWidget(name_label);
    if (item.value("source", std::string()) == "system") head->addWidget(plain_label(QStringLiteral("系统模板"), "cardTagSys"));
    if (const auto tags = item.find("tags"); tags != item.end() && tags->is_array()) {
        int shown = 0;
        for (const Json& tag : *tags) {
            if (shown++ == 4) break;
            head->addWidget(plain_label(QStringLiteral("#") + (tag.is_string() ? to_qstring(tag.get<std::string>())
                                                                                : to_qstring(tag.dump())),
                                        "cardTag"));
        }
    }
    head->addStretch(1);
    layout->addLayout(head);

    summary_label = plain_label(summary_of(item), "cardMeta");
    summary_label->setWordWrap(true);
    layout->addWidget(summary_label);

    auto* foot = new QHBoxLayout;
    foot->setSpacing(6);
    run_label = plain_label(to_qstring(orrery::workshop::last_run_label(item)), "cardMeta");
    foot->addWidget(run_label);
    foot->addStretch(1);
    load_button = new QPushButton(QStringLiteral("载入"));
    load_button->setObjectName(QStringLiteral("cardMini"));
    run_button = new QPushButton(QStringLiteral("▶ 运行"));
    run_button->setObjectName(QStringLiteral("cardMini"));
    foot->addWidget(load_button);
    foot->addWidget(run_button);
    layout->addLayout(foot);

    connect(load_button, &QPushButton::clicked, this, [this, on_load] { on_load(Json(*item_)); });
    connect(run_button, &QPushButton::clicked, this, [this, on_run] { on_run(Json(*item_)); });
}

ComboCard::~ComboCard() = default;

}  // namespace orrery::ui::workshop
