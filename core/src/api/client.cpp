/*
 * Sends requests to the service through one libcurl easy handle per call and turns the answers
 * into results or ApiErrors. A request is built by api_url and api_request, which never fail but
 * record a build_error, gets its token and Accept headers from with_auth_headers, then runs in
 * send_to. There the header, body and progress callbacks share one Transfer: AnswerHead finds the
 * final head, the body is buffered only as far as its status needs, a download goes to a "part"
 * file, and a StallWatch can stop a slow transfer. check_api_response maps error statuses to
 * ApiErrors, and read_json_tree parses a success's body.
 */
#include "orvane/api/client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "api/answer_head.hpp"
#include "orvane/files.hpp"
#include "orvane/log.hpp"
#include "orvane/product_version.hpp"
#include "orvane/text.hpp"
#include "orvane/url.hpp"

namespace orvane::api {

// Built once, before any request; being a global, the pointer handed to CURLOPT_USERAGENT stays
// valid for every transfer.
const std::string USER_AGENT = fmt::format("orvane-desktop/{}", product::VERSION);

namespace {

// Reported as a network error when a body broke off before its end or is not JSON.
constexpr std::string_view DECODE_ERROR = "error decoding response body";
// The most bytes that the first ERROR_BODY_LIMIT characters of a body can take: four each, valid
// or not. Deciding each one looks no further than its own four bytes, so this start of a body
// gives the same characters as the whole.
constexpr std::size_t ERROR_BODY_BYTES = 4 * ERROR_BODY_LIMIT;

// Called from the ApiClient constructor, so the global setup is done before any easy handle
// exists; a failed setup is not reported here and shows later as a failing curl_easy_init.
void init_curl_once() {
  // Function-local statics initialise once even when several threads arrive together.
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)initialised;
}

// Deleters that let unique_ptr free the easy handle, the header list and the form on every return
// path of send_to.
struct EasyFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeFree {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

std::string_view trim_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// What the HTTP client accepts as a header value: no control characters but tab.
bool is_header_value(std::string_view value) {
  // A CR or LF would end the header line early, so any such byte refuses the whole value.
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

// The address in the HTTP client's own form, or why it cannot be requested.
std::expected<std::string, std::string> checked_url(const std::expected<Url, std::string>& url) {
  if (!url) return std::unexpected("builder error");
  if ((url->scheme() != "http" && url->scheme() != "https") || url->host().empty()) {
    return std::unexpected(fmt::format("builder error for url ({})", url->text()));
  }
  return url->text();
}

// Compact output with non-ASCII kept as it is; invalid UTF-8 in a string is replaced instead of
// making dump throw.
std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Takes and returns the request by value so callers can chain it into send.
Request with_json_body(Request request, const nlohmann::ordered_json& body) {
  request.body = json_text(body);
  request.headers.push_back({"Content-Type", "application/json"});
  return request;
}

// Id 42 gives "dictionary/42"; api_url then puts the base and "/api/v1/" before it.
std::string id_path(std::uint64_t id) {
  return fmt::format("dictionary/{}", id);
}

// ordered_json keeps insertion order, so "replacements" is written before "term".
nlohmann::ordered_json entry_body(std::string_view term,
                                  const std::vector<std::string>& replacements) {
  nlohmann::ordered_json body;
  body["replacements"] = replacements;
  body["term"] = term;
  return body;
}

using AddBody = std::function<void(Request&)>;

// The body moves into the callback, which send_with_token calls once the URL and headers are in
// place.
AddBody json_body(nlohmann::ordered_json body) {
  return [body = std::move(body)](Request& request) {
    request = with_json_body(std::move(request), body);
  };
}

// The token-bearing requests: NotSignedIn, and nothing sent, without a token.
std::expected<Response, ApiError> send_with_token(const ApiClient& client, Method method,
                                                  std::string_view path,
                                                  const AddBody& add_body = {}) {
  // A missing token fails here, before anything is built into curl; a bad address rides along as
  // build_error and is reported by send.
  auto request = client.with_auth_headers(client.api_request(method, client.api_url(path)));
  if (!request) return std::unexpected(std::move(request.error()));
  if (add_body) add_body(*request);
  return client.send(*request);
}

// A failure to send passes through unchanged; otherwise read_json_response gets the response
// together with the reader of the expected type.
template <class T>
std::expected<T, ApiError> read_answer(std::expected<Response, ApiError> sent,
                                       std::expected<T, json::Error> (*read)(const json::Value&)) {
  if (!sent) return std::unexpected(std::move(sent.error()));
  return read_json_response(std::move(*sent), read);
}

// For the operations without a result: the status alone counts, a success's body is not read.
std::expected<void, ApiError> check_answer(std::expected<Response, ApiError> sent) {
  // The body of a success is never parsed, so an empty or non-JSON success still counts as done.
  if (!sent) return std::unexpected(std::move(sent.error()));
  if (auto checked = check_api_response(std::move(*sent)); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return {};
}

// The download's own file beside the destination: its extension replaced by "part".
std::filesystem::path part_path(const std::filesystem::path& destination) {
  // "setup.exe" gives "setup.part" and "setup" gives "setup.part"; "setup.part" would map to
  // itself and so becomes "setup.part.part".
  std::filesystem::path part = destination;
  part.replace_extension("part");
  // A destination already named "….part" must not double as its own scratch file.
  if (part == destination) part += ".part";
  return part;
}

// "1 MiB", "1 GiB": a size as the error texts name a limit.
std::string size_text(std::uint64_t bytes) {
  // The largest unit that divides the size exactly names it: 1048576 gives "1 MiB", 1536 gives
  // "1536 bytes" since 1536 % 1024 is 512, and 0 gives "0 bytes".
  struct Unit {
    int shift;
    std::string_view name;
  };
  for (const Unit unit : {Unit{30, "GiB"}, Unit{20, "MiB"}, Unit{10, "KiB"}}) {
    if (bytes != 0 && bytes % (std::uint64_t{1} << unit.shift) == 0) {
      return fmt::format("{} {}", bytes >> unit.shift, unit.name);
    }
  }
  return fmt::format("{} bytes", bytes);
}

// Where a success's body goes while a download runs: the "part" file, made on the first chunk.
struct DownloadSink {
  std::filesystem::path part;
  std::uint64_t limit = DOWNLOAD_SIZE_LIMIT;
  std::uint64_t written = 0;
  std::optional<files::NewFile> file;
  std::optional<std::string> error;  // what "could not save the download: " goes on with

  // Lazy, so no file exists unless a success's body arrives or the download is finished; later
  // calls reuse the open file. The file is made with owner-only permissions, and a failure is kept
  // in error.
  bool open() {
    if (file) return true;
    auto created = files::NewFile::create(part, 0600);
    if (!created) {
      error = files::os_error_text(created.error());
      return false;
    }
    file.emplace(std::move(*created));
    return true;
  }
  bool write(std::string_view bytes) {
    if (!open()) return false;
    // Written as a subtraction because written never passes limit, so limit - written cannot wrap
    // while written + size could. With limit 100 and 90 written, a 20-byte chunk is refused and
    // on_body's 0 stops curl.
    if (bytes.size() > limit - written) {
      error = fmt::format("the download is larger than {}", size_text(limit));
      return false;
    }
    if (auto stored = file->write(bytes); !stored) {
      error = files::os_error_text(stored.error());
      return false;
    }
    written += bytes.size();
    return true;
  }
  // Does nothing when no file was opened, so it is safe to call on every failure path; a failed
  // removal is ignored.
  void discard() {
    if (!file) return;
    file.reset();
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
  }
};

// The floor a transfer keeps: from `watch` on, each window must bring STALL_FLOOR bytes a second
// of it, or the transfer has stalled.
class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // The byte floor of one window: a floor of 1024 bytes a second over a 30000 ms window needs
  // 30720 bytes.
  explicit StallWatch(std::chrono::milliseconds window)
      : window_(window),
        floor_bytes_(STALL_FLOOR * static_cast<std::uint64_t>(window.count()) / 1000) {}

  // Until the first call, window_start_ is empty, so received and keeps_up never flag a stall;
  // send_to arms it only for downloads.
  void watch() {
    window_start_ = Clock::now();
    window_bytes_ = 0;
  }
  // Reaching the floor starts a fresh window, so a stall needs one whole window below the floor,
  // not a slow average.
  void received(std::size_t bytes) {
    if (!window_start_) return;
    window_bytes_ += bytes;
    if (window_bytes_ >= floor_bytes_) watch();
  }
  // False once a whole window has passed below the floor.
  bool keeps_up() {
    // stalled_ is never cleared, so once set every later call returns false.
    if (window_start_ && Clock::now() - *window_start_ >= window_) stalled_ = true;
    return !stalled_;
  }
  bool stalled() const { return stalled_; }
  // "the service stopped sending (under 1 KiB/s for 30 s)"
  std::string error() const {
    return fmt::format("the service stopped sending (under {}/s for {:g} s)",
                       size_text(STALL_FLOOR), static_cast<double>(window_.count()) / 1000);
  }

 private:
  std::chrono::milliseconds window_;
  std::uint64_t floor_bytes_;
  std::optional<Clock::time_point> window_start_;
  std::uint64_t window_bytes_ = 0;
  bool stalled_ = false;
};

// What one transfer learns while curl runs it.
struct Transfer {
  AnswerHead head;
  std::string body;
  // Set when on_body stopped the transfer because the body outgrew what its status needs.
  bool body_cut = false;
  // Null for an ordinary request, whose success body is kept in memory instead.
  DownloadSink* download = nullptr;
  StallWatch stall;
};

// How much of a final answer's body is read into memory: what check_api_response and
// read_json_tree make of it, never more than ANSWER_SIZE_LIMIT.
std::size_t body_bytes_needed(long status) {
  if (status >= 200 && status <= 299) return ANSWER_SIZE_LIMIT;
  switch (status) {
    case 401:
    case 402:
      return 0;  // their texts do not use the body
    case 422:
    case 429:
    case 502:
    case 503:
      return ANSWER_SIZE_LIMIT;  // the service's message is found in the whole body only
    // Only the first ERROR_BODY_LIMIT characters of these bodies are ever shown, which
    // ERROR_BODY_BYTES bytes always hold.
    default:
      return ERROR_BODY_BYTES;
  }
}

// curl hands over header lines of every answer, those of redirects and informational answers
// included; header bytes count toward the stall window too, and returning the full size keeps the
// transfer going.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  t.stall.received(line.size());
  const bool was_final = t.head.final_head;
  t.head.read_line(line);
  // A download is watched from its start, and its body gets a fresh window.
  if (t.download && t.head.final_head && !was_final) t.stall.watch();
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view chunk(data, size * count);
  t.stall.received(chunk.size());
  if (!t.head.final_head) return chunk.size();  // the body of a redirect that is being followed
  // A download's success goes to the sink; a failed write sets sink.error and returns 0, which
  // makes curl stop.
  if (t.download && t.head.status >= 200 && t.head.status < 300) {
    return t.download->write(chunk) ? chunk.size() : 0;
  }
  const std::size_t needed = body_bytes_needed(t.head.status);
  // One buffer for all of it, whose pages are used only as far as the body goes: growing it step
  // by step would leave the allocator holding every smaller step as well.
  if (t.body.empty()) t.body.reserve(needed);
  // The body never holds more than needed, so room cannot wrap. For a 401 needed is 0: the first
  // chunk appends nothing, marks body_cut and stops curl.
  const std::size_t room = needed - t.body.size();
  if (chunk.size() > room) {
    t.body.append(chunk.substr(0, room));
    t.body_cut = true;
    return 0;  // stops the transfer here
  }
  t.body.append(chunk);
  return chunk.size();
}

// Called by curl at least about once a second, also while nothing arrives; non-zero stops the
// transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A non-zero return makes curl abort; send_to tells this case apart from others by
  // stall.stalled().
  return static_cast<Transfer*>(user)->stall.keeps_up() ? 0 : 1;
}

// Traces the exchange when the log asks for it; the Authorization value never reaches the log.
int on_debug(CURL*, curl_infotype type, char* data, size_t size, void*) {
  // Only curl's own notes and header lines are traced; body data is never logged.
  if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
  // Looked up once and kept for all later calls.
  static const auto logger = log::get("orvane_lib");
  std::string_view rest(data, size);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    const char* direction = type == CURLINFO_HEADER_OUT  ? "> "
                            : type == CURLINFO_HEADER_IN ? "< "
                                                         : "* ";
    if (type == CURLINFO_HEADER_OUT && text::starts_with_ignoring_case(line, "authorization:")) {
      line = "Authorization: [redacted]";
    }
    logger->trace("{}{}", direction, line);
  }
  return 0;
}

