// The update check and install against the stand-in service, on a scripted clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "events/page_json.hpp"
#include "orvane/files.hpp"
#include "orvane/product_version.hpp"
#include "orvane/stand_in/loopback_server.hpp"
#include "shell/tray_menu.hpp"
#include "support/stand_in_app.hpp"
#include "updater/check.hpp"
#include "updater/install.hpp"
#include "updater/status.hpp"

namespace orvane::updater {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Json = nlohmann::json;

// The release-check endpoint; checks() counts the requests made to this path.
constexpr std::string_view LATEST_PATH = "/api/v1/desktop/latest";
// The contents of the served installer, compared after download to show that the bytes arrive
// unchanged.
constexpr std::string_view INSTALLER_BYTES = "MZ stand-in installer";

TEST(UpdateStatusFromRelease, FollowsTheRelease) {
  const auto release = [](std::optional<std::string> version, std::optional<std::string> url,
                          std::optional<std::string> notes = std::nullopt) {
    // Every release uses the same platform and page URL; only the version, download URL and notes
    // vary.
    return api::Release{.platform = "linux",
                        .version = std::move(version),
                        .notes = std::move(notes),
                        .download_url = std::move(url),
                        .page_url = "https://example.test/download"};
  };
  // An update is available only when the version is newer than 0.1.1. A missing, equal, older or
  // non-numeric version is not, and a leading "v" is accepted. can_install also needs a download
  // URL to be present, even an empty one.
  const struct {
    api::Release release;
    bool available;
    bool can_install;
  } cases[] = {
      {release(std::nullopt, "https://example.test/setup.exe"), false, false},
      {release("0.1.1", "https://example.test/setup.exe"), false, false},
      {release("0.1.0", "https://example.test/setup.exe"), false, false},
      {release("latest", "https://example.test/setup.exe"), false, false},
      {release("0.2.0", "https://example.test/setup.exe"), true, true},
      {release("v0.2.0", std::nullopt), true, false},
      {release("0.2.0", ""), true, true},  // present, though empty
  };
  for (const auto& c : cases) {
    const UpdateStatus status = update_status_from_release("0.1.1", c.release);
    // The trace names the case by its version, or "(none)" when the release has none.
    SCOPED_TRACE(c.release.version.value_or("(none)"));
    EXPECT_EQ(status.current_version, "0.1.1");
    EXPECT_EQ(status.latest_version, c.release.version);
    EXPECT_EQ(status.update_available, c.available);
    EXPECT_EQ(status.can_install, c.can_install);
    EXPECT_EQ(status.download_url, c.release.download_url);
    EXPECT_EQ(status.page_url, "https://example.test/download");
  }

  // Notes made only of white space, including no-break and ideographic spaces, count as absent.
  // Any other notes are kept exactly, surrounding white space included. A zero-width space is not
  // white space, so it is kept.
  const struct {
    std::optional<std::string> notes;
    std::optional<std::string> kept;
  } notes[] = {
      {std::nullopt, std::nullopt},
      {" \t\n\u00a0\u3000", std::nullopt},  // Unicode white space only
      {"\n Fixes\n", "\n Fixes\n"},
      {"\u200b", "\u200b"},  // not white space
  };
  for (const auto& c : notes) {
    EXPECT_EQ(update_status_from_release("0.1.1", release("0.2.0", std::nullopt, c.notes)).notes,
              c.kept);
  }
}

// Every key is written in camelCase in a fixed order, with absent optionals as null, defaults
// filled in, and strings escaped as JSON while non-ASCII text stays as it is.
TEST(SerializeUpdateStatus, WritesEveryKeyInOrderAndNullsAsNull) {
  EXPECT_EQ(events::serialize_update_status({.current_version = "0.1.1", .page_url = "https://p"}),
            R"({"currentVersion":"0.1.1","latestVersion":null,"updateAvailable":false,)"
            R"("notes":null,"downloadUrl":null,"pageUrl":"https://p","canInstall":false})");
  // An empty download URL stays an empty string rather than becoming null.
  EXPECT_EQ(events::serialize_update_status({.current_version = "0.1.1",
                                             .latest_version = "v0.2.0",
                                             .update_available = true,
                                             .notes = "Ünïcode \"quoted\"",
                                             .download_url = "",
                                             .page_url = "https://p",
                                             .can_install = true}),
            R"({"currentVersion":"0.1.1","latestVersion":"v0.2.0","updateAvailable":true,)"
            R"("notes":"Ünïcode \"quoted\"","downloadUrl":"","pageUrl":"https://p",)"
            R"("canInstall":true})");
}

// Each character other than letters, digits, '-' and '.' becomes one '_', counted per character
// and not per byte. For example "1.4.0+b 7" becomes "1.4.0_b_7", and slashes and backslashes never
// stay in the name.
TEST(InstallerFileName, KeepsOnlyLettersDigitsDashesAndDots) {
  const struct {
    std::string version;
    std::string name;
  } cases[] = {
      {"1.4.0-beta.2", "Orvane_1.4.0-beta.2_x64-setup.exe"},
      {"1.4.0+b 7", "Orvane_1.4.0_b_7_x64-setup.exe"},
      {"../../etc/passwd", "Orvane_.._.._etc_passwd_x64-setup.exe"},
      {"v2\\x", "Orvane_v2_x_x64-setup.exe"},
      {"2.0-ü日", "Orvane_2.0-___x64-setup.exe"},  // one "_" per character, not per byte
  };
  for (const auto& c : cases) EXPECT_EQ(installer_file_name(c.version), c.name) << c.version;
}

// The installer's status must be exactly "Valid", since "valid" fails. Only then are the two
// subjects compared, exactly and case-sensitively. A missing subject reads as "nobody", and two
// missing subjects still refuse. The program's status plays no part.
TEST(AcceptInstaller, NeedsAValidSignatureBySameSigner) {
  const Signature ours{"Valid", "CN=Orvane"};
  const struct {
    Signature installer;
    Signature program;
    std::optional<std::string> refusal;
  } cases[] = {
      {{"Valid", "CN=Orvane"}, ours, std::nullopt},
      // Only the program's signer counts, not its status.
      {{"Valid", "CN=Orvane"}, {"HashMismatch", "CN=Orvane"}, std::nullopt},
      {{"NotSigned", std::nullopt},
       ours,
       "The downloaded update isn't properly signed (NotSigned), so it wasn't installed. "
       "Download it from the website instead."},
      // The subjects are not compared once the status fails.
      {{"valid", "CN=Orvane"},
       ours,
       "The downloaded update isn't properly signed (valid), so it wasn't installed. Download it "
       "from the website instead."},
      {{"Valid", "CN=Someone Else"},
       ours,
       "The downloaded update is signed by CN=Someone Else instead of CN=Orvane, so it wasn't "
       "installed."},
      {{"Valid", "CN=orvane"},
       ours,
       "The downloaded update is signed by CN=orvane instead of CN=Orvane, so it wasn't "
       "installed."},
      {{"Valid", std::nullopt},
       ours,
       "The downloaded update is signed by nobody instead of CN=Orvane, so it wasn't installed."},
      {{"Valid", "CN=Orvane"},
       {"NotSupportedFileFormat", std::nullopt},
       "The downloaded update is signed by CN=Orvane instead of nobody, so it wasn't installed."},
      {{"Valid", std::nullopt},
       {"NotSigned", std::nullopt},
       "The downloaded update is signed by nobody instead of nobody, so it wasn't installed."},
  };
  for (const auto& c : cases) {
    auto accepted = accept_installer(c.installer, c.program);
    if (c.refusal) {
      // A refusal must carry exactly the user-facing message listed for the case.
      EXPECT_EQ(accepted, std::unexpected(*c.refusal));
    } else {
      EXPECT_TRUE(accepted) << accepted.error();
    }
  }
}

// Runs the app against a local test service. SetUp serves a 0.2.0 release with no installer and
// writes an installer file into the test home, which later cases can serve.
class Updater : public testing::StandInApp {
 protected:
  void SetUp() override {
    StandInApp::SetUp();
    serve({});
    installer_file = test.home / "served-setup.exe";
    std::ofstream(installer_file, std::ios::binary) << INSTALLER_BYTES;
  }

