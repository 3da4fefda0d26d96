#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorvik {

// A finished SHA-256 (FIPS 180-4) digest.
struct SHA256Digest {
    std::array<std::uint8_t, 32> bytes{};

    // 64 lowercase hexadecimal digits, most significant first: the form
    // content proofs, cache keys and model checks store.
    std::string hex() const;
    // Accepts exactly 64 hexadecimal digits of either case.
    static std::optional<SHA256Digest> fromHex(std::string_view text);

    friend auto operator<=>(const SHA256Digest&, const SHA256Digest&) = default;
    friend bool operator==(const SHA256Digest&, const SHA256Digest&) = default;
};

// Incremental SHA-256 over OpenSSL's EVP interface.
// Not thread-safe: one instance per computation. Move-only.
class SHA256 {
public:
    // Reads of descriptors are made in chunks of this size.
    static constexpr std::size_t chunkSize = 1 << 20;

    SHA256();
    ~SHA256();
    SHA256(SHA256&&) noexcept;
    SHA256& operator=(SHA256&&) noexcept;
    SHA256(const SHA256&) = delete;
    SHA256& operator=(const SHA256&) = delete;

    // REQUIRES: finish() has not been called.
    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // Ends the computation; the object may then only be destroyed or
    // assigned.
    SHA256Digest finish();

    // One-shot digest of bytes in memory.
    static SHA256Digest digest(std::span<const std::uint8_t> bytes);
    static SHA256Digest digest(std::string_view bytes);

    // Digest of a file's bytes from offset 0 to its end, read through an open
    // descriptor with pread in 1 MiB chunks (the descriptor's own offset is
    // left alone; EINTR is retried). A failed read throws SystemCallError with
    // the given context. byteCount receives the number of bytes hashed.
    // Callers that must hash an exact length or check for cancellation
    // between chunks run their own loop over update().
    static SHA256Digest digestOfDescriptor(int descriptor, std::uint64_t* byteCount = nullptr,
                                           std::string_view context = "Read file contents");

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

} // namespace zorvik
