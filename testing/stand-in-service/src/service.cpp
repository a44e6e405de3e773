#include "orvane/stand_in/service.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "orvane/stand_in/loopback_server.hpp"

namespace orvane::stand_in {

namespace {

using Json = nlohmann::ordered_json;
using Input = nlohmann::json;

// The names a failure can be configured for: the API paths (without ids) and the download.
constexpr std::array<std::string_view, 7> ENDPOINTS = {
    "auth/desktop/token", "auth/logout",    "me",      "dictionary",
    "transcriptions",     "desktop/latest", "download"};

// Thrown by the configuration readers and caught only by configure, whose error is its message.
struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One configured answer for an endpoint; apply_config always sets status, body and content_type,
// so these defaults never reach a response.
struct Failure {
  int status = 500;
  std::string body;
  std::string content_type;
  std::optional<std::uint64_t> times;  // none: every request
};

// ids come from State::next_entry_id and are never reused, not after a delete nor after a
// configuration replaces the list.
struct Entry {
  std::uint64_t id = 0;
  std::string term;
  std::vector<std::string> replacements;
};

// What GET /me answers until a configuration lays members over it; transcriptions add to
// usage.seconds_used.
Json default_account() {
  return Json{{"id", 1},
              {"name", "Test User"},
              {"email", "test@example.com"},
              {"history_sync_enabled", false},
              {"usage",
               {{"plan", "free"},
                {"seconds_used", 0},
                {"seconds_allowed", 1800},
                {"resets_at", "2030-01-01T00:00:00Z"}}},
              {"transcription",
               {{"provider", "stand-in"},
                {"provider_name", "Stand-in"},
                {"model", "stand-in-1"},
                {"own_key", false}}},
              {"created_at", "2026-01-01T00:00:00Z"}};
}

// Everything a configuration sets plus what the API changes at run time (tokens, entries, sign-in
// codes, id counters); configure copies it whole, so it must stay copyable.
struct State {
  std::string transcript_text = "Hello from the stand-in service.";
  std::optional<std::string> transcript_language = "en";
  std::string transcript_model = "stand-in-1";
  std::uint64_t transcript_delay_ms = 0;
  // A set, so a token listed twice counts once.
  std::set<std::string> tokens = {std::string(DEFAULT_TOKEN)};
  Json account = default_account();
  std::uint32_t max_entries = 100;
  std::uint32_t max_replacements = 10;
  bool context_bias = true;
  std::vector<Entry> entries;
  std::uint64_t next_entry_id = 1;
  Json release = Json::object();  // members laid over the default release
  std::filesystem::path installer_file;
  std::string installer_name;
  // When set, a download promises the whole file but ends after this many bytes.
  std::optional<std::uint64_t> installer_cut_at;
  // std::less<> lets fail look an endpoint up by string_view.
  std::map<std::string, Failure, std::less<>> failures;
  std::map<std::string, std::string> codes;  // sign-in code -> its code challenge
  // Counts only transcriptions that save history; the others answer a null id.
  std::uint64_t next_transcription_id = 1;
};

// The default body of a failure configured without one; a status not in the table gets "Error".
std::string reason_phrase(int status) {
  static const std::map<int, std::string_view> phrases = {{400, "Bad Request"},
                                                          {401, "Unauthorized"},
                                                          {402, "Payment Required"},
                                                          {403, "Forbidden"},
                                                          {404, "Not Found"},
                                                          {409, "Conflict"},
                                                          {415, "Unsupported Media Type"},
                                                          {422, "Unprocessable Content"},
                                                          {429, "Too Many Requests"},
                                                          {500, "Internal Server Error"},
                                                          {502, "Bad Gateway"},
                                                          {503, "Service Unavailable"},
                                                          {504, "Gateway Timeout"}};
  const auto it = phrases.find(status);
  return std::string(it == phrases.end() ? std::string_view("Error") : it->second);
}

// --- configuration -------------------------------------------------------------------------

void only_keys(const Input& object, const std::string& where,
               std::initializer_list<std::string_view> keys) {
  // Refuses a non-object and any member not listed, naming it with its path, e.g. "unknown member
  // transcript.txt".
  if (!object.is_object()) throw ConfigError(where + " must be an object");
  for (const auto& [key, value] : object.items()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      throw ConfigError("unknown member " + where + "." + key);
    }
  }
}

// Turns nlohmann's type error into one naming the path: get<bool> of "yes" at
// dictionary.context_bias throws "dictionary.context_bias has the wrong type".
template <class T>
T get(const Input& value, const std::string& where) {
  try {
    return value.get<T>();
  } catch (const nlohmann::json::exception&) {
    throw ConfigError(where + " has the wrong type");
  }
}

// Null gives nullopt, which clears the value; any other non-string is refused.
std::optional<std::string> get_nullable_string(const Input& value, const std::string& where) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw ConfigError(where + " must be a string or null");
  return value.get<std::string>();
}

// Accepts an integer stored signed or unsigned as long as it is not negative; 1.5 and -1 are
// refused.
std::uint64_t get_unsigned(const Input& value, const std::string& where) {
  if (!value.is_number_unsigned() &&
      !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    throw ConfigError(where + " must be a non-negative integer");
  }
  return value.get<std::uint64_t>();
}

