/*
 * Wraps libcrypto for SHA-256 digests, standard Base64, unpadded URL-safe Base64 and random bytes.
 * A libcrypto failure is never returned to the caller: it is logged as critical and the process
 * aborts.
 */
#include "orvane/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "orvane/log.hpp"

namespace orvane::crypto {

namespace {

[[noreturn]] void fail(std::string_view what) {
  log::get("orvane_lib")->critical("{} failed in libcrypto", what);
  std::abort();
}

}  // namespace

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int size = 0;
  // The reported length must equal the digest array's size, so a short digest is never returned.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != digest.size()) {
    fail("SHA-256");
  }
  return digest;
}

std::string base64(std::span<const unsigned char> bytes) {
  // EVP_EncodeBlock takes an int length; whole groups of three keep the chunks joinable.
  constexpr std::size_t CHUNK = 3 * (1u << 20);
  // Four characters for each started group of three bytes: 7 bytes give 4 * 3 = 12.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  std::size_t written = 0;
  for (std::size_t start = 0; start < bytes.size(); start += CHUNK) {
    // Every chunk but the last is a whole CHUNK, so no padding falls mid-string.
    const std::size_t length = std::min(CHUNK, bytes.size() - start);
    // The encoder writes a NUL after its output; the last chunk's lands in the string's own.
    written += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                        bytes.data() + start, static_cast<int>(length)));
  }
  out.resize(written);
  return out;
}

std::string base64url(std::span<const unsigned char> bytes) {
  std::string out = base64(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  return out;
}

std::vector<unsigned char> random_bytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  // RAND_bytes takes an int count, so larger counts are filled in INT_MAX pieces; a count of 0
  // makes no call.
  for (std::size_t start = 0; start < count; start += INT_MAX) {
    const std::size_t length = std::min<std::size_t>(INT_MAX, count - start);
    if (RAND_bytes(bytes.data() + start, static_cast<int>(length)) != 1) fail("RAND_bytes");
  }
  return bytes;
}

}  // namespace orvane::crypto