// The last URL curl used, after any redirects; the request's own address when curl gives none.
std::string effective_url(CURL* easy, const std::string& fallback) {
  char* url = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) return url;
  return fallback;
}

ApiError network_failure(CURLcode code, const std::string& url) {
  // Both failures carry the effective URL, so after a redirect they name where curl ended up.
  switch (code) {
    case CURLE_TOO_MANY_REDIRECTS:
    // The first address was checked before sending; these come from a redirect's target.
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ApiError::network(fmt::format("error following redirect for url ({})", url));
    default:
      return ApiError::network(fmt::format("error sending request for url ({})", url));
  }
}

// The service's "message": a JSON string member of a top-level object (the last one, as a map
// would keep it).
std::optional<std::string> service_message(std::string_view body_text) {
  auto tree = json::parse(body_text);
  if (!tree || tree->kind != json::Kind::Object) return std::nullopt;
  std::optional<std::string> message;
  for (const json::Member& member : tree->members) {
    // A later "message" replaces an earlier one, and a later non-string one clears it:
    // {"message":"a","message":1} gives none.
    if (member.key != "message") continue;
    message =
        member.value.kind == json::Kind::String ? std::optional(member.value.text) : std::nullopt;
  }
  return message;
}

}  // namespace

// The fixed kinds have their own texts; Message shows the service's text alone, and the others
// wrap detail_.
std::string ApiError::message() const {
  switch (kind_) {
    case Kind::NotSignedIn:
      return "not signed in";
    case Kind::SignInExpired:
      return "your session has expired, please sign in again";
    case Kind::AllowanceUsedUp:
      return "you have used up this month's transcription allowance";
    case Kind::ServiceUnavailable:
      return "the transcription service is unavailable, try again shortly";
    case Kind::Message:
      return detail_;
    case Kind::UnexpectedResponse:
      return fmt::format("unexpected response from server ({}): {}", status_, detail_);
    case Kind::Network:
      return fmt::format("network error: {}", detail_);
    case Kind::SaveDownload:
      return fmt::format("could not save the download: {}", detail_);
  }
  return {};
}

