#include "orrery/ai/core/key_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include "orrery/support/utf8.h"

namespace orrery::ai::core {
namespace {

constexpr std::string_view kNoKeyring = "系统密钥环（Secret Service）不可用";

// Runs one keychain job to its end on this thread. Returns the job's error code; its text (never a
// secret) goes into `error_text`.
QKeychain::Error run_job(QKeychain::Job& job, int timeout_ms, QString& error_text) {
    if (QCoreApplication::instance() == nullptr) {
        error_text = QStringLiteral("没有运行中的 Qt 程序对象");
        return QKeychain::OtherError;
    }
    job.setAutoDelete(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    job.start();
    if (!finished) loop.exec();
    if (!finished) {
        error_text = QStringLiteral("等待密钥环超时");
        return QKeychain::OtherError;
    }
    error_text = job.errorString();
    return job.error();
}

KeyStoreUnavailable unavailable(const QString& reason) {
    return KeyStoreUnavailable(std::string(kNoKeyring) + "（" + support::from_qstring(reason) + "）");
}

class UnavailableKeyStore : public KeyStore {
public:
    std::optional<std::string> read_key() override { throw fail(); }
    void write_key(std::string_view) override { throw fail(); }
    void delete_key() override { throw fail(); }

private:
    static KeyStoreUnavailable fail() { return unavailable(QStringLiteral("没有运行中的 Qt 程序对象")); }
};

std::mutex g_default_mutex;
std::shared_ptr<KeyStore> g_default_store;

}  // namespace

// ---- in memory -------------------------------------------------------------------------------------

void MemoryKeyStore::require() const {
    if (!available_) throw KeyStoreUnavailable(std::string(kNoKeyring) + "（测试：密钥环已关闭）");
}

std::optional<std::string> MemoryKeyStore::read_key() {
    std::lock_guard lock(mutex_);
    require();
    return key_;
}

void MemoryKeyStore::write_key(std::string_view key) {
    std::lock_guard lock(mutex_);
    require();
    key_ = std::string(key);
}

void MemoryKeyStore::delete_key() {
    std::lock_guard lock(mutex_);
    require();
    key_.reset();
}

void MemoryKeyStore::set_available(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
}

// ---- qtkeychain ------------------------------------------------------------------------------------

QtKeychainStore::QtKeychainStore(std::string service, std::string entry, int timeout_ms)
    : service_(std::move(service)), entry_(std::move(entry)), timeout_ms_(timeout_ms) {}

std::optional<std::string> QtKeychainStore::read_key() {
    QKeychain::ReadPasswordJob job(support::to_qstring(service_));
    job.setKey(support::to_qstring(entry_));
    QString error;
    const QKeychain::Error code = run_job(job, timeout_ms_, error);
    if (code == QKeychain::EntryNotFound) return std::nullopt;
    if (code != QKeychain::NoError) throw unavailable(error);
    return support::from_qstring(job.textData());
}

void QtKeychainStore::write_key(std::string_view key) {
    QKeychain::WritePasswordJob job(support::to_qstring(service_));
    job.setKey(support::to_qstring(entry_));
    job.setTextData(support::to_qstring(key));
    QString error;
    if (run_job(job, timeout_ms_, error) != QKeychain::NoError) throw unavailable(error);
}

void QtKeychainStore::delete_key() {
    QKeychain::DeletePasswordJob job(support::to_qstring(service_));
    job.setKey(support::to_qstring(entry_));
    QString error;
    const QKeychain::Error code = run_job(job, timeout_ms_, error);
    if (code != QKeychain::NoError && code != QKeychain::EntryNotFound) throw unavailable(error);
}

// ---- the default ----------------------------------------------------------------------------------

std::shared_ptr<KeyStore> default_key_store() {
    std::lock_guard lock(g_default_mutex);
    if (g_default_store) return g_default_store;
    if (QCoreApplication::instance() != nullptr) return std::make_shared<QtKeychainStore>();
    return std::make_shared<UnavailableKeyStore>();
}

void set_default_key_store(std::shared_ptr<KeyStore> store) {
    std::lock_guard lock(g_default_mutex);
    g_default_store = std::move(store);
}

}  // namespace orrery::ai::core
