#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zorvik::modelrt {

// Incremental SHA-256 over OpenSSL's EVP interface, written as 64 lower-case
// hexadecimal characters. One object per digest; not synchronised.
class Sha256 {
public:
    // Throws std::runtime_error "SHA-256 unavailable" when OpenSSL cannot
    // set up the digest (out of memory).
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view text);

    // The digest of everything added. REQUIRES: called once; no update after.
    std::string finishHex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// The digest of one block of bytes.
std::string sha256Hex(std::span<const std::uint8_t> bytes);
std::string sha256Hex(std::string_view text);

} // namespace zorvik::modelrt
