// SPDX-License-Identifier: Apache-2.0
// The module korvel-keyring.so: SecretServiceStore on libsecret. Built on its own, so that only
// a program that connects to the keyring loads libsecret and GLib (see SecretServiceStore.h).
#include "platform/storage/SecretServiceStore.h"

#include <libsecret/secret.h>

namespace korvel::platform {
namespace {

const SecretSchema kSchema = {
    "org.korvel.Agent",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Owns a GError and turns it into a text.
struct Error {
    GError* error = nullptr;
    ~Error() { g_clear_error(&error); }
    std::string text() const { return error ? error->message : "unbekannter Fehler"; }
};

struct Attributes {
    GHashTable* table;
    Attributes(const std::string& service, const std::string& account)
        : table(secret_attributes_build(&kSchema, "service", service.c_str(), "account",
                                        account.c_str(), nullptr)) {}
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

class LibsecretStore final : public SecretServiceStore {
  public:
    // See SecretServiceStore::connect.
    static std::unique_ptr<LibsecretStore> connect(std::string service, std::string& problem);

    LibsecretStore(std::string service, SecretService* connection)
        : service_(std::move(service)), connection_(connection) {}
    ~LibsecretStore() override { g_object_unref(connection_); }

    Lookup lookup(std::string_view account) const override;
    bool write(std::string_view account, std::string_view secret) override;
    bool remove(std::string_view account) override;

  private:
    std::string service_;
    SecretService* connection_;  // owned reference
};

std::unique_ptr<LibsecretStore> LibsecretStore::connect(std::string service, std::string& problem) {
    Error error;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error.error);
    if (!bus) {
        problem = "kein Sitzungsbus (" + error.text() + ")";
        return nullptr;
    }
    // GLib ends the process when the session bus goes away; the agent keeps serving instead.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);

    SecretService* connection = secret_service_open_sync(
        SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &error.error);
    if (!connection) {
        problem = "kein Secret Service (" + error.text() + ")";
        return nullptr;
    }
    auto store = std::make_unique<LibsecretStore>(std::move(service), connection);

    // The first call: it starts an activatable Secret Service, or fails when there is none. A
    // locked keyring is unlocked now, while nothing else waits: with a prompter this asks the
    // user; without one it fails at once.
    SecretCollection* collection = secret_collection_for_alias_sync(
        connection, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error.error);
    if (!collection) {
        if (!error.error) return store;  // no default collection yet: the first write makes one
        problem = "kein Secret Service (" + error.text() + ")";
        return nullptr;
    }
    bool usable = true;
    if (secret_collection_get_locked(collection)) {
        GList* objects = g_list_append(nullptr, collection);
        gint unlocked =
            secret_service_unlock_sync(connection, objects, nullptr, nullptr, &error.error);
        g_list_free(objects);
        if (unlocked <= 0) {
            problem = "der Schlüsselbund ist gesperrt und wurde nicht entsperrt" +
                      (error.error ? " (" + error.text() + ")" : std::string());
            usable = false;
        }
    }
    g_object_unref(collection);
    if (!usable) return nullptr;
    return store;
}

SecretServiceStore::Lookup LibsecretStore::lookup(std::string_view account) const {
    Attributes attributes(service_, std::string(account));
    Error error;
    SecretValue* value =
        secret_service_lookup_sync(connection_, &kSchema, attributes.table, nullptr, &error.error);
    if (!value) {
        if (error.error) return {std::nullopt, error.text()};
        return {};
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string secret(bytes, length);
    secret_value_unref(value);
    return {std::move(secret), std::nullopt};
}

bool LibsecretStore::write(std::string_view account, std::string_view secret) {
    Attributes attributes(service_, std::string(account));
    std::string label = service_ + " (" + std::string(account) + ")";
    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    Error error;
    gboolean stored = secret_service_store_sync(connection_, &kSchema, attributes.table,
                                                SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                nullptr, &error.error);
    secret_value_unref(value);
    return stored;
}

bool LibsecretStore::remove(std::string_view account) {
    Attributes attributes(service_, std::string(account));
    Error error;
    // False without an error means there was nothing to remove.
    secret_service_clear_sync(connection_, &kSchema, attributes.table, nullptr, &error.error);
    return error.error == nullptr;
}

}  // namespace

}  // namespace korvel::platform

extern "C" __attribute__((visibility("default"))) korvel::platform::SecretServiceStore*
korvel_connect_secret_service(const std::string& service, std::string& problem) {
    return korvel::platform::LibsecretStore::connect(service, problem).release();
}
