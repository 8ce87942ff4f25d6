#include "orrery/ui/ai_workshop/ai_settings_dialog.h"

#include <exception>
#include <filesystem>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "orrery/ai/core/config.h"
#include "orrery/ai/core/gateway.h"
#include "orrery/ai/core/json_values.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/error.h"
#include "orrery/support/pyjson.h"
#include "orrery/support/utf8.h"
#include "orrery/ui/ai_workshop/workshop_dialog_style.h"

namespace orrery::ui::ai_workshop {

namespace core = ai::core;

namespace {

// The file's record, or the template's when it is missing, unreadable or not an object.
Json base_record() {
    const auto path = core::AI_CONFIG_PATH();
    try {
        if (std::filesystem::exists(path)) {
            Json parsed = support::json_loads(support::read_file(path));
            if (parsed.is_object()) return parsed;
        }
    } catch (const std::exception&) {
        // A damaged file starts over from the template.
    }
    return core::CONFIG_TEMPLATE();
}

}  // namespace

AISettingsDialog::AISettingsDialog(QWidget* parent, std::shared_ptr<core::KeyStore> store,
                                   std::shared_ptr<core::AIGateway> gateway)
    : QDialog(parent), store_(std::move(store)), gateway_(std::move(gateway)) {
    setWindowTitle(QStringLiteral("⚙ AI 设置"));
    resize(560, 300);
    setStyleSheet(workshop_dialog_qss() +
                  QStringLiteral("QLineEdit { background:#0b1216; border:1px solid #2e3f4a; padding:4px 8px; }"));
    const core::AIConfig config = core::load_ai_config(store_);

    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("改完点保存**立刻生效**（下一条消息就用新配置）。"
                                            "API Key 存在本机系统密钥环里，只用于向上面的接口地址发请求，不会上传到别处。"),
                             this);
    intro->setTextFormat(Qt::MarkdownText);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* form = new QFormLayout;
    auto* key_row = new QHBoxLayout;
    key_edit = new QLineEdit(support::to_qstring(config.api_key), this);
    key_edit->setEchoMode(QLineEdit::Password);
    key_edit->setPlaceholderText(QStringLiteral("留空＝离线回放模式（界面可用、不真实联网）"));
    show_key_button = new QPushButton(QStringLiteral("👁"), this);
    show_key_button->setCheckable(true);
    show_key_button->setFixedWidth(34);
    // The dialog sheet gives push buttons a minimum width; this one stays a narrow toggle.
    show_key_button->setStyleSheet(QStringLiteral("QPushButton { min-width:0px; padding:0px; }"));
    connect(show_key_button, &QPushButton::toggled, this, [this](bool shown) {
        key_edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    key_row->addWidget(key_edit, 1);
    key_row->addWidget(show_key_button);
    form->addRow(QStringLiteral("API Key："), key_row);
    model_edit = new QLineEdit(support::to_qstring(config.model), this);
    form->addRow(QStringLiteral("模型："), model_edit);
    base_edit = new QLineEdit(support::to_qstring(config.api_base), this);
    form->addRow(QStringLiteral("接口地址："), base_edit);
    layout->addLayout(form);

    status = new QLabel(this);
    status->setTextFormat(Qt::PlainText);  // error texts are shown as written
    status->setWordWrap(true);
    status->setStyleSheet(QStringLiteral("color:#8fa8b8;"));
    layout->addWidget(status);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    save_button = new QPushButton(QStringLiteral("保存并生效"), this);
    save_button->setDefault(true);
    connect(save_button, &QPushButton::clicked, this, &AISettingsDialog::save);
    buttons->addWidget(cancel);
    buttons->addWidget(save_button);
    layout->addLayout(buttons);
}

void AISettingsDialog::save() {
    Json record = base_record();
    const std::string key = support::strip(support::from_qstring(key_edit->text()));
    std::string model = support::strip(support::from_qstring(model_edit->text()));
    if (model.empty()) model = "deepseek-chat";
    std::string base = support::strip(support::from_qstring(base_edit->text()));
    if (base.empty()) {
        const Json& tpl = core::CONFIG_TEMPLATE();
        base = tpl.contains("api_base") && tpl["api_base"].is_string() ? tpl["api_base"].get<std::string>()
                                                                        : std::string(core::DEFAULT_API_BASE);
    }
    try {
        // Refused before anything is stored: the key would never be sent to that address anyway.
        const std::string refusal = core::api_base_refusal(base);
        if (!refusal.empty()) throw orrery::Error(refusal + "，为保护 API key 不予保存。");
        core::save_ai_key(key, store_);
        record["api_key"] = "";
        record["model"] = model;
        record["api_base"] = base;
        const auto path = core::AI_CONFIG_PATH();
        std::filesystem::create_directories(path.parent_path());
        support::write_text_atomic(path, support::json_dumps(record, core::file_json_format()));
    } catch (const std::exception& error) {
        status->setText(QStringLiteral("保存失败：") + QString::fromUtf8(error.what()));
        return;
    }
    (gateway_ ? gateway_ : core::gateway())->reload_client();
    accept();
}

}  // namespace orrery::ui::ai_workshop
