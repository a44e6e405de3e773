// The JSON the settings page gets for the program's own records: compact objects with camelCase
// keys in record order, absent values as null, a number that is not finite as null.
#pragma once

#include <string>
#include <vector>

#include "orvane/history.hpp"
#include "updater/update_status.hpp"

namespace orvane::commands {

// [{"id","text","language","audioSeconds","createdAt"}, …] in the given order.
std::string serialize_history(const std::vector<HistoryEntry>& entries);

// {"totalWords","totalAudioSeconds","totalDictations","days":[{"day","words","audioSeconds",
// "dictations"}, …]}.
std::string serialize_stats(const Stats& stats);

// {"currentVersion","latestVersion","updateAvailable","notes","downloadUrl","pageUrl",
// "canInstall"}: the answer of the update commands and the payload of update://changed.
std::string serialize_update_status(const updater::UpdateStatus& status);

}  // namespace orvane::commands