// Trailing slashes are dropped here once, so api_url and the origin checks see the same base.
ApiClient::ApiClient(std::string_view base_url, std::optional<std::string> token,
                     ClientOptions options)
    : base_url_(trim_trailing_slashes(base_url)), token_(std::move(token)), options_(options) {
  init_curl_once();
}

// Leading slashes are dropped, so "/me" and "me" both give "{base}/api/v1/me".
std::string ApiClient::api_url(std::string_view path) const {
  while (path.starts_with('/')) path.remove_prefix(1);
  return fmt::format("{}/api/v1/{}", base_url_, path);
}

// Never fails: an address that checked_url refuses stays in url as given, and its reason goes to
// build_error, which send_to reports before any connection is made.
Request ApiClient::api_request(Method method, std::string_view address) const {
  Request request{.method = method, .timeout = options_.request_timeout};
  auto url = checked_url(Url::parse(address));
  if (url) {
    request.url = std::move(*url);
  } else {
    request.url = std::string(address);
    request.build_error = std::move(url.error());
  }
  return request;
}

// Without a token nothing is returned but NotSignedIn. A token that cannot be a header value sends
// no Authorization and sets build_error, keeping an earlier build_error if there is one.
std::expected<Request, ApiError> ApiClient::with_auth_headers(Request request) const {
  if (!token_) return std::unexpected(ApiError::not_signed_in());
  std::string value = "Bearer " + *token_;
  if (!is_header_value(value)) {
    if (!request.build_error) request.build_error = "builder error";
  } else {
    request.headers.push_back({"Authorization", std::move(value)});
  }
  request.headers.push_back({"Accept", "application/json"});
  return request;
}

