/*
 * Tests the page compiler: the script hash format, compiling a folder into a key-sorted table of
 * Brotli streams with its script hashes and page list, the errors for an empty or missing folder,
 * and how render_source escapes keys in the generated source.
 */
#include "page_compiler.hpp"

#include <brotli/decode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support.hpp"

namespace orvane::config::pagegen {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string decompress(const std::string& stream, std::size_t size) {
  std::string out(size, '\0');
  std::size_t length = size;
  // This uses EXPECT rather than ASSERT because the helper returns a value. The output is trimmed
  // to the length actually decoded.
  EXPECT_EQ(BrotliDecoderDecompress(stream.size(), reinterpret_cast<const uint8_t*>(stream.data()),
                                    &length, reinterpret_cast<uint8_t*>(out.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(length);
  return out;
}

void write(const std::filesystem::path& path, std::string_view text) {
  // Parent folders are created so that nested test files can be written directly.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(PageCompiler, ScriptHashOfTheEmptyFile) {
  const auto hash = script_hash("");
  EXPECT_EQ(hash, "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // "'sha256-" is 8 characters, 32 digest bytes make 44 base64 characters, and the closing quote
  // adds 1: 53 in all.
  EXPECT_EQ(hash.size(), 53u);
}

TEST(PageCompiler, CompilesAFolderInKeyOrderWithTheScriptsHashed) {
  orvane::testing::TempDir dir;
  write(dir / "pill.html", "<p>pill</p>");
  write(dir / "assets/z.js", "z()");
  write(dir / "assets/a.js", "a()");
  write(dir / "assets/a.css", "p{}");
  write(dir / "assets/sub/deep.mjs", "");
  const std::string big(300'000, 'q');
  write(dir / "big.txt", big);

  const auto table = compile_folder(dir.path());
  ASSERT_TRUE(table) << table.error();
  std::vector<std::string> keys;
  for (const auto& file : table->files) keys.push_back(file.key);
  // Keys get a leading "/" and sort byte-wise, so "/assets/sub/deep.mjs" falls between
  // "/assets/a.js" and "/assets/z.js".
  EXPECT_THAT(keys, ElementsAre("/assets/a.css", "/assets/a.js", "/assets/sub/deep.mjs",
                                "/assets/z.js", "/big.txt", "/pill.html"));
  // Both .js and .mjs files are hashed, in key order, and the empty deep.mjs yields the empty
  // file's hash. Only .html files become pages.
  EXPECT_THAT(table->script_hashes,
              ElementsAre(script_hash("a()"), script_hash(""), script_hash("z()")));
  EXPECT_THAT(table->pages, ElementsAre("/pill.html"));

  for (const auto& file : table->files) {
    EXPECT_EQ(file.compressed[0] & 0x0F, 0x0B) << file.key << " does not declare a 22-bit window";
  }
  // Index 4 is "/big.txt" in the sorted order, and its 300,000 repeated bytes must shrink below
  // 100.
  EXPECT_EQ(table->files[4].size, big.size());
  EXPECT_EQ(decompress(table->files[4].compressed, big.size()), big);
  EXPECT_LT(table->files[4].compressed.size(), 100u);
}

TEST(PageCompiler, RefusesAFolderWithNothingToEmbed) {
  orvane::testing::TempDir dir;
  // A folder holding only an empty subfolder has no files to embed.
  std::filesystem::create_directories(dir / "empty/sub");
  const auto empty = compile_folder(dir / "empty");
  ASSERT_FALSE(empty);
  EXPECT_THAT(empty.error(), HasSubstr("no files in"));
  const auto missing = compile_folder(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("cannot read"));
}

TEST(PageCompiler, RendersKeysAsEscapedLiterals) {
  // The literal is split so that the hex escape \xA9 does not swallow the "1" that follows it.
  const CompiledTable table{.files = {{"/a\"b\\c\xC3\xA9"
                                       "1.js",
                                       "\x1B", 0}},
                            .pages = {}};
  const auto source = render_source(table);
  // The quote, the backslash and the two UTF-8 bytes come out as three-digit octal escapes, which
  // cannot absorb the digit "1" after them.
  EXPECT_THAT(source, HasSubstr(R"("/a\042b\134c\303\2511.js")"));
  // An empty page list still renders as a zero-length array.
  EXPECT_THAT(source, HasSubstr("std::array<PageTable::Page, 0> pages"));
}

}  // namespace
}  // namespace orvane::config::pagegen