// Objects merge member by member; anything else replaces.
void lay_over(Json& target, const Input& patch) {
  // Account {"usage":{"plan":"pro"}} changes only usage.plan and keeps seconds_used; a null, array
  // or scalar replaces the target whole. Going through text converts the input to the ordered type
  // the answers use.
  if (!patch.is_object() || !target.is_object()) {
    target = Json::parse(patch.dump());
    return;
  }
  for (const auto& [key, value] : patch.items()) lay_over(target[key], value);
}

// Every top-level member is optional and touches only its own part of s. The first bad member
// throws with s already partly changed, which is why configure passes a copy.
void apply_config(State& s, const Input& c) {
  only_keys(c, "config",
            {"transcript", "tokens", "account", "dictionary", "release", "installer", "failures"});
  if (c.contains("transcript")) {
    const Input& t = c["transcript"];
    only_keys(t, "transcript", {"text", "language", "model", "delay_ms"});
    if (t.contains("text")) s.transcript_text = get<std::string>(t["text"], "transcript.text");
    if (t.contains("language")) {
      s.transcript_language = get_nullable_string(t["language"], "transcript.language");
    }
    if (t.contains("model")) s.transcript_model = get<std::string>(t["model"], "transcript.model");
    if (t.contains("delay_ms"))
      s.transcript_delay_ms = get_unsigned(t["delay_ms"], "transcript.delay_ms");
  }
  if (c.contains("tokens")) {
    // Replaces the whole set, so the default token stops working unless it is listed.
    const auto tokens = get<std::vector<std::string>>(c["tokens"], "tokens");
    s.tokens = std::set<std::string>(tokens.begin(), tokens.end());
  }
  if (c.contains("account")) {
    if (!c["account"].is_object()) throw ConfigError("account must be an object");
    lay_over(s.account, c["account"]);
  }
  if (c.contains("dictionary")) {
    const Input& d = c["dictionary"];
    only_keys(d, "dictionary", {"entries", "max_entries", "max_replacements", "context_bias"});
    if (d.contains("entries")) {
      if (!d["entries"].is_array()) throw ConfigError("dictionary.entries must be an array");
      // entries replaces the list, and ids continue from the counter: with ids 1 to 3 taken, a new
      // two-entry list gets 4 and 5.
      s.entries.clear();
      for (const Input& e : d["entries"]) {
        only_keys(e, "dictionary.entries[]", {"term", "replacements"});
        Entry entry{
            .id = s.next_entry_id++,
            .term = get<std::string>(e.value("term", Input()), "dictionary.entries[].term")};
        if (e.contains("replacements")) {
          entry.replacements =
              get<std::vector<std::string>>(e["replacements"], "dictionary.entries[].replacements");
        }
        s.entries.push_back(std::move(entry));
      }
    }
    if (d.contains("max_entries")) {
      s.max_entries =
          static_cast<std::uint32_t>(get_unsigned(d["max_entries"], "dictionary.max_entries"));
    }
    if (d.contains("max_replacements")) {
      s.max_replacements = static_cast<std::uint32_t>(
          get_unsigned(d["max_replacements"], "dictionary.max_replacements"));
    }
    if (d.contains("context_bias"))
      s.context_bias = get<bool>(d["context_bias"], "dictionary.context_bias");
  }
  if (c.contains("release")) {
    if (!c["release"].is_object()) throw ConfigError("release must be an object");
    lay_over(s.release, c["release"]);
  }
  if (c.contains("installer")) {
    const Input& i = c["installer"];
    // null removes the installer: desktop/latest then answers a null download_url and every
    // download 404s.
    if (i.is_null()) {
      s.installer_file.clear();
      s.installer_name.clear();
      s.installer_cut_at.reset();
    } else {
      only_keys(i, "installer", {"file", "name", "cut_at"});
      if (!i.contains("file")) throw ConfigError("installer.file is required");
      s.installer_file = get<std::string>(i["file"], "installer.file");
      // The name defaults to the file's last component; it must be non-empty and without '/',
      // since a download matches it against one path segment.
      s.installer_name = i.contains("name") ? get<std::string>(i["name"], "installer.name")
                                            : s.installer_file.filename().string();
      if (s.installer_name.empty() || s.installer_name.find('/') != std::string::npos) {
        throw ConfigError("installer.name must be a file name");
      }
      // Cleared first, so an installer object without cut_at drops an earlier one.
      s.installer_cut_at.reset();
      if (i.contains("cut_at") && !i["cut_at"].is_null()) {
        s.installer_cut_at = get_unsigned(i["cut_at"], "installer.cut_at");
      }
    }
  }
  if (c.contains("failures")) {
    const Input& f = c["failures"];
    if (!f.is_object() && !f.is_null()) throw ConfigError("failures must be an object");
    // failures is replaced whole, not merged: null clears every failure, and a null member names a
    // known endpoint but sets none for it.
    s.failures.clear();
    if (f.is_object()) {
      for (const auto& [endpoint, given] : f.items()) {
        const std::string where = "failures." + endpoint;
        if (std::find(ENDPOINTS.begin(), ENDPOINTS.end(), endpoint) == ENDPOINTS.end()) {
          throw ConfigError("unknown endpoint " + where);
        }
        if (given.is_null()) continue;
        only_keys(given, where, {"status", "body", "content_type", "times"});
        Failure failure;
        // A missing status reads as null and is refused, so status is required.
        failure.status =
            static_cast<int>(get_unsigned(given.value("status", Input()), where + ".status"));
        if (failure.status < 100 || failure.status > 599)
          throw ConfigError(where + ".status is not an HTTP status");
        failure.body = given.contains("body") ? get<std::string>(given["body"], where + ".body")
                                              : reason_phrase(failure.status);
        // accept only tests whether the text parses: a body {"message":"x"} is sent as
        // application/json, a reason phrase as plain text.
        const bool json_body = Input::accept(failure.body);
        failure.content_type =
            given.contains("content_type")
                ? get<std::string>(given["content_type"], where + ".content_type")
            : json_body ? "application/json"
                        : "text/plain; charset=utf-8";
        if (given.contains("times") && !given["times"].is_null()) {
          failure.times = get_unsigned(given["times"], where + ".times");
        }
        s.failures[endpoint] = std::move(failure);
      }
    }
  }
}

