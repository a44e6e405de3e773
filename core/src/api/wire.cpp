/*
 * Turns parsed JSON values from the API into the records Usage, TranscriptionSetup, Account,
 * DictionaryEntry, Dictionary, Transcript, TokenResponse and Release, and turns Account,
 * DictionaryEntry and Dictionary back into compact JSON text. Each reader gives read_record a
 * lambda that lists the record's JSON keys, each with a flag and a reader bound to one member by
 * into or into_nullable. Readers of nested records, such as read_usage inside Account and
 * Transcript, are passed as member readers. The writers build ordered pages with camelCase keys,
 * while the readers expect snake_case keys, and all of them end in dump.
 */
#include "orvane/api/wire.hpp"

#include <nlohmann/json.hpp>

namespace orvane::api {

namespace {

using json::into;
using json::into_nullable;

// Wraps read_array around read_dictionary_entry so that a whole array can be bound by into like
// any single-value reader; read_dictionary_entry must already be declared by the header, since it
// is defined further down.
std::expected<std::vector<DictionaryEntry>, json::Error> read_entries(const json::Value& value) {
  return json::read_array(value, read_dictionary_entry);
}

// `fields_of` names the fields of a fresh record, which is handed back once every member read.
template <class T, class FieldsOf>
std::expected<T, json::Error> read_record(const json::Value& value, std::string_view name,
                                          FieldsOf fields_of) {
  // The record is default-constructed first, and the fields returned by fields_of point into it.
  // It stays alive through read_object and is then returned, and any member not listed keeps its
  // default value.
  T record;
  // On any failed field the partly filled record is dropped and only the error goes back to the
  // caller.
  if (auto read = json::read_object(value, name, fields_of(record)); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return record;
}

using Page = nlohmann::ordered_json;

// An empty optional becomes JSON null, so the key is still written instead of being left out.
template <class T>
Page or_null(const std::optional<T>& value) {
  return value ? Page(*value) : Page(nullptr);
}

Page usage_page(const Usage& u) {
  // ordered_json keeps keys in insertion order, so the text lists plan, secondsUsed,
  // secondsAllowed and resetsAt in the order they are assigned.
  Page out;
  out["plan"] = u.plan;
  // A number the page cannot hold (not finite) is written as null by the dump.
  out["secondsUsed"] = u.seconds_used;
  out["secondsAllowed"] = or_null(u.seconds_allowed);
  out["resetsAt"] = u.resets_at;
  return out;
}

Page transcription_page(const TranscriptionSetup& t) {
  Page out;
  out["provider"] = or_null(t.provider);
  out["providerName"] = t.provider_name;
  out["model"] = t.model;
  out["ownKey"] = t.own_key;
  return out;
}

Page entry_page(const DictionaryEntry& e) {
  Page out;
  out["id"] = e.id;
  out["term"] = e.term;
  out["replacements"] = e.replacements;
  return out;
}

std::string dump(const Page& value) {
  // Indent -1 gives single-line output with no spaces. ensure_ascii false writes UTF-8 as it is
  // instead of escaping it. The replace handler puts U+FFFD in place of invalid UTF-8 instead of
  // throwing.
  return value.dump(-1, ' ', false, Page::error_handler_t::replace);
}

}  // namespace

std::expected<Usage, json::Error> read_usage(const json::Value& value) {
  return read_record<Usage>(value, "struct Usage", [](Usage& u) -> std::vector<json::Field> {
    return {
        {{"plan"}, true, into(u.plan, json::read_string)},
        {{"seconds_used"}, true, into(u.seconds_used, json::read_number)},
        {{"seconds_allowed"}, false, into_nullable(u.seconds_allowed, json::read_u64)},
        {{"resets_at"}, true, into(u.resets_at, json::read_string)},
    };
  });
}

std::expected<TranscriptionSetup, json::Error> read_transcription_setup(const json::Value& value) {
  return read_record<TranscriptionSetup>(
      value, "struct TranscriptionSetup", [](TranscriptionSetup& t) -> std::vector<json::Field> {
        return {
            {{"provider"}, false, into_nullable(t.provider, json::read_string)},
            {{"provider_name"}, true, into(t.provider_name, json::read_string)},
            {{"model"}, true, into(t.model, json::read_string)},
            {{"own_key"}, true, into(t.own_key, json::read_bool)},
        };
      });
}

std::expected<Account, json::Error> read_account(const json::Value& value) {
  return read_record<Account>(value, "struct Account", [](Account& a) -> std::vector<json::Field> {
    return {
        {{"id"}, true, into(a.id, json::read_u64)},
        {{"name"}, true, into(a.name, json::read_string)},
        {{"email"}, true, into(a.email, json::read_string)},
        {{"history_sync_enabled"}, true, into(a.history_sync_enabled, json::read_bool)},
        {{"usage"}, true, into(a.usage, read_usage)},
        {{"transcription"}, false, into_nullable(a.transcription, read_transcription_setup)},
    };
  });
}

std::expected<DictionaryEntry, json::Error> read_dictionary_entry(const json::Value& value) {
  return read_record<DictionaryEntry>(
      value, "struct DictionaryEntry", [](DictionaryEntry& e) -> std::vector<json::Field> {
        return {
            {{"id"}, true, into(e.id, json::read_u64)},
            {{"term"}, true, into(e.term, json::read_string)},
            {{"replacements"}, false, into(e.replacements, json::read_strings)},
        };
      });
}

std::expected<Dictionary, json::Error> read_dictionary(const json::Value& value) {
  return read_record<Dictionary>(
      value, "struct Dictionary", [](Dictionary& d) -> std::vector<json::Field> {
        return {
            {{"data"}, true, into(d.entries, read_entries)},
            {{"max_entries"}, true, into(d.max_entries, json::read_u32)},
            {{"max_replacements"}, true, into(d.max_replacements, json::read_u32)},
            {{"context_bias"}, true, into(d.context_bias, json::read_bool)},
        };
      });
}

std::expected<Transcript, json::Error> read_transcript(const json::Value& value) {
  return read_record<Transcript>(
      value, "struct Transcript", [](Transcript& t) -> std::vector<json::Field> {
        return {
            {{"text"}, true, into(t.text, json::read_string)},
            {{"language"}, false, into_nullable(t.language, json::read_string)},
            {{"model"}, true, into(t.model, json::read_string)},
            {{"audio_seconds"}, true, into(t.audio_seconds, json::read_number)},
            {{"usage"}, true, into(t.usage, read_usage)},
            {{"transcription_id"}, false, into_nullable(t.transcription_id, json::read_u64)},
        };
      });
}

std::expected<TokenResponse, json::Error> read_token_response(const json::Value& value) {
  return read_record<TokenResponse>(value, "struct TokenResponse",
                                    [](TokenResponse& r) -> std::vector<json::Field> {
                                      return {
                                          {{"token"}, true, into(r.token, json::read_string)},
                                      };
                                    });
}

std::expected<Release, json::Error> read_release(const json::Value& value) {
  return read_record<Release>(value, "struct Release", [](Release& r) -> std::vector<json::Field> {
    return {
        {{"platform"}, true, into(r.platform, json::read_string)},
        {{"version"}, false, into_nullable(r.version, json::read_string)},
        {{"notes"}, false, into_nullable(r.notes, json::read_string)},
        {{"download_url"}, false, into_nullable(r.download_url, json::read_string)},
        {{"page_url"}, true, into(r.page_url, json::read_string)},
    };
  });
}

std::string serialize_account(const Account& account) {
  Page out;
  out["id"] = account.id;
  out["name"] = account.name;
  out["email"] = account.email;
  out["historySyncEnabled"] = account.history_sync_enabled;
  out["usage"] = usage_page(account.usage);
  // An account without a transcription setup still gets the key, written as null.
  out["transcription"] =
      account.transcription ? transcription_page(*account.transcription) : Page(nullptr);
  return dump(out);
}

std::string serialize_dictionary_entry(const DictionaryEntry& entry) {
  return dump(entry_page(entry));
}

std::string serialize_dictionary(const Dictionary& dictionary) {
  Page out;
  // The key is set to an empty array first so that a dictionary with zero entries still writes
  // "entries": []; without this, the key would be created only by the first push_back.
  out["entries"] = Page::array();
  for (const DictionaryEntry& entry : dictionary.entries)
    out["entries"].push_back(entry_page(entry));
  out["maxEntries"] = dictionary.max_entries;
  out["maxReplacements"] = dictionary.max_replacements;
  out["contextBias"] = dictionary.context_bias;
  return dump(out);
}

}  // namespace orvane::api
