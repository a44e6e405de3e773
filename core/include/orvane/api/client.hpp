// The client of the transcription service: one `ApiClient` per operation, bound to a base URL and
// the sign-in token of that moment. Every call blocks until its answer (or failure) is complete;
// callers run it off the threads that must stay responsive. Nothing is shared between clients or
// kept between requests (no connection, no cookie). No answer is held in memory past
// ANSWER_SIZE_LIMIT and no download grows past its size limit: a server cannot make a call use
// more than that, however much it sends.
//
// The token travels only in the Authorization header of the requests that need it: it is never
// logged, never part of an error text, and dropped by the HTTP client on a redirect to another
// host, port or scheme.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/api/wire.hpp"
#include "orvane/json.hpp"

namespace orvane::api {

// "orvane-desktop/" and the program's version.
extern const std::string USER_AGENT;
inline constexpr std::chrono::milliseconds CONNECT_TIMEOUT = std::chrono::seconds(10);
inline constexpr std::chrono::milliseconds REQUEST_TIMEOUT = std::chrono::seconds(90);
inline constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT = std::chrono::seconds(900);
inline constexpr long MAX_REDIRECTS = 10;
// Characters (Unicode scalar values) of an unexpected answer's body that an error shows.
inline constexpr std::size_t ERROR_BODY_LIMIT = 300;
// The most bytes of an answer's body held in memory: far above any record the service sends.
// Reading stops there, and a success that goes on is "unexpected response from server (200): the
// answer is larger than 1 MiB".
inline constexpr std::size_t ANSWER_SIZE_LIMIT = std::size_t{1} << 20;
// The most bytes a download writes to disk; past it the download stops and its file is removed.
inline constexpr std::uint64_t DOWNLOAD_SIZE_LIMIT = std::uint64_t{1} << 30;
// The slowest a download may go: one that brings fewer than STALL_FLOOR bytes a second over
// STALL_WINDOW, counted from its start, fails ("network error: the service stopped sending (under
// 1 KiB/s for 30 s)") instead of holding its caller for most of DOWNLOAD_TIMEOUT. Far below any
// working connection. The other requests have no floor: REQUEST_TIMEOUT bounds each whole, and
// within it the service may take its time, before its answer and in it.
inline constexpr std::uint64_t STALL_FLOOR = 1024;
inline constexpr std::chrono::milliseconds STALL_WINDOW = std::chrono::seconds(30);

// The operating system this build runs on, as the service names it.
#ifdef _WIN32
inline constexpr std::string_view OS_NAME = "windows";
#else
inline constexpr std::string_view OS_NAME = "linux";
#endif
// The platform `latest_release` asks for: the one this build runs on.
inline constexpr std::string_view RELEASE_PLATFORM = OS_NAME;

// The service's pages that the callers open in the browser.
inline constexpr std::string_view AUTHORIZE_PAGE = "desktop/authorize";
inline constexpr std::string_view BILLING_PAGE = "billing";
inline constexpr std::string_view TRANSCRIPTION_SETTINGS_PAGE = "settings/transcription";

// What every operation fails with; `message()` is the text the user sees.
class ApiError {
 public:
  enum class Kind {
    NotSignedIn,
    SignInExpired,
    AllowanceUsedUp,
    ServiceUnavailable,
    Message,
    UnexpectedResponse,
    Network,
    SaveDownload,
  };

  static ApiError not_signed_in() { return {Kind::NotSignedIn, 0, {}}; }
  static ApiError sign_in_expired() { return {Kind::SignInExpired, 0, {}}; }
  static ApiError allowance_used_up() { return {Kind::AllowanceUsedUp, 0, {}}; }
  static ApiError service_unavailable() { return {Kind::ServiceUnavailable, 0, {}}; }
  static ApiError service_message(std::string text) { return {Kind::Message, 0, std::move(text)}; }
  static ApiError unexpected_response(std::uint16_t status, std::string body) {
    return {Kind::UnexpectedResponse, status, std::move(body)};
  }
  // `description`: "builder error", "error sending request for url (…)", …
  static ApiError network(std::string description) {
    return {Kind::Network, 0, std::move(description)};
  }
  static ApiError save_download(std::string os_error) {
    return {Kind::SaveDownload, 0, std::move(os_error)};
  }

  Kind kind() const { return kind_; }
  // The HTTP status of an UnexpectedResponse, else 0.
  std::uint16_t status() const { return status_; }
  // What the variant carries: the service's message, the body, the network or file error.
  const std::string& detail() const { return detail_; }
  std::string message() const;

  friend bool operator==(const ApiError&, const ApiError&) = default;

 private:
  ApiError(Kind kind, std::uint16_t status, std::string detail)
      : kind_(kind), status_(status), detail_(std::move(detail)) {}
  Kind kind_;
  std::uint16_t status_;
  std::string detail_;
};

enum class Method { Get, Post, Patch, Delete };

struct Header {
  std::string name;
  std::string value;
};

// One part of a multipart form; a part without a file name or content type sends none.
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
};

// A request as the building blocks make it. `build_error` marks one that cannot be sent: sending
// it fails with that network description and opens no connection.
struct Request {
  Method method = Method::Get;
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;  // sent as it stands; its Content-Type is among the headers
  std::vector<FormPart> form;       // a multipart body when not empty
  std::chrono::milliseconds timeout = REQUEST_TIMEOUT;
  std::optional<std::string> build_error;
};

