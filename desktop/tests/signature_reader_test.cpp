// The signature readers: the Linux one for real, with osslsigncode on a small program file that the
// test writes and signs itself, and the Windows one's call and answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

#include "app/state.hpp"
#include "orvane/files.hpp"
#include "orvane/stand_in/service.hpp"
#include "platform/linux/osslsigncode_signatures.hpp"
#include "platform/linux/posix_processes.hpp"
#include "platform/linux/xdg_folders.hpp"
#include "platform/powershell_signature.hpp"
#include "support.hpp"
#include "support/fake_platform.hpp"
#include "support/test_app.hpp"

namespace orvane::platform {
namespace {

using linux_backend::PosixProcesses;
using linux_backend::SignatureTrust;
using orvane::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// read_signature is expected to return exactly this string as the subject. It is the same
// slash-separated form given to openssl's -subj below.
constexpr std::string_view SUBJECT = "/CN=Orvane Test Signer/O=Orvane Tests";

// The smallest program file the signing tool takes: a 32-bit PE image with one code section
// holding a single "ret". Every field not listed is 0.
std::string tiny_pe() {
  // One little-endian integer to place in the image: the low `size` bytes of `value`, written
  // starting at byte `offset`.
  struct Field {
    std::size_t offset;
    int size;
    std::uint32_t value;
  };
  // The 64-byte DOS header ends at 0x40, where the PE signature goes. The optional header follows
  // the 4-byte signature and the 20-byte COFF header, at 0x40 + 24 = 0x58. The single section
  // header follows the 0xe0-byte optional header, at 0x58 + 0xe0 = 0x138.
  constexpr std::size_t pe = 0x40, optional = pe + 24, section = optional + 0xe0;
  constexpr Field fields[] = {
      {0x3c, 4, pe},                 // where the PE header starts
      {pe + 4, 2, 0x14c},            // i386
      {pe + 6, 2, 1},                // one section
      {pe + 20, 2, 0xe0},            // size of the optional header
      {pe + 22, 2, 0x0102},          // an executable 32-bit image
      {optional, 2, 0x10b},          // PE32
      {optional + 4, 4, 0x200},      // size of code
      {optional + 16, 4, 0x1000},    // entry point
      {optional + 20, 4, 0x1000},    // base of code
      {optional + 24, 4, 0x1000},    // base of data
      {optional + 28, 4, 0x400000},  // image base
      {optional + 32, 4, 0x1000},    // section alignment
      {optional + 36, 4, 0x200},     // file alignment
      {optional + 40, 2, 4},         // operating system version
      {optional + 48, 2, 4},         // subsystem version
      {optional + 56, 4, 0x2000},    // size of image
      {optional + 60, 4, 0x200},     // size of headers
      {optional + 68, 2, 3},         // console subsystem
      {optional + 72, 4, 0x100000},  // stack reserve
      {optional + 76, 4, 0x1000},    // stack commit
      {optional + 80, 4, 0x100000},  // heap reserve
      {optional + 84, 4, 0x1000},    // heap commit
      {optional + 92, 4, 16},        // data directories, all empty
      {section + 8, 4, 0x10},        // virtual size of ".text"
      {section + 12, 4, 0x1000},     // its virtual address
      {section + 16, 4, 0x200},      // size of its raw data
      {section + 20, 4, 0x200},      // where that data starts
      {section + 36, 4, 0x60000020}  // code, executable, readable
  };
  // 0x400 bytes in all. The headers fill the first 0x200 (the size of headers and the file
  // alignment). The ".text" raw data fills the next 0x200, matching the section's raw pointer and
  // raw size.
  std::string b(0x400, '\0');
  // The DOS magic; the loader and the signing tool look for it before following the pointer at
  // 0x3c.
  b.replace(0, 2, "MZ");
  b.replace(pe, 4, std::string("PE\0\0", 4));
  // Five characters of the 8-byte section name; the rest stays zero from the zero-filled buffer.
  b.replace(section, 5, ".text");
  // Writes each value byte by byte, lowest first. For example {pe + 4, 2, 0x14c} puts 0x4c at 0x44
  // and 0x01 at 0x45.
  for (const Field& field : fields) {
    for (int i = 0; i < field.size; ++i) {
      b[field.offset + i] = static_cast<char>(field.value >> (8 * i));
    }
  }
  // The first byte of the section's raw data at file offset 0x200, which maps to the entry point
  // at virtual address 0x1000.
  b[0x200] = static_cast<char>(0xc3);
  return b;
}

// A failed ASSERT inside this void helper returns only from the helper. The calling test is marked
// failed but keeps running.
void write(const std::filesystem::path& path, std::string_view bytes) {
  ASSERT_TRUE(files::write_file_synced(path, bytes, 0600));
}

// Runs a tool with no extra environment. It fails the current test, naming the program, when the
// tool cannot start or exits with anything but 0; the tool's standard error is shown in that case.
void run_tool(PosixProcesses& processes, const std::string& program,
              const std::vector<std::string>& args) {
  auto output = processes.run(program, args, {});
  ASSERT_TRUE(output) << program << ": " << output.error();
  ASSERT_EQ(output->exit_code, 0) << program << ": " << output->standard_error;
}

// One certificate, one signed file and its variants for the whole suite.
class OsslsigncodeReader : public ::testing::Test {
 protected:
  // Runs once before the suite's tests, and each step needs the file made by the one before: the
  // unsigned image, then key and certificate, then the signed copy, then the altered copy. The
  // folder is heap-held in a static so it outlives every per-test fixture.
  static void SetUpTestSuite() {
    folder = new TempDir();
    PosixProcesses tools;
    write(path("unsigned.exe"), tiny_pe());
    // A self-signed prime256v1 certificate valid for two days, with an unencrypted key (-nodes) so
    // signing needs no passphrase.
    run_tool(tools, "/usr/bin/openssl",
             {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-days", "2", "-subj", std::string(SUBJECT), "-keyout", path("key.pem").string(),
              "-out", path("cert.pem").string()});
    // Signs into a separate output, so unsigned.exe stays unsigned for the NotSigned case.
    run_tool(tools, std::string(linux_backend::OSSLSIGNCODE_PROGRAM),
             {"sign", "-certs", path("cert.pem").string(), "-key", path("key.pem").string(), "-in",
              path("unsigned.exe").string(), "-out", path("signed.exe").string()});
    // One byte of the code changed after signing.
    auto signed_bytes = files::read_file(path("signed.exe"));
    ASSERT_TRUE(signed_bytes);
    std::string altered = *signed_bytes;
    // Offset 0x201 lies inside the ".text" raw data (0x200 to 0x3ff), right after the 0xc3 byte.
    // The signature block itself stays intact, so verification can still find a signature whose
    // hash no longer matches the file.
    altered[0x201] = static_cast<char>(0x90);
    write(path("altered.exe"), altered);
  }
  // LinuxInstall calls this same setup and teardown, so the pointer is reset to null between the
  // two suites rather than left pointing at a deleted folder.
  static void TearDownTestSuite() {
    delete folder;
    folder = nullptr;
  }
  // Valid only after SetUpTestSuite, since `folder` is null before it.
  static std::filesystem::path path(const std::string& name) { return folder->path() / name; }