  // The release answered from now on: version 0.2.0 without an installer, changed by `overlay`.
  void serve(const Json& overlay, const Json& installer = nullptr, const Json& failures = nullptr) {
    Json release = {{"version", "0.2.0"},
                    {"notes", nullptr},
                    {"download_url", nullptr},
                    {"page_url", service->base_url() + "/download"}};
    // json update merges top-level keys, so an overlay replaces only the fields it names and keeps
    // the rest of the default release.
    if (!overlay.is_null()) release.update(overlay);
    // Each call sets the release, the installer and the failure rules together, so serving again
    // also drops any failure rule set by an earlier call.
    auto configured = service->configure(
        {{"release", release}, {"installer", installer}, {"failures", failures}});
    ASSERT_TRUE(configured) << configured.error();
  }
  // A newer release whose installer the service serves.
  void serve_installer(const Json& installer_overlay = nullptr) {
    // Serves the file written in SetUp under the name setup.exe; an overlay can add options such
    // as cut_at.
    Json installer = {{"file", installer_file.string()}, {"name", "setup.exe"}};
    if (!installer_overlay.is_null()) installer.update(installer_overlay);
    // A download URL on the same service makes the release installable.
    serve({{"download_url", service->base_url() + "/downloads/setup.exe"}}, installer);
  }

