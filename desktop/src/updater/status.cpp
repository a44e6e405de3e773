/*
 * Turns a release the service sent into the status the updater keeps, comparing the release's
 * version with the running one.
 */
#include "updater/status.hpp"

#include "orvane/text.hpp"
#include "orvane/version.hpp"

namespace orvane::updater {

UpdateStatus update_status_from_release(std::string_view current_version,
                                        const api::Release& release) {
  UpdateStatus status{.current_version = std::string(current_version),
                      .latest_version = release.version,
                      .download_url = release.download_url,
                      .page_url = release.page_url};
  // A release without a version never offers an update, whatever the comparison would say.
  status.update_available =
      release.version && is_newer_version(*release.version, status.current_version);
  // Notes made only of white space are left as none.
  if (release.notes && !text::trim_unicode_whitespace(*release.notes).empty()) {
    status.notes = release.notes;
  }
  // Installing needs both an offered update and an installer address; an empty address still
  // counts as present.
  status.can_install = status.update_available && status.download_url.has_value();
  return status;
}

}  // namespace orvane::updater
