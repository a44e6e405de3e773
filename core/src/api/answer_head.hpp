// What the head lines of an answer tell while curl hands them over one by one: the status, and
// whether the head that just ended belongs to the answer whose body is read (not an informational
// one, not a redirect that curl follows).
#pragma once

#include <string_view>

namespace orvane::api {

struct AnswerHead {
  // The three-digit code of the latest status line; 0 when that line has none.
  int status = 0;
  // A Location with a value came after that status line.
  bool has_location = false;
  // The blank line that ends the answer's own head has come.
  bool final_head = false;

  // One line as curl gives it, its line end included.
  void read_line(std::string_view line);
};

}  // namespace orvane::api
