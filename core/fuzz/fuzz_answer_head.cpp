// Any header lines, one per line feed, through the client's reading of an answer's head: the
// status is the three digits that curl takes from a status line (or 0), a status line starts a
// new head, and only a blank line after a head that is neither informational nor a followed
// redirect marks the head whose body is the answer.
#include <cstdint>
#include <string>
#include <string_view>

#include "api/answer_head.hpp"
#include "check.hpp"
#include "orvane/text.hpp"

namespace {

using orvane::fuzz::check;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// "HTTP/<version>", spaces, then three digits.
long code_curl_reads(std::string_view line) {
  const auto version_end = line.find(' ');
  if (version_end == std::string_view::npos) return 0;
  std::string_view rest = line.substr(version_end);
  while (rest.starts_with(' ')) rest.remove_prefix(1);
  if (rest.size() < 3 || !is_digit(rest[0]) || !is_digit(rest[1]) || !is_digit(rest[2])) return 0;
  return std::stol(std::string(rest.substr(0, 3)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  orvane::api::AnswerHead head;
  bool location = false;  // since the latest status line
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end == std::string_view::npos ? end : end + 1);
    input.remove_prefix(line.size());
    const orvane::api::AnswerHead before = head;
    head.read_line(line);
    check(head.status >= 0 && head.status <= 999);
    if (line.starts_with("HTTP/")) {
      check(head.status == code_curl_reads(line) && !head.final_head && !head.has_location);
      location = false;
    } else if (line == "\r\n" || line == "\n") {
      const bool informational = head.status / 100 == 1;
      const bool redirect = head.status / 100 == 3 && location;
      check(head.status == before.status && head.has_location == before.has_location &&
            head.final_head == (before.final_head || (!informational && !redirect)));
    } else {
      if (orvane::text::starts_with_ignoring_case(line, "location:")) {
        location = !orvane::text::trim_unicode_whitespace(line.substr(9)).empty();
      }
      check(head.status == before.status && head.final_head == before.final_head &&
            head.has_location == location);
    }
  }
  return 0;
}
