#include "app/platform/linux/SecretServiceStore.hpp"

#include <libsecret/secret.h>

#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <vector>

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

using Cancellable = std::shared_ptr<GCancellable>;

Cancellable newCancellable() { return Cancellable(g_cancellable_new(), g_object_unref); }

}  // namespace

struct SecretServiceStore::Service {
    // The connection; touched on the queue only.
    SecretService* service = nullptr;

    std::mutex mutex;
    bool closed = false;
    std::uint64_t nextCall = 0;
    // The calls queued or running, by their place in the queue.
    std::map<std::uint64_t, Cancellable> calls;

    ~Service() {
        if (service != nullptr) g_object_unref(service);
    }

    // Queues `work` (given the connection and its call's cancellable) unless its call was
    // cancelled before it got its turn; `done` runs either way, on the queue. The call's number.
    template <typename Work, typename Done>
    std::uint64_t queue(SerialQueue& queue, const std::shared_ptr<Service>& self, Work work, Done done) {
        std::lock_guard lock(mutex);
        const std::uint64_t id = nextCall++;
        Cancellable cancellable = newCancellable();
        if (closed) g_cancellable_cancel(cancellable.get());
        calls.emplace(id, cancellable);
        // Queued under the lock, so numbers follow the queue's order.
        queue.async([self, id, cancellable, work = std::move(work), done = std::move(done)]() mutable {
            if (g_cancellable_is_cancelled(cancellable.get())) {
                done();
            } else {
                done(work(*self, cancellable.get()));
            }
            std::lock_guard lock(self->mutex);
            self->calls.erase(id);
        });
        return id;
    }

    // Cancels the call `id` and every call ahead of it.
    void cancelThrough(std::uint64_t id) {
        std::vector<Cancellable> cancel;
        {
            std::lock_guard lock(mutex);
            for (auto it = calls.begin(); it != calls.end() && it->first <= id; ++it) cancel.push_back(it->second);
        }
        for (const Cancellable& c : cancel) g_cancellable_cancel(c.get());
    }

    // Runs `work` on the queue and waits at most `timeout` for its answer; `late` when it did not
    // come, and then the call (with everything ahead of it) is cancelled.
    template <typename T, typename Work>
    static T call(SerialQueue& queue, const std::shared_ptr<Service>& self, Duration timeout, T late, Work work) {
        auto answer = std::make_shared<std::promise<T>>();
        std::future<T> future = answer->get_future();
        struct Answer {
            std::shared_ptr<std::promise<T>> promise;
            T late;
            void operator()() { promise->set_value(late); }
            void operator()(T value) { promise->set_value(std::move(value)); }
        };
        const std::uint64_t id = self->queue(queue, self, std::move(work), Answer{answer, late});
        if (future.wait_for(timeout) != std::future_status::ready) {
            self->cancelThrough(id);
            return late;
        }
        return future.get();
    }

    // Cancels every call; calls queued from now on are cancelled from the start.
    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        cancelThrough(UINT64_MAX);
    }
};

SecretServiceStore::SecretServiceStore(Duration timeout)
    : timeout_(timeout), service_(std::make_shared<Service>()), queue_("quorvi-secrets") {
    service_->queue(
        queue_, service_,
        [](Service& service, GCancellable* cancellable) {
            GError* error = nullptr;
            // A connection of this store's own (not libsecret's shared one), so a store made after
            // the service restarted talks to the new service.
            service.service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                       cancellable, &error);
            if (error != nullptr) g_error_free(error);
            return service.service != nullptr;
        },
        [](auto&&...) {});  // nobody waits for the connection itself
}

SecretServiceStore::~SecretServiceStore() {
    // The queue stops (its destructor runs after this) once the call it runs has seen the cancel.
    service_->close();
}

void SecretServiceStore::close() { service_->close(); }

CredentialRead SecretServiceStore::read(const std::string& account) {
    return Service::call<CredentialRead>(queue_, service_, timeout_, CredentialUnavailable{},
                                      [account](Service& service, GCancellable* cancellable) -> CredentialRead {
        if (service.service == nullptr) return CredentialUnavailable{};
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
        GError* error = nullptr;
        // Every matching item, locked ones included, without unlocking anything.
        GList* items = secret_service_search_sync(service.service, passwordSchema(), attributes,
                                                  static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                                  cancellable, &error);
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
    return Service::call<bool>(queue_, service_, timeout_, false,
                            [account, secret](Service& service, GCancellable* cancellable) {
        if (service.service == nullptr) return false;
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        GError* error = nullptr;
        const std::string label = "Quorvi: " + account;
        const gboolean ok = secret_service_store_sync(service.service, passwordSchema(), attributes,
                                                      SECRET_COLLECTION_DEFAULT, label.c_str(), value, cancellable, &error);
        secret_value_unref(value);
        g_hash_table_unref(attributes);
        if (error != nullptr) g_error_free(error);
        return ok == TRUE;
    });
}

bool SecretServiceStore::remove(const std::string& account) {
    return Service::call<bool>(queue_, service_, timeout_, false, [account](Service& service, GCancellable* cancellable) {
        if (service.service == nullptr) return false;
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
        GError* error = nullptr;
        // FALSE without an error: there was nothing to remove.
        secret_service_clear_sync(service.service, passwordSchema(), attributes, cancellable, &error);
        g_hash_table_unref(attributes);
        if (error != nullptr) {
            g_error_free(error);
            return false;
        }
        return true;
    });
}

}  // namespace quorvi::app::platform
