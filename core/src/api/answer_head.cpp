#include "api/answer_head.hpp"

#include "orvane/text.hpp"

namespace orvane::api {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// "HTTP/1.1 200 OK": the three digits after the version, which curl lets any number of spaces
// precede. The rest of the line is curl's to judge: it hands over only lines it took.
int status_of(std::string_view line) {
  const auto version_end = line.find(' ');
  if (version_end == std::string_view::npos) return 0;
  const auto code = line.find_first_not_of(' ', version_end);
  if (code == std::string_view::npos || line.size() - code < 3) return 0;
  const std::string_view digits = line.substr(code, 3);
  if (!is_digit(digits[0]) || !is_digit(digits[1]) || !is_digit(digits[2])) return 0;
  return (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
}

}  // namespace

void AnswerHead::read_line(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    status = status_of(line);
    has_location = false;
    final_head = false;
  } else if (line == "\r\n" || line == "\n") {
    const bool informational = status >= 100 && status < 200;
    const bool followed = status >= 300 && status < 400 && has_location;
    if (!informational && !followed) final_head = true;
  } else if (text::starts_with_ignoring_case(line, "location:")) {
    has_location = !text::trim_unicode_whitespace(line.substr(9)).empty();
  }
}

}  // namespace orvane::api
