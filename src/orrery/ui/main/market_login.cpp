#include "orrery/ui/main/market_login.h"

#include <QCheckBox>
#include <QDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "orrery/ai/core/key_store.h"
#include "orrery/support/atomic_file.h"
#include "orrery/support/error.h"
#include "orrery/support/json_utils.h"
#include "orrery/support/paths.h"
#include "orrery/support/utf8.h"
#include "orrery/ui/kit/styled_dialog.h"

namespace orrery::ui::main {

using support::from_qstring;
using support::to_qstring;

namespace {

// The credential store's entry for the account password.
constexpr std::string_view PASSWORD_ENTRY = "tqsdk.local.json/password";

Json read_account_file(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return Json::object();
    Json data = Json::parse(support::read_file(path));
    if (!data.is_object()) throw Error("账号文件不是 JSON 对象");
    return data;
}

bool truthy(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string() || value.is_array() || value.is_object()) return !value.empty();
    return false;
}

}  // namespace

std::string_view tq_login_button_state(bool session_logged_in, bool connecting, std::string_view login_error,
                                       std::optional<double> tick_age_seconds, bool in_trading_session) {
    if (connecting) return "connecting";
    if (!session_logged_in) return "logged_out";
    if (!login_error.empty()) return "error";
    if (in_trading_session && tick_age_seconds && *tick_age_seconds > TICK_STALE_SECONDS) return "error";
    return "logged_in";
}

QString tq_button_text(std::string_view state) {
    if (state == "connecting") return QStringLiteral("天勤 连接中…");
    if (state == "logged_in") return QStringLiteral("天勤·已登录");
    if (state == "error") return QStringLiteral("天勤 连接异常");
    return QStringLiteral("天勤 未登录");
}

QString tq_button_style(std::string_view state) {
    if (state == "connecting") return QStringLiteral("QPushButton { color: #e0b060; border: 1px solid #a07830; }");
    if (state == "logged_in") return QStringLiteral("QPushButton { color: #3fae6e; border: 1px solid #2e7d51; }");
    if (state == "error") return QStringLiteral("QPushButton { color: #e0837b; border: 1px solid #a04a44; }");
    return QStringLiteral("QPushButton { color: #b8c0cc; border: 1px solid #3a4048; }");
}

