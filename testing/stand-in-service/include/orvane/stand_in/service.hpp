// A stand-in for the hosted transcription service, for tests and demos: the service's API below
// "/api/v1/", its browser pages, an installer download, all state in memory, on 127.0.0.1 only.
// It keeps a record of every request it received (and of every upload) that tests can read in
// process, over its control endpoints under "/_stand-in/", or in a record folder.
//
// Its answers are set by a JSON configuration (see README.md), given whole or in part at any
// time; a part replaces what it names and leaves the rest.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::stand_in {

// Accepted as a bearer token from the start, until a logout revokes it.
inline constexpr std::string_view DEFAULT_TOKEN = "stand-in-token";

struct FormPart {
  std::string name;
  std::string filename;      // empty when the part named none
  std::string content_type;  // empty when the part named none
  std::string content;
};

struct ReceivedRequest {
  std::string method;
  std::string path;                                          // without the query
  std::string query;                                         // as sent, without the "?"
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, sorted by name
  std::string body;             // not kept for multipart bodies: see `parts`
  std::vector<FormPart> parts;  // a multipart body's parts in the order sent
  int status = 0;               // what the stand-in answered

  // The value of the first header of that name (any case).
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

// What a WAV file's header says; `valid` is false for anything but a PCM RIFF/WAVE with a
// "fmt " and a "data" chunk.
struct WavInfo {
  bool valid = false;
  std::uint16_t format = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint64_t frames = 0;
  std::uint64_t duration_ms = 0;  // frames * 1000 / sample_rate, rounded down
};

WavInfo read_wav_info(std::string_view bytes);

// One POST to "transcriptions", whatever was answered.
struct Upload {
  std::vector<std::string> part_names;                      // in the order sent
  std::vector<std::pair<std::string, std::string>> fields;  // the parts without a file name
  std::string audio_filename;
  std::string audio_content_type;
  std::string audio;  // the "audio" part's bytes
  WavInfo wav;
  int status = 0;
  std::filesystem::path recorded_wav;  // in the record folder, when there is one

  std::optional<std::string> field(std::string_view name) const;
};

// The JSON forms the control endpoints answer.
nlohmann::ordered_json to_json(const ReceivedRequest& request);
nlohmann::ordered_json to_json(const Upload& upload);

class Service {
 public:
  Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ~Service();

  // Applies (part of) a configuration; the error names the member that is wrong, and nothing of
  // a refused configuration is applied.
  std::expected<void, std::string> configure(const nlohmann::json& config);

  // Each upload is also written there as upload-NNNN.wav and upload-NNNN.json (the folder is
  // created when missing).
  void set_record_dir(std::filesystem::path folder);

  // Serves on 127.0.0.1:`port` (0: a free port) until `stop` or destruction.
  std::expected<std::uint16_t, std::string> start(std::uint16_t port = 0);
  void stop();

  std::uint16_t port() const;
  std::string base_url() const;

  std::vector<ReceivedRequest> requests() const;
  std::vector<Upload> uploads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::stand_in