  // A reader that trusts the test's certificate as a root.
  PosixProcesses trusting{SignatureTrust{.trusted_roots = path("cert.pem")}};

  // Shared by every test of the suite, including LinuxInstall's, which runs the same setup again
  // for itself.
  static TempDir* folder;
};

TempDir* OsslsigncodeReader::folder = nullptr;

// The only case where the reader both trusts the chain and finds the hash intact.
TEST_F(OsslsigncodeReader, ASignatureByATrustedSignerIsValidWithItsSubject) {
  EXPECT_EQ(trusting.read_signature(path("signed.exe")),
            (Signature{"Valid", std::string(SUBJECT)}));
}

// The file still carries a signature, so reading succeeds and only the status tells it apart.
TEST_F(OsslsigncodeReader, AnAlteredFileIsNotValid) {
  auto signature = trusting.read_signature(path("altered.exe"));
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_EQ(signature->status, "HashMismatch");
}

// A default-constructed reader uses the system's roots. The status is "UnknownError", yet the
// subject is still read from the signature.
TEST_F(OsslsigncodeReader, ASignerOutsideTheTrustedRootsIsNotValid) {
  // The system's roots do not know the test's certificate.
  auto signature = PosixProcesses().read_signature(path("signed.exe"));
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_EQ(*signature, (Signature{"UnknownError", std::string(SUBJECT)}));
}

// Three kinds of file without a signature: a PE image never signed, a text file, and an ELF
// program. read_symlink on /proc/self/exe gives the running test binary's own path.
TEST_F(OsslsigncodeReader, FilesWithoutASignatureHaveNoSubject) {
  const struct {
    std::filesystem::path file;
    std::string status;
  } cases[] = {
      {path("unsigned.exe"), "NotSigned"},
      {path("cert.pem"), "NotSupportedFileFormat"},
      // A Linux program, such as this one, cannot carry such a signature at all.
      {std::filesystem::read_symlink("/proc/self/exe"), "NotSupportedFileFormat"},
  };
  for (const auto& c : cases) {
    // Streaming the path names the failing case in the test output.
    EXPECT_EQ(trusting.read_signature(c.file), (Signature{c.status, std::nullopt})) << c.file;
  }
}

// A read failure is an error value, not a status. The message carries the path and the OS error
// text.
TEST_F(OsslsigncodeReader, AFileThatCannotBeReadIsAnError) {
  auto signature = trusting.read_signature(path("missing.exe"));
  ASSERT_FALSE(signature);
  EXPECT_EQ(signature.error(), "could not read " + path("missing.exe").string() +
                                   ": No such file or directory (os error 2)");
}

// SignatureTrust's `program` replaces the tool's path; a path that does not exist fails when the
// tool is started.
TEST_F(OsslsigncodeReader, AMissingToolIsAnError) {
  PosixProcesses missing{SignatureTrust{.program = path("no-such-tool")}};
  auto signature = missing.read_signature(path("signed.exe"));
  ASSERT_FALSE(signature);
  EXPECT_THAT(signature.error(), StartsWith("could not start " + path("no-such-tool").string()));
}

// FakeProcesses records calls without running anything, and with no queued outputs it answers a
// default ProcessOutput. The returned signature is therefore ignored and only the recorded
// arguments are checked. The ASSERT on is_relative makes sure the case really starts from a
// relative path.
TEST_F(OsslsigncodeReader, ARelativePathIsGivenAsAnAbsoluteOne) {
  // A name like "-h" must never read as an option of the tool.
  orvane::testing::CallLog log;
  orvane::testing::FakeProcesses recorder(log);
  const auto relative = std::filesystem::relative(path("signed.exe"));
  ASSERT_TRUE(relative.is_relative());
  (void)linux_backend::read_signature_with_osslsigncode(recorder, relative);
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].program, linux_backend::OSSLSIGNCODE_PROGRAM);
  const auto& args = recorder.calls[0].args;
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], "verify");
  EXPECT_EQ(args[1], "-in");
  // Starting with "/" shows the path is absolute. equivalent() then checks that it names the same
  // file, whatever "." or ".." the relative form held.
  EXPECT_THAT(args[2], StartsWith("/"));
  EXPECT_TRUE(std::filesystem::equivalent(args[2], path("signed.exe")));
}

