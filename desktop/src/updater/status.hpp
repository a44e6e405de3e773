// The update status a release gives.
#pragma once

#include <string_view>

#include "app/update_status.hpp"
#include "orvane/api/wire.hpp"

namespace orvane::updater {

// The status a check gives for `release` while `current_version` runs.
UpdateStatus update_status_from_release(std::string_view current_version,
                                        const api::Release& release);

}  // namespace orvane::updater