std::string collector_login_error(const Json& record) {
    if (!record.is_object()) return {};
    const auto it = record.find("login_error");
    if (it == record.end() || !truthy(*it)) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

std::optional<double> collector_tick_age(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    const auto it = record.find("tick_age_seconds");
    if (it == record.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::filesystem::path tq_account_file_path() { return support::project_dir() / "config" / "tqsdk.local.json"; }

bool read_tq_auto_login(const std::filesystem::path& account_file) {
    try {
        const Json data = read_account_file(account_file);
        const auto it = data.find("auto_login");
        return it != data.end() && truthy(*it);
    } catch (const std::exception&) {
        return false;
    }
}

// ---- session ------------------------------------------------------------------------------------

TqLoginSession::TqLoginSession(std::shared_ptr<TqAccountConnector> connector, std::shared_ptr<ai::core::KeyStore> store,
                               std::filesystem::path account_file)
    : connector_(std::move(connector)), store_(std::move(store)), account_file_(std::move(account_file)) {
    confirm_logout = [](QWidget* parent) {
        return QMessageBox::question(parent, QStringLiteral("退出天勤登录"),
                                     QStringLiteral("退出后行情与仿真交易需要重新登录。账号密码保留，自动登录将关闭。\n确定退出？")) ==
               QMessageBox::Yes;
    };
}

TqLoginSession::~TqLoginSession() { delete dialog_.data(); }

std::string TqLoginSession::stored_account() const {
    try {
        const Json data = read_account_file(account_file_);
        const auto it = data.find("account");
        return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<std::string> TqLoginSession::stored_password() const {
    try {
        return store_->read_key();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool TqLoginSession::login(const std::string& account, const std::string& password, bool auto_login,
                           const LoginLog& log) {
    connecting_ = true;
    try {
        if (!connector_) throw Error("本机没有可用的天勤行情服务，无法验证账号");
        connector_->login(account, password);
        store_->write_key(password);
        Json data = Json::object();
        try {
            data = read_account_file(account_file_);
        } catch (const std::exception&) {
            // A damaged file is replaced by the new record.
        }
        data.erase("password");  // an older file may still carry one in the clear
        data["account"] = account;
        data["auto_login"] = auto_login;
        support::write_json_atomic(account_file_, data);
    } catch (const std::exception& e) {
        connecting_ = false;
        if (log) log(QStringLiteral("天勤登录失败：%1").arg(to_qstring(e.what())));
        return false;
    }
    connecting_ = false;
    logged_in_ = true;
    if (log) log(QStringLiteral("天勤登录成功，行情已连接"));
    return true;
}

void TqLoginSession::logout(const LoginLog& log) {
    std::error_code error;
    if (std::filesystem::exists(account_file_, error)) {
        Json data = read_account_file(account_file_);
        data.erase("auto_login");
        support::write_json_atomic(account_file_, data);
    }
    logged_in_ = false;
    if (log) log(QStringLiteral("已退出天勤登录（账号密码保留，自动登录已关闭）"));
}

void TqLoginSession::run_login_dialog(QWidget* parent, bool logged_in, const LoginLog& log, bool auto_start) {
    if (logged_in) {
        if (!confirm_logout(parent)) return;
        try {
            logout(log);
        } catch (const std::exception& e) {
            QMessageBox::warning(parent, QStringLiteral("退出登录"), QStringLiteral("退出失败：%1").arg(to_qstring(e.what())));
        }
        return;
    }
    if (dialog_) {
        dialog_->raise();
        dialog_->activateWindow();
        return;
    }
    auto* dialog = new StyledDialog(QStringLiteral("天勤账号登录"), QStringLiteral("行情与仿真交易共用，任一处登录全局生效"),
                                    parent, QStringLiteral("TqLoginDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog_ = dialog;
    auto* form = new QFormLayout;
    auto* account = new QLineEdit(to_qstring(stored_account()), dialog);
    auto* password = new QLineEdit(dialog);
    password->setEchoMode(QLineEdit::Password);
    if (const auto stored = stored_password()) password->setText(to_qstring(*stored));
    auto* automatic = new QCheckBox(QStringLiteral("自动登录"), dialog);
    automatic->setChecked(read_tq_auto_login(account_file_));
    form->addRow(QStringLiteral("账号"), account);
    form->addRow(QStringLiteral("密码"), password);
    form->addRow(QString(), automatic);
    dialog->body_layout->addLayout(form);
    auto* message = new HintLabel(QString(), dialog);
    dialog->body_layout->addWidget(message);
    QPushButton* confirm = dialog->add_buttons(QStringLiteral("登录"));
    // The dialog closes only on a successful login; a failure stays in it with its reason.
    QObject::disconnect(confirm, nullptr, dialog, nullptr);
    QObject::connect(confirm, &QPushButton::clicked, dialog, [=, this] {
        const std::string name = from_qstring(account->text().trimmed());
        if (name.empty() || password->text().isEmpty()) {
            message->setText(QStringLiteral("请填写账号和密码"));
            return;
        }
        message->setText(QStringLiteral("正在连接天勤…"));
        QString last;
        const bool ok = login(name, from_qstring(password->text()), automatic->isChecked(), [&](const QString& text) {
            last = text;
            if (log) log(text);
        });
        if (ok) dialog->accept();
        else message->setText(last);
    });
    if (auto_start && !account->text().trimmed().isEmpty() && !password->text().isEmpty())
        QTimer::singleShot(0, confirm, &QPushButton::click);
    dialog->exec();
}

std::shared_ptr<MarketLogin> default_market_login() {
    static const std::shared_ptr<MarketLogin> session = std::make_shared<TqLoginSession>(
        nullptr,
        std::make_shared<ai::core::QtKeychainStore>(std::string(ai::core::QtKeychainStore::DEFAULT_SERVICE),
                                                    std::string(PASSWORD_ENTRY)),
        tq_account_file_path());
    return session;
}

}  // namespace orrery::ui::main
