// The update install: a fresh check, the installer downloaded into a folder of its own, its
// signature held against the running program's, then started while the program ends.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/processes.hpp"
#include "updater/check.hpp"

namespace orvane {
class App;
}

namespace orvane::updater {

using Signature = platform::Signature;

inline constexpr std::string_view ALREADY_UP_TO_DATE = "Orvane is already up to date.";

// "Orvane_{}_x64-setup.exe", every character of `version` other than an ASCII letter, an ASCII
// digit, "-" or "." written as one "_", so no path separator reaches the name.
std::string installer_file_name(std::string_view version);

// `file`'s signature as the platform's reader finds it; a reader that fails answers
// "Could not check the update's signature: {}". Blocks while the reader runs.
std::expected<Signature, std::string> read_authenticode_signature(
    platform::Processes& processes, const std::filesystem::path& file);

// Whether the installer may run: its status must be exactly "Valid", then both signers must be
// present and byte for byte equal. The running program's own status plays no part, so a program
// without a signer accepts no update. The error is the refusal the user sees.
std::expected<void, std::string> accept_installer(const Signature& installer,
                                                  const Signature& program);

// Starts the installer with "/P" "/UPDATE" "/R", or when that fails opens it as a double click in
// the file manager would; either way the program is then asked to end with 0. When neither works
// the opener's error comes back and the program keeps running.
std::expected<void, std::string> launch_installer(App& app, const std::filesystem::path& installer);

// What the page's install_update asks for. Checks again (telling `changed` as any check does);
// up to date fails with ALREADY_UP_TO_DATE; a release without an installer has its page opened
// in the browser; otherwise downloads the installer, accepts it by its signature (a refused or
// unreadable one is deleted) and launches it, which ends the program. Blocks on the service.
std::expected<void, std::string> install_latest_release(App& app, const StatusListener& changed);

}  // namespace orvane::updater
