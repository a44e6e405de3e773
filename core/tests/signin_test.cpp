/*
 * Tests the sign-in helpers: random tokens, the PKCE challenge, error messages, query parameter
 * extraction, and callback URL validation. In the callback checks, the scheme, host and path are
 * checked first and give NotCallback; the state comes next and gives StateMismatch, and only then
 * is the code looked at (MissingCode).
 */
#include "orvane/signin.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvane {
namespace {

using enum SignInCallbackError;

TEST(RandomToken, LengthAndUrlSafeAlphabet) {
  struct Case {
    std::size_t bytes;
    std::size_t length;
  };
  // The lengths follow unpadded base64url, which is ceil(4 × bytes / 3). For example, 4 bytes give
  // ceil(5.33) = 6 characters and 32 bytes give 43.
  const Case cases[] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {4, 6}, {16, 22}, {32, 43}};
  for (const Case& c : cases) {
    const std::string token = random_token(c.bytes);
    EXPECT_EQ(token.size(), c.length) << c.bytes;
    EXPECT_TRUE(std::all_of(token.begin(), token.end(), [](char ch) {
      return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
             ch == '-' || ch == '_';
    })) << token;
  }
  // Only distinctness is checked; two draws of 16 or 32 random bytes colliding is vanishingly
  // unlikely.
  EXPECT_NE(random_token(32), random_token(32));
  EXPECT_NE(random_token(16), random_token(16));
}

TEST(PkceChallenge, Rfc7636AppendixB) {
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // Whatever the verifier, the challenge is 43 characters, which is a 32-byte digest in unpadded
  // base64url.
  EXPECT_EQ(pkce_challenge(random_token(32)).size(), 43u);
}

TEST(SignInCallbackError, Messages) {
  EXPECT_EQ(sign_in_callback_error_message(NotCallback), "not a sign-in callback URL");
  EXPECT_EQ(sign_in_callback_error_message(MissingCode), "sign-in callback is missing the code");
  EXPECT_EQ(sign_in_callback_error_message(StateMismatch),
            "sign-in callback does not match the pending request");
}

TEST(QueryParam, FirstMatchFormDecoded) {
  struct Case {
    std::string_view url;
    std::string_view name;
    std::optional<std::string> value;
  };
  // The rules are: the first match wins, names are case-sensitive and percent-decoded before
  // comparing, "+" decodes to a space while "%2B" gives "+", broken escapes stay literal, an
  // invalid UTF-8 byte becomes U+FFFD, and a "#" ends the query, so a "?" after it starts nothing.
  const Case cases[] = {
      {"x://h/p?a=1&b=2", "b", "2"},
      {"x://h/p?a=1&a=2", "a", "1"},
      {"x://h/p?A=1", "a", std::nullopt},  // names are case-sensitive
      {"x://h/p?%61=1", "a", "1"},         // names are decoded before comparing
      {"x://h/p?a", "a", ""},
      {"x://h/p?a=", "a", ""},
      {"x://h/p?a=b=c", "a", "b=c"},
      {"x://h/p?&&a=1&", "a", "1"},
      {"x://h/p?a=x+y%2Bz%20w", "a", "x y+z w"},
      {"x://h/p?a=%zz%4", "a", "%zz%4"},
      {"x://h/p?a=%C3%A9%FF", "a", "\u00e9\uFFFD"},
      {"x://h/p?a=1#a=2", "a", "1"},
      {"x://h/p#?a=1", "a", std::nullopt},
      {"x://h/p?", "a", std::nullopt},
      {"x://h/p", "a", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto url = Url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(query_param(*url, c.name), c.value) << c.url;
  }
}

TEST(ParseSignInCallback, ChecksInOrder) {
  struct Case {
    std::string_view url;
    std::expected<std::string, SignInCallbackError> result;
  };
  // The scheme is matched in any case ("ORVANE" is accepted). The host and path must match
  // exactly, with no decoding, no trailing slash and no case change. State is checked before code,
  // so a missing or later duplicate state fails as a mismatch. An empty or valueless code counts
  // as missing.
  const Case cases[] = {
      {"orvane://auth/callback?state=s1&code=abc", "abc"},
      {"orvane://auth/callback?code=abc&state=s1", "abc"},
      {"ORVANE://auth/callback?state=s1&code=abc", "abc"},
      {"orvane://auth/callback?state=s1&code=abc&message=denied#frag", "abc"},
      {"orvane://auth/callback?state=s1&code=a+b%2Bc%2fd", "a b+c/d"},
      {"orvane://auth/callback?state=s1&code=50%&x=%zz", "50%"},
      {"orvane://auth/callback?state=s%31&code=abc", "abc"},
      {"orvane://auth/callback?state=s1&state=s2&code=abc&code=def", "abc"},
      {"https://auth/callback?state=s1&code=abc", std::unexpected(NotCallback)},
      {"orvane://AUTH/callback?state=s1&code=abc", std::unexpected(NotCallback)},
      {"orvane://other/callback?state=s1&code=abc", std::unexpected(NotCallback)},
      {"orvane://auth/callback/?state=s1&code=abc", std::unexpected(NotCallback)},
      {"orvane://auth/Callback?state=s1&code=abc", std::unexpected(NotCallback)},
      {"orvane://auth?state=s1&code=abc", std::unexpected(NotCallback)},
      {"orvane:/auth/callback?state=s1&code=abc", std::unexpected(NotCallback)},
      {"orvane:///auth/callback?state=s1&code=abc", std::unexpected(NotCallback)},
      {"orvane://au%74h/callback?state=s1&code=abc", std::unexpected(NotCallback)},
      {"not a url", std::unexpected(NotCallback)},
      {"", std::unexpected(NotCallback)},
      {"orvane://auth/callback?code=abc", std::unexpected(StateMismatch)},
      {"orvane://auth/callback?state=S1&code=abc", std::unexpected(StateMismatch)},
      {"orvane://auth/callback?state=s2&state=s1&code=abc", std::unexpected(StateMismatch)},
      {"orvane://auth/callback#?state=s1&code=abc", std::unexpected(StateMismatch)},
      {"orvane://auth/callback?state=s2", std::unexpected(StateMismatch)},
      {"orvane://auth/callback?state=s1", std::unexpected(MissingCode)},
      {"orvane://auth/callback?state=s1&code=", std::unexpected(MissingCode)},
      {"orvane://auth/callback?code&state=s1", std::unexpected(MissingCode)},
  };
  // Every row is checked against the same expected state, "s1".
  for (const Case& c : cases) EXPECT_EQ(parse_sign_in_callback(c.url, "s1"), c.result) << c.url;
}

TEST(ParseSignInCallback, NulInsideIsNotCut) {
  using namespace std::string_view_literals;
  // The view's full length is used, so bytes after the embedded NUL make the URL fail the callback
  // check instead of being cut off to yield "abc".
  EXPECT_EQ(parse_sign_in_callback("orvane://auth/callback?state=s1&code=abc\0junk"sv, "s1"),
            std::unexpected(NotCallback));
}

}  // namespace
}  // namespace orvane