// --- small helpers ------------------------------------------------------------------------------

std::string random_hex(std::size_t bytes) {
  // Returns 2 × bytes lowercase hex digits from OpenSSL's generator, and throws when it cannot
  // fill them.
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
    throw std::runtime_error("RAND_bytes");
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : raw) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// base64url without padding of SHA-256: the S256 code challenge of a verifier.
std::string s256(std::string_view verifier) {
  // SHA-256 gives 32 bytes; EncodeBlock writes 44 characters plus a NUL for them, one of them '='
  // padding, so the result is 43 base64url characters, the length /desktop/authorize requires.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  std::string encoded(4 * ((length + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest,
                                static_cast<int>(length));
  encoded.resize(static_cast<std::size_t>(n));
  while (encoded.ends_with('=')) encoded.pop_back();
  for (char& ch : encoded) {
    if (ch == '+') ch = '-';
    if (ch == '/') ch = '_';
  }
  return encoded;
}

bool is_base64url(std::string_view text) {
  // True for the empty string; callers check the length separately.
  return std::all_of(text.begin(), text.end(), [](char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
           ch == '-' || ch == '_';
  });
}

std::string percent_encode(std::string_view text) {
  // Unreserved characters pass and every other byte becomes %XX in uppercase hex: "a b&c" gives
  // "a%20b%26c", so the value cannot add parameters to the URL it is put in.
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (std::isalnum(b) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(digits[b >> 4]);
      out.push_back(digits[b & 15]);
    }
  }
  return out;
}

bool all_digits(std::string_view text) {
  // Empty is refused, and so are signs and spaces: "-5" and " 5" fail.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

std::uint32_t le32(std::string_view b, std::size_t at) {
  // Little-endian; callers make sure four bytes exist at `at`. Bytes 44 AC 00 00 read as 44100.
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

void answer(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  // Compact output; invalid UTF-8 in a string becomes U+FFFD instead of throwing.
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void answer_message(httplib::Response& res, int status, std::string_view message) {
  // Every error answer of the API is {"message": ...}.
  answer(res, status, Json{{"message", message}});
}

void answer_page(httplib::Response& res, std::string_view title) {
  res.status = 200;
  res.set_content("<!doctype html><html><head><meta charset=\"utf-8\"><title>" +
                      std::string(title) + "</title></head><body><h1>" + std::string(title) +
                      "</h1><p>Stand-in service page.</p></body></html>",
                  "text/html; charset=utf-8");
}

ReceivedRequest describe(const httplib::Request& req) {
  // Headers are copied in the order httplib's header map yields them; the query is the raw text
  // after '?' in the target.
  ReceivedRequest r;
  r.method = req.method;
  r.path = req.path;
  if (const auto q = req.target.find('?'); q != std::string::npos)
    r.query = req.target.substr(q + 1);
  for (const auto& [name, value] : req.headers) {
    // httplib adds these itself; they were not sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT")
      continue;
    r.headers.emplace_back(name, value);
  }
  r.body = req.body;
  return r;
}

// A JSON body of the service's API, or why not (already answered).
std::optional<Input> json_body(const httplib::Request& req, httplib::Response& res) {
  const std::string type = req.get_header_value("Content-Type");
  // Any type starting with application/json passes, e.g. with "; charset=utf-8"; a missing header
  // reads as empty and gets 415.
  if (type.rfind("application/json", 0) != 0) {
    answer_message(res, 415, "The request body must be JSON.");
    return std::nullopt;
  }
  Input body = Input::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    answer_message(res, 400, "The request body is not a JSON object.");
    return std::nullopt;
  }
  return body;
}

void write_atomically(const std::filesystem::path& path, std::string_view bytes) {
  // Written under another name and renamed, so a reader of the folder sees a whole file; rename
  // throws filesystem_error when it fails, which save_upload catches.
  const std::filesystem::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::filesystem::rename(temporary, path);
}

// Header names compare without regard to case.
bool same_name(std::string_view a, std::string_view b) {
  // ASCII case folding: "content-type" matches "Content-Type".
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// --- records ------------------------------------------------------------------------------------

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The first match in stored order wins.
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

std::size_t ReceivedRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(),
                    [&](const auto& header) { return same_name(header.first, name); }));
}

