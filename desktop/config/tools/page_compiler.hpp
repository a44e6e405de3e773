// Turns the pages' build output into the C++ source of the page table.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::config::pagegen {

struct CompiledFile {
  std::string key;         // "/" + path relative to the folder, "/" between folders
  std::string compressed;  // one Brotli stream
  std::size_t size = 0;    // uncompressed
};

struct CompiledTable {
  std::vector<CompiledFile> files;         // in key order
  std::vector<std::string> script_hashes;  // of the script files, in key order
  std::vector<std::string> pages;          // keys of the HTML files
};

// One Brotli stream with a 22-bit window, at the best quality.
std::expected<std::string, std::string> brotli_compress(std::string_view bytes);

// "'sha256-" + standard Base64 of the SHA-256 digest + "'".
std::string script_hash(std::string_view bytes);

// Every regular file below `folder`; fails on a folder without files or one it cannot read.
std::expected<CompiledTable, std::string> compile_folder(const std::filesystem::path& folder);

// A source file that defines embedded_page_table() with `table`.
std::string render_source(const CompiledTable& table);

}  // namespace orvane::config::pagegen
