#pragma once
// Passwords and tokens, on libsodium. Any thread, once `init()` has returned true.
#include <string>

namespace studio::auth {

// Readies libsodium; false when it cannot (no entropy source), and nothing here may be used.
bool init();

// An Argon2id hash in crypto_pwhash_str's text form, with the interactive limits (a fraction of
// a second and 64 MiB per hash). Empty when the machine lacks the memory.
std::string hash_password(const std::string& password);
// Whether `password` matches `hash`; a hash that does not parse matches nothing.
bool verify_password(const std::string& hash, const std::string& password);
// Spends the time of one verification: a name that does not exist costs what a real one does.
void verify_nothing(const std::string& password);

// 32 random bytes as 64 hex digits: session and CSRF tokens.
std::string random_token();
// What the database keeps of a session token: its BLAKE2b hash in hex.
std::string token_hash(const std::string& token);
// Compares without an early exit, so that the time taken tells nothing of where they differ.
bool same(const std::string& a, const std::string& b);

}  // namespace studio::auth
