/*
 * Wraps one OpenSSL digest context: the constructor starts it, update feeds it and finishHex
 * closes it and spells the result in hexadecimal. The sha256Hex functions run that sequence for a
 * single block.
 */
#include "native/model_runtime/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace zorvik::modelrt {

struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
    // Also runs when the constructor throws; freeing a null context does nothing.
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->md = EVP_MD_CTX_new();
    if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 unavailable");
    }
}

// Defined here because unique_ptr needs the complete Context to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty()) {
        EVP_DigestUpdate(context_->md, bytes.data(), bytes.size());
    }
}

void Sha256::update(std::string_view text) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string Sha256::finishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->md, digest, &length);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so byte 0x3f becomes "3f" and the 32 digest bytes become 64 characters.
        hex.push_back(digits[digest[i] >> 4]);
        hex.push_back(digits[digest[i] & 15]);
    }
    return hex;
}

std::string sha256Hex(std::span<const std::uint8_t> bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.finishHex();
}

std::string sha256Hex(std::string_view text) {
    Sha256 digest;
    digest.update(text);
    return digest.finishHex();
}

} // namespace zorvik::modelrt