// The whole install on this system's reader, with the stand-in service serving the signed file.
class LinuxInstall : public OsslsigncodeReader {
 protected:
  // The base setup runs first so signed.exe exists before the service is configured to serve it.
  // The service offers release 9.0.0 with a download URL under its own base, and serves signed.exe
  // under the name setup.exe.
  static void SetUpTestSuite() {
    OsslsigncodeReader::SetUpTestSuite();
    service = new stand_in::Service();
    ASSERT_TRUE(service->start());
    const std::string base = service->base_url();
    ASSERT_TRUE(service->configure(
        {{"release", {{"version", "9.0.0"}, {"download_url", base + "/downloads/setup.exe"}}},
         {"installer", {{"file", path("signed.exe").string()}, {"name", "setup.exe"}}}}));
  }
  // Teardown runs in reverse of setup: the service, which serves a file from the folder, is
  // deleted before the folder goes.
  static void TearDownTestSuite() {
    delete service;
    service = nullptr;
    OsslsigncodeReader::TearDownTestSuite();
  }
  // Each test starts a fresh app and points its API at the service. It then swaps the fake
  // processes for a real PosixProcesses that trusts the test certificate, so signatures are
  // checked by osslsigncode while every other platform piece stays a fake.
  void SetUp() override {
    test.start();
    test.app.state().current_settings.with(
        [](orvane::Settings& s) { s.api_base_url = service->base_url(); });
    test.fakes.platform.processes =
        std::make_unique<PosixProcesses>(SignatureTrust{.trusted_roots = path("cert.pem")});
  }
  // The installer is expected under a name built from the release version, not the served name
  // "setup.exe", inside the fake folders' `fresh` folder.
  std::filesystem::path installer() const {
    return test.fakes.folders->fresh / "Orvane_9.0.0_x64-setup.exe";
  }