std::optional<std::string> Upload::field(std::string_view name) const {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Walks the RIFF chunks from offset 12: each has an 8-byte header and a body padded to even size.
// For 88200 data bytes of 44100 Hz mono 16-bit, block_align is 2, frames 44100 and duration_ms
// 1000.
WavInfo read_wav_info(std::string_view b) {
  WavInfo info;
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return info;
  bool have_format = false;
  std::uint16_t block_align = 0;
  std::optional<std::uint64_t> data_bytes;
  std::size_t at = 12;
  // Ends when fewer than 8 bytes remain, so trailing bytes after the last chunk are ignored.
  while (at + 8 <= b.size()) {
    const std::string_view id = b.substr(at, 4);
    const std::uint64_t size = le32(b, at + 4);
    const std::size_t body = at + 8;
    // The fmt body holds format, channels, rate, byte rate and block align at offsets 0, 2, 4, 8
    // and 12, bits per sample at 14; the byte rate is not read.
    if (id == "fmt " && size >= 16 && body + 16 <= b.size()) {
      info.format = le16(b, body);
      info.channels = le16(b, body + 2);
      info.sample_rate = le32(b, body + 4);
      block_align = le16(b, body + 12);
      info.bits_per_sample = le16(b, body + 14);
      have_format = true;
    } else if (id == "data") {
      // A data chunk longer than the bytes present makes the whole file invalid, not just shorter.
      if (body + size > b.size()) return WavInfo{};  // declares more than it holds
      data_bytes = size;
    }
    at = body + size + (size & 1);
  }
  // Only PCM (format 1) whose block_align equals channels × bits / 8 passes: stereo 16-bit needs
  // 4.
  if (!have_format || !data_bytes || info.format != 1 || info.channels == 0 ||
      info.sample_rate == 0 || block_align != info.channels * info.bits_per_sample / 8 ||
      block_align == 0) {
    return WavInfo{};
  }
  info.frames = *data_bytes / block_align;
  info.duration_ms = info.frames * 1000 / info.sample_rate;
  info.valid = true;
  return info;
}

nlohmann::ordered_json to_json(const ReceivedRequest& r) {
  // Names are lowercased into an object, so a header sent twice shows only its last value here,
  // while the ReceivedRequest keeps both.
  Json headers = Json::object();
  for (const auto& [name, value] : r.headers) {
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    headers[key] = value;
  }
  Json parts = Json::array();
  for (const FormPart& p : r.parts) {
    Json part{{"name", p.name},
              {"filename", p.filename},
              {"content_type", p.content_type},
              {"bytes", p.content.size()}};
    // File parts give only their size; text fields carry their content too.
    if (p.filename.empty()) part["content"] = p.content;
    parts.push_back(std::move(part));
  }
  return Json{{"method", r.method}, {"path", r.path}, {"query", r.query},  {"headers", headers},
              {"body", r.body},     {"parts", parts}, {"status", r.status}};
}

nlohmann::ordered_json to_json(const Upload& u) {
  // A field name sent twice keeps its last value in the object.
  Json fields = Json::object();
  for (const auto& [name, value] : u.fields) fields[name] = value;
  return Json{{"parts", u.part_names},
              {"fields", fields},
              {"audio",
               {{"filename", u.audio_filename},
                {"content_type", u.audio_content_type},
                {"bytes", u.audio.size()}}},
              {"wav",
               {{"valid", u.wav.valid},
                {"format", u.wav.format},
                {"channels", u.wav.channels},
                {"sample_rate", u.wav.sample_rate},
                {"bits_per_sample", u.wav.bits_per_sample},
                {"frames", u.wav.frames},
                {"duration_ms", u.wav.duration_ms}}},
              {"status", u.status},
              {"file", u.recorded_wav.empty() ? Json(nullptr) : Json(u.recorded_wav.string())}};
}

// --- the service --------------------------------------------------------------------------------

struct Service::Impl {
  // Guards state, requests, uploads, record_dir and stopping.
  mutable std::mutex mutex;
  State state;
  std::vector<ReceivedRequest> requests;
  std::vector<Upload> uploads;
  std::filesystem::path record_dir;
  // Wakes a transcription waiting out its delay when stop sets stopping, so stop does not wait for
  // the delay.
  std::condition_variable stopping_cv;
  bool stopping = false;
  // Declared last, so it is destroyed first, and its destructor joins the serving thread while the
  // state and mutex still exist.
  LoopbackServer server;

  std::string base_url() const { return server.base_url(); }

  // Answers a configured failure; false when there is none for this endpoint now.
  bool fail(std::string_view endpoint, httplib::Response& res) {
    // The count is consumed under the lock, so two requests cannot both use the last time.
    std::lock_guard lock(mutex);
    const auto it = state.failures.find(endpoint);
    if (it == state.failures.end()) return false;
    Failure& failure = it->second;
    res.status = failure.status;
    res.set_content(failure.body, failure.content_type);
    // With times 2, the first failing request counts down to 1, the second to 0 and erases it, and
    // the third is served normally.
    if (failure.times && --*failure.times == 0) state.failures.erase(it);
    return true;
  }

  bool authorized(const httplib::Request& req) {
    // Exactly one Authorization header, starting with "Bearer " (case as written), whose rest is a
    // current token.
    if (req.get_header_value_count("Authorization") != 1) return false;
    const std::string value = req.get_header_value("Authorization");
    if (value.rfind("Bearer ", 0) != 0) return false;
    std::lock_guard lock(mutex);
    return state.tokens.contains(value.substr(7));
  }

  void record(ReceivedRequest request) {
    std::lock_guard lock(mutex);
    requests.push_back(std::move(request));
  }

  // A handler of the API: recorded, failing when configured, and (when `auth`) refused without a
  // valid bearer token.
  template <class Handler>
  httplib::Server::Handler api(std::string endpoint, bool auth, Handler handler) {
    // The failure comes before the token check, so a configured failure answers even without a
    // token; the request is recorded after the handler, with its final status.
    return [this, endpoint, auth, handler](const httplib::Request& req, httplib::Response& res) {
      if (!fail(endpoint, res)) {
        if (auth && !authorized(req)) {
          answer_message(res, 401, "Unauthenticated.");
        } else {
          handler(req, res);
        }
      }
      ReceivedRequest r = describe(req);
      r.status = res.status;
      record(std::move(r));
    };
  }

  template <class Handler>
  httplib::Server::Handler page(Handler handler) {
    // No failure or token check; the request is only recorded.
    return [this, handler](const httplib::Request& req, httplib::Response& res) {
      handler(req, res);
      ReceivedRequest r = describe(req);
      r.status = res.status;
      record(std::move(r));
    };
  }

  Json entry_json(const Entry& e) const {
    // created_at is a fixed value, the same for every entry.
    return Json{{"id", e.id},
                {"term", e.term},
                {"replacements", e.replacements},
                {"created_at", "2026-01-01T00:00:00Z"}};
  }

  // The term and replacements of a dictionary request, or false (already answered).
  bool read_entry(const httplib::Request& req, httplib::Response& res, Entry& entry) {
    // Checks in order: JSON body (415 or 400), term (422), replacements (422), then their count.
    // The lock is taken only for the limit, and released on return, so callers lock again.
    auto body = json_body(req, res);
    if (!body) return false;
    if (!body->contains("term") || !(*body)["term"].is_string() ||
        (*body)["term"].get<std::string>().empty()) {
      answer_message(res, 422, "The term field is required.");
      return false;
    }
    entry.term = (*body)["term"].get<std::string>();
    entry.replacements.clear();
    if (body->contains("replacements")) {
      const Input& list = (*body)["replacements"];
      if (!list.is_array() ||
          !std::all_of(list.begin(), list.end(), [](const Input& v) { return v.is_string(); })) {
        answer_message(res, 422, "The replacements field must be an array of strings.");
        return false;
      }
      for (const Input& v : list) entry.replacements.push_back(v.get<std::string>());
    }
    std::lock_guard lock(mutex);
    // With max_replacements 10, eleven replacements are refused.
    if (entry.replacements.size() > state.max_replacements) {
      answer_message(
          res, 422,
          "An entry can have at most " + std::to_string(state.max_replacements) + " replacements.");
      return false;
    }
    return true;
  }

  // The entry the path names, or the end (answered 404). Under the lock.
  std::vector<Entry>::iterator entry_of(const httplib::Request& req, httplib::Response& res) {
    // The route only matches digits, so stoull fails only when the number exceeds 64 bits; the id
    // then stays empty and nothing matches.
    std::optional<std::uint64_t> id;
    try {
      id = std::stoull(req.matches[1].str());
    } catch (const std::exception&) {
    }
    const auto it = std::find_if(state.entries.begin(), state.entries.end(),
                                 [&](const Entry& e) { return id && e.id == *id; });
    if (it == state.entries.end()) answer_message(res, 404, "No dictionary entry with that id.");
    return it;
  }

  void install_routes() {
    httplib::Server& s = server.routes();
    // Any exception a handler throws, a failed random_hex for one, becomes a 500 JSON message.
    s.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
          answer_message(res, 500, "The stand-in failed.");
        });

    s.Post("/api/v1/auth/desktop/token",
           api("auth/desktop/token", false,
               [this](const httplib::Request& req, httplib::Response& res) {
                 // Needs code, code_verifier and device_name as strings; device_name is checked
                 // but not used.
                 auto body = json_body(req, res);
                 if (!body) return;
                 for (const char* field : {"code", "code_verifier", "device_name"}) {
                   if (!body->contains(field) || !(*body)[field].is_string()) {
                     answer_message(res, 422, std::string("The ") + field + " field is required.");
                     return;
                   }
                 }
                 std::lock_guard lock(mutex);
                 const auto it = state.codes.find((*body)["code"].get<std::string>());
                 const bool valid = it != state.codes.end() &&
                                    it->second == s256((*body)["code_verifier"].get<std::string>());
                 // The code is erased on any attempt, so a retry with the right verifier after a
                 // wrong one is refused.
                 if (it != state.codes.end()) state.codes.erase(it);  // a code is good for one try
                 if (!valid) {
                   answer_message(res, 422, "The sign-in code is invalid or has expired.");
                   return;
                 }
                 const std::string token = "stand-in-" + random_hex(16);
                 state.tokens.insert(token);
                 answer(res, 200, Json{{"token", token}});
               }));

    s.Post("/api/v1/auth/logout",
           api("auth/logout", true, [this](const httplib::Request& req, httplib::Response& res) {
             std::lock_guard lock(mutex);
             // The wrapper already checked a single "Bearer " header, so the text after its 7
             // characters is the token.
             state.tokens.erase(req.get_header_value("Authorization").substr(7));
             res.status = 204;
           }));

    s.Get("/api/v1/me", api("me", true, [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex);
            // The account as configured, with usage updated by transcriptions.
            answer(res, 200, state.account);
          }));

    s.Patch("/api/v1/me",
            api("me", true, [this](const httplib::Request& req, httplib::Response& res) {
              auto body = json_body(req, res);
              if (!body) return;
              // Only history_sync_enabled is read; other members of the body are ignored.
              if (!body->contains("history_sync_enabled") ||
                  !(*body)["history_sync_enabled"].is_boolean()) {
                answer_message(res, 422, "The history sync enabled field must be true or false.");
                return;
              }
              std::lock_guard lock(mutex);
              state.account["history_sync_enabled"] = (*body)["history_sync_enabled"].get<bool>();
              answer(res, 200, state.account);
            }));

    s.Get("/api/v1/dictionary",
          api("dictionary", true, [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex);
            Json data = Json::array();
            for (const Entry& e : state.entries) data.push_back(entry_json(e));
            answer(res, 200,
                   Json{{"data", data},
                        {"max_entries", state.max_entries},
                        {"max_replacements", state.max_replacements},
                        {"context_bias", state.context_bias}});
          }));

    s.Post("/api/v1/dictionary",
           api("dictionary", true, [this](const httplib::Request& req, httplib::Response& res) {
             Entry entry;
             if (!read_entry(req, res, entry)) return;
             std::lock_guard lock(mutex);
             // The limit is checked under the same lock as the insert, so concurrent posts cannot
             // pass max_entries.
             if (state.entries.size() >= state.max_entries) {
               answer_message(res, 422,
                              "You can have at most " + std::to_string(state.max_entries) +
                                  " dictionary entries.");
               return;
             }
             // The id is taken only after every check, so a refused post uses none.
             entry.id = state.next_entry_id++;
             state.entries.push_back(entry);
             answer(res, 201, entry_json(entry));
           }));

    s.Patch(R"(/api/v1/dictionary/(\d+))",
            api("dictionary", true, [this](const httplib::Request& req, httplib::Response& res) {
              Entry entry;
              // The body is checked before the id, so an invalid body answers 422 even for an
              // unknown id.
              if (!read_entry(req, res, entry)) return;
              std::lock_guard lock(mutex);
              const auto it = entry_of(req, res);
              if (it == state.entries.end()) return;
              it->term = entry.term;
              it->replacements = entry.replacements;
              answer(res, 200, entry_json(*it));
            }));

    s.Delete(R"(/api/v1/dictionary/(\d+))",
             api("dictionary", true, [this](const httplib::Request& req, httplib::Response& res) {
               std::lock_guard lock(mutex);
               const auto it = entry_of(req, res);
               if (it == state.entries.end()) return;
               state.entries.erase(it);
               res.status = 204;
             }));

    // Registered with a content reader, so the handler reads the multipart body as it arrives; it
    // does its own failure, token and recording steps, storing request and upload together.
    s.Post("/api/v1/transcriptions",
           [this](const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& content) { transcriptions(req, res, content); });

    s.Get("/api/v1/desktop/latest",
          api("desktop/latest", false, [this](const httplib::Request& req, httplib::Response& res) {
            // The platform query parameter is required and is echoed back.
            if (!req.has_param("platform") || req.get_param_value("platform").empty()) {
              answer_message(res, 422, "The platform field is required.");
              return;
            }
            std::lock_guard lock(mutex);
            // Defaults first; release members from the configuration then replace top-level keys
            // one by one, so {"version": null} answers a null version.
            Json release{
                {"platform", req.get_param_value("platform")},
                {"version", "0.1.1"},
                {"notes", nullptr},
                {"download_url", state.installer_file.empty()
                                     ? Json(nullptr)
                                     : Json(base_url() + "/downloads/" + state.installer_name)},
                {"page_url", base_url() + "/download"}};
            for (const auto& [key, value] : state.release.items()) release[key] = value;
            answer(res, 200, release);
          }));

    // The name is one path segment and must equal installer_name exactly.
    s.Get("/downloads/([^/]+)",
          api("download", false, [this](const httplib::Request& req, httplib::Response& res) {
            std::filesystem::path file;
            std::optional<std::uint64_t> cut_at;
            {
              std::lock_guard lock(mutex);
              if (state.installer_file.empty() || req.matches[1].str() != state.installer_name) {
                answer_message(res, 404, "No such download.");
                return;
              }
              file = state.installer_file;
              cut_at = state.installer_cut_at;
            }
            // The file is read on each request, so changes on disk show without reconfiguring.
            std::ifstream in(file, std::ios::binary);
            if (!in) {
              answer_message(res, 404, "No such download.");
              return;
            }
            auto bytes = std::make_shared<std::string>(std::istreambuf_iterator<char>(in),
                                                       std::istreambuf_iterator<char>());
            res.status = 200;
            if (!cut_at) {
              res.set_content(*bytes, "application/octet-stream");
              return;
            }
            // Promises the whole file, then breaks the connection after `cut_at` bytes.
            const std::size_t cut = std::min<std::size_t>(*cut_at, bytes->size());
            res.set_content_provider(
                bytes->size(), "application/octet-stream",
                [bytes, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                  if (offset >= cut) return false;
                  sink.write(bytes->data() + offset, std::min(length, cut - offset));
                  return true;
                });
          }));

    s.Get("/desktop/authorize", page([this](const httplib::Request& req, httplib::Response& res) {
            // The challenge must be 43 base64url characters with method S256, and state non-empty;
            // each valid request stores a new one-use code with its challenge.
            const std::string challenge = req.get_param_value("code_challenge");
            const std::string state_value = req.get_param_value("state");
            if (challenge.size() != 43 || !is_base64url(challenge) ||
                req.get_param_value("code_challenge_method") != "S256" || state_value.empty()) {
              res.status = 400;
              res.set_content(
                  "<!doctype html><title>Invalid sign-in request</title><p>Invalid sign-in "
                  "request.</p>",
                  "text/html; charset=utf-8");
              return;
            }
            const std::string code = random_hex(16);
            {
              std::lock_guard lock(mutex);
              state.codes[code] = challenge;
            }
            // Redirects to the app's orvane scheme; the code is hex and needs no encoding, the
            // state is percent-encoded.
            res.set_redirect(
                "orvane://auth/callback?code=" + code + "&state=" + percent_encode(state_value),
                302);
          }));
    // Fixed pages answering 200, recorded like the other pages.
    s.Get("/billing", page([](const httplib::Request&, httplib::Response& res) {
            answer_page(res, "Billing");
          }));
    s.Get("/settings/transcription", page([](const httplib::Request&, httplib::Response& res) {
            answer_page(res, "Transcription settings");
          }));

    // Control routes are not wrapped, so reading the records adds none.
    s.Get("/_stand-in/requests", [this](const httplib::Request&, httplib::Response& res) {
      Json out = Json::array();
      for (const ReceivedRequest& r : snapshot_requests()) out.push_back(to_json(r));
      answer(res, 200, out);
    });
    s.Get("/_stand-in/uploads", [this](const httplib::Request&, httplib::Response& res) {
      Json out = Json::array();
      for (const Upload& u : snapshot_uploads()) out.push_back(to_json(u));
      answer(res, 200, out);
    });
    // Any JSON value is passed to configure, which refuses a non-object with 422; a configuration
    // of only some members changes only those.
    s.Put("/_stand-in/config", [this](const httplib::Request& req, httplib::Response& res) {
      const Input body = Input::parse(req.body, nullptr, false);
      if (body.is_discarded()) {
        answer_message(res, 400, "The configuration is not JSON.");
        return;
      }
      if (auto applied = configure(body); !applied) {
        answer_message(res, 422, applied.error());
        return;
      }
      res.status = 204;
    });

    // Everything else is recorded too, so a test sees a request that went astray.
    const auto unknown = page([](const httplib::Request&, httplib::Response& res) {
      answer_message(res, 404, "Not found.");
    });
    s.Get(".*", unknown);
    s.Post(".*", unknown);
    s.Put(".*", unknown);
    s.Patch(".*", unknown);
    s.Delete(".*", unknown);
  }

  void transcriptions(const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& content) {
    // Described before the body is read; body and parts are filled from the reader below.
    ReceivedRequest r = describe(req);
    if (req.is_multipart_form_data()) {
      // The first callback starts a part, the second appends its data to the part last started.
      content(
          [&](const httplib::MultipartFormData& part) {
            r.parts.push_back({part.name, part.filename, part.content_type, {}});
            return true;
          },
          [&](const char* data, std::size_t length) {
            r.parts.back().content.append(data, length);
            return true;
          });
    } else {
      content([&](const char* data, std::size_t length) {
        r.body.append(data, length);
        return true;
      });
    }
    Upload upload;
    for (const FormPart& part : r.parts) {
      upload.part_names.push_back(part.name);
      // The first "audio" part with a file name is the audio; later file parts, of any name, are
      // neither audio nor fields, but part_names lists them so duplicates get 422.
      if (part.name == "audio" && !part.filename.empty() && upload.audio_filename.empty()) {
        upload.audio_filename = part.filename;
        upload.audio_content_type = part.content_type;
        upload.audio = part.content;
      } else if (part.filename.empty()) {
        upload.fields.emplace_back(part.name, part.content);
      }
    }
    // Parsed before the failure and token checks, so every recorded upload carries it.
    upload.wav = read_wav_info(upload.audio);
    if (!fail("transcriptions", res)) {
      if (!authorized(req)) {
        answer_message(res, 401, "Unauthenticated.");
      } else {
        transcribe(upload, res);
      }
    }
    // Whatever answered, failure, 401 or transcription, sets the status both records keep.
    r.status = upload.status = res.status;
    std::lock_guard lock(mutex);
    // Numbered uploads.size() + 1 under the lock, so files count from upload-0001 in the order
    // uploads finish.
    if (!record_dir.empty()) save_upload(upload, uploads.size() + 1);
    uploads.push_back(std::move(upload));
    requests.push_back(std::move(r));
  }

  void transcribe(const Upload& upload, httplib::Response& res) {
    // Checks run in order: duplicate parts, audio, WAV, duration_ms, save_history, language, each
    // answering 422 and stopping there.
    for (const std::string& name : upload.part_names) {
      if (std::count(upload.part_names.begin(), upload.part_names.end(), name) > 1) {
        answer_message(res, 422, "The " + name + " field was sent more than once.");
        return;
      }
    }
    if (upload.audio_filename.empty()) {
      answer_message(res, 422, "The audio field is required.");
      return;
    }
    if (!upload.wav.valid) {
      answer_message(res, 422, "The audio field must be a WAV file.");
      return;
    }
    const auto duration = upload.field("duration_ms");
    // A non-empty digit string; its value is not compared with the WAV's duration.
    if (!duration || !all_digits(*duration)) {
      answer_message(res, 422, "The duration ms field must be an integer.");
      return;
    }
    const auto save = upload.field("save_history");
    // Only "0" or "1"; when absent the transcription counts as saved.
    if (save && *save != "0" && *save != "1") {
      answer_message(res, 422, "The save history field must be true or false.");
      return;
    }
    const auto language = upload.field("language");
    if (language && language->empty()) {
      answer_message(res, 422, "The language field must be a non-empty string.");
      return;
    }
    // wait_for releases the mutex while waiting, so other requests go on during the delay; it ends
    // early once stopping is set.
    std::unique_lock lock(mutex);
    if (state.transcript_delay_ms > 0) {
      stopping_cv.wait_for(lock, std::chrono::milliseconds(state.transcript_delay_ms),
                           [this] { return stopping; });
    }
    // From the WAV header: 22050 frames at 16000 Hz give 1.378125 seconds.
    const double seconds =
        static_cast<double>(upload.wav.frames) / static_cast<double>(upload.wav.sample_rate);
    Json& usage = state.account["usage"];
    // Added only when seconds_used is a number, so a configured non-numeric value is left as it
    // is.
    if (usage.is_object() && usage["seconds_used"].is_number()) {
      usage["seconds_used"] = usage["seconds_used"].get<double>() + seconds;
    }
    const bool saved = !save || *save == "1";
    answer(res, 200,
           Json{{"text", state.transcript_text},
                {"language", language                    ? Json(*language)
                             : state.transcript_language ? Json(*state.transcript_language)
                                                         : Json(nullptr)},
                {"model", state.transcript_model},
                {"audio_seconds", seconds},
                {"usage", usage},
                {"transcription_id", saved ? Json(state.next_transcription_id++) : Json(nullptr)}});
  }

  // Under the lock; a failed write is reported on the upload and otherwise ignored.
  void save_upload(Upload& upload, std::size_t index) {
    // 32 bytes hold "upload-" and any size_t with its NUL.
    char stem[32];
    std::snprintf(stem, sizeof stem, "upload-%04zu", index);
    try {
      std::filesystem::create_directories(record_dir);
      // Set before the writes, so the JSON written next names the WAV file.
      upload.recorded_wav = record_dir / (std::string(stem) + ".wav");
      write_atomically(upload.recorded_wav, upload.audio);
      write_atomically(record_dir / (std::string(stem) + ".json"), to_json(upload).dump(2) + "\n");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "orvane-stand-in: could not record %s: %s\n", stem, e.what());
    }
  }

  std::expected<void, std::string> configure(const Input& config) {
    std::lock_guard lock(mutex);
    // Copy, apply, swap: a refused configuration leaves state untouched, and the lock makes each
    // request see the old or the new state whole.
    State next = state;
    try {
      apply_config(next, config);
    } catch (const ConfigError& e) {
      return std::unexpected(e.what());
    }
    state = std::move(next);
    return {};
  }

  // Copies, so callers read them without the lock.
  std::vector<ReceivedRequest> snapshot_requests() const {
    std::lock_guard lock(mutex);
    return requests;
  }
  std::vector<Upload> snapshot_uploads() const {
    std::lock_guard lock(mutex);
    return uploads;
  }
};

