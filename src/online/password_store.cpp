/*
 * Seals settings passwords with libsodium secretbox under a key kept either in the desktop secret
 * service, through libsecret when the build has it, or in a hex key file in the user directory.
 * The stored text is the prefix, one character saying where the key came from, ':', then hex of
 * nonce, MAC and ciphertext. Keys are cached per run under store_mutex, and
 * set_password_key_source wipes that cache. Encryption tries the service unless the source is
 * key_file and falls back to the file unless it is secret_service; decryption asks only the source
 * named in the text and never creates a key.
 */
#include "online/password_store.h"

#include "core/paths.h"

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#ifdef MW_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

namespace {

constexpr size_t kKeyBytes = crypto_secretbox_KEYBYTES;
constexpr std::string_view kPrefix = "mwpw1";
constexpr char kFromService = 's';
constexpr char kFromFile = 'f';
// Anything this long or shorter is refused before it is decoded.
constexpr size_t kStoredMin = 15;

std::mutex store_mutex;
// automatic lets encryption try both places.
ktPasswordKeySource key_source = ktPasswordKeySource::automatic;
// Keys already fetched this run, by where they came from.
std::optional<std::string> cached_service_key;
std::optional<std::string> cached_file_key;

std::string to_hex(const std::string& bytes)
{
    // bin2hex writes a terminating NUL, so one more byte is allocated and then popped.
    std::string out(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    out.pop_back();
    return out;
}

std::optional<std::string> from_hex(std::string_view text)
{
    // Odd lengths fail, and since no ignore set is given, decoding stops at the first non-hex
    // character, which leaves length short: "abzz" yields 1 byte instead of 2 and fails.
    std::string out(text.size() / 2, '\0');
    size_t length = 0;
    if(text.size() % 2 != 0 ||
       sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                      &length, nullptr) != 0 ||
       length != out.size())
        return std::nullopt;
    return out;
}

std::string fresh_key()
{
    std::string key(kKeyBytes, '\0');
    randombytes_buf(key.data(), key.size());
    return key;
}

// --- key file ---------------------------------------------------------------------

std::optional<std::string> read_key_file()
{
    // O_NOFOLLOW refuses a symbolic link at the key path.
    const int fd = ::open(password_key_file_path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if(fd < 0) return std::nullopt;
    // There is room for the hex key, a newline and one more byte; only the first kKeyBytes*2
    // characters are decoded and anything after them is ignored.
    char text[kKeyBytes * 2 + 2];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    if(n < ssize_t(kKeyBytes * 2)) return std::nullopt;
    return from_hex(std::string_view(text, kKeyBytes * 2));
}

// Writes a new key beside the final name, synced, then links it into place
// so that an existing key (another instance's) is never replaced.
std::optional<std::string> create_key_file()
{
    const std::string path = password_key_file_path();
    // The pid keeps processes from sharing a temporary name; a leftover one is removed first
    // because O_EXCL would fail on it.
    const std::string temp = path + ".tmp" + std::to_string(::getpid());
    const std::string key = fresh_key();
    const std::string text = to_hex(key) + "\n";
    ::unlink(temp.c_str());
    // Mode 0600 leaves the key readable by its owner only.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if(fd < 0) return std::nullopt;
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    const bool linked = written && ::link(temp.c_str(), path.c_str()) == 0;
    ::unlink(temp.c_str());
    if(linked) return key;
    // If the link failed because another process's key is already in place, that key is used.
    return read_key_file();
}

std::optional<std::string> file_key(bool create)
{
    if(cached_file_key) return cached_file_key;
    std::optional<std::string> key = read_key_file();
    if(!key && create) key = create_key_file();
    // A missing key is not cached, so a later call tries again.
    if(key) cached_file_key = key;
    return key;
}

// --- secret service --------------------------------------------------------------------

#ifdef MW_HAVE_LIBSECRET
const SecretSchema* key_schema()
{
    static const SecretSchema schema = {
        "org.mopwright.PasswordKey",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}
constexpr const char* kPurpose = "settings passwords";
#endif

// Without a session bus the library would try to start one; skip it.
bool service_reachable()
{
#ifdef MW_HAVE_LIBSECRET
    const char* off = std::getenv("MOPWRIGHT_SECRET_SERVICE");
    // Setting this variable to "0" turns the service off.
    if(off && std::string_view(off) == "0") return false;
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if(bus && *bus) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info;
    // A socket file named "bus" in the runtime folder also counts as a reachable session bus.
    return runtime && *runtime && ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0;
#else
    return false;
#endif
}

std::optional<std::string> service_key(bool create)
{
    if(cached_service_key) return cached_service_key;
#ifdef MW_HAVE_LIBSECRET
    if(!service_reachable()) return std::nullopt;
    GError* error = nullptr;
    gchar* text = secret_password_lookup_sync(key_schema(), nullptr, &error, "purpose", kPurpose, nullptr);
    if(error)
    {
        // The failure text may name the service but never the key.
        g_error_free(error);
        return std::nullopt;
    }
    std::optional<std::string> key;
    if(text)
    {
        key = from_hex(text);
        secret_password_free(text);
        // A stored value of the wrong length is treated as no key.
        if(key && key->size() != kKeyBytes) key.reset();
    }
    if(!key && create)
    {
        const std::string fresh = fresh_key();
        const std::string hex = to_hex(fresh);
        // The fresh key is kept only when storing it succeeded, so no password is sealed under a
        // key that was never saved.
        if(secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Mopwright password key", hex.c_str(),
                                      nullptr, &error, "purpose", kPurpose, nullptr))
            key = fresh;
        if(error) g_error_free(error);
    }
    if(key) cached_service_key = key;
    return key;
#else
    (void)create;
    return std::nullopt;
#endif
}

} // namespace

void set_password_key_source(ktPasswordKeySource source)
{
    std::lock_guard<std::mutex> lock(store_mutex);
    key_source = source;
    // Key bytes are zeroed before the optionals are reset.
    if(cached_service_key) sodium_memzero(cached_service_key->data(), cached_service_key->size());
    if(cached_file_key) sodium_memzero(cached_file_key->data(), cached_file_key->size());
    cached_service_key.reset();
    cached_file_key.reset();
}

std::string password_key_file_path() { return get_user_directory() + "user/password_key"; }

std::string encrypt_password(std::string_view password)
{
    if(sodium_init() < 0) return {};
    std::lock_guard<std::mutex> lock(store_mutex);
    std::optional<std::string> key;
    char from = kFromFile;
    // With a service key missing, `from` is reset together with the key in the file branch.
    if(key_source != ktPasswordKeySource::key_file)
    {
        key = service_key(true);
        from = kFromService;
    }
    if(!key && key_source != ktPasswordKeySource::secret_service)
    {
        key = file_key(true);
        from = kFromFile;
    }
    if(!key) return {};

    // Layout: nonce first, then what secretbox_easy writes (MAC followed by ciphertext).
    std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + password.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(password.data()),
                          password.size(), nonce, reinterpret_cast<const unsigned char*>(key->data()));
    return std::string(kPrefix) + from + ":" + to_hex(sealed);
}

