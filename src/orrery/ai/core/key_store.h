#pragma once
// Where the user's AI key lives: the platform's protected per-user credential store. The program
// reaches it through one interface; the real store goes through qtkeychain (the Secret Service on
// Linux), and tests put an in-memory store behind the same interface.
//
// The key is a secret: nothing here logs it, shows it or writes it anywhere but into the store.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orrery/support/error.h"

namespace orrery::ai::core {

// The store cannot be reached (no keyring service, no session bus, a locked keyring, no Qt
// application to run its calls). The message is Chinese and names the store.
class KeyStoreUnavailable : public orrery::Error {
public:
    using orrery::Error::Error;
};

class KeyStore {
public:
    virtual ~KeyStore() = default;
    // The stored key, or nothing when the store holds none. KeyStoreUnavailable when it cannot be
    // reached.
    virtual std::optional<std::string> read_key() = 0;
    // Stores the key, replacing an earlier one. KeyStoreUnavailable when it cannot be reached.
    virtual void write_key(std::string_view key) = 0;
    // Removes the key; nothing happens when there is none. KeyStoreUnavailable as above.
    virtual void delete_key() = 0;
};

// The test double: a key held in memory; `available` false makes every call fail as an absent
// keyring does.
class MemoryKeyStore : public KeyStore {
public:
    explicit MemoryKeyStore(bool available = true) : available_(available) {}
    std::optional<std::string> read_key() override;
    void write_key(std::string_view key) override;
    void delete_key() override;
    void set_available(bool available);

private:
    void require() const;
    mutable std::mutex mutex_;
    bool available_;
    std::optional<std::string> key_;
};

// The platform store through qtkeychain, under the service name `service` and the entry `entry`.
// Each call runs the keychain job to its end on the caller's thread (a local event loop), within
// `timeout_ms`; it needs a running Qt application object.
class QtKeychainStore : public KeyStore {
public:
    static constexpr std::string_view DEFAULT_SERVICE = "栖梧量化策略研究中心";
    static constexpr std::string_view DEFAULT_ENTRY = "ai.local.json/api_key";

    explicit QtKeychainStore(std::string service = std::string(DEFAULT_SERVICE),
                             std::string entry = std::string(DEFAULT_ENTRY), int timeout_ms = 15000);
    std::optional<std::string> read_key() override;
    void write_key(std::string_view key) override;
    void delete_key() override;

private:
    std::string service_;
    std::string entry_;
    int timeout_ms_;
};

// The store the AI configuration uses when none is handed to it: the one set with
// set_default_key_store, else a QtKeychainStore while a Qt application object exists, else a store
// that is unavailable (role scripts and tools without an application keep using the file's key).
std::shared_ptr<KeyStore> default_key_store();
void set_default_key_store(std::shared_ptr<KeyStore> store);

}  // namespace orrery::ai::core
