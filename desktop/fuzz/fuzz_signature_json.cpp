// Any text as PowerShell's answer through the signature's JSON reader: a record or a message,
// never a throw; what it accepts reads back the same once written again; and a run that ended
// with 0 gives exactly that, any other its trimmed standard error.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "check.hpp"
#include "orvane/text.hpp"
#include "platform/powershell_signature.hpp"

using namespace orvane::platform;
using orvane::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto signature = parse_signature_json(text);

  const auto from_run = signature_from_powershell({.exit_code = 0, .standard_output = text});
  check(signature ? from_run == *signature : !from_run && from_run.error() == signature.error());
  const auto failed = signature_from_powershell({.exit_code = 1, .standard_error = text});
  check(!failed && failed.error() == orvane::text::trim_unicode_whitespace(
                                         orvane::text::to_valid_utf8_lossy(text)));

  if (!signature) {
    check(!signature.error().empty());
    return 0;
  }
  check(orvane::text::is_valid_utf8(signature->status));
  check(!signature->subject || orvane::text::is_valid_utf8(*signature->subject));
  nlohmann::json written = {{"status", signature->status}, {"subject", nullptr}};
  if (signature->subject) written["subject"] = *signature->subject;
  check(parse_signature_json(written.dump()) == signature);
  return 0;
}