  static stand_in::Service* service;
  orvane::testing::TestApp test;
};

stand_in::Service* LinuxInstall::service = nullptr;

// The running program is an ELF file with no signer, so the download's signer cannot match. The
// update is refused, the `fresh` folder is not left behind, and no exit is requested.
TEST_F(LinuxInstall, TheRunningProgramHasNoSignerSoNoUpdateIsAccepted) {
  test.fakes.folders->program = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(test.call("install_update"),
            nlohmann::json({{"error", "The downloaded update is signed by " + std::string(SUBJECT) +
                                          " instead of nobody, so it wasn't installed."}})
                .dump());
  EXPECT_FALSE(std::filesystem::exists(test.fakes.folders->fresh));
  EXPECT_FALSE(test.fakes.event_loop->exit_code());
}

// The running program is the signed file itself, so its signer equals the download's.
TEST_F(LinuxInstall, AProgramOfTheSameSignerTakesTheUpdate) {
  test.fakes.folders->program = path("signed.exe");
  ASSERT_EQ(test.call("install_update"), R"({"ok":null})");
  // This system cannot start a Windows installer, so it is handed to the file's application.
  EXPECT_THAT(test.fakes.log.matching("open_path"),
              ::testing::ElementsAre("open_path " + installer().string()));
  // After the installer is handed over, exit code 0 is requested, and the saved installer holds
  // the same bytes as the served file.
  EXPECT_EQ(test.fakes.event_loop->exit_code(), 0);
  EXPECT_EQ(files::read_file(installer()), files::read_file(path("signed.exe")));
}