std::expected<Response, ApiError> ApiClient::send(const Request& request) const {
  return send_to(request, nullptr);
}

// With a destination, a success's body is written to the part file and renamed over it; without
// one, it is read into the Response.
std::expected<Response, ApiError> ApiClient::send_to(const Request& request,
                                                     const std::filesystem::path* download) const {
  // Checked before any curl handle exists, so a bad request never reaches the network.
  if (request.build_error) return std::unexpected(ApiError::network(*request.build_error));
  const auto sending_error = [&] {
    return ApiError::network(fmt::format("error sending request for url ({})", request.url));
  };
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return std::unexpected(sending_error());
  CURL* h = easy.get();

  // The StallWatch stays unarmed for ordinary requests, leaving them to the overall timeout alone.
  Transfer transfer{.stall = StallWatch(options_.stall_window)};
  DownloadSink sink;
  if (download) {
    sink.part = part_path(*download);
    sink.limit = options_.download_size_limit;
    transfer.download = &sink;
    // Armed before connecting, so a download that never starts sending also stalls after one
    // window.
    transfer.stall.watch();
  }

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps curl from using signals for its timeouts, which the process's threads would otherwise
  // receive.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, USER_AGENT.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  // Both the first address and every redirect target are limited to http and https.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  // Turns on the progress callback, which on_progress needs to stop a stalled transfer while
  // nothing arrives.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (log::get("orvane_lib")->should_log(spdlog::level::trace)) {
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, on_debug);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  }

  curl_slist* raw_headers = nullptr;
  // curl_slist_append copies each line, so the temporary formatted string may go once the call
  // returns.
  for (const Header& header : request.headers) {
    raw_headers =
        curl_slist_append(raw_headers, fmt::format("{}: {}", header.name, header.value).c_str());
  }
  std::unique_ptr<curl_mime, MimeFree> mime;
  const bool sends_body = request.method == Method::Post || request.method == Method::Patch;
  if (!request.form.empty()) {
    mime.reset(curl_mime_init(h));
    for (const FormPart& part : request.form) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      curl_mime_name(p, part.name.c_str());
      // curl_mime_data copies the bytes into the form part.
      curl_mime_data(p, part.data.data(), part.data.size());
      if (part.file_name) curl_mime_filename(p, part.file_name->c_str());
      if (part.content_type) curl_mime_type(p, part.content_type->c_str());
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
  } else if (sends_body) {
    // CURLOPT_POSTFIELDS keeps only the pointer; request outlives curl_easy_perform, so the body
    // stays valid. A body-less POST or PATCH sends zero bytes.
    const std::string_view body = request.body ? std::string_view(*request.body) : "";
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    // Without a body there is no type to name; curl would otherwise claim a form.
    if (!request.body) raw_headers = curl_slist_append(raw_headers, "Content-Type:");
  }
  // An empty "Expect:" stops curl from sending "Expect: 100-continue" and waiting for an interim
  // answer before the body.
  if (sends_body) raw_headers = curl_slist_append(raw_headers, "Expect:");
  // Owned only after the last append, since each append may return a new list head; freed when
  // send_to returns.
  std::unique_ptr<curl_slist, ListFree> headers(raw_headers);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  switch (request.method) {
    case Method::Get:
      // A POST needs no option: setting POSTFIELDS or MIMEPOST already makes curl send one.
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      break;
    case Method::Post:
      break;
    case Method::Patch:
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PATCH");
      break;
    case Method::Delete:
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
  }

  const CURLcode code = curl_easy_perform(h);
  // Checked first: a failed write is why curl stopped, and it must not be reported as a network
  // failure.
  if (sink.error) {
    sink.discard();
    return std::unexpected(ApiError::save_download(std::move(*sink.error)));
  }
  const auto status = static_cast<std::uint16_t>(transfer.head.status);
  const bool success = status >= 200 && status < 300;
  // A stall counts when no final head came or the answer is a success; an error answer that
  // stalled in its body is still read below with what arrived.
  if (transfer.stall.stalled() && (!transfer.head.final_head || success)) {
    sink.discard();
    return std::unexpected(ApiError::network(transfer.stall.error()));
  }
  // An error answer whose final head is in is kept even when curl ended with an error, as when
  // on_body stopped it at body_bytes_needed; body_complete records whether curl finished.
  if (code == CURLE_OK || (transfer.head.final_head && code != CURLE_TOO_MANY_REDIRECTS)) {
    Response response{.status = status,
                      .body = std::move(transfer.body),
                      .body_complete = code == CURLE_OK,
                      .body_cut = transfer.body_cut,
                      .from_other_origin = service_origin(effective_url(h, request.url)) !=
                                           service_origin(request.url)};
    if (!download) return response;
    // on_body writes to the sink only for a 2xx status, so an error answer left no part file.
    if (!success) return response;  // no file was touched
    if (!response.body_complete) {
      sink.discard();
      return std::unexpected(ApiError::network(std::string(DECODE_ERROR)));
    }
    auto finished = [&]() -> std::expected<void, std::string> {
      // open makes the file when no chunk ever came, so an empty success still gives an empty
      // destination.
      if (!sink.open()) return std::unexpected(*sink.error);
      auto saved = sink.file->finish();
      // The rename happens only after finish succeeded, so the destination never receives a partly
      // written file.
      if (saved) saved = files::rename_over(sink.part, *download);
      if (!saved) return std::unexpected(files::os_error_text(saved.error()));
      return {};
    }();
    if (!finished) {
      sink.discard();
      return std::unexpected(ApiError::save_download(std::move(finished.error())));
    }
    return response;
  }
  sink.discard();
  // curl failed before any final head arrived; whatever reached the part file is removed.
  return std::unexpected(network_failure(code, effective_url(h, request.url)));
}

