/*
 * Tests settings in four areas. The first is the JSON text shown to the settings page and written
 * to the file. The second is the reading rules with their exact error messages. The third is the
 * character and size limits a save checks, and the fourth is loading and saving a file on disk.
 * Disk tests use a fixture with a temporary folder, a settings path whose folder does not yet
 * exist, and a log capture. load_settings returns settings in every case shown, reporting trouble
 * through fell_back and an error log. A failed save returns a SettingsError, and the tests check
 * that the old file stays.
 */
#include "orvane/settings.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "orvane/files.hpp"
#include "support.hpp"

namespace orvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

void write(const std::filesystem::path& path, std::string_view bytes) {
  // The stream is a temporary, so it is flushed and closed before the function returns. Bytes go
  // out unchanged, with no newline added.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read(const std::filesystem::path& path) {
  // The read result is dereferenced without a check, so use this only on a file the test knows can
  // be read.
  return *files::read_file(path);
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no fixed order. Sorting lets the names be compared with a literal
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string error_of(std::string_view text) {
  auto settings = parse_settings_text(text);
  // A success becomes a fixed marker, so a case that expected an error fails showing "(read)"
  // instead of an empty message.
  if (settings) return "(read)";
  return settings.error().message();
}

TEST(SettingsDefaults, PageFormAndFileForm) {
  const Settings defaults = default_settings();
  // The page form is one compact line. The file form below indents by two spaces, puts a space
  // after each colon and ends at the brace with no newline.
  EXPECT_EQ(
      settings_page_json(defaults),
      R"({"shortcut":"ControlRight","languages":[],"microphone":null,"saveHistoryLocally":false,)"
      R"("restoreClipboard":true,"launchAtLogin":false,"minHoldMs":300,"apiBaseUrl":"https://orvane.io"})");
  EXPECT_EQ(settings_file_text(defaults),
            "{\n"
            "  \"shortcut\": \"ControlRight\",\n"
            "  \"languages\": [],\n"
            "  \"microphone\": null,\n"
            "  \"saveHistoryLocally\": false,\n"
            "  \"restoreClipboard\": true,\n"
            "  \"launchAtLogin\": false,\n"
            "  \"minHoldMs\": 300,\n"
            "  \"apiBaseUrl\": \"https://orvane.io\"\n"
            "}");
}

TEST(SettingsFileForm, TwoLanguagesAndEscapes) {
  Settings s = default_settings();
  s.shortcut = *parse_shortcut("shift+KeyD+ControlLeft");
  s.languages = {"en", "de"};
  s.microphone = "Mic \"USB\" \u00e9\n";
  s.save_history_locally = true;
  s.min_hold_ms = UINT64_MAX;
  s.api_base_url = "http://127.0.0.1:8080";
  // The shortcut is written in its own key order, not as typed. é stays as raw UTF-8 while the
  // quotes and the newline are escaped, and UINT64_MAX is a plain integer. Reading the text back
  // gives equal settings.
  EXPECT_EQ(settings_file_text(s),
            "{\n"
            "  \"shortcut\": \"ControlLeft+Shift+KeyD\",\n"
            "  \"languages\": [\n"
            "    \"en\",\n"
            "    \"de\"\n"
            "  ],\n"
            "  \"microphone\": \"Mic \\\"USB\\\" \u00e9\\n\",\n"
            "  \"saveHistoryLocally\": true,\n"
            "  \"restoreClipboard\": true,\n"
            "  \"launchAtLogin\": false,\n"
            "  \"minHoldMs\": 18446744073709551615,\n"
            "  \"apiBaseUrl\": \"http://127.0.0.1:8080\"\n"
            "}");
  auto back = parse_settings_text(settings_file_text(s));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, s);
}

TEST(SettingsReading, AcceptedForms) {
  struct Case {
    std::string_view text;
    std::vector<std::string> languages;
  };
  // A missing or null languages value means none, and a single string becomes a one-element list.
  // The key "language" is read like "languages". Repeats and empty strings are kept, and unknown
  // keys are skipped at any depth, even when repeated.
  const Case cases[] = {
      {R"({})", {}},
      {R"({"languages": null})", {}},
      {R"({"languages": "en"})", {"en"}},
      {R"({"language": "en"})", {"en"}},
      {R"({"language": ["fr", "", "fr"]})", {"fr", "", "fr"}},
      {R"({"unknown": {"deep": [1, 2, {"x": null}]}, "languages": ["de"]})", {"de"}},
      {" \n\t{\"unknown\": 1, \"unknown\": 2} \n", {}},
  };
  for (const Case& c : cases) {
    auto s = parse_settings_text(c.text);
    ASSERT_TRUE(s) << c.text << ": " << s.error().message();
    EXPECT_EQ(s->languages, c.languages) << c.text;
    EXPECT_EQ(s->shortcut, default_settings().shortcut);
  }
}

TEST(SettingsReading, BadFilesGiveExactMessages) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Errors are placed just after the offending key or value. "language" and "languages" are one
  // field, so the second counts as a duplicate: the "languages" key ends at byte 29, giving column
  // 30.
  const Case cases[] = {
      {R"({"language": "en", "languages": ["de"]})",
       "settings file is not valid: duplicate field `languages` at line 1 column 30"},
      {"{\n  \"shortcut\": \"KeyA\",\n  \"shortcut\": \"KeyB\"\n}",
       "settings file is not valid: duplicate field `shortcut` at line 3 column 12"},
      {R"({"shortcut": "Escape"})",
       "settings file is not valid: Escape is reserved for cancelling a recording at line 1 column "
       "21"},
      {R"({"shortcut": "KeyA+nope"})",
       "settings file is not valid: unknown key \"nope\" at line 1 column 24"},
      {R"({"shortcut": 5})",
       "settings file is not valid: invalid type: integer `5`, expected a string at line 1 column "
       "14"},
      {R"({"languages": [1]})",
       "settings file is not valid: data did not match any variant of untagged enum Languages at "
       "line 1 column 17"},
      {R"({"languages": true})",
       "settings file is not valid: data did not match any variant of untagged enum Languages at "
       "line 1 column 18"},
      {R"({"minHoldMs": 300.0})",
       "settings file is not valid: invalid type: floating point `300.0`, expected u64 at line 1 "
       "column 19"},
      {R"({"minHoldMs": 3e2})",
       "settings file is not valid: invalid type: floating point `3e2`, expected u64 at line 1 "
       "column 17"},
      {R"({"minHoldMs": -1})",
       "settings file is not valid: invalid value: integer `-1`, expected u64 at line 1 column 16"},
      {R"({"restoreClipboard": "yes"})",
       "settings file is not valid: invalid type: string \"yes\", expected a boolean at line 1 "
       "column 26"},
      {R"({"launchAtLogin": 1})",
       "settings file is not valid: invalid type: integer `1`, expected a boolean at line 1 column "
       "19"},
      {R"({"microphone": false})",
       "settings file is not valid: invalid type: boolean `false`, expected a string at line 1 "
       "column 20"},
      {R"({"apiBaseUrl": null})",
       "settings file is not valid: invalid type: null, expected a string at line 1 column 19"},
      {R"([])",
       "settings file is not valid: invalid type: sequence, expected struct Settings at line "
       "1 column 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

TEST(SettingsReading, MalformedTextIsInvalid) {
  // Each text is broken in its own way. The cases are an empty or blank text, an unclosed object,
  // trailing text, a second value, a leading byte order mark, a misspelled literal, a leading
  // zero, a raw control character inside a string, and a comment. All are reported as Invalid,
  // with the prefix and a position.
  for (std::string_view text : {"", "   ", "{", "{}x", "{} {}", "\xEF\xBB\xBF{}", "{\"a\": tru}",
                                "{\"a\": 01}", "{\"a\": \"\x01\"}", "{/*c*/}"}) {
    auto s = parse_settings_text(text);
    ASSERT_FALSE(s) << text;
    EXPECT_EQ(s.error().kind(), SettingsError::Kind::Invalid) << text;
    EXPECT_THAT(s.error().message(), StartsWith("settings file is not valid: ")) << text;
    EXPECT_THAT(s.error().message(), HasSubstr(" at line ")) << text;
  }
}

TEST(SettingsReading, DepthIsBounded) {
  // 127 nested arrays under one key read, while 128 give the recursion error rather than a result.
  const std::string ok = "{\"x\":" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_TRUE(parse_settings_text(ok));
  const std::string deep = "{\"x\":" + std::string(128, '[') + std::string(128, ']') + "}";
  EXPECT_THAT(error_of(deep), HasSubstr("recursion limit exceeded"));
}

TEST(SettingsPageValue, SameRulesWithoutPositions) {
  auto from_page = [](std::string_view text) {
    // The page value is already parsed by nlohmann, so messages have no position.
    return deserialize_settings(nlohmann::json::parse(text));
  };
  // "language" and "languages" are two distinct keys to the platform, so their clash is still
  // found.
  EXPECT_EQ(from_page(R"({"language": "en", "languages": []})").error(),
            "duplicate field `languages`");
  EXPECT_EQ(from_page(R"({"shortcut": "bogus"})").error(), "unknown key \"bogus\"");
  EXPECT_EQ(from_page(R"({"minHoldMs": 1.5})").error(),
            "invalid type: floating point `1.5`, expected u64");
  // The platform has already kept the last of a repeated key.
  auto repeated = from_page(R"({"shortcut": "KeyA", "shortcut": "KeyB", "minHoldMs": 0})");
  ASSERT_TRUE(repeated);
  EXPECT_EQ(format_shortcut(repeated->shortcut), "KeyB");
  EXPECT_EQ(repeated->min_hold_ms, 0u);
}

// The largest record that the page may save: every text at its limit, in the characters that
// the file writes longest.
Settings largest_settings() {
  Settings s = default_settings();
  s.shortcut = *parse_shortcut("ControlRight+BracketRight+IntlBackslash+PrintScreen");
  s.languages.assign(LANGUAGES_LIMIT, std::string(LANGUAGE_LIMIT, '\x01'));
  s.microphone = std::string(MICROPHONE_LIMIT, '\x01');
  // All three flags are false, since "false" is one character longer than "true".
  s.save_history_locally = s.restore_clipboard = s.launch_at_login = false;
  s.min_hold_ms = std::numeric_limits<std::uint64_t>::max();
  const std::string start = "https://orvane.io/";
  // Padded with 'a' after a plain https host, so the address is exactly API_BASE_URL_LIMIT
  // characters.
  s.api_base_url = start + std::string(API_BASE_URL_LIMIT - start.size(), 'a');
  return s;
}

TEST(SettingsCheck, EachTextThatASaveSetsHasALimitAndTheAddressIsPlain) {
  const Settings defaults = default_settings();
  // check_settings takes the new settings and the ones they replace, and it returns an error text
  // for the first rule broken.
  EXPECT_TRUE(check_settings(largest_settings(), defaults));
  // Counted in characters, not bytes.
  Settings accented = defaults;
  accented.microphone = "";
  // MICROPHONE_LIMIT copies of é are twice that many bytes in UTF-8. They still pass, because the
  // count is in characters.
  for (std::size_t i = 0; i < MICROPHONE_LIMIT; ++i) *accented.microphone += "\u00e9";
  EXPECT_TRUE(check_settings(accented, defaults));
  Settings no_address = defaults;
  no_address.api_base_url = "";
  // An empty address is accepted.
  EXPECT_TRUE(check_settings(no_address, defaults));

  const std::string not_plain =
      "the server URL must be a plain http:// or https:// address: a host name or IP address, an "
      "optional port and a path, without spaces, backslashes, a user name or escapes";
  // Each change pushes one field one step past its limit, or gives the address a backslash, and is
  // paired with the exact message it must give.
  const std::vector<std::pair<std::function<void(Settings&)>, std::string>> refused = {
      {[](Settings& s) { s.api_base_url += "a"; }, "the server URL is longer than 2048 characters"},
      {[](Settings& s) { *s.microphone += "a"; },
       "the microphone name is longer than 512 characters"},
      {[](Settings& s) { s.languages.push_back("de"); }, "more than 32 languages are chosen"},
      {[](Settings& s) { s.languages.back() += "a"; }, "a language is longer than 35 characters"},
      {[](Settings& s) { s.api_base_url = "https://evil\\@good"; }, not_plain},
  };
  for (const auto& [change, error] : refused) {
    Settings s = largest_settings();
    change(s);
    EXPECT_EQ(check_settings(s, defaults), std::unexpected(error));
    // What a save keeps as it was, it does not judge again: values read from the file.
    EXPECT_TRUE(check_settings(s, s));
    Settings other = s;
    other.restore_clipboard = !s.restore_clipboard;
    // Flipping an unrelated flag passes too. The over-limit value is the same in both settings, so
    // it is not checked again.
    EXPECT_TRUE(check_settings(other, s));
  }
}

class SettingsFile : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // The path sits two levels below the temporary folder, so the app folder exists only once a save
  // or the test creates it.
  std::filesystem::path path = dir / "app" / "settings.json";
  testing::LogCapture logs;

  // Keeps only the error-level lines logged under the state target, in order.
  std::vector<std::string> state_errors() const {
    std::vector<std::string> out;
    for (const auto& line : logs.lines()) {
      if (line.target == "orvane_lib::state" && line.level == spdlog::level::err)
        out.push_back(line.text);
    }
    return out;
  }
};

TEST_F(SettingsFile, MissingFileGivesDefaultsSilently) {
  // A missing file is not a fallback. Nothing is logged, and loading creates neither the file nor
  // its folder.
  const LoadedSettings loaded = load_settings(path);
  EXPECT_EQ(loaded.settings, default_settings());
  EXPECT_FALSE(loaded.fell_back);
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

TEST_F(SettingsFile, BadContentLogsAndFallsBack) {
  struct Case {
    std::string_view bytes;
    std::string log;
  };
  // A file that breaks the reading rules and a file that is not UTF-8 are reported as different
  // kinds of failure. Each gives one error line ending in the fallback note.
  const Case cases[] = {
      {R"({"shortcut": "KeyA", "shortcut": "KeyB"})",
       "settings file is not valid: duplicate field `shortcut` at line 1 column 31; falling back "
       "to "
       "defaults"},
      {"{\"microphone\": \"\xff\"}",
       "could not read or write settings: stream did not contain valid UTF-8; falling back to "
       "defaults"},
  };
  // value() throws if the folder cannot be made, which fails the test at once.
  files::create_private_directories(path.parent_path()).value();
  for (const Case& c : cases) {
    write(path, c.bytes);
    const LoadedSettings loaded = load_settings(path);
    EXPECT_EQ(loaded.settings, default_settings());
    EXPECT_TRUE(loaded.fell_back);
  }
  const std::vector<std::string> expected = {cases[0].log, cases[1].log};
  EXPECT_EQ(state_errors(), expected);
}

TEST_F(SettingsFile, FolderInPlaceOfFileIsReadError) {
  // A folder at the settings path is a read error, logged with the system's message.
  std::filesystem::create_directories(path);
  const LoadedSettings loaded = load_settings(path);
  EXPECT_EQ(loaded.settings, default_settings());
  EXPECT_TRUE(loaded.fell_back);
  ASSERT_EQ(state_errors().size(), 1u);
  EXPECT_EQ(
      state_errors()[0],
      "could not read or write settings: Is a directory (os error 21); falling back to defaults");
}

// A valid file of exactly `size` bytes: the languages ["de"], then white space.
std::string padded_settings(std::size_t size) {
  // This JSON is 21 characters. Spaces after the closing brace pad it, and the reader takes them
  // as trailing white space. A size below 21 would cut the JSON.
  std::string text = R"({"languages": ["de"]})";
  text.resize(size, ' ');
  return text;
}

// A named pipe at `path` through which a thread writes `size` bytes of valid settings to the first
// reader, as far as the reader takes them.
class PipeWriter {
 public:
  // Creates the FIFO and starts the writer thread before returning, so the test's load is the
  // reader the thread waits for.
  PipeWriter(const std::filesystem::path& path, std::size_t size) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    old_handler_ = ::signal(SIGPIPE, SIG_IGN);  // a reader that stops early gives EPIPE instead
    thread_ = std::thread([path, bytes = padded_settings(size)] {
      int fd = -1;
      // Gives up after 10 s without a reader, so the join in the destructor does not wait forever
      // for a reader that never comes.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO until a reader
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // No reader came in time. Otherwise the next line clears O_NONBLOCK, so writes wait for the
      // reader instead of failing when the pipe's buffer fills.
      if (fd < 0) return;
      ::fcntl(fd, F_SETFL, 0);
      std::string_view rest = bytes;
      while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        // Stops when the reader closes early, which gives EPIPE because SIGPIPE is ignored, or on
        // any other error.
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      ::close(fd);
    });
  }
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;
  // Joins the thread before restoring the earlier SIGPIPE handler, so none of its writes run with
  // that handler back in place.
  ~PipeWriter() {
    thread_.join();
    ::signal(SIGPIPE, old_handler_);
  }

 private:
  std::thread thread_;
  sighandler_t old_handler_ = SIG_DFL;
};

TEST_F(SettingsFile, AFilePastTheSizeLimitIsRefusedUnread) {
  // Holds the pipe writer for as long as the load reads from it. Resetting it after each case
  // joins the thread.
  std::optional<PipeWriter> writer;
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string log;  // empty: the file is read
  };
  const auto too_large = [](std::string size) {
    return "settings file is too large (" + size + "); falling back to defaults";
  };
  const Case cases[] = {
      {"at the limit", [&] { write(path, padded_settings(SETTINGS_FILE_LIMIT)); }, ""},
      {"one byte past it", [&] { write(path, padded_settings(SETTINGS_FILE_LIMIT + 1)); },
       too_large("65537 bytes, more than 65536")},
      {"a sparse 256 MiB file",
       [&] {
         write(path, "{");
         // The file is stretched to 256 << 20 = 268,435,456 bytes without writing them. The
         // refusal can therefore come from the file's size alone.
         std::filesystem::resize_file(path, std::uintmax_t{256} << 20);
       },
       too_large("268435456 bytes, more than 65536")},
      // A pipe has no size of its own: only what comes through it tells.
      {"a pipe that brings more", [&] { writer.emplace(path, 2 * SETTINGS_FILE_LIMIT); },
       too_large("more than 65536 bytes")},
  };
  Settings german = default_settings();
  german.languages = {"de"};
  files::create_private_directories(path.parent_path()).value();
  std::vector<std::string> expected_logs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's file, pipe or sparse file, so each case makes its own.
    std::filesystem::remove(path);
    c.make();
    const LoadedSettings loaded = load_settings(path);
    // A file that is read gives the German settings, and a refused one gives the defaults with
    // fell_back set.
    EXPECT_EQ(loaded.settings, c.log.empty() ? german : default_settings());
    EXPECT_EQ(loaded.fell_back, !c.log.empty());
    if (!c.log.empty()) expected_logs.push_back(c.log);
    writer.reset();
  }
  EXPECT_EQ(state_errors(), expected_logs);
}

