// The JSON the pages get for the program's own records: compact objects with camelCase keys in
// record order, absent values as null, a number that is not finite as null.
#pragma once

#include <string>
#include <vector>

#include "app/pill_state.hpp"
#include "app/update_status.hpp"
#include "orvane/history.hpp"

namespace orvane::events {

// [{"id","text","language","audioSeconds","createdAt"}, …] in the given order.
std::string serialize_history(const std::vector<HistoryEntry>& entries);

// {"totalWords","totalAudioSeconds","totalDictations","days":[{"day","words","audioSeconds",
// "dictations"}, …]}.
std::string serialize_stats(const Stats& stats);

// {"currentVersion","latestVersion","updateAvailable","notes","downloadUrl","pageUrl",
// "canInstall"}: the answer of the update commands and the payload of update://changed.
std::string serialize_update_status(const updater::UpdateStatus& status);

// The payload of "pill://state": {"state":"recording"} … {"state":"error","message":"…"}.
std::string serialize_pill_state(const controller::PillState& state);

}  // namespace orvane::events
