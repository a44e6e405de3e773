/*
 * Downloads and starts an update installer. install_latest_release checks the release again and
 * opens the release page when there is no download URL. Otherwise it downloads into a new private
 * folder, requires the installer's Authenticode signature to be valid and its subject to match the
 * running program's, then starts the installer and exits. Every failure after the download begins
 * deletes the file and its folder.
 */
#include "updater/install.hpp"

#include <fmt/format.h>

#include <system_error>

#include "app/app.hpp"
#include "app/state.hpp"
#include "orvane/log.hpp"
#include "orvane/text.hpp"

namespace orvane::updater {

namespace {

// Only ASCII letters, digits, '-' and '.' survive into the file name; every other character, path
// separators included, becomes '_'.
bool is_name_character(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

// A refused or unreadable installer goes, with the folder made for it; failures are ignored.
void discard_download(const std::filesystem::path& installer) {
  std::error_code ignored;
  std::filesystem::remove(installer, ignored);
  // Removing a directory succeeds only when it is empty, so the folder is removed only if nothing
  // else remains in it.
  std::filesystem::remove(installer.parent_path(), ignored);
}

}  // namespace

std::string installer_file_name(std::string_view version) {
  // Invalid UTF-8 is replaced first, and each decoded character then yields one output character.
  // So "1.2.3" gives Orvane_1.2.3_x64-setup.exe, and "1.0 β" gives Orvane_1.0__x64-setup.exe.
  const std::string valid = text::to_valid_utf8_lossy(version);
  std::string name = "Orvane_";
  for (std::size_t at = 0; at < valid.size();) {
    const char32_t c = text::decode_utf8(valid, at);
    name += is_name_character(c) ? static_cast<char>(c) : '_';
  }
  return name + "_x64-setup.exe";
}

std::expected<Signature, std::string> read_authenticode_signature(
    platform::Processes& processes, const std::filesystem::path& file) {
  auto signature = processes.read_signature(file);
  if (!signature) {
    return std::unexpected(
        fmt::format("Could not check the update's signature: {}", signature.error()));
  }
  return signature;
}

std::expected<void, std::string> accept_installer(const Signature& installer,
                                                  const Signature& program) {
  // Only the exact status text "Valid" passes; any other status is refused, and its text is shown
  // in the message.
  if (installer.status != "Valid") {
    return std::unexpected(fmt::format(
        "The downloaded update isn't properly signed ({}), so it wasn't installed. Download it "
        "from the website instead.",
        installer.status));
  }
  // A missing subject on either side is refused, even when both are missing, so two unsigned files
  // never count as a match.
  if (!installer.subject || !program.subject || *installer.subject != *program.subject) {
    return std::unexpected(
        fmt::format("The downloaded update is signed by {} instead of {}, so it wasn't installed.",
                    installer.subject.value_or("nobody"), program.subject.value_or("nobody")));
  }
  return {};
}

std::expected<void, std::string> launch_installer(App& app,
                                                  const std::filesystem::path& installer) {
  platform::Platform& platform = app.platform();
  // If the direct start fails, the installer is handed to the system's opener instead. Only when
  // that fails too is an error returned and the program kept running.
  auto started = platform.processes->start_detached(installer, {"/P", "/UPDATE", "/R"});
  if (!started) {
    log::get("orvane_lib::updater")
        ->warn("could not start the installer directly ({}), opening it instead", started.error());
    if (auto opened = platform.url_opener->open_path(installer); !opened) {
      return std::unexpected(std::move(opened.error()));
    }
  }
  // Either route that started the installer ends the program with code 0 before success is
  // returned.
  app.exit(0);
  return {};
}

std::expected<void, std::string> install_latest_release(App& app, const StatusListener& changed) {
  platform::Platform& platform = app.platform();
  // The release is checked again rather than read from the stored status, so the install acts on
  // the service's current answer, and the listener hears of any change.
  auto status = check_latest_release(app, changed);
  if (!status) return std::unexpected(std::move(status.error()));
  if (!status->update_available) return std::unexpected(std::string(ALREADY_UP_TO_DATE));
  // Without a download URL, nothing is downloaded: the release page is opened, and the result of
  // that is returned.
  if (!status->download_url) return platform.url_opener->open_url(status->page_url);

  // A folder of its own, made for this download: nobody else can put or swap a file there.
  auto folder = platform.folders->new_private_folder();
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::string version = status->latest_version.value_or("");
  const std::filesystem::path installer = *folder / installer_file_name(version);
  log::get("orvane_lib::updater")->info("downloading Orvane {} to {}", version, installer.string());

  const api::ApiClient client = state::api_client_from_state(app.state());
  if (auto downloaded = client.download_to_file(*status->download_url, installer); !downloaded) {
    discard_download(installer);
    return std::unexpected(downloaded.error().message());
  }

  // The running program's own signature is the reference. A validly signed installer from a
  // different subject is still refused.
  auto program = platform.folders->executable();
  if (!program) {
    discard_download(installer);
    return std::unexpected(std::move(program.error()));
  }
  auto program_signature = read_authenticode_signature(*platform.processes, *program);
  if (!program_signature) {
    discard_download(installer);
    return std::unexpected(std::move(program_signature.error()));
  }
  auto installer_signature = read_authenticode_signature(*platform.processes, installer);
  if (!installer_signature) {
    discard_download(installer);
    return std::unexpected(std::move(installer_signature.error()));
  }
  if (auto accepted = accept_installer(*installer_signature, *program_signature); !accepted) {
    discard_download(installer);
    return accepted;
  }
  return launch_installer(app, installer);
}

}  // namespace orvane::updater