// Routes are installed at construction, before any start can serve.
Service::Service() : impl_(std::make_unique<Impl>()) {
  impl_->install_routes();
}

Service::~Service() {
  stop();
}

std::expected<void, std::string> Service::configure(const nlohmann::json& config) {
  return impl_->configure(config);
}

void Service::set_record_dir(std::filesystem::path folder) {
  // Under the lock, since transcriptions read it under the lock.
  std::lock_guard lock(impl_->mutex);
  impl_->record_dir = std::move(folder);
}

std::expected<std::uint16_t, std::string> Service::start(std::uint16_t port) {
  {
    std::lock_guard lock(impl_->mutex);
    // Cleared before serving, since a set flag cuts every transcription delay short.
    impl_->stopping = false;
  }
  return impl_->server.start(port);
}

void Service::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    // Set and notified before server.stop, which waits for running handlers, a delayed
    // transcription among them.
    impl_->stopping = true;
  }
  impl_->stopping_cv.notify_all();
  impl_->server.stop();
}

std::uint16_t Service::port() const {
  return impl_->server.port();
}

std::string Service::base_url() const {
  return impl_->base_url();
}

std::vector<ReceivedRequest> Service::requests() const {
  return impl_->snapshot_requests();
}

std::vector<Upload> Service::uploads() const {
  return impl_->snapshot_uploads();
}

}  // namespace orvane::stand_in
