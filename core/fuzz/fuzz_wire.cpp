// Any bytes as a successful service answer, through every record reader: the client gives the
// record or its one decoding error, a refusal has a message, what the account and dictionary
// readers accept reaches the page unchanged, and the other records' texts are valid UTF-8.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "check.hpp"
#include "orvane/api/client.hpp"
#include "orvane/api/wire.hpp"
#include "orvane/text.hpp"

namespace {

using namespace orvane;
using api::Account;
using api::Dictionary;
using api::DictionaryEntry;
using fuzz::check;
using Page = nlohmann::json;

bool valid(const std::string& text) {
  return text::is_valid_utf8(text);
}
bool valid(const std::optional<std::string>& text) {
  return !text || valid(*text);
}

// The page's JSON, which must be JSON.
Page page_of(const std::string& text) {
  Page page = Page::parse(text, nullptr, false);
  check(!page.is_discarded());
  return page;
}

template <class T>
std::optional<T> or_none(const Page& value) {
  return value.is_null() ? std::nullopt : std::optional<T>(value.get<T>());
}

// The records back from the page's camelCase form, as the page's scripts read them.
DictionaryEntry entry_from_page(const Page& page) {
  return {.id = page.at("id").get<std::uint64_t>(),
          .term = page.at("term").get<std::string>(),
          .replacements = page.at("replacements").get<std::vector<std::string>>()};
}

Account account_from_page(const Page& page) {
  const Page& usage = page.at("usage");
  Account account{.id = page.at("id").get<std::uint64_t>(),
                  .name = page.at("name").get<std::string>(),
                  .email = page.at("email").get<std::string>(),
                  .history_sync_enabled = page.at("historySyncEnabled").get<bool>(),
                  .usage = {.plan = usage.at("plan").get<std::string>(),
                            .seconds_used = usage.at("secondsUsed").get<double>(),
                            .seconds_allowed = or_none<std::uint64_t>(usage.at("secondsAllowed")),
                            .resets_at = usage.at("resetsAt").get<std::string>()}};
  if (const Page& t = page.at("transcription"); !t.is_null()) {
    account.transcription =
        api::TranscriptionSetup{.provider = or_none<std::string>(t.at("provider")),
                                .provider_name = t.at("providerName").get<std::string>(),
                                .model = t.at("model").get<std::string>(),
                                .own_key = t.at("ownKey").get<bool>()};
  }
  return account;
}

Dictionary dictionary_from_page(const Page& page) {
  Dictionary dictionary{.max_entries = page.at("maxEntries").get<std::uint32_t>(),
                        .max_replacements = page.at("maxReplacements").get<std::uint32_t>(),
                        .context_bias = page.at("contextBias").get<bool>()};
  for (const Page& entry : page.at("entries")) dictionary.entries.push_back(entry_from_page(entry));
  return dictionary;
}

// The record, or none after checking that the refusal has a message.
template <class T>
std::optional<T> read(const json::Value& tree,
                      std::expected<T, json::Error> (*reader)(const json::Value&)) {
  auto record = reader(tree);
  if (record) return std::move(*record);
  check(!record.error().empty());
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  // The client's own path to the tree that every reader gets.
  const auto tree = api::read_json_tree(api::Response{.status = 200, .body = body});
  if (!tree) {
    check(tree.error() == api::ApiError::network("error decoding response body"));
    return 0;
  }
  if (const auto account = read(*tree, api::read_account)) {
    check(account_from_page(page_of(api::serialize_account(*account))) == *account);
  }
  if (const auto dictionary = read(*tree, api::read_dictionary)) {
    check(dictionary_from_page(page_of(api::serialize_dictionary(*dictionary))) == *dictionary);
  }
  if (const auto entry = read(*tree, api::read_dictionary_entry)) {
    check(entry_from_page(page_of(api::serialize_dictionary_entry(*entry))) == *entry);
  }
  if (const auto transcript = read(*tree, api::read_transcript)) {
    check(valid(transcript->text) && valid(transcript->language) && valid(transcript->model));
  }
  if (const auto token = read(*tree, api::read_token_response)) check(valid(token->token));
  if (const auto release = read(*tree, api::read_release)) {
    check(valid(release->platform) && valid(release->version) && valid(release->notes) &&
          valid(release->download_url) && valid(release->page_url));
  }
  return 0;
}
