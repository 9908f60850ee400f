#include "platform/linux/secret_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>

namespace herald::core::platform {

namespace {

// The attributes mirror a generic credential: the target name is the key, the type is always generic
// (1), and the user name and persistence (3, kept across sessions) are recorded as written.
const SecretSchema* credential_schema()
{
    static const SecretSchema schema = {
        "org.emberlane.Herald.GenericCredential",
        SECRET_SCHEMA_NONE,
        {
            {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"type", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"persistence", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
            {"flags", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

constexpr int kGenericType = 1;
constexpr int kPersistEnterprise = 3;

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct SecretValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueDeleter>;

// libsecret's synchronous calls are not safe to run at the same time from two threads: two deletions at once
// make GLib report "g_task_return_boolean: assertion '!task->ever_returned' failed" in every round tried.
// The disconnect command and a 401 answer can both forget the device at once, so every call of the process
// to the Secret Service takes this one lock. It is held only across the call itself, never with a lock of
// the runtime.
std::unique_lock<std::mutex> lock_secret_service()
{
    static std::mutex mutex;
    return std::unique_lock<std::mutex>(mutex);
}

Error store_error(GError* raw, std::string_view what)
{
    GErrorPtr error(raw);
    return Error {ErrorCode::Io, std::string(what) + ": " + (error ? error->message : "unknown failure")};
}

} // namespace

Result<void> write_credential(const GenericCredential& credential, std::string_view secret)
{
    // The value is wiped by libsecret when it is freed; "text/plain" lets keyring tools show it as text.
    SecretValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* error = nullptr;
    auto const serialised = lock_secret_service();
    gboolean stored = secret_password_store_binary_sync(credential_schema(), SECRET_COLLECTION_DEFAULT,
        credential.comment.c_str(), value.get(), nullptr, &error, "target", credential.target_name.c_str(), "type",
        kGenericType, "user", credential.user_name.c_str(), "persistence", kPersistEnterprise, "flags", 0, nullptr);
    if (!stored)
        return tl::unexpected(store_error(error, "could not write the credential"));
    return {};
}

Result<std::string> read_credential(std::string_view target_name)
{
    std::string target(target_name);
    GError* error = nullptr;
    auto const serialised = lock_secret_service();
    SecretValuePtr value(secret_password_lookup_binary_sync(
        credential_schema(), nullptr, &error, "target", target.c_str(), "type", kGenericType, nullptr));
    if (error)
        return tl::unexpected(store_error(error, "could not read the credential"));
    if (!value)
        return fail(ErrorCode::NotFound, "no credential");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes, length);
}

Result<void> delete_credential(std::string_view target_name)
{
    std::string target(target_name);
    GError* error = nullptr;
    auto const serialised = lock_secret_service();
    gboolean removed = secret_password_clear_sync(
        credential_schema(), nullptr, &error, "target", target.c_str(), "type", kGenericType, nullptr);
    if (error)
        return tl::unexpected(store_error(error, "could not delete the credential"));
    if (!removed)
        return fail(ErrorCode::NotFound, "no credential");
    return {};
}

} // namespace herald::core::platform
