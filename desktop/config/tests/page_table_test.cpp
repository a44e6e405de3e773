/*
 * Checks the embedded page table against the folder it was built from, and checks PageTable's own
 * rules on small tables made in the test. The embedded checks compare the file sets and contents,
 * recompute script hashes with OpenSSL, and follow each page's src and href references. Fixture
 * compresses the given contents with the page compiler's Brotli function and wraps them in a
 * PageTable, used for lookup order, hash joining and decompression failures.
 */
#include "orvane/config/page_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <regex>
#include <set>

#include "orvane/files.hpp"
#include "page_compiler.hpp"

namespace orvane::config {
namespace {

using ::testing::ElementsAreArray;
using ::testing::Optional;

// The folder this build's table was made from.
const std::filesystem::path dist = ORVANE_PAGES_DIST;

std::string read(const std::filesystem::path& path) {
  auto bytes = files::read_file(path);
  // Throwing makes an unreadable file fail the test instead of comparing as empty.
  if (!bytes) throw std::runtime_error("cannot read " + path.string());
  return *bytes;
}

std::string sha256_base64(std::string_view bytes) {
  unsigned char digest[32];
  EVP_Digest(bytes.data(), bytes.size(), digest, nullptr, EVP_sha256(), nullptr);
  // 32 digest bytes encode to 44 base64 characters, plus the terminating NUL that EVP_EncodeBlock
  // writes.
  unsigned char text[45];
  EVP_EncodeBlock(text, digest, 32);
  return reinterpret_cast<const char*>(text);
}

TEST(EmbeddedPageTable, HoldsExactlyTheBuiltFiles) {
  std::set<std::string> on_disk;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (entry.is_regular_file()) {
      // Keys are built as "/" plus the forward-slash relative path, the same form as the table's
      // keys.
      on_disk.insert("/" + entry.path().lexically_relative(dist).generic_string());
    }
  }
  const auto& table = embedded_page_table();
  std::set<std::string> in_table;
  for (const auto& file : table.files()) {
    in_table.emplace(file.key);
    ASSERT_FALSE(file.brotli.empty());
    // The low four bits of a stream's first byte declare its window; 0xB is 22 bits.
    EXPECT_EQ(file.brotli[0] & 0x0F, 0x0B) << file.key << " does not declare a 22-bit window";
    // Each key, served by itself, must come back under the same key and equal the file on disk
    // byte for byte.
    const auto served = table.get_file(file.key);
    ASSERT_TRUE(served) << file.key;
    EXPECT_EQ(served->key, file.key);
    EXPECT_EQ(served->content, read(dist / file.key.substr(1))) << file.key;
  }
  // Set equality catches a file missing from either side.
  EXPECT_EQ(in_table, on_disk);
  EXPECT_TRUE(in_table.contains("/settings.html"));
  EXPECT_TRUE(in_table.contains("/pill.html"));
}

TEST(EmbeddedPageTable, ScriptHashesAreTheScriptsDigestsInKeyOrder) {
  const auto& table = embedded_page_table();
  std::vector<std::string> expected;
  for (const auto& file : table.files()) {
    // Only .js keys are hashed here, and the count asserted below is three.
    if (file.key.ends_with(".js")) {
      expected.push_back("'sha256-" + sha256_base64(read(dist / file.key.substr(1))) + "'");
    }
  }
  ASSERT_EQ(expected.size(), 3u);
  for (const auto& hash : expected) EXPECT_EQ(hash.size(), 53u);
  // No page has hashes of its own, so both pages get exactly the global list.
  EXPECT_THAT(table.script_hashes("/pill.html"), ElementsAreArray(expected));
  EXPECT_THAT(table.script_hashes("/settings.html"), ElementsAreArray(expected));
  for (const auto& page : table.pages()) EXPECT_TRUE(page.script_hashes.empty()) << page.key;
}

TEST(EmbeddedPageTable, PagesReferenceOnlyFilesOfTheTable) {
  const auto& table = embedded_page_table();
  // The pattern captures absolute paths in src and href attributes.
  const std::regex reference(R"re((?:src|href)="(/[^"]*)")re");
  for (const auto* page : {"/settings.html", "/pill.html"}) {
    const auto html = table.get_file(page);
    ASSERT_TRUE(html);
    EXPECT_TRUE(html->is_html());
    int references = 0;
    for (std::sregex_iterator it(html->content.begin(), html->content.end(), reference), end;
         it != end; ++it) {
      ++references;
      // Each reference must resolve through get_file, fallbacks included.
      EXPECT_TRUE(table.get_file((*it)[1].str())) << page << " refers to " << (*it)[1];
    }
    EXPECT_EQ(references, 3) << page << ": its script, the bridge and its style sheet";
  }
}

// A small table of our own, for the lookup order.
struct Fixture {
  std::vector<std::string> streams;
  std::vector<PageTable::File> files;
  std::vector<std::string_view> hashes{"'sha256-global'"};
  std::vector<std::string_view> own{"'sha256-own'"};
  std::vector<PageTable::Page> pages;

  explicit Fixture(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
    // Reserving keeps the strings from moving as more are pushed, so the spans taken from earlier
    // streams stay valid.
    streams.reserve(entries.size());
    for (const auto& [key, content] : entries) {
      streams.push_back(pagegen::brotli_compress(content).value());
      const auto& stream = streams.back();
      files.push_back({key,
                       {reinterpret_cast<const unsigned char*>(stream.data()), stream.size()},
                       content.size()});
    }
    // Only "/a.html" gets its own hash. The table views these vectors, so a fixture must outlive
    // every table made from it.
    pages.push_back({"/a.html", own});
  }
  PageTable table() const { return PageTable(files, hashes, pages); }
};

TEST(PageTable, LookupTriesTheKeyThenHtmlThenIndexThenTheRootIndex) {
  struct Case {
    const char* path;
    std::optional<std::string> key;
  };
  const Fixture plain(
      {{"/a.html", "A"}, {"/a", "bare"}, {"/docs/index.html", "D"}, {"/x.js", "X"}});
  // Worked cases: "/a" matches "/a" itself before "/a.html" is tried, and "/docs" reaches
  // "/docs/index.html". "/x" tries "/x.html", "/x/index.html" and "index.html", and none exists.
  // "/docs/" tries "/docs/.html" and "/docs//index.html". Matching is case-sensitive.
  for (const auto& c : std::vector<Case>{
           {"/a", "/a"},
           {"/a.html", "/a.html"},
           {"/docs", "/docs/index.html"},
           {"/x.js", "/x.js"},
           {"/x", std::nullopt},
           {"/", std::nullopt},
           {"", std::nullopt},
           {"/docs/", std::nullopt},
           {"/A.HTML", std::nullopt},
           {"/missing", std::nullopt},
       }) {
    const auto served = plain.table().get_file(c.path);
    EXPECT_EQ(served ? std::optional(served->key) : std::nullopt, c.key) << c.path;
  }

  const Fixture with_root_index({{"index.html", "root"}});
  // With the key "index.html" in the table, any unmatched path is answered with it and served as
  // HTML.
  const auto served = with_root_index.table().get_file("/anything");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->content, "root");
  EXPECT_EQ(served->content_type, "text/html");
}

TEST(PageTable, PageHashesFollowTheGlobalOnes) {
  const Fixture fixture({{"/a.html", "A"}});
  EXPECT_THAT(fixture.table().script_hashes("/a.html"),
              ElementsAreArray({"'sha256-global'", "'sha256-own'"}));
  // A page with no entry of its own gets only the global hashes.
  EXPECT_THAT(fixture.table().script_hashes("/other.html"), ElementsAreArray({"'sha256-global'"}));
}

TEST(PageTable, AStreamThatDoesNotDecompressToItsSizeFindsNothing) {
  Fixture fixture({{"/good.js", "ok"}, {"/short.js", "abc"}});
  // The stream decodes to three bytes while four are recorded.
  fixture.files[1].size = 4;  // the stream holds three bytes
  static const unsigned char garbage[] = {0x1B, 0xFF, 0x00, 0x13};
  // This stream is one the decoder rejects.
  fixture.files.push_back({"/garbage.js", garbage, 10});
  // A sound entry is still served beside broken ones.
  EXPECT_THAT(fixture.table().get_file("/good.js").value().content, "ok");
  EXPECT_EQ(fixture.table().get_file("/short.js"), std::nullopt);
  EXPECT_EQ(fixture.table().get_file("/garbage.js"), std::nullopt);
}

TEST(PageTable, ContentTypeFollowsTheExtension) {
  // Only the last extension of the last segment counts, so a dotted folder name or a ".gz" suffix
  // gives octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"/settings.html", "text/html"},
      {"/assets/pill-x1.js", "text/javascript"},
      {"/assets/pill-x1.css", "text/css"},
      {"/assets/logo.svg", "image/svg+xml"},
      {"/assets/icon.png", "image/png"},
      {"/data.json", "application/json"},
      {"/no-extension", "application/octet-stream"},
      {"/folder.js/file", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(content_type(key), type) << key;
}

}  // namespace
}  // namespace orvane::config
