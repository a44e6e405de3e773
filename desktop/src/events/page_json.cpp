/*
 * Builds the pages' JSON with nlohmann's ordered_json, so keys come out in the order they are
 * inserted rather than sorted. Each finished value is handed to json_text for its text. Optional
 * fields become null through or_null. Pill states are written as fixed strings, and only an
 * error's message goes through json_text.
 */
#include "events/page_json.hpp"

#include <nlohmann/json.hpp>

#include "platform/page_host.hpp"

namespace orvane::events {

namespace {

using Json = nlohmann::ordered_json;

// Example: an empty optional<std::string> gives null; one holding "en" gives the JSON string "en".
template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

std::string serialize_history(const std::vector<HistoryEntry>& entries) {
  // This is an explicit array, so an empty history serializes as [] rather than null.
  Json out = Json::array();
  for (const HistoryEntry& entry : entries) {
    out.push_back(Json{{"id", entry.id},
                       {"text", entry.text},
                       {"language", or_null(entry.language)},
                       {"audioSeconds", entry.audio_seconds},
                       {"createdAt", entry.created_at}});
  }
  return platform::json_text(out);
}

std::string serialize_stats(const Stats& stats) {
  // The same holds here: a Stats with no days still gives "days":[].
  Json days = Json::array();
  for (const DayStats& day : stats.days) {
    days.push_back(Json{{"day", day.day},
                        {"words", day.words},
                        {"audioSeconds", day.audio_seconds},
                        {"dictations", day.dictations}});
  }
  return platform::json_text(Json{{"totalWords", stats.total_words},
                                  {"totalAudioSeconds", stats.total_audio_seconds},
                                  {"totalDictations", stats.total_dictations},
                                  {"days", std::move(days)}});
}

std::string serialize_update_status(const updater::UpdateStatus& status) {
  return platform::json_text(Json{{"currentVersion", status.current_version},
                                  {"latestVersion", or_null(status.latest_version)},
                                  {"updateAvailable", status.update_available},
                                  {"notes", or_null(status.notes)},
                                  {"downloadUrl", or_null(status.download_url)},
                                  {"pageUrl", status.page_url},
                                  {"canInstall", status.can_install}});
}

std::string serialize_pill_state(const controller::PillState& state) {
  struct Visitor {
    std::string operator()(const controller::pill_state::Recording&) const {
      return R"({"state":"recording"})";
    }
    std::string operator()(const controller::pill_state::HandsFree&) const {
      return R"({"state":"handsFree"})";
    }
    std::string operator()(const controller::pill_state::Transcribing&) const {
      return R"({"state":"transcribing"})";
    }
    std::string operator()(const controller::pill_state::Error& error) const {
      // Only the message needs encoding. The rest of the object is literal text, so the closing
      // brace is appended after the encoded string.
      return R"({"state":"error","message":)" + platform::json_text(error.message) + "}";
    }
  };
  // std::visit needs an overload for every PillState alternative, so a new state does not compile
  // until it gets its string here.
  return std::visit(Visitor{}, state);
}

}  // namespace orvane::events
