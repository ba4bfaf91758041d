#pragma once
// SHA-256 of a stream of bytes (libsodium's), for the size-and-hash manifest of a book: the
// publisher writes the digests, a download compares what arrived with them. Any thread; one
// object per stream.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t length);
    // The digest of everything so far as 64 lower-case hex digits; the stream starts afresh.
    std::string hex_digest();
    // Forgets everything so far.
    void reset();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// 64 hex digits, either case.
bool is_sha256_hex(std::string_view text);

struct FileDigest {
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex
};
// Reads the whole file once; a file that cannot be read is an error naming it.
Result<FileDigest> digest_file(const std::filesystem::path& path);

}  // namespace base
