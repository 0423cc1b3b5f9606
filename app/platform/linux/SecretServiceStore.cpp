#include "app/platform/linux/SecretServiceStore.hpp"

#include <libsecret/secret.h>

#include <future>

namespace quorvi::app::platform {
namespace {

const SecretSchema* passwordSchema() {
    static const SecretSchema schema = {
        "org.quorvi.Password",
        SECRET_SCHEMA_NONE,
        {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// Runs `work` on the queue and waits at most `timeout` for its answer; `late` when it did not come.
template <typename T, typename Work>
T callWithin(SerialQueue& queue, Duration timeout, T late, Work work) {
    auto answer = std::make_shared<std::promise<T>>();
    std::future<T> future = answer->get_future();
    queue.async([answer, work = std::move(work)]() mutable { answer->set_value(work()); });
    if (future.wait_for(timeout) != std::future_status::ready) return late;
    return future.get();
}

}  // namespace

struct SecretServiceStore::Service {
    SecretService* service = nullptr;
    ~Service() {
        if (service != nullptr) g_object_unref(service);
    }
};

SecretServiceStore::SecretServiceStore(Duration timeout)
    : timeout_(timeout), service_(std::make_shared<Service>()), queue_("quorvi-secrets") {
    queue_.async([service = service_] {
        GError* error = nullptr;
        // A connection of this store's own (not libsecret's shared one), so a store made after the
        // service restarted talks to the new service.
        service->service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (error != nullptr) g_error_free(error);
    });
}

SecretServiceStore::~SecretServiceStore() = default;

CredentialRead SecretServiceStore::read(const std::string& account) {
    return callWithin<CredentialRead>(queue_, timeout_, CredentialUnavailable{}, [service = service_, account]() -> CredentialRead {
        if (service->service == nullptr) return CredentialUnavailable{};
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
        GError* error = nullptr;
        // Every matching item, locked ones included, without unlocking anything.
        GList* items = secret_service_search_sync(service->service, passwordSchema(), attributes,
                                                  static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                                  nullptr, &error);
        g_hash_table_unref(attributes);
        if (error != nullptr) {
            g_error_free(error);
            return CredentialUnavailable{};
        }
        CredentialRead result = CredentialNotFound{};
        for (GList* it = items; it != nullptr; it = it->next) {
            auto* item = static_cast<SecretItem*>(it->data);
            if (secret_item_get_locked(item)) {
                result = CredentialUnavailable{};
                continue;
            }
            SecretValue* value = secret_item_get_secret(item);
            if (value == nullptr) {
                result = CredentialUnavailable{};
                continue;
            }
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            result = CredentialFound{std::string(bytes, length)};
            secret_value_unref(value);
            break;
        }
        g_list_free_full(items, g_object_unref);
        return result;
    });
}

bool SecretServiceStore::store(const std::string& account, const std::string& secret) {
    return callWithin<bool>(queue_, timeout_, false, [service = service_, account, secret] {
        if (service->service == nullptr) return false;
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        GError* error = nullptr;
        const std::string label = "Quorvi: " + account;
        const gboolean ok = secret_service_store_sync(service->service, passwordSchema(), attributes,
                                                      SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error);
        secret_value_unref(value);
        g_hash_table_unref(attributes);
        if (error != nullptr) g_error_free(error);
        return ok == TRUE;
    });
}

}  // namespace quorvi::app::platform