// Three outputs that carry no verdict. Exit 0 with no status line. A non-zero exit, with standard
// error trimmed: "  double free\n" becomes "double free". An empty standard error, which leaves
// the message ending in ": ".
TEST(OsslsigncodeVerdict, AnswersThatAreNoVerdictAreErrors) {
  const struct {
    ProcessOutput output;
    std::string error;
  } cases[] = {
      {{0, "Succeeded\n", ""}, "the verifier succeeded without verifying a signature"},
      {{134, "", "  double free\n"}, "the verifier ended with 134: double free"},
      {{2, "", ""}, "the verifier ended with 2: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linux_backend::signature_from_verify_output(c.output), std::unexpected(c.error));
  }
}

// The environment is read again on each call, so changing `variables` between calls changes where
// the next folder goes. lstat is used so a symlink would not pass the S_ISDIR check. The folder
// must be exactly mode 0700 and owned by the current user.
TEST(XdgPrivateFolder, EachCallMakesANewFolderOnlyTheUserCanEnter) {
  TempDir home;
  orvane::testing::FakeEnvironment env;
  env.variables["HOME"] = home.path().string();
  linux_backend::XdgFolders folders(env);

  auto first = folders.new_private_folder();
  auto second = folders.new_private_folder();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*first, *second);
  // With XDG_CACHE_HOME unset, folders go under $HOME/.cache.
  EXPECT_EQ(first->parent_path(), home.path() / ".cache");
  struct stat info {};
  ASSERT_EQ(::lstat(first->c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, ::getuid());

  env.variables["XDG_CACHE_HOME"] = (home.path() / "cache").string();
  auto elsewhere = folders.new_private_folder();
  ASSERT_TRUE(elsewhere) << elsewhere.error();
  EXPECT_EQ(elsewhere->parent_path(), home.path() / "cache");

  // XDG_CACHE_HOME naming a regular file makes the call fail instead of creating anything.
  env.variables["XDG_CACHE_HOME"] = (home.path() / "file").string();
  write(home.path() / "file", "not a folder");
  EXPECT_FALSE(folders.new_private_folder());
}

// The path holds a space, a quote and a semicolon. It must appear only in the ORVANE_FILE
// environment variable, while the arguments stay the fixed script, so no part of the path is ever
// parsed as a command.
TEST(PowershellSignature, TheFileTravelsOnlyInTheEnvironment) {
  const SignatureCall call =
      powershell_signature_call("C:/Windows/System32", "C:/Users/a b/x\"; rm -rf /.exe");
  EXPECT_EQ(call.program, std::filesystem::path("C:/Windows/System32") / "WindowsPowerShell" /
                              "v1.0" / "powershell.exe");
  EXPECT_THAT(call.args, ::testing::ElementsAre("-NoProfile", "-NonInteractive", "-Command",
                                                std::string(SIGNATURE_SCRIPT)));
  // Pins the script's length, so any edit to the script has to be matched here.
  EXPECT_EQ(SIGNATURE_SCRIPT.size(), 160u);
  ASSERT_EQ(call.extra_environment.size(), 1u);
  EXPECT_EQ(call.extra_environment[0].first, "ORVANE_FILE");
  EXPECT_EQ(call.extra_environment[0].second, "C:/Users/a b/x\"; rm -rf /.exe");
}

// Accepted answers: a trailing CRLF, surrounding spaces, any key order, an extra unknown field,
// and a null or missing subject. A non-zero exit gives trimmed standard error, with the invalid
// byte 0xff replaced by U+FFFD. An empty standard error gives an empty message.
TEST(PowershellSignature, ReadsItsAnswer) {
  const struct {
    ProcessOutput output;
    std::expected<Signature, std::string> read;
  } cases[] = {
      {{0, "{\"status\":\"Valid\",\"subject\":\"CN=Orvane, O=Orvane\"}\r\n", ""},
       Signature{"Valid", "CN=Orvane, O=Orvane"}},
      {{0, " {\"subject\":null,\"status\":\"NotSigned\"} ", ""}, Signature{"NotSigned", {}}},
      {{0, R"({"status":"UnknownError","extra":[1]})", ""}, Signature{"UnknownError", {}}},
      {{1, "", "\r\n  Get-AuthenticodeSignature : denied \xff\r\n"},
       std::unexpected(std::string("Get-AuthenticodeSignature : denied \ufffd"))},
      {{1, "", ""}, std::unexpected(std::string())},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signature_from_powershell(c.output), c.read) << c.output.standard_output;
  }

  // JSON that does not fit the expected shape is an error even at exit 0. HasSubstr with an empty
  // message matches any text, so the last two cases only need to fail.
  const struct {
    std::string json;
    std::string message;
  } wrong[] = {
      {R"({"subject":"CN=x"})", "missing field `status`"},
      {R"({"status":"Valid","status":"Valid"})", "duplicate field `status`"},
      {R"({"status":5})", "invalid type"},
      {R"({"status":"Valid","subject":7})", "invalid type"},
      {R"(["Valid"])", "struct Signature"},
      {R"({"status":"Valid"} x)", ""},
      {"", ""},
  };
  for (const auto& c : wrong) {
    auto read = signature_from_powershell({0, c.json, ""});
    ASSERT_FALSE(read) << c.json;
    EXPECT_THAT(read.error(), HasSubstr(c.message)) << c.json;
  }
}

}  // namespace
}  // namespace orvane::platform
