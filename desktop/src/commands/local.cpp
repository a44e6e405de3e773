#include "commands/local.hpp"

#include <algorithm>

#include "app.hpp"
#include "commands/page_json.hpp"
#include "orvane/api/client.hpp"
#include "orvane/config/app_context.hpp"
#include "orvane/history.hpp"
#include "state.hpp"

namespace orvane::commands {

namespace {

// The answer of a database operation: its value as page JSON, or the error's text.
template <class T, class Write>
Answer answer_from_db(std::expected<T, sqlite::Error> result, Write write) {
  if (!result) return std::unexpected(result.error().message());
  return write(*result);
}

template <class Operation>
auto with_db(App& app, Operation&& operation) {
  return with_history_db(app.state().history_db, std::forward<Operation>(operation));
}

}  // namespace

Answer get_settings(App& app, const CommandArgs&) {
  return settings_page_json(state::settings_snapshot(app.state()));
}

std::vector<std::string> list_microphone_names(platform::AudioCapture* capture) {
  std::vector<std::string> names;
  if (capture == nullptr) return names;
  auto devices = capture->list_devices();
  if (!devices) return names;
  for (const platform::CaptureDevice& device : *devices) {
    if (device.name) names.push_back(*device.name);
  }
  return names;
}

Answer list_microphones(App& app, const CommandArgs&) {
  return platform::json_text(list_microphone_names(app.platform().audio_capture.get()));
}

Answer list_history(App& app, const CommandArgs& args) {
  auto limit = args.optional("limit", json::read_u32);
  if (!limit) return std::unexpected(limit.error());
  auto offset = args.optional("offset", json::read_u32);
  if (!offset) return std::unexpected(offset.error());
  const std::uint32_t rows = std::min(limit->value_or(DEFAULT_HISTORY_LIMIT), MAX_HISTORY_LIMIT);
  return answer_from_db(
      with_db(app,
              [&](sqlite::Connection& db) {
                return list_transcriptions(db, rows, offset->value_or(0));
              }),
      [](const std::vector<HistoryEntry>& entries) { return serialize_history(entries); });
}

Answer delete_history_entry(App& app, const CommandArgs& args) {
  auto id = args.required("id", json::read_i64);
  if (!id) return std::unexpected(id.error());
  return answer_from_db(
      with_db(app, [&](sqlite::Connection& db) { return delete_transcription(db, *id); }),
      [](std::int64_t deleted) { return std::string(deleted > 0 ? "true" : "false"); });
}

Answer clear_history(App& app, const CommandArgs&) {
  auto cleared = with_db(app, [](sqlite::Connection& db) { return clear_transcriptions(db); });
  if (!cleared) return std::unexpected(cleared.error().message());
  return no_result();
}

Answer get_stats(App& app, const CommandArgs& args) {
  auto since = args.required("since", json::read_i64);
  if (!since) return std::unexpected(since.error());
  auto offset = args.required("utcOffsetMinutes", json::read_i64);
  if (!offset) return std::unexpected(offset.error());
  return answer_from_db(
      with_db(app, [&](sqlite::Connection& db) { return load_stats(db, *since, *offset); }),
      [](const Stats& stats) { return serialize_stats(stats); });
}

Answer app_version(App& app, const CommandArgs&) {
  return platform::json_text(app.context().identity.version);
}

Answer get_update_status(App& app, const CommandArgs&) {
  const auto status = app.state().update_status.get();
  if (!status) return no_result();
  return serialize_update_status(*status);
}

std::expected<void, std::string> open_service_page(App& app, std::string_view page_path) {
  const Settings settings = state::settings_snapshot(app.state());
  return app.platform().url_opener->open_url(api::web_page_url(settings.api_base_url, page_path));
}

Answer open_billing(App& app, const CommandArgs&) {
  if (auto opened = open_service_page(app, api::BILLING_PAGE); !opened) {
    return std::unexpected(opened.error());
  }
  return no_result();
}

Answer open_transcription_settings(App& app, const CommandArgs&) {
  if (auto opened = open_service_page(app, api::TRANSCRIPTION_SETTINGS_PAGE); !opened) {
    return std::unexpected(opened.error());
  }
  return no_result();
}

}  // namespace orvane::commands