  // The page's command, answered: nothing or the error text.
  std::expected<void, std::string> install() {
    // The command replies with JSON that holds either an "error" string or "ok": null; any other
    // success shape fails the test.
    const Json reply = Json::parse(test.call("install_update"));
    if (reply.contains("error")) return std::unexpected(reply["error"].get<std::string>());
    EXPECT_EQ(reply, (Json{{"ok", nullptr}}));
    return {};
  }

  std::size_t requests_to(std::string_view path) const {
    std::size_t count = 0;
    // Adds one for each request whose path matches exactly.
    for (const auto& request : requests()) count += request.path == path;
    return count;
  }
  std::size_t checks() const { return requests_to(LATEST_PATH); }
  std::size_t downloads() const { return requests_to("/downloads/setup.exe"); }
  std::vector<std::string> changes() const {
    std::vector<std::string> payloads;
    for (const auto& emitted : test.fakes.page_host->emitted()) {
      if (emitted.event == "update://changed") {
        EXPECT_EQ(emitted.window, "settings");
        payloads.push_back(emitted.payload);
      }
    }
    return payloads;
  }
  // Each tray menu rebuild shows up as one set_menu entry in the call log.
  std::size_t tray_rebuilds() const { return test.fakes.log.matching("tray set_menu").size(); }
  // Returns the text of the tray's update item, or "(none)" when the menu has no such item.
  std::string tray_update_item() {
    for (const auto& item : test.fakes.tray->icons.at("main").menu.items) {
      if (item.id == "update") return item.text;
    }
    return "(none)";
  }

