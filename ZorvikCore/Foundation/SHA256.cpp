/*
 * Computes SHA-256 digests piece by piece through OpenSSL's EVP calls and converts them to and
 * from 64-digit hexadecimal text. The one-shot and descriptor forms run the same sequence:
 * construct, update, finish once. The owned context doubles as the state flag: finish() drops it,
 * and with a null context both update() and finish() throw std::logic_error.
 */
#include "ZorvikCore/Foundation/SHA256.h"

#include "ZorvikCore/Foundation/SystemCallError.h"

#include <openssl/evp.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include <unistd.h>

namespace zorvik {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::string SHA256Digest::hex() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (const auto b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0f]);
    }
    return text;
}

std::optional<SHA256Digest> SHA256Digest::fromHex(std::string_view text) {
    if (text.size() != 64) {
        return std::nullopt;
    }
    SHA256Digest digest;
    for (std::size_t i = 0; i < 32; ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // The first digit is the high half of the byte. For "a7", high is 10 and low is 7, so (10
        // << 4) | 7 gives 167.
        digest.bytes[i] = static_cast<std::uint8_t>((high << 4) | low);
    }
    return digest;
}

struct SHA256::Context {
    EVP_MD_CTX* md = nullptr;
    // Also runs when the SHA256 constructor throws, because context_ is a complete member by then.
    // EVP_MD_CTX_free accepts null, so a failed allocation needs no special case.
    ~Context() { EVP_MD_CTX_free(md); }
};

SHA256::SHA256() : context_(std::make_unique<Context>()) {
    context_->md = EVP_MD_CTX_new();
    if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is unavailable");
    }
}

SHA256::~SHA256() = default;
SHA256::SHA256(SHA256&&) noexcept = default;
SHA256& SHA256::operator=(SHA256&&) noexcept = default;

void SHA256::update(std::span<const std::uint8_t> bytes) {
    if (!context_) {
        throw std::logic_error("SHA-256 already finished");
    }
    // An empty span may carry a null pointer, so it is not passed to OpenSSL; hashing nothing
    // would not change the state anyway.
    if (!bytes.empty() && EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()) != 1) {
        throw std::runtime_error("SHA-256 update failed");
    }
}

void SHA256::update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

SHA256Digest SHA256::finish() {
    if (!context_) {
        throw std::logic_error("SHA-256 already finished");
    }
    SHA256Digest digest;
    unsigned int length = 0;
    const int ok = EVP_DigestFinal_ex(context_->md, digest.bytes.data(), &length);
    // Reset before the result is checked, so a failed finish also ends the computation and frees
    // the context.
    context_.reset();
    if (ok != 1 || length != digest.bytes.size()) {
        throw std::runtime_error("SHA-256 finish failed");
    }
    return digest;
}

SHA256Digest SHA256::digest(std::span<const std::uint8_t> bytes) {
    SHA256 hash;
    hash.update(bytes);
    return hash.finish();
}

SHA256Digest SHA256::digest(std::string_view bytes) {
    SHA256 hash;
    hash.update(bytes);
    return hash.finish();
}

SHA256Digest SHA256::digestOfDescriptor(int descriptor, std::uint64_t* byteCount,
                                        std::string_view context) {
    SHA256 hash;
    std::vector<std::uint8_t> buffer(chunkSize);
    std::uint64_t offset = 0;
    for (;;) {
        // The position is passed explicitly, so a retry after EINTR reads the same place again.
        const ssize_t n =
            ::pread(descriptor, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwSystemCallError(context);
        }
        // Only a read of zero bytes means the end. A short read just advances the offset by n and
        // the loop goes on.
        if (n == 0) {
            break;
        }
        hash.update(std::span(buffer.data(), static_cast<std::size_t>(n)));
        offset += static_cast<std::uint64_t>(n);
    }
    // Reached only when every read succeeded; after a throw the caller's count is untouched.
    if (byteCount != nullptr) {
        *byteCount = offset;
    }
    return hash.finish();
}

} // namespace zorvik
