/*
 * Supports the browser sign-in round trip. It makes random tokens and the PKCE S256 challenge,
 * both base64url, and checks the callback URL the browser returns. parse_sign_in_callback accepts
 * a URL only if its scheme, host and path match and its raw text has a plain authority. It then
 * requires the state to equal the pending request's and the code to be non-empty.
 */
#include "orvane/signin.hpp"

#include <algorithm>

#include "orvane/crypto.hpp"

namespace orvane {

namespace {

// libcurl reads "orvane:/auth" and "orvane:///auth" as if they had two slashes and decodes
// escapes in the host; in URLs of a scheme it does not know, neither has the host "auth".
bool has_plain_authority(std::string_view text) {
  // Works on the raw text rather than the parsed Url, taking everything after the first colon.
  std::string_view rest = text.substr(text.find(':') + 1);
  if (!rest.starts_with("//") || rest.starts_with("///")) return false;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Drops any user info up to the last "@", so that only the host part is checked for escapes.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  return authority.find('%') == std::string_view::npos;
}

}  // namespace

std::string_view sign_in_callback_error_message(SignInCallbackError error) {
  switch (error) {
    case SignInCallbackError::NotCallback:
      return "not a sign-in callback URL";
    case SignInCallbackError::MissingCode:
      return "sign-in callback is missing the code";
    case SignInCallbackError::StateMismatch:
      return "sign-in callback does not match the pending request";
  }
  return {};
}

std::string random_token(std::size_t byte_count) {
  return crypto::base64url(crypto::random_bytes(byte_count));
}

std::string pkce_challenge(std::string_view code_verifier) {
  return crypto::base64url(crypto::sha256(code_verifier));
}

std::optional<std::string> query_param(const Url& url, std::string_view name) {
  if (!url.query()) return std::nullopt;
  std::string_view rest = *url.query();
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('&'), rest.size());
    const std::string_view piece = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (piece.empty()) continue;
    const std::size_t equals = piece.find('=');
    // The first pair whose decoded name matches wins; a name without "=" gives an empty value.
    if (form_decode(piece.substr(0, equals)) != name) continue;
    return equals == std::string_view::npos ? std::string() : form_decode(piece.substr(equals + 1));
  }
  return std::nullopt;
}

std::expected<std::string, SignInCallbackError> parse_sign_in_callback(
    std::string_view url_text, std::string_view expected_state) {
  const auto url = Url::parse(url_text);
  if (!url || url->scheme() != "orvane" || url->host() != "auth" || url->path() != "/callback" ||
      !has_plain_authority(url_text)) {
    return std::unexpected(SignInCallbackError::NotCallback);
  }
  // A missing state compares as nullopt, which never equals the expected string, even an empty
  // one.
  if (query_param(*url, "state") != expected_state) {
    return std::unexpected(SignInCallbackError::StateMismatch);
  }
  auto code = query_param(*url, "code");
  if (!code || code->empty()) return std::unexpected(SignInCallbackError::MissingCode);
  return std::move(*code);
}

}  // namespace orvane
