// The page table: every file of the built pages, Brotli-compressed into the program at build
// time, with the hashes of its scripts for the pages' content security policy. Read-only and
// safe to share between threads.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::config {

// The MIME type for a key's extension (".html" -> "text/html"); "application/octet-stream" for
// an extension it does not know.
std::string_view content_type(std::string_view key);

class PageTable {
 public:
  struct File {
    std::string_view key;                   // path in the build output with a leading "/"
    std::span<const unsigned char> brotli;  // the file as one Brotli stream
    std::size_t size;                       // its uncompressed size
  };

  // A page of the table with the script hashes that only it gets (none in this program).
  struct Page {
    std::string_view key;
    std::span<const std::string_view> script_hashes;
  };

  // What a request is answered with.
  struct Served {
    std::string key;  // the key that matched, which may differ from the path asked for
    std::string content;
    std::string_view content_type;
    bool is_html() const { return content_type == "text/html"; }
  };

  constexpr PageTable(std::span<const File> files, std::span<const std::string_view> script_hashes,
                      std::span<const Page> pages)
      : files_(files), script_hashes_(script_hashes), pages_(pages) {}

  // Finds a request's path: as a key, then with ".html" appended, then with "/index.html"
  // appended, then the key "index.html"; decompresses what it finds. Nothing for a path that
  // none of them matches, and nothing (with an error logged) for a stream that does not
  // decompress to its recorded size.
  std::optional<Served> get_file(std::string_view path) const;

  // The script hashes ("'sha256-…'") that the policy of a page admits: the table's global ones
  // in key order, then the page's own.
  std::vector<std::string> script_hashes(std::string_view page_key) const;

  std::span<const File> files() const { return files_; }
  std::span<const Page> pages() const { return pages_; }

 private:
  const File* find(std::string_view key) const;

  std::span<const File> files_;
  std::span<const std::string_view> script_hashes_;
  std::span<const Page> pages_;
};

// The table of the pages that this build embeds.
const PageTable& embedded_page_table();

}  // namespace orvane::config
