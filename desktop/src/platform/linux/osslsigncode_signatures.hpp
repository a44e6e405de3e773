// The signature facts of a file as `osslsigncode verify` finds them: the signature's digest over
// the file, its signer, and the signer's chain up to a trusted root.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/processes.hpp"

namespace orvane::platform::linux_backend {

// Started by its full path, so no program of that name earlier on the PATH can answer instead.
inline constexpr std::string_view OSSLSIGNCODE_PROGRAM = "/usr/bin/osslsigncode";

struct SignatureTrust {
  std::filesystem::path program = OSSLSIGNCODE_PROGRAM;
  // The roots a signer must chain to; none: the tool's default, the system's certificate bundle.
  std::optional<std::filesystem::path> trusted_roots;
};

// Runs the tool on `file` through `processes`. "Valid" only for a signature that the tool
// verified, digest and chain; "NotSigned", "NotSupportedFileFormat" (any file that is no signable
// program, such as this program's own ELF file), "HashMismatch" (altered after signing) or
// "UnknownError" (an untrusted or broken chain, and every other refusal) otherwise. The subject is
// the primary signer's, as the tool writes it ("/CN=…/O=…"), whenever the tool names one.
std::expected<Signature, std::string> read_signature_with_osslsigncode(
    Processes& processes, const std::filesystem::path& file, const SignatureTrust& trust = {});

// What one run of `osslsigncode verify` said; an error when it ended in a way it never does on a
// verdict (a signal, an exit code other than 0 or 1, success without "Signature verification: ok").
std::expected<Signature, std::string> signature_from_verify_output(const ProcessOutput& output);

}  // namespace orvane::platform::linux_backend
