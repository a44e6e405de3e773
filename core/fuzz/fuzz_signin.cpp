// Any expected state and URL text through the sign-in callback check: an accepted URL carries that
// state and its code, and no other state would have done; the URL is judged before the state.
// Input: the expected state, a line feed, the URL text.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "orvane/signin.hpp"
#include "orvane/text.hpp"

using orvane::SignInCallbackError;
using orvane::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  if (line_end == std::string_view::npos) return 0;
  const std::string_view state = input.substr(0, line_end);
  const std::string_view url_text = input.substr(line_end + 1);
  const std::string other_state = std::string(state) + "x";

  const auto code = orvane::parse_sign_in_callback(url_text, state);
  const auto with_other_state = orvane::parse_sign_in_callback(url_text, other_state);
  if (code) {
    check(!code->empty() && orvane::text::is_valid_utf8(*code));
    const auto url = orvane::Url::parse(url_text);
    check(url && orvane::query_param(*url, "state") == state &&
          orvane::query_param(*url, "code") == *code);
    check(!with_other_state && with_other_state.error() == SignInCallbackError::StateMismatch);
    return 0;
  }
  check(!orvane::sign_in_callback_error_message(code.error()).empty());
  if (code.error() == SignInCallbackError::NotCallback) {
    check(!with_other_state && with_other_state.error() == SignInCallbackError::NotCallback);
  }
  return 0;
}
