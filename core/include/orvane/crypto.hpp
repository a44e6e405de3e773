// Hashing, Base64 and secure random bytes, all from libcrypto.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::crypto {

using Sha256Digest = std::array<unsigned char, 32>;

Sha256Digest sha256(std::string_view bytes);

// RFC 4648 section 4: "+" and "/", padded with "=".
std::string base64(std::span<const unsigned char> bytes);

// RFC 4648 section 5: "-" and "_", without padding.
std::string base64url(std::span<const unsigned char> bytes);

// `count` bytes from the operating system's secure random source. A failing source ends the
// process: no caller can do anything safe with predictable bytes.
std::vector<unsigned char> random_bytes(std::size_t count);

}  // namespace orvane::crypto