std::expected<TokenResponse, ApiError> ApiClient::exchange_code(
    std::string_view code, std::string_view code_verifier, std::string_view device_name) const {
  // Sent without a token, so the Accept header that with_auth_headers would add is added here.
  Request request = api_request(Method::Post, api_url("auth/desktop/token"));
  request.headers.push_back({"Accept", "application/json"});
  nlohmann::ordered_json body;
  body["code"] = code;
  body["code_verifier"] = code_verifier;
  body["device_name"] = device_name;
  return read_answer(send(with_json_body(std::move(request), body)), read_token_response);
}

std::expected<void, ApiError> ApiClient::logout() const {
  return check_answer(send_with_token(*this, Method::Post, "auth/logout"));
}

std::expected<Account, ApiError> ApiClient::fetch_account() const {
  return read_answer(send_with_token(*this, Method::Get, "me"), read_account);
}

std::expected<Account, ApiError> ApiClient::update_history_sync(bool enabled) const {
  nlohmann::ordered_json body;
  body["history_sync_enabled"] = enabled;
  return read_answer(send_with_token(*this, Method::Patch, "me", json_body(body)), read_account);
}

std::expected<Dictionary, ApiError> ApiClient::fetch_dictionary() const {
  return read_answer(send_with_token(*this, Method::Get, "dictionary"), read_dictionary);
}