TEST_F(SettingsFile, SaveCreatesPrivateFolderAndFileAndRoundTrips) {
  Settings s = default_settings();
  s.languages = {"en"};
  // The save creates the missing folder itself.
  ASSERT_TRUE(write_settings_file(s, path));
  struct stat info {};
  ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
  // The folder gets mode 0700 and the file 0600, and no settings.json.tmp is left behind after the
  // save.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "app" / "settings.json.tmp"));
  const LoadedSettings loaded = load_settings(path);
  EXPECT_EQ(loaded.settings, s);
  EXPECT_FALSE(loaded.fell_back);
  EXPECT_TRUE(state_errors().empty());
}

TEST_F(SettingsFile, TheLargestRecordThePageMaySaveIsReadBackWellWithinTheLimit) {
  const Settings largest = largest_settings();
  ASSERT_TRUE(write_settings_file(largest, path));
  // Even the largest accepted record needs at most half of the size limit on disk.
  EXPECT_LE(std::filesystem::file_size(path), SETTINGS_FILE_LIMIT / 2);
  const LoadedSettings loaded = load_settings(path);
  EXPECT_FALSE(loaded.fell_back);
  EXPECT_EQ(loaded.settings, largest);
  EXPECT_TRUE(state_errors().empty());
}

TEST_F(SettingsFile, ASaveWritesNothingTheNextStartWouldRefuse) {
  Settings german = default_settings();
  german.languages = {"de"};
  ASSERT_TRUE(write_settings_file(german, path));
  const std::string before = read(path);

  Settings huge = default_settings();
  huge.microphone = std::string(11'000, '\x01');
  const std::size_t size = settings_file_text(huge).size();
  ASSERT_GT(size, SETTINGS_FILE_LIMIT);
  const auto written = write_settings_file(huge, path);
  ASSERT_FALSE(written);
  // The save checks the size of the text it would write and refuses it, quoting the exact byte
  // count.
  EXPECT_EQ(written.error().message(),
            fmt::format("settings file is too large ({} bytes, more than 65536)", size));
  EXPECT_EQ(read(path), before);
  // The old file is unchanged and no temporary file is left, so the next load still gives the
  // German settings.
  EXPECT_THAT(names_in(path.parent_path()), ::testing::ElementsAre("settings.json"));
  EXPECT_EQ(load_settings(path).settings, german);
}

TEST_F(SettingsFile, DefaultsFileHasTenLines) {
  ASSERT_TRUE(write_settings_file(default_settings(), path));
  const std::string text = read(path);
  // Ten lines means nine newlines: the file ends at the closing brace with no newline.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);
  EXPECT_EQ(text.back(), '}');
}

TEST_F(SettingsFile, OldKeyAndUnknownKeysAreGoneAfterSave) {
  files::create_private_directories(path.parent_path()).value();
  write(path, R"({"language": "en", "theme": "dark"})");
  // Loading reads the old "language" key into languages and drops the unknown "theme". The save
  // then writes only the known fields under their current names.
  const Settings loaded = load_settings(path).settings;
  ASSERT_TRUE(write_settings_file(loaded, path));
  const std::string text = read(path);
  EXPECT_THAT(text, HasSubstr("\"languages\": [\n    \"en\"\n  ]"));
  EXPECT_THAT(text, Not(HasSubstr("\"language\":")));
  EXPECT_THAT(text, Not(HasSubstr("theme")));
}

TEST_F(SettingsFile, StaleTemporaryFileIsOverwritten) {
  files::create_private_directories(path.parent_path()).value();
  // A leftover temporary file longer than the new text is replaced in full, so nothing of its tail
  // survives into the saved file.
  write(dir / "app" / "settings.json.tmp", std::string(10000, 'x'));
  ASSERT_TRUE(write_settings_file(default_settings(), path));
  EXPECT_EQ(read(path), settings_file_text(default_settings()));
}

TEST_F(SettingsFile, FailedWriteLeavesOldFileIntact) {
  Settings old = default_settings();
  old.languages = {"de"};
  ASSERT_TRUE(write_settings_file(old, path));
  // The temporary file cannot be created where a folder stands.
  std::filesystem::create_directories(dir / "app" / "settings.json.tmp" / "x");
  auto failed = write_settings_file(default_settings(), path);
  ASSERT_FALSE(failed);
  // The save fails as a read/write error, and the old file still loads.
  EXPECT_EQ(failed.error().kind(), SettingsError::Kind::ReadWrite);
  EXPECT_EQ(failed.error().message(),
            "could not read or write settings: Is a directory (os error 21)");
  EXPECT_EQ(load_settings(path).settings, old);
}

TEST_F(SettingsFile, ASaveKeepsAnUnreadableFileByteForByte) {
  const std::filesystem::path kept = dir / "app" / "settings.json.unreadable";
  const std::string too_large = padded_settings(SETTINGS_FILE_LIMIT + 1);
  // Each of these files would make a load fall back. Before replacing one, a save moves its bytes
  // to settings.json.unreadable, over any older copy.
  const std::string_view unreadable[] = {
      R"({"shortcut": "Nope", "microphone": "Desk"})",  // refused by the reading rules
      "{\"microphone\": \"\xff\"}",                     // not UTF-8
      "",                                               // empty
      "{\"minHoldMs\": 300} and more",
      too_large,  // refused unread
  };
  files::create_private_directories(path.parent_path()).value();
  write(kept, "an older copy");
  for (std::string_view bytes : unreadable) {
    SCOPED_TRACE(bytes.substr(0, 100));
    write(path, bytes);
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(write_settings_file(default_settings(), path));
    EXPECT_TRUE(read(kept) == bytes);
    struct stat info {};
    ASSERT_EQ(::stat(kept.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(load_settings(path).settings, default_settings());
  }
  // Each kept file logs exactly one line naming the copy's path.
  EXPECT_EQ(logs.texts("orvane_lib::state"),
            std::vector<std::string>(std::size(unreadable),
                                     "the unreadable settings file is kept as " + kept.string()));
  EXPECT_EQ(unreadable_settings_path(path), kept);
}

TEST_F(SettingsFile, AReadableOrMissingFileIsNeverKept) {
  // Saving when no file exists keeps nothing. Saving over a file that reads, even with an old key
  // and an unknown one, keeps nothing either, and logs nothing.
  ASSERT_TRUE(write_settings_file(default_settings(), path));  // none there yet
  files::create_private_directories(path.parent_path()).value();
  write(path, R"({"language": "en", "theme": "dark"})");
  ASSERT_TRUE(write_settings_file(default_settings(), path));
  EXPECT_FALSE(std::filesystem::exists(unreadable_settings_path(path)));
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(SettingsFile, AFileThatCannotBeKeptIsNotReplacedAndLeavesNoTemporaryFile) {
  files::create_private_directories(path.parent_path()).value();
  // Nothing can be moved over a folder that holds something.
  std::filesystem::create_directories(unreadable_settings_path(path) / "x");
  const std::string too_large = padded_settings(SETTINGS_FILE_LIMIT + 1);
  for (const std::string& bytes : {std::string("not json"), too_large}) {
    SCOPED_TRACE(bytes.substr(0, 20));
    write(path, bytes);
    // When the unreadable file cannot be kept, the save fails and leaves the file byte for byte.
    // Only the file and the blocking folder remain.
    auto failed = write_settings_file(default_settings(), path);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), SettingsError::Kind::ReadWrite);
    EXPECT_TRUE(read(path) == bytes);
    EXPECT_EQ(names_in(path.parent_path()),
              (std::vector<std::string>{"settings.json", "settings.json.unreadable"}));
  }
}

TEST_F(SettingsFile, AFileThatCannotBeReplacedLeavesNoTemporaryFile) {
  // Nothing can be moved over a folder that holds something.
  std::filesystem::create_directories(path / "x");
  auto failed = write_settings_file(default_settings(), path);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), SettingsError::Kind::ReadWrite);
  EXPECT_EQ(names_in(path.parent_path()), std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFile, FolderThatCannotBeCreated) {
  write(dir / "blocker", "file");
  // The folder path passes through a regular file, so the folder cannot be made. The error carries
  // the read/write prefix.
  auto failed = write_settings_file(default_settings(), dir / "blocker" / "settings.json");
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message(), StartsWith("could not read or write settings: "));
}

}  // namespace
}  // namespace orvane
