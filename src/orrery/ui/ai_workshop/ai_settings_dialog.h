#pragma once
// The AI settings a user really touches: the API key, the model and the service's base address.
// Saving takes effect at once (the gateway drops its chat client). The key goes to the platform's
// credential store, never into the configuration file, whose api_key is written empty; a base
// address the key may not be sent to (not https, and not this machine) is refused. Any failure
// shows "保存失败：…" under the form and keeps the dialog open with the user's input.
#include <memory>

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace orrery::ai::core {
class AIGateway;
class KeyStore;
}  // namespace orrery::ai::core

namespace orrery::ui::ai_workshop {

class AISettingsDialog : public QDialog {
    Q_OBJECT
public:
    // `store` and `gateway`: null for the default credential store and the process-wide gateway.
    explicit AISettingsDialog(QWidget* parent = nullptr, std::shared_ptr<ai::core::KeyStore> store = nullptr,
                              std::shared_ptr<ai::core::AIGateway> gateway = nullptr);

    // Stores everything; closes the dialog as accepted only when all of it was saved.
    void save();

    QLineEdit* key_edit = nullptr;
    QLineEdit* model_edit = nullptr;
    QLineEdit* base_edit = nullptr;
    QPushButton* show_key_button = nullptr;
    QPushButton* save_button = nullptr;
    QLabel* status = nullptr;

private:
    std::shared_ptr<ai::core::KeyStore> store_;
    std::shared_ptr<ai::core::AIGateway> gateway_;
};

}  // namespace orrery::ui::ai_workshop
