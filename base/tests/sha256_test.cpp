/*
 * Digests known texts whole and byte by byte, expecting the same hex both ways, then does the same
 * for a temporary file and tests the check for hex digests.
 */
#include "base/sha256.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(Sha256, DigestsOfKnownTextsInOneOrManyPieces) {
    struct Case {
        std::string text;
        std::string digest;
    };
    // The last text is 56 bytes: with one padding byte and the 8-byte length it passes 64, so the
    // padding runs into a second block.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& c : cases) {
        base::Sha256 whole;
        whole.update(c.text.data(), c.text.size());
        EXPECT_EQ(whole.hex_digest(), c.digest) << c.text;
        base::Sha256 bytewise;
        for (char ch : c.text) {
            bytewise.update(&ch, 1);
        }
        EXPECT_EQ(bytewise.hex_digest(), c.digest) << c.text;
    }
}

TEST(Sha256, AFileIsDigestedWithItsSizeAndAMissingOneIsNamed) {
    // The process id keeps runs side by side from sharing a file.
    auto path = std::filesystem::temp_directory_path() / ("sha256_test_" + std::to_string(::getpid()));
    {
        // The inner scope closes the stream, so the bytes are on disk before the digest.
        std::ofstream out(path, std::ios::binary);
        out << "abc";
    }
    auto d = base::digest_file(path);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->size, 3u);
    EXPECT_EQ(d->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Once removed, the same path serves as the missing file.
    std::filesystem::remove(path);
    auto missing = base::digest_file(path);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find(path.filename().string()), std::string::npos);
}

TEST(Sha256, HexDigitsAreRecognised) {
    EXPECT_TRUE(base::is_sha256_hex(std::string(64, 'a')));
    EXPECT_TRUE(base::is_sha256_hex(std::string(64, 'F')));
    EXPECT_FALSE(base::is_sha256_hex(std::string(63, 'a')));
    EXPECT_FALSE(base::is_sha256_hex(std::string(63, 'a') + "g"));
}

}  // namespace