// An answer whose head arrived. `body_complete` is false when the whole body did not arrive;
// `body` then holds what came. `body_cut` tells that the client itself stopped reading, because
// the answer's use needs no more or it passed ANSWER_SIZE_LIMIT; `body` then holds the bytes
// before that point.
struct Response {
  std::uint16_t status = 0;
  std::string body;
  bool body_complete = true;
  bool body_cut = false;
  // The answer came, after a redirect, from another origin than the request's, which the token
  // does not follow to: a refusal there says nothing about the token.
  bool from_other_origin = false;
};

// Time-outs, the stall window and the download's size limit of the HTTP client; the defaults are
// the product's, tests inject smaller ones.
struct ClientOptions {
  std::chrono::milliseconds connect_timeout = CONNECT_TIMEOUT;
  std::chrono::milliseconds request_timeout = REQUEST_TIMEOUT;
  std::chrono::milliseconds download_timeout = DOWNLOAD_TIMEOUT;
  std::chrono::milliseconds stall_window = STALL_WINDOW;
  std::uint64_t download_size_limit = DOWNLOAD_SIZE_LIMIT;
};

class ApiClient {
 public:
  // Every trailing "/" of `base_url` is removed; nothing else is changed or checked here.
  ApiClient(std::string_view base_url, std::optional<std::string> token,
            ClientOptions options = {});

  const std::string& base_url() const { return base_url_; }
  bool has_token() const { return token_.has_value(); }
  // Whether the token this client sends is `token`.
  bool carries_token(std::string_view token) const { return token_ && *token_ == token; }

  // base_url + "/api/v1/" + path without its leading "/"s.
  std::string api_url(std::string_view path) const;

  // A request to `address`; an address that is not an absolute http(s) URL with a host is marked
  // failed ("builder error", or "builder error for url (…)" when it parsed).
  Request api_request(Method method, std::string_view address) const;

  // Adds the bearer token and "Accept: application/json"; NotSignedIn without a token. A token
  // that cannot be a header value marks the request failed.
  std::expected<Request, ApiError> with_auth_headers(Request request) const;

  // Sends and reads the answer into memory: a success's body up to ANSWER_SIZE_LIMIT, an error's
  // only as far as its error text needs (then `body_cut`). Fails (Network) only when no answer's
  // head arrived: a marked request, no connection, a time-out before the head, too many
  // redirects. A body that the time-out broke off is incomplete.
  std::expected<Response, ApiError> send(const Request& request) const;

  std::expected<TokenResponse, ApiError> exchange_code(std::string_view code,
                                                       std::string_view code_verifier,
                                                       std::string_view device_name) const;
  std::expected<void, ApiError> logout() const;
  std::expected<Account, ApiError> fetch_account() const;
  std::expected<Account, ApiError> update_history_sync(bool enabled) const;
  std::expected<Dictionary, ApiError> fetch_dictionary() const;
  std::expected<DictionaryEntry, ApiError> create_dictionary_entry(
      std::string_view term, const std::vector<std::string>& replacements) const;
  std::expected<DictionaryEntry, ApiError> edit_dictionary_entry(
      std::uint64_t id, std::string_view term, const std::vector<std::string>& replacements) const;
  std::expected<void, ApiError> remove_dictionary_entry(std::uint64_t id) const;
  // Names the language to the service only when `languages` holds exactly one.
  std::expected<Transcript, ApiError> transcribe(std::span<const std::uint8_t> wav,
                                                 std::uint64_t duration_ms,
                                                 const std::vector<std::string>& languages,
                                                 bool save_history) const;
  std::expected<Release, ApiError> latest_release() const;

  // GETs `address` as given (no token) and streams the body into `destination` with the
  // extension "part", flushed to disk, then moved over `destination`. A body past the download's
  // size limit fails ("could not save the download: the download is larger than 1 GiB"), and so
  // does one that falls below the stall floor, counted from the request's start. On any
  // failure the "part" file is removed and `destination` is left as it was; a failing status
  // touches no file.
  std::expected<void, ApiError> download_to_file(std::string_view address,
                                                 const std::filesystem::path& destination) const;

 private:
  std::expected<Response, ApiError> send_to(const Request& request,
                                            const std::filesystem::path* download) const;

  std::string base_url_;
  std::optional<std::string> token_;
  ClientOptions options_;
};

// A 2xx answer passes unchanged; any other status becomes its ApiError (401, unless it came from
// another origin, where it is unexpected like any other status; 402, 422/429 with
// the service's "message" or the whole body, 502/503 with the message or ServiceUnavailable,
// otherwise the status and the body's first ERROR_BODY_LIMIT characters). A cut body holds no
// message: a 422/429 then shows like any other status, a 502/503 as ServiceUnavailable.
std::expected<Response, ApiError> check_api_response(Response response);

// check_api_response, then the body as one JSON value of a record; a body that broke off or is
// not that record is "network error: error decoding response body", one past ANSWER_SIZE_LIMIT
// "unexpected response from server (200): the answer is larger than 1 MiB".
std::expected<json::Value, ApiError> read_json_tree(Response response);

template <class T>
std::expected<T, ApiError> read_json_response(
    Response response, std::expected<T, json::Error> (*read)(const json::Value&)) {
  auto tree = read_json_tree(std::move(response));
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto record = read(*tree);
  if (!record) return std::unexpected(ApiError::network("error decoding response body"));
  return std::move(*record);
}

// The address of one of the service's pages: the base URL without its trailing "/"s, "/", and the
// page path. Not below "/api/v1/"; carries no token.
std::string web_page_url(std::string_view api_base_url, std::string_view page_path);

// The origin of the service at `api_base_url` (Url::origin): a token it issued goes to no other.
// None when the base URL is no URL with a host.
std::optional<std::string> service_origin(std::string_view api_base_url);

}  // namespace orvane::api
