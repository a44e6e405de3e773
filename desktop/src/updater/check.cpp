#include "updater/check.hpp"

#include "orvane/log.hpp"

namespace orvane::updater {

void spawn_updater(App&) {
  log::get("orvane_lib::updater")->debug("this build has no update check");
}

}  // namespace orvane::updater
