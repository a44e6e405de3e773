// The signature reader of the Windows build: the system's PowerShell asked for a file's
// Authenticode signature. Apart from the Windows backend, so that the call and the reading of its
// answer are the same, and tested, on every system.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/json.hpp"
#include "platform/processes.hpp"

namespace orvane::platform {

// The file's path travels only in this variable: it is never part of the script or of the command
// line, so no path can change what the script does.
inline constexpr std::string_view SIGNATURE_FILE_VARIABLE = "ORVANE_FILE";

inline constexpr std::string_view SIGNATURE_SCRIPT =
    "$s = Get-AuthenticodeSignature -LiteralPath $env:ORVANE_FILE; @{ status = [string]$s.Status; "
    "subject = $s.SignerCertificate.Subject } | ConvertTo-Json -Compress";

struct SignatureCall {
  std::filesystem::path program;
  std::vector<std::string> args;
  EnvironmentVariables extra_environment;
};

// PowerShell by its full path below the system folder (the one GetSystemDirectoryW names), so no
// program of that name planted in the working folder or on the PATH answers instead. The backend
// starts it without a console window, with empty standard input, and waits for it.
SignatureCall powershell_signature_call(const std::filesystem::path& system_folder,
                                        const std::filesystem::path& file);

// {"status": string, "subject": string | null}, members in any order, a missing subject counting
// as null, other members ignored; the messages name the record "struct Signature".
std::expected<Signature, json::Error> parse_signature_json(std::string_view text);

// A run that ended with 0 answers the JSON above; any other exit code answers its standard error,
// made valid UTF-8 and trimmed of white space.
std::expected<Signature, std::string> signature_from_powershell(const ProcessOutput& output);

}  // namespace orvane::platform