  std::filesystem::path installer_file;
};

TEST_F(Updater, FirstBackgroundCheckTenSecondsAfterSetUp) {
  auto& runtime = *test.fakes.runtime;
  // One nanosecond short of the first delay, no check has run and no status is stored.
  runtime.advance(UPDATE_FIRST_CHECK_DELAY - 1ns);
  EXPECT_EQ(checks(), 0u);
  EXPECT_FALSE(state().update_status.get());

  runtime.advance(1ns);
  EXPECT_EQ(checks(), 1u);
  ASSERT_TRUE(state().update_status.get());
  EXPECT_EQ(state().update_status.get()->latest_version, "0.2.0");
  // After the first check exactly one timer is pending, the one for the next check.
  EXPECT_EQ(runtime.pending_timers(), 1u);  // the next one
}

TEST_F(Updater, NextBackgroundCheckIsCountedFromTheEndOfThePreviousOne) {
  // A service that takes 7 s of the scripted clock to answer.
  auto& runtime = *test.fakes.runtime;
  stand_in::LoopbackServer slow;
  std::atomic<int> answered{0};
  // The handler moves the scripted clock forward by 7 s while the request is in flight, so the
  // check ends 7 s after it started.
  slow.routes().Get(std::string(LATEST_PATH), [&](const httplib::Request&, httplib::Response& res) {
    runtime.elapse(7s);
    ++answered;
    res.set_content(R"({"platform":"linux","version":"0.1.1","page_url":"https://p"})",
                    "application/json");
  });
  ASSERT_TRUE(slow.start());
  // Points the app at the slow server instead of the default test service.
  set_base(slow.base_url());

  runtime.advance(UPDATE_FIRST_CHECK_DELAY);
  ASSERT_EQ(answered, 1);
  // The first check ran from 10 s to 17 s, so the next one is due at 17 s plus the interval, not
  // at 10 s plus it. The two steps below land one nanosecond on each side of that moment.
  ASSERT_EQ(runtime.now(), 17s);  // the check ran from 10 s to 17 s
  runtime.advance(UPDATE_CHECK_INTERVAL - 1ns);
  EXPECT_EQ(answered, 1);
  runtime.advance(1ns);
  EXPECT_EQ(answered, 2);
}

TEST_F(Updater, AFailedBackgroundCheckIsLoggedAndTheLoopGoesOn) {
  testing::LogCapture log;
  // A failure rule keyed on the path makes the check answer 500.
  serve({}, nullptr, {{"desktop/latest", {{"status", 500}}}});
  auto& runtime = *test.fakes.runtime;
  runtime.advance(UPDATE_FIRST_CHECK_DELAY);
  EXPECT_EQ(checks(), 1u);
  EXPECT_FALSE(state().update_status.get());
  bool logged = false;
  // Passes only if some line has the updater target, info level and exactly this text.
  for (const auto& line : log.lines()) {
    logged = logged || (line.target == "orvane_lib::updater" && line.level == spdlog::level::info &&
                        line.text ==
                            "update check failed: unexpected response from server "
                            "(500): Internal Server Error");
  }
  EXPECT_TRUE(logged);

  // Serving again drops the failure rule, so the next check, one interval later, succeeds and
  // stores a status.
  serve({});
  runtime.advance(UPDATE_CHECK_INTERVAL);
  EXPECT_EQ(checks(), 2u);
  EXPECT_TRUE(state().update_status.get());
}

TEST_F(Updater, AnnouncesAndRebuildsTheTrayOnlyWhenTheStatusChanged) {
  const std::string page = service->base_url() + "/download";
  // The first result is always news, even with nothing newer.
  const std::string running(product::VERSION);
  serve({{"version", running}});
  ASSERT_TRUE(check_latest_release(test.app, shell::update_announcer(test.app)));
  EXPECT_THAT(changes(),
              ElementsAre(R"({"currentVersion":")" + running + R"(","latestVersion":")" + running +
                          R"(",)"
                          R"("updateAvailable":false,"notes":null,"downloadUrl":null,"pageUrl":")" +
                          page + R"(","canInstall":false})"));
  EXPECT_EQ(tray_rebuilds(), 1u);
  EXPECT_EQ(tray_update_item(), "(none)");

  // The same result again sends no event and causes no rebuild.
  ASSERT_TRUE(check_latest_release(test.app, shell::update_announcer(test.app)));
  EXPECT_EQ(changes().size(), 1u);
  EXPECT_EQ(tray_rebuilds(), 1u);

  // A newer version with notes changes the status: a second announcement, a second rebuild, and an
  // item that shows the version as served.
  serve({{"version", "v0.2.0"}, {"notes", "Faster"}});
  auto found = check_latest_release(test.app, shell::update_announcer(test.app));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->update_available);
  EXPECT_EQ(changes().size(), 2u);
  EXPECT_EQ(tray_rebuilds(), 2u);
  EXPECT_EQ(tray_update_item(), "Update available: v0.2.0\u2026");

  // A failed check leaves the status, the page and the tray as they were.
  serve({}, nullptr, {{"desktop/latest", {{"status", 503}}}});
  // A 503 answer becomes this message and leaves the stored status equal to the last successful
  // result.
  EXPECT_EQ(check_latest_release(test.app, shell::update_announcer(test.app)),
            std::unexpected(std::string("the transcription service is unavailable, try again "
                                        "shortly")));
  EXPECT_EQ(state().update_status.get(), *found);
  EXPECT_EQ(changes().size(), 2u);
  EXPECT_EQ(tray_update_item(), "Update available: v0.2.0\u2026");

  // Nothing newer any more: the item goes.
  serve({{"version", running}});
  // Returning to the running version is another change, so a third event goes out and the tray
  // drops the item.
  ASSERT_TRUE(check_latest_release(test.app, shell::update_announcer(test.app)));
  EXPECT_EQ(changes().size(), 3u);
  EXPECT_EQ(tray_update_item(), "(none)");
}

