// The records of the transcription service's JSON answers, their strict readers, and the JSON the
// settings page gets for some of them.
//
// Reading: snake_case member names only; unknown members skipped; a member twice, a wrong type, a
// null where none is allowed, a fraction, exponent or sign on an unsigned integer, or a missing
// required member fails the whole record.
// Writing: compact camelCase objects, keys in record order, none as null, numbers with a ".0" when
// whole.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "orvane/json.hpp"

namespace orvane::api {

struct Usage {
  std::string plan;
  double seconds_used = 0;
  std::optional<std::uint64_t> seconds_allowed;  // none: unlimited
  std::string resets_at;

  friend bool operator==(const Usage&, const Usage&) = default;
};

struct TranscriptionSetup {
  std::optional<std::string> provider;
  std::string provider_name;
  std::string model;
  bool own_key = false;

  friend bool operator==(const TranscriptionSetup&, const TranscriptionSetup&) = default;
};

struct Account {
  std::uint64_t id = 0;
  std::string name;
  std::string email;
  bool history_sync_enabled = false;
  Usage usage;
  std::optional<TranscriptionSetup> transcription;

  friend bool operator==(const Account&, const Account&) = default;
};

struct DictionaryEntry {
  std::uint64_t id = 0;
  std::string term;
  std::vector<std::string> replacements;

  friend bool operator==(const DictionaryEntry&, const DictionaryEntry&) = default;
};

struct Dictionary {
  std::vector<DictionaryEntry> entries;  // the service's "data"
  std::uint32_t max_entries = 0;
  std::uint32_t max_replacements = 0;
  bool context_bias = false;

  friend bool operator==(const Dictionary&, const Dictionary&) = default;
};

struct Transcript {
  std::string text;
  std::optional<std::string> language;
  std::string model;
  double audio_seconds = 0;
  Usage usage;
  std::optional<std::uint64_t> transcription_id;

  friend bool operator==(const Transcript&, const Transcript&) = default;
};

struct TokenResponse {
  std::string token;

  friend bool operator==(const TokenResponse&, const TokenResponse&) = default;
};

struct Release {
  std::string platform;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::string> download_url;  // the installer's absolute address
  std::string page_url;

  friend bool operator==(const Release&, const Release&) = default;
};

// Readers of one record from a parsed answer (or a member of one). Errors name the member and
// the record ("missing field `usage`", "struct Account"); they are for logs, not for users.
std::expected<Usage, json::Error> read_usage(const json::Value& value);
std::expected<TranscriptionSetup, json::Error> read_transcription_setup(const json::Value& value);
std::expected<Account, json::Error> read_account(const json::Value& value);
std::expected<DictionaryEntry, json::Error> read_dictionary_entry(const json::Value& value);
std::expected<Dictionary, json::Error> read_dictionary(const json::Value& value);
std::expected<Transcript, json::Error> read_transcript(const json::Value& value);
std::expected<TokenResponse, json::Error> read_token_response(const json::Value& value);
std::expected<Release, json::Error> read_release(const json::Value& value);

// The page's JSON: {"id","name","email","historySyncEnabled","usage":{"plan","secondsUsed",
// "secondsAllowed","resetsAt"},"transcription":{"provider","providerName","model","ownKey"}|null}.
std::string serialize_account(const Account& account);

// {"id","term","replacements"}.
std::string serialize_dictionary_entry(const DictionaryEntry& entry);

// {"entries":[entries as serialize_dictionary_entry writes them],"maxEntries","maxReplacements",
// "contextBias"}, entries in the service's order.
std::string serialize_dictionary(const Dictionary& dictionary);

}  // namespace orvane::api
