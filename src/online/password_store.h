#pragma once
// Passwords the player asks us to remember, as kept in the settings. The
// stored text is sealed (XSalsa20-Poly1305) with a random per-user key that
// never ships with the program: the key lives in the desktop's secret
// service when one answers, otherwise in a 0600 file in the user folder.
// The stored text names where its key lives, so a settings file moved to a
// machine without that key simply reads as "no password".

#include <string>
#include <string_view>

// Where the key is looked for and created.
enum class ktPasswordKeySource {
    automatic,      // the secret service when reachable, else the key file
    secret_service, // only the secret service
    key_file,       // only the key file
};

// Chooses the key source and forgets any cached key (tests; the
// environment MOPWRIGHT_SECRET_SERVICE=0 makes `automatic` skip the service).
void set_password_key_source(ktPasswordKeySource source);

// The key file, in the user folder.
std::string password_key_file_path();

// Seals a password for the settings; "" when no key can be had.
std::string encrypt_password(std::string_view password);
// Opens a stored text; "" for 15 characters or fewer, a foreign or damaged
// text, or a key that is not there.
std::string decrypt_password(std::string_view stored);