TEST_F(Updater, ACheckThatCannotAnnounceStillStores) {
  // With every emit failing, the check still succeeds, stores the status and rebuilds the tray.
  test.fakes.page_host->failures.fail("emit");
  ASSERT_TRUE(check_latest_release(test.app, shell::update_announcer(test.app)));
  EXPECT_EQ(state().update_status.get()->latest_version, "0.2.0");
  EXPECT_EQ(tray_update_item(), "Update available: 0.2.0\u2026");
}

TEST_F(Updater, CheckForUpdateAnswersTheStatusOrTheError) {
  // start_call returns before any reply exists; the task that the command queues writes the reply
  // only when run_ready runs it.
  const auto reply = test.start_call("check_for_update");
  EXPECT_FALSE(reply.reply->has_value());  // a runtime task answers it
  test.fakes.runtime->run_ready();
  ASSERT_TRUE(reply.reply->has_value());
  EXPECT_EQ(**reply.reply, R"({"ok":)" + changes().at(0) + "}");
  EXPECT_EQ(Json::parse(changes().at(0))["latestVersion"], "0.2.0");

  // With the base moved to this loopback address the check fails, and its error starts with
  // "network error: ".
  set_base("http://127.0.0.1:1");
  const Json failed = Json::parse(test.call("check_for_update"));
  EXPECT_THAT(failed.value("error", ""), StartsWith("network error: "));
}

TEST_F(Updater, InstallWhenUpToDateDownloadsNothing) {
  // The running version, an older one and a non-numeric one all count as up to date, so nothing is
  // downloaded even though an installer is served.
  for (const std::string& version :
       {std::string(product::VERSION), std::string("0.1.0"), std::string("latest")}) {
    serve({{"version", version}, {"download_url", service->base_url() + "/downloads/setup.exe"}},
          {{"file", installer_file.string()}, {"name", "setup.exe"}});
    EXPECT_EQ(install(), std::unexpected(std::string(ALREADY_UP_TO_DATE)));
  }
  EXPECT_EQ(downloads(), 0u);
  EXPECT_FALSE(test.fakes.event_loop->exit_code());
}

TEST_F(Updater, InstallAnswersAFailedCheck) {
  serve_installer();
  // Serving again removes the installer and makes the check answer 404 with the body "gone", which
  // the error text carries.
  serve({}, nullptr, {{"desktop/latest", {{"status", 404}, {"body", "gone"}}}});
  EXPECT_EQ(install(), std::unexpected(std::string("unexpected response from server (404): gone")));
  EXPECT_EQ(downloads(), 0u);
}

// The default release has no download URL, so installing opens the release page. No download is
// made, no folder is created and the app does not exit.
TEST_F(Updater, InstallWithoutAnInstallerOpensTheReleasePage) {
  EXPECT_TRUE(install());
  EXPECT_THAT(test.fakes.log.matching("open_url"),
              ElementsAre("open_url " + service->base_url() + "/download"));
  EXPECT_EQ(downloads(), 0u);
  EXPECT_FALSE(test.fakes.event_loop->exit_code());
  EXPECT_FALSE(std::filesystem::exists(test.fakes.folders->fresh));

  // When the page cannot be opened, the opener's failure becomes the command's error.
  test.fakes.url_opener->failures.fail("open_url");
  EXPECT_EQ(install(), std::unexpected(std::string("open_url failed")));
}

