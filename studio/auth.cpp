/*
 * Wraps libsodium for passwords and tokens. A password becomes a slow, salted hash text that is
 * later checked against it; a token is drawn at random and kept as a fast, unkeyed hash. Raw bytes
 * leave through one hex helper, and the only state between calls is a decoy hash, made once.
 */
#include "studio/auth.h"

#include <sodium.h>

#include <mutex>

namespace studio::auth {

bool init() {
    return sodium_init() >= 0;
}

std::string hash_password(const std::string& password) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return {};
    }
    return out;
}

bool verify_password(const std::string& hash, const std::string& password) {
    // An empty hash is what hash_password returns on failure, so it must match nothing.
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) {
        return false;
    }
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

void verify_nothing(const std::string& password) {
    static std::once_flag once;
    static std::string decoy;
    std::call_once(once, [] { decoy = hash_password(random_token()); });
    (void)verify_password(decoy, password);
}

static std::string hex(const unsigned char* bytes, size_t size) {
    // sodium_bin2hex also writes a final NUL: 32 bytes need 65 characters, and pop_back leaves 64.
    std::string out(size * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, size);
    out.pop_back();
    return out;
}

std::string random_token() {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return hex(bytes, sizeof bytes);
}

std::string token_hash(const std::string& token) {
    unsigned char digest[crypto_generichash_BYTES];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()),
                       token.size(), nullptr, 0);
    return hex(digest, sizeof digest);
}

bool same(const std::string& a, const std::string& b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace studio::auth
