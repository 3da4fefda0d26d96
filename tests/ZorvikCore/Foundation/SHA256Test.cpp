/*
 * Checks SHA-256 hashing against known digests and against the sha256sum program. The same bytes
 * go through the one-shot call, the incremental update and finish pair, and the descriptor reader,
 * and the results must agree. The descriptor tests also pin down what the caller sees besides the
 * digest: the byte count, an unmoved file offset, and an error that carries the caller's context.
 * Digests are compared as lower-case hex, while parsing hex accepts either case.
 */
#include "ZorvikCore/Foundation/SHA256.h"
#include "ZorvikCore/Foundation/SystemCallError.h"
#include "tests/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace zorvik {
namespace {

TEST(SHA256, FIPS180Vectors) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "m"
         "nopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1'000'000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SHA256::digest(c.message).hex(), c.digest) << c.message.substr(0, 20);
        // Fed in uneven chunks, the digest is the same.
        SHA256 hash;
        std::size_t offset = 0;
        // Chunk sizes run 1, 4, 13, 40 and so on, cut to what is left, so updates start and end
        // off block boundaries. The 56-byte message goes in as 1, 4, 13 and 38 bytes. The empty
        // message skips the loop and finishes without an update.
        for (std::size_t chunk = 1; offset < c.message.size(); chunk = chunk * 3 + 1) {
            const std::size_t n = std::min(chunk, c.message.size() - offset);
            hash.update(std::string_view(c.message).substr(offset, n));
            offset += n;
        }
        EXPECT_EQ(hash.finish().hex(), c.digest) << "chunks of " << c.message.substr(0, 20);
    }
}

std::string sha256sum(const std::filesystem::path& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        ::popen(("sha256sum '" + path.string() + "'").c_str(), "r"), ::pclose);
    // The program prints 64 hex digits before the file name, so just those are read. The extra
    // byte keeps the buffer terminated.
    char buffer[65] = {};
    EXPECT_EQ(std::fread(buffer, 1, 64, pipe.get()), 64u);
    return std::string(buffer, 64);
}

TEST(SHA256, LargeFileMatchesSha256sum) {
    test::TempDirectory dir;
    // 20 MiB and 7 bytes of pseudo-random data: twenty full chunks and a tail.
    std::vector<std::uint8_t> bytes((20u << 20) + 7);
    // A xorshift generator with a fixed start gives the same bytes on each run. The state must not
    // be zero, or it would stay zero and so would the data.
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (auto& b : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        b = static_cast<std::uint8_t>(state);
    }
    const auto path = dir.write("large.raw", bytes.data(), bytes.size());
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Starting away from offset zero shows two things: the digest still covers the whole file, and
    // the offset is where the caller left it afterwards.
    ASSERT_EQ(::lseek(fd, 12345, SEEK_SET), 12345);
    std::uint64_t count = 0;
    const auto digest = SHA256::digestOfDescriptor(fd, &count);
    EXPECT_EQ(digest.hex(), sha256sum(path));
    EXPECT_EQ(count, bytes.size());
    EXPECT_EQ(SHA256::digest(bytes), digest);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 12345) << "the descriptor's offset moved";
    ::close(fd);
}

TEST(SHA256, UnreadableDescriptorsFailWithTheirContext) {
    test::TempDirectory dir;
    // Opening a directory for reading succeeds on Linux; it is the later read that fails, with
    // EISDIR, which is 21.
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    try {
        (void)SHA256::digestOfDescriptor(fd, nullptr, "Read operation bytes");
        FAIL() << "hashed a directory";
    } catch (const SystemCallError& error) {
        EXPECT_STREQ(error.what(), "Read operation bytes: Is a directory [21]");
    }
    ::close(fd);
}

TEST(SHA256, HexText) {
    const auto digest = SHA256::digest("abc");
    EXPECT_EQ(SHA256Digest::fromHex(digest.hex()), digest);
    EXPECT_EQ(
        SHA256Digest::fromHex("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"),
        digest);
    // One digit short, one too many, the right length with a non-hex letter, and empty.
    for (const std::string& bad :
         {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g", std::string()}) {
        EXPECT_FALSE(SHA256Digest::fromHex(bad).has_value()) << bad;
    }
}

} // namespace
} // namespace zorvik