TEST_F(Updater, ABrokenDownloadLeavesNoFile) {
  // The service cuts the body after 5 bytes. The partial download is removed with its folder, and
  // no signature is ever read.
  serve_installer({{"cut_at", 5}});
  auto installed = install();
  ASSERT_FALSE(installed);
  EXPECT_THAT(installed.error(), StartsWith("network error: "));
  EXPECT_EQ(downloads(), 1u);
  EXPECT_FALSE(std::filesystem::exists(test.fakes.folders->fresh));
  EXPECT_THAT(test.fakes.log.matching("read_signature"), IsEmpty());
  EXPECT_FALSE(test.fakes.event_loop->exit_code());
}

TEST_F(Updater, AFolderForTheDownloadIsNeeded) {
  serve_installer();
  // Without a private folder to download into, the install fails before any download request.
  test.fakes.folders->failures.fail("new_private_folder");
  EXPECT_EQ(install(), std::unexpected(std::string("new_private_folder failed")));
  EXPECT_EQ(downloads(), 0u);
}

class UpdaterInstall : public Updater {
 protected:
  // Every test here installs against a 0.2.0 release whose installer is served.
  void SetUp() override {
    Updater::SetUp();
    serve_installer();
  }
  std::filesystem::path installer() const {
    // The download is expected under the name installer_file_name gives for 0.2.0, inside the
    // fresh private folder.
    return test.fakes.folders->fresh / "Orvane_0.2.0_x64-setup.exe";
  }
  std::filesystem::path program() const { return test.fakes.folders->program; }
  void sign(const std::filesystem::path& file, Signature signature) {
    // Records the signature the process fake reports when asked to read this file.
    test.fakes.processes->signatures[file.string()] = std::move(signature);
  }
  // Refused and deleted, with its folder; nothing started.
  void expect_refused(const std::string& error) {
    // One download took place, the fresh folder is gone, nothing was started or opened, and the
    // event loop is still running.
    EXPECT_EQ(install(), std::unexpected(error));
    EXPECT_EQ(downloads(), 1u);
    EXPECT_FALSE(std::filesystem::exists(test.fakes.folders->fresh));
    EXPECT_THAT(test.fakes.log.matching("start_detached"), IsEmpty());
    EXPECT_THAT(test.fakes.log.matching("open_path"), IsEmpty());
    EXPECT_FALSE(test.fakes.event_loop->exit_code());
  }
};

TEST_F(UpdaterInstall, ASignedInstallerFromTheSameSignerIsStartedAndTheProgramEnds) {
  testing::LogCapture log;
  sign(program(), {"Valid", "CN=Orvane"});
  sign(installer(), {"Valid", "CN=Orvane"});
  auto installed = install();
  ASSERT_TRUE(installed) << installed.error();

  // The last four calls read the program's signature before the installer's, start the installer
  // detached with its arguments, then exit with 0.
  const auto tail = test.fakes.log.calls();
  EXPECT_THAT(
      std::vector(tail.end() - 4, tail.end()),
      ElementsAre("read_signature " + program().string(), "read_signature " + installer().string(),
                  "start_detached " + installer().string() + " /P /UPDATE /R", "exit 0"));
  EXPECT_EQ(test.fakes.event_loop->exit_code(), 0);
  // The installer holds the served bytes, and no ".part" file is left beside it.
  EXPECT_EQ(files::read_file(installer()), std::string(INSTALLER_BYTES));
  EXPECT_FALSE(std::filesystem::exists(installer().replace_extension("part")));
  bool logged = false;
  for (const auto& line : log.lines()) {
    // The download is logged with the version and the target path.
    logged = logged || line.text == "downloading Orvane 0.2.0 to " + installer().string();
  }
  EXPECT_TRUE(logged);
}