std::string decrypt_password(std::string_view stored)
{
    if(stored.size() <= kStoredMin || sodium_init() < 0) return {};
    // The marker character sits right after the prefix and ':' right after that.
    if(stored.substr(0, kPrefix.size()) != kPrefix || stored.size() < kPrefix.size() + 2 ||
       stored[kPrefix.size() + 1] != ':')
        return {};
    const char from = stored[kPrefix.size()];
    const std::optional<std::string> sealed = from_hex(stored.substr(kPrefix.size() + 2));
    if(!sealed || sealed->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return {};

    std::lock_guard<std::mutex> lock(store_mutex);
    std::optional<std::string> key;
    // A value sealed with the service key does not open while the source is forced to key_file,
    // and the reverse holds too; both give an empty result.
    if(from == kFromService && key_source != ktPasswordKeySource::key_file)
        key = service_key(false);
    else if(from == kFromFile && key_source != ktPasswordKeySource::secret_service)
        key = file_key(false);
    if(!key) return {};

    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed->data());
    const size_t length = sealed->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
    std::string password(length, '\0');
    // A wrong key or altered data fails here; the caller gets an empty string, as it does for an
    // empty password.
    if(crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(password.data()),
                                  nonce + crypto_secretbox_NONCEBYTES, sealed->size() - crypto_secretbox_NONCEBYTES,
                                  nonce, reinterpret_cast<const unsigned char*>(key->data())) != 0)
        return {};
    return password;
}
