/*
 * Runs osslsigncode verify on a file and turns its output and exit code into a Signature.
 * read_signature_with_osslsigncode first makes the path absolute and checks that the file opens,
 * so that a missing file gets the system's own error text. It then runs the tool through
 * Processes, with a root bundle when one is given. signature_from_verify_output joins the two
 * output streams into trimmed lines, takes the subject after the signer heading, and chooses a
 * status from the exit code and from key phrases.
 */
#include "platform/linux/osslsigncode_signatures.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "orvane/files.hpp"
#include "orvane/text.hpp"

namespace orvane::platform::linux_backend {

namespace {

// Trims only ASCII space, tab, CR and LF; text made only of these gives an empty view.
std::string_view trim_ascii(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Each line is trimmed, so CRLF endings and indentation do not affect later whole-line
// comparisons. A trailing newline adds no empty last line, and empty text gives no lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(trim_ascii(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool has_line(const std::vector<std::string_view>& lines, std::string_view wanted) {
  for (auto line : lines) {
    if (line == wanted) return true;
  }
  return false;
}

// The first signer listed for the primary signature; the chain printed later repeats it, so the
// first "Subject:" after the heading is the signer's own.
std::optional<std::string> primary_signer_subject(const std::vector<std::string_view>& lines) {
  constexpr std::string_view prefix = "Subject: ";
  bool in_signers = false;
  for (auto line : lines) {
    if (line == "Signer's certificate:") {
      in_signers = true;
    } else if (in_signers && line.starts_with(prefix)) {
      return text::to_valid_utf8_lossy(line.substr(prefix.size()));
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<Signature, std::string> signature_from_verify_output(const ProcessOutput& output) {
  // Joining lets a phrase count on either stream, and the "\n" keeps the last stdout line apart
  // from the first stderr line.
  const std::string all = output.standard_output + "\n" + output.standard_error;
  const auto lines = lines_of(all);
  const auto contains = [&](std::string_view part) { return all.find(part) != std::string::npos; };
  // The subject is read before the exit code is checked, so it is kept for every verdict.
  // UnknownError stays when exit code 1 comes with none of the known phrases.
  Signature signature{.status = "UnknownError", .subject = primary_signer_subject(lines)};
  if (output.exit_code == 0) {
    // The text must be a whole trimmed line; a longer line merely containing it does not count.
    if (!has_line(lines, "Signature verification: ok")) {
      return std::unexpected(std::string("the verifier succeeded without verifying a signature"));
    }
    signature.status = "Valid";
    return signature;
  }
  if (output.exit_code != 1) {
    return std::unexpected(
        fmt::format("the verifier ended with {}: {}", output.exit_code,
                    trim_ascii(text::to_valid_utf8_lossy(output.standard_error))));
  }
  // The first phrase checked wins: output with both "No signature found" and "MISMATCH" gives
  // NotSigned.
  if (contains("unsupported input file type")) {
    signature.status = "NotSupportedFileFormat";
  } else if (contains("No signature found")) {
    signature.status = "NotSigned";
  } else if (contains("MISMATCH")) {
    signature.status = "HashMismatch";
  }
  return signature;
}

std::expected<Signature, std::string> read_signature_with_osslsigncode(
    Processes& processes, const std::filesystem::path& file, const SignatureTrust& trust) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(file, error);
  if (error) return std::unexpected(files::os_error_text(error));
  // The tool names a missing file only in passing: find out first, with the system's own words.
  const int fd = ::open(absolute.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::unexpected(
        fmt::format("could not read {}: {}", absolute.string(),
                    files::os_error_text(std::error_code(errno, std::system_category()))));
  }
  ::close(fd);

  std::vector<std::string> args{"verify", "-in", absolute.string()};
  if (trust.trusted_roots) {
    args.push_back("-CAfile");
    args.push_back(trust.trusted_roots->string());
  }
  auto output = processes.run(trust.program.string(), args, {});
  // A failure to start is kept apart from a verdict and names the program path.
  if (!output) {
    return std::unexpected(
        fmt::format("could not start {}: {}", trust.program.string(), output.error()));
  }
  return signature_from_verify_output(*output);
}

}  // namespace orvane::platform::linux_backend