TEST_F(UpdaterInstall, EachRefusalDeletesTheInstaller) {
  const struct {
    Signature installer;
    Signature program;
    std::string error;
  } cases[] = {
      {{"NotSigned", std::nullopt},
       {"Valid", "CN=Orvane"},
       "The downloaded update isn't properly signed (NotSigned), so it wasn't installed. Download "
       "it from the website instead."},
      {{"HashMismatch", "CN=Orvane"},
       {"Valid", "CN=Orvane"},
       "The downloaded update isn't properly signed (HashMismatch), so it wasn't installed. "
       "Download it from the website instead."},
      {{"Valid", "CN=Mallory"},
       {"Valid", "CN=Orvane"},
       "The downloaded update is signed by CN=Mallory instead of CN=Orvane, so it wasn't "
       "installed."},
      {{"Valid", std::nullopt},
       {"Valid", "CN=Orvane"},
       "The downloaded update is signed by nobody instead of CN=Orvane, so it wasn't installed."},
      // What every install on Linux meets: the running ELF program carries no signer.
      {{"Valid", "CN=Orvane"},
       {"NotSupportedFileFormat", std::nullopt},
       "The downloaded update is signed by CN=Orvane instead of nobody, so it wasn't installed."},
  };
  // Each case sets both signatures again, so one case's signature cannot carry over into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    sign(program(), c.program);
    sign(installer(), c.installer);
    requests_before = service->requests().size();
    expect_refused(c.error);
  }
}

TEST_F(UpdaterInstall, AReaderThatFailsDeletesTheInstaller) {
  sign(installer(), {"Valid", "CN=Orvane"});
  // With no signature recorded for the program, reading it fails and the install is refused; the
  // message names the program.
  expect_refused("Could not check the update's signature: no signature for " + program().string());

  // Clearing all signatures before signing only the program makes the installer's read fail next,
  // so its path appears in the message instead.
  test.fakes.processes->signatures.clear();
  sign(program(), {"Valid", "CN=Orvane"});
  requests_before = service->requests().size();
  expect_refused("Could not check the update's signature: no signature for " +
                 installer().string());
}

TEST_F(UpdaterInstall, AnUnknownProgramFileDeletesTheInstaller) {
  // When the running program's own path cannot be found, the download has already happened and is
  // still removed.
  test.fakes.folders->failures.fail("executable");
  expect_refused("executable failed");
}

// When starting the installer fails, it is opened with the system handler instead, the app still
// exits with 0, and exactly one warning names the failure.
TEST_F(UpdaterInstall, AnInstallerThatCannotStartIsOpenedInstead) {
  testing::LogCapture log;
  sign(program(), {"Valid", "CN=Orvane"});
  sign(installer(), {"Valid", "CN=Orvane"});
  test.fakes.processes->failures.fail("start_detached");
  ASSERT_TRUE(install());
  EXPECT_THAT(test.fakes.log.matching("open_path"),
              ElementsAre("open_path " + installer().string()));
  EXPECT_EQ(test.fakes.event_loop->exit_code(), 0);
  std::vector<std::string> warnings;
  for (const auto& line : log.lines()) {
    if (line.level == spdlog::level::warn) warnings.push_back(line.target + ": " + line.text);
  }
  EXPECT_THAT(warnings, ElementsAre("orvane_lib::updater: could not start the installer directly "
                                    "(start_detached failed), opening it instead"));
}

// When both starting and opening fail, the error is returned, the app keeps running and the
// downloaded installer is left on disk.
TEST_F(UpdaterInstall, AnInstallerThatCanNeitherStartNorOpenStaysAndTheProgramRuns) {
  sign(program(), {"Valid", "CN=Orvane"});
  sign(installer(), {"Valid", "CN=Orvane"});
  test.fakes.processes->failures.fail("start_detached");
  test.fakes.url_opener->failures.fail("open_path");
  EXPECT_EQ(install(), std::unexpected(std::string("open_path failed")));
  EXPECT_FALSE(test.fakes.event_loop->exit_code());
  EXPECT_TRUE(std::filesystem::exists(installer()));
}

}  // namespace
}  // namespace orvane::updater
