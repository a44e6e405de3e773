/*
 * Builds the PowerShell run that reads a file's Authenticode signature, and turns that run's
 * output into a Signature or an error text.
 */
#include "platform/powershell_signature.hpp"

#include "orvane/text.hpp"

namespace orvane::platform {

SignatureCall powershell_signature_call(const std::filesystem::path& system_folder,
                                        const std::filesystem::path& file) {
  // Four arguments in all: the script goes whole as the value of -Command, and the file's path
  // reaches it only through the added environment variable.
  return {.program = system_folder / "WindowsPowerShell" / "v1.0" / "powershell.exe",
          .args = {"-NoProfile", "-NonInteractive", "-Command", std::string(SIGNATURE_SCRIPT)},
          .extra_environment = {{std::string(SIGNATURE_FILE_VARIABLE), file.string()}}};
}

namespace {

std::expected<Signature, json::Error> read_signature_record(const json::Value& value) {
  Signature signature;
  // Only status is required; a subject that is missing or null leaves signature.subject empty.
  auto read = json::read_object(
      value, "struct Signature",
      {{.names = {"status"},
        .required = true,
        .read = json::into(signature.status, json::read_string)},
       {.names = {"subject"}, .read = json::into_nullable(signature.subject, json::read_string)}});
  if (!read) return std::unexpected(std::move(read.error()));
  return signature;
}

}  // namespace

std::expected<Signature, json::Error> parse_signature_json(std::string_view text) {
  return json::parse_as(text, read_signature_record);
}

std::expected<Signature, std::string> signature_from_powershell(const ProcessOutput& output) {
  // The error text is standard error alone; standard output is not looked at.
  if (output.exit_code != 0) {
    return std::unexpected(std::string(
        text::trim_unicode_whitespace(text::to_valid_utf8_lossy(output.standard_error))));
  }
  return parse_signature_json(output.standard_output);
}

}  // namespace orvane::platform
