// The pure half of signing in with an authorization code and PKCE (RFC 7636): the random values,
// the code challenge and the check of the callback URL against the pending sign-in.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/url.hpp"

namespace orvane {

// Why a URL does not complete the pending sign-in.
enum class SignInCallbackError { NotCallback, MissingCode, StateMismatch };

// "not a sign-in callback URL", "sign-in callback is missing the code",
// "sign-in callback does not match the pending request".
std::string_view sign_in_callback_error_message(SignInCallbackError error);

// `byte_count` secure random bytes as unpadded base64url: 32 bytes give the 43-character code
// verifier, 16 the 22-character state.
std::string random_token(std::size_t byte_count);

// The S256 challenge of a code verifier: its SHA-256 as unpadded base64url, 43 characters.
std::string pkce_challenge(std::string_view code_verifier);

// The form-decoded value of the first query parameter whose decoded name is exactly `name`; a
// parameter without "=" has an empty value.
std::optional<std::string> query_param(const Url& url, std::string_view name);

// The decoded code of "orvane://auth/callback?...", once its state matches `expected_state`
// byte for byte. Checked in this order: the URL, the state, the code.
std::expected<std::string, SignInCallbackError> parse_sign_in_callback(
    std::string_view url_text, std::string_view expected_state);

}  // namespace orvane
