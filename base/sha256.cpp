/*
 * Hashes bytes piece by piece with libsodium and gives the digest as hex. Construction starts a
 * stream, updates feed it in order, and taking the digest ends it and starts the next; the file
 * digest runs one such cycle in 64 KiB chunks.
 */
#include "base/sha256.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace base {

struct Sha256::State {
    crypto_hash_sha256_state sodium{};
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {
    reset();
}

// Defined here, where State is complete, because unique_ptr must be able to delete it.
Sha256::~Sha256() = default;

void Sha256::reset() {
    crypto_hash_sha256_init(&m_state->sodium);
}

void Sha256::update(const void* data, std::size_t length) {
    crypto_hash_sha256_update(&m_state->sodium, static_cast<const unsigned char*>(data), length);
}

std::string Sha256::hex_digest() {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&m_state->sodium, digest);
    // Finalising uses up the libsodium state, so it needs initialising before another update.
    reset();
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * sizeof digest);
    for (unsigned char byte : digest) {
        // High nibble first: 0xa3 becomes "a3".
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0xf]);
    }
    return out;
}

bool is_sha256_hex(std::string_view text) {
    if (text.size() != 2 * crypto_hash_sha256_BYTES) {
        return false;
    }
    for (char c : text) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) {
            return false;
        }
    }
    return true;
}

Result<FileDigest> digest_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Error("cannot read " + path.string() + ": " + std::strerror(errno));
    }
    Sha256 hash;
    FileDigest out;
    std::vector<char> buffer(1 << 16);
    // A short last read fails the stream, yet gcount still reports its bytes, so they are hashed
    // before the loop ends.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        hash.update(buffer.data(), got);
        out.size += got;
    }
    // Plain end of file sets failbit too, so only badbit marks a read error.
    if (in.bad()) {
        return Error("cannot read " + path.string());
    }
    out.sha256 = hash.hex_digest();
    return out;
}

}  // namespace base
