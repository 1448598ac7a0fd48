/*
 * Hashes the bytes in one pass with Nettle and spells the digest in hex.
 */
#include "host/rehearsal/checksum.h"

#include <nettle/sha2.h>

namespace rehearsal {

std::string sha256_hex(const std::vector<uint8_t>& bytes) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), bytes.data());
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    constexpr const char* hex = "0123456789abcdef";
    std::string s;
    for (uint8_t b : digest) {
        // High half first: 0x3A becomes "3a", with leading zeros kept.
        s += hex[b >> 4];
        s += hex[b & 0x0F];
    }
    return s;
}

}  // namespace rehearsal
