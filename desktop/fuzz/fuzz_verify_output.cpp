// Any exit code and outputs of the signature verifier through its reader: "Valid" only for a run
// that ended with 0 and said "Signature verification: ok", any other exit code but 1 an error
// naming it, every other run a known status; the subject comes from a "Subject: " line after
// the signer's heading; and every text is valid UTF-8.
// Input: the exit code as one signed byte, the standard output's length (two bytes, little-endian),
// the standard output, then the standard error.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "orvane/text.hpp"
#include "platform/linux/osslsigncode_signatures.hpp"

using orvane::fuzz::check;
using orvane::platform::ProcessOutput;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
  const std::size_t out_size = std::min<std::size_t>(data[1] | data[2] << 8, rest.size());
  const ProcessOutput output{.exit_code = static_cast<std::int8_t>(data[0]),
                             .standard_output = std::string(rest.substr(0, out_size)),
                             .standard_error = std::string(rest.substr(out_size))};
  const std::string all = output.standard_output + "\n" + output.standard_error;

  const auto signature = orvane::platform::linux_backend::signature_from_verify_output(output);
  if (!signature) {
    check(!signature.error().empty() && orvane::text::is_valid_utf8(signature.error()));
    if (output.exit_code == 0) {
      check(signature.error() == "the verifier succeeded without verifying a signature");
    } else {
      check(output.exit_code != 1 &&
            signature.error().starts_with("the verifier ended with " +
                                          std::to_string(output.exit_code) + ": "));
    }
    return 0;
  }
  check(output.exit_code == 0 || output.exit_code == 1);
  check((signature->status == "Valid") == (output.exit_code == 0));
  if (output.exit_code == 0) check(all.find("Signature verification: ok") != std::string::npos);
  check(signature->status == "Valid" || signature->status == "NotSigned" ||
        signature->status == "NotSupportedFileFormat" || signature->status == "HashMismatch" ||
        signature->status == "UnknownError");
  if (signature->subject) {
    const std::string& subject = *signature->subject;
    check(orvane::text::is_valid_utf8(subject) && subject.find('\n') == std::string::npos);
    const std::size_t heading = all.find("Signer's certificate:");
    check(heading != std::string::npos);
    // Only a subject whose bytes were UTF-8 already stands in the output as it is.
    if (subject.find("\xef\xbf\xbd") == std::string::npos) {
      check(all.find("Subject: " + subject, heading) != std::string::npos);
    }
  }
  return 0;
}
