#pragma once
// The market-data and simulated-trading account (the TqSdk service), as the main window's login
// button and its login prompts see it: the button's four states, the account file's automatic-login
// switch, and the process-wide login session with its login dialog and logout confirmation.
//
// The password is a secret: it lives only in the platform's credential store, never in the account
// file, a log, a status text or a message. The account file holds the account name and the
// automatic-login switch.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QPointer>
#include <QString>

#include "orrery/support/json_fwd.h"

class QWidget;
class QDialog;

namespace orrery::ai::core {
class KeyStore;
}

namespace orrery::ui::main {

// A tick older than this (seconds) during trading hours marks the connection as faulty.
inline constexpr double TICK_STALE_SECONDS = 90.0;

// The first rule that matches: connecting → "connecting"; not logged in → "logged_out"; a login
// error → "error"; in a trading session with a tick older than TICK_STALE_SECONDS → "error";
// otherwise "logged_in".
std::string_view tq_login_button_state(bool session_logged_in, bool connecting = false,
                                       std::string_view login_error = {},
                                       std::optional<double> tick_age_seconds = std::nullopt,
                                       bool in_trading_session = false);
// The button's text and style sheet per state.
QString tq_button_text(std::string_view state);
QString tq_button_style(std::string_view state);

// The collector status's "login_error" as text: empty when missing, null, false or empty.
std::string collector_login_error(const Json& record);
// Its "tick_age_seconds" when it is a number; anything else counts as unknown.
std::optional<double> collector_tick_age(const Json& record);

// PROJECT_DIR/config/tqsdk.local.json.
std::filesystem::path tq_account_file_path();
// Whether the account file asks for automatic login; false when it is missing, unreadable, not a
// JSON object or its "auto_login" is missing or falsy.
bool read_tq_auto_login(const std::filesystem::path& account_file);

using LoginLog = std::function<void(const QString&)>;

// The session and its dialogs, as the main window uses them; tests put a fake in.
class MarketLogin {
public:
    virtual ~MarketLogin() = default;
    // Whether this build can reach the trading service at all; the login prompts stay away when it
    // cannot (the button still opens the dialog, which says so).
    virtual bool available() const { return true; }
    // True only after a login through the dialog in this process.
    virtual bool logged_in() const = 0;
    // A login attempt is waiting for the service.
    virtual bool connecting() const = 0;
    // Not logged in: the account login dialog (one at a time: an open one is raised instead), which
    // logs in by itself when `auto_start` and account and password are filled in. Logged in: the
    // logout confirmation. Report texts go to `log`.
    virtual void run_login_dialog(QWidget* parent, bool logged_in, const LoginLog& log, bool auto_start) = 0;
};

// Checks an account with the trading service and has the background collector reconnect with it.
class TqAccountConnector {
public:
    virtual ~TqAccountConnector() = default;
    // Raises orrery::Error with the reason when the service refuses the account or cannot be reached.
    virtual void login(const std::string& account, const std::string& password) = 0;
};

// The program's login session; without a connector every login fails with the reason.
class TqLoginSession : public MarketLogin {
public:
    TqLoginSession(std::shared_ptr<TqAccountConnector> connector, std::shared_ptr<ai::core::KeyStore> store,
                   std::filesystem::path account_file);
    ~TqLoginSession() override;

    bool available() const override { return connector_ != nullptr; }
    bool logged_in() const override { return logged_in_; }
    bool connecting() const override { return connecting_; }
    void run_login_dialog(QWidget* parent, bool logged_in, const LoginLog& log, bool auto_start) override;

    // One login attempt: on success stores the account and the switch in the account file and the
    // password in the credential store, and reports "天勤登录成功，行情已连接"; on failure stores
    // nothing and reports "天勤登录失败：" with the reason.
    bool login(const std::string& account, const std::string& password, bool auto_login, const LoginLog& log);
    // Removes "auto_login" from the account file (account and password stay) and marks the session
    // logged out. Raises when the file cannot be written.
    void logout(const LoginLog& log);

    std::string stored_account() const;
    // The stored password, nothing when there is none or the store cannot be reached.
    std::optional<std::string> stored_password() const;

    // The logout question; replaceable in tests.
    std::function<bool(QWidget* parent)> confirm_logout;

private:
    std::shared_ptr<TqAccountConnector> connector_;
    std::shared_ptr<ai::core::KeyStore> store_;
    std::filesystem::path account_file_;
    bool logged_in_ = false;
    bool connecting_ = false;
    QPointer<QDialog> dialog_;
};

// The process-wide session over the platform's credential store. No trading service is reachable
// from this build: it has no connector, so every attempt fails and nothing is stored.
std::shared_ptr<MarketLogin> default_market_login();

}  // namespace orrery::ui::main
