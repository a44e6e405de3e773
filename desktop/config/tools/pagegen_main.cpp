// orvane-pagegen DIST OUTPUT: compiles the pages' build output into the page table's source.
// OUTPUT is only rewritten when its text changes, so an unchanged build recompiles nothing.
#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "orvane/files.hpp"
#include "page_compiler.hpp"

int main(int argc, char** argv) {
  using namespace orvane;
  if (argc != 3) {
    fmt::print(stderr, "usage: orvane-pagegen DIST OUTPUT\n");
    return 2;
  }
  const std::filesystem::path dist = argv[1];
  const std::filesystem::path output = argv[2];
  auto table = config::pagegen::compile_folder(dist);
  if (!table) {
    fmt::print(stderr, "orvane-pagegen: {}\n", table.error());
    return 1;
  }
  const auto source = config::pagegen::render_source(*table);
  if (auto old = files::read_file(output); old && *old == source) return 0;

  auto temporary = output;
  temporary += ".tmp";
  if (auto written = files::write_file_synced(temporary, source, 0644); !written) {
    fmt::print(stderr, "orvane-pagegen: cannot write {}: {}\n", temporary.string(),
               files::os_error_text(written.error()));
    return 1;
  }
  if (auto renamed = files::rename_over(temporary, output); !renamed) {
    fmt::print(stderr, "orvane-pagegen: cannot replace {}: {}\n", output.string(),
               files::os_error_text(renamed.error()));
    return 1;
  }
  return 0;
}