std::expected<DictionaryEntry, ApiError> ApiClient::create_dictionary_entry(
    std::string_view term, const std::vector<std::string>& replacements) const {
  return read_answer(
      send_with_token(*this, Method::Post, "dictionary", json_body(entry_body(term, replacements))),
      read_dictionary_entry);
}

std::expected<DictionaryEntry, ApiError> ApiClient::edit_dictionary_entry(
    std::uint64_t id, std::string_view term, const std::vector<std::string>& replacements) const {
  return read_answer(
      send_with_token(*this, Method::Patch, id_path(id), json_body(entry_body(term, replacements))),
      read_dictionary_entry);
}

std::expected<void, ApiError> ApiClient::remove_dictionary_entry(std::uint64_t id) const {
  return check_answer(send_with_token(*this, Method::Delete, id_path(id)));
}

std::expected<Transcript, ApiError> ApiClient::transcribe(std::span<const std::uint8_t> wav,
                                                          std::uint64_t duration_ms,
                                                          const std::vector<std::string>& languages,
                                                          bool save_history) const {
  const auto form = [&](Request& request) {
    request.form.push_back({.name = "audio",
                            .data = std::string(wav.begin(), wav.end()),
                            .file_name = "recording.wav",
                            .content_type = "audio/wav"});
    request.form.push_back({.name = "duration_ms", .data = std::to_string(duration_ms)});
    request.form.push_back({.name = "save_history", .data = save_history ? "1" : "0"});
    // A language field goes only with exactly one language; none or several leave the choice to
    // the service.
    if (languages.size() == 1) request.form.push_back({.name = "language", .data = languages[0]});
  };
  return read_answer(send_with_token(*this, Method::Post, "transcriptions", form), read_transcript);
}

