// Any status and body through check_api_response: a success passes unchanged, every other status
// becomes the error its status calls for, with valid UTF-8 in it and, unless it is the service's
// own message, a text to show.
// Input: two bytes of status (big-endian), one byte whose lowest bit says the body is complete,
// then the body.
#include <cstdint>
#include <string>

#include "check.hpp"
#include "orvane/api/client.hpp"
#include "orvane/text.hpp"

using orvane::api::ApiError;
using orvane::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const orvane::api::Response response{
      .status = static_cast<std::uint16_t>(data[0] << 8 | data[1]),
      .body = std::string(reinterpret_cast<const char*>(data + 3), size - 3),
      .body_complete = (data[2] & 1) != 0};
  const auto checked = orvane::api::check_api_response(response);
  if (response.status >= 200 && response.status <= 299) {
    check(checked && checked->status == response.status && checked->body == response.body &&
          checked->body_complete == response.body_complete);
    return 0;
  }
  check(!checked);
  const ApiError& error = checked.error();
  using Kind = ApiError::Kind;
  // The service's own message is shown as it stands, even when it is empty.
  check((error.kind() == Kind::Message || !error.message().empty()) &&
        orvane::text::is_valid_utf8(error.detail()));
  switch (response.status) {
    case 401:
      check(error.kind() == Kind::SignInExpired);
      break;
    case 402:
      check(error.kind() == Kind::AllowanceUsedUp);
      break;
    case 422:
    case 429:
      check(error.kind() == Kind::Message);
      break;
    case 502:
    case 503:
      check(error.kind() == Kind::Message || error.kind() == Kind::ServiceUnavailable);
      break;
    default:
      check(error.kind() == Kind::UnexpectedResponse && error.status() == response.status);
  }
  return 0;
}
