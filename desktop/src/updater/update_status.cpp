/*
 * Gives the stored update status only when it offers an update, otherwise none.
 */
#include "updater/update_status.hpp"

#include "app.hpp"
#include "state.hpp"

namespace orvane::updater {

std::optional<UpdateStatus> current_update_status(const App& app) {
  auto status = app.state().update_status.get();
  if (status && status->update_available) return status;
  return std::nullopt;
}

}  // namespace orvane::updater