std::expected<Release, ApiError> ApiClient::latest_release() const {
  Request request = api_request(Method::Get, api_url("desktop/latest"));
  if (!request.build_error) {
    // Dereferencing is sound here: no build_error means request.url already passed checked_url.
    auto url = checked_url(
        Url::parse(request.url)->appending_query(fmt::format("platform={}", RELEASE_PLATFORM)));
    if (url) request.url = std::move(*url);
  }
  request.headers.push_back({"Accept", "application/json"});
  return read_answer(send(request), read_release);
}

std::expected<void, ApiError> ApiClient::download_to_file(
    std::string_view address, const std::filesystem::path& destination) const {
  // The address is used as given, not through api_url, and no token is attached; download_timeout
  // replaces the request timeout.
  Request request = api_request(Method::Get, address);
  request.timeout = options_.download_timeout;
  return check_answer(send_to(request, &destination));
}

std::expected<Response, ApiError> check_api_response(Response response) {
  // A success passes through untouched, cut or incomplete, for the caller to judge.
  if (response.status >= 200 && response.status <= 299) return response;
  // A body that broke off counts as empty. A cut one holds no message, which needs the whole
  // body: only its first characters can be shown.
  std::string_view raw;
  if (response.body_complete || response.body_cut) raw = response.body;
  if (response.body_cut) raw = raw.substr(0, ERROR_BODY_BYTES);
  const std::string body = text::to_valid_utf8_lossy(raw);
  // Lazy, so the body is parsed as JSON only for the statuses that show the service's message.
  const auto message = [&] { return response.body_cut ? std::nullopt : service_message(body); };
  const auto unexpected = [&] {
    return ApiError::unexpected_response(response.status,
                                         std::string(text::first_chars(body, ERROR_BODY_LIMIT)));
  };
  switch (response.status) {
    case 401:
      // A 401 from an origin reached by a redirect does not mean this service's session ended, so
      // it is shown as an unexpected answer.
      if (response.from_other_origin) return std::unexpected(unexpected());
      return std::unexpected(ApiError::sign_in_expired());
    case 402:
      return std::unexpected(ApiError::allowance_used_up());
    case 422:
    case 429:
      if (response.body_cut) return std::unexpected(unexpected());
      // Without a "message" member the whole decoded body is shown as the service's text.
      return std::unexpected(ApiError::service_message(message().value_or(body)));
    case 502:
    case 503: {
      auto text = message();
      // An answer without a message gets the fixed unavailable text.
      if (!text) return std::unexpected(ApiError::service_unavailable());
      return std::unexpected(ApiError::service_message(std::move(*text)));
    }
    default:
      return std::unexpected(unexpected());
  }
}

// Checks run in order: the status, then a cut body, then an incomplete one, then the JSON parse.
std::expected<json::Value, ApiError> read_json_tree(Response response) {
  auto checked = check_api_response(std::move(response));
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (checked->body_cut) {
    return std::unexpected(ApiError::unexpected_response(
        checked->status,
        fmt::format("the answer is larger than {}", size_text(ANSWER_SIZE_LIMIT))));
  }
  if (!checked->body_complete) return std::unexpected(ApiError::network(std::string(DECODE_ERROR)));
  auto tree = json::parse(checked->body);
  if (!tree) return std::unexpected(ApiError::network(std::string(DECODE_ERROR)));
  return std::move(*tree);
}

std::string web_page_url(std::string_view api_base_url, std::string_view page_path) {
  return fmt::format("{}/{}", trim_trailing_slashes(api_base_url), page_path);
}

// None when the text does not parse or has no host; the origin compares URLs by scheme, host and
// non-default port.
std::optional<std::string> service_origin(std::string_view api_base_url) {
  auto url = Url::parse(api_base_url);
  if (!url) return std::nullopt;
  return url->origin();
}

}  // namespace orvane::api
