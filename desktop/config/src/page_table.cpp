/*
 * Serves files from a table of Brotli streams. content_type maps an extension to a MIME type and
 * find scans keys in order. get_file tries a fixed sequence of keys and decompresses into a buffer
 * of the recorded size. script_hashes puts the global hashes first and then the page's own.
 */
#include "orvane/config/page_table.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

#include "orvane/log.hpp"

namespace orvane::config {

std::string_view content_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  // Only the last path segment counts, and its extension runs from its last dot. "/folder.js/file"
  // therefore has no extension and "/archive.tar.gz" gives ".gz", so both are octet-stream.
  // Matching is case-sensitive.
  const auto slash = key.rfind('/');
  const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const auto extension = name.substr(dot);
    for (const auto& [known, type] : types) {
      if (extension == known) return type;
    }
  }
  return "application/octet-stream";
}

const PageTable::File* PageTable::find(std::string_view key) const {
  for (const auto& file : files_) {
    if (file.key == key) return &file;
  }
  return nullptr;
}

std::optional<PageTable::Served> PageTable::get_file(std::string_view path) const {
  const File* file = find(path);
  // For example, "/docs" tries "/docs", then "/docs.html", then "/docs/index.html", while "/"
  // would try "/.html" and then "//index.html".
  if (file == nullptr) file = find(std::string(path) + ".html");
  if (file == nullptr) file = find(std::string(path) + "/index.html");
  // This last key has no leading slash.
  if (file == nullptr) file = find("index.html");
  if (file == nullptr) return std::nullopt;

  std::string content(file->size, '\0');
  std::size_t decoded = content.size();
  // The buffer holds exactly the recorded size. A stream that would write more fails, and one that
  // writes less leaves decoded short, so both are refused below.
  const auto result = BrotliDecoderDecompress(file->brotli.size(), file->brotli.data(), &decoded,
                                              reinterpret_cast<std::uint8_t*>(content.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file->size) {
    log::get("orvane_lib")->error("page file {} does not decompress", file->key);
    return std::nullopt;
  }
  // content_type returns a view into a static table, so it outlives the Served.
  return Served{std::string(file->key), std::move(content), content_type(file->key)};
}

std::vector<std::string> PageTable::script_hashes(std::string_view page_key) const {
  std::vector<std::string> hashes(script_hashes_.begin(), script_hashes_.end());
  for (const auto& page : pages_) {
    // Every page entry with this key appends its hashes after the global ones.
    if (page.key == page_key)
      hashes.insert(hashes.end(), page.script_hashes.begin(), page.script_hashes.end());
  }
  return hashes;
}

}  // namespace orvane::config
