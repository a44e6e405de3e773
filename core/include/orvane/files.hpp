// File helpers for the application's own files: user-only folders, whole-file reads and writes
// that reach the disk before a rename makes them visible.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace orvane::files {

// One open file descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  // Hands the descriptor over; this one then holds none.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// "No such file or directory (os error 2)": the system's text with its code.
std::string os_error_text(const std::error_code& error);

// Creates every missing level of `folder` readable by the user only (0700).
std::expected<void, std::error_code> create_private_directories(
    const std::filesystem::path& folder);

// The whole file; one of more than `limit` bytes is `std::errc::file_too_large`, found without
// reading past the limit (a plain file by its size, before reading any of it).
std::expected<std::string, std::error_code> read_file(
    const std::filesystem::path& path, std::size_t limit = std::numeric_limits<std::size_t>::max());

// Creates or truncates `path` with `mode`, writes all of `bytes` and flushes them to disk.
std::expected<void, std::error_code> write_file_synced(const std::filesystem::path& path,
                                                       std::string_view bytes, mode_t mode);

// A file written piece by piece and flushed to disk before it is closed. Whatever was at the path
// (a file, or a link that would lead elsewhere) is removed first, so nothing is written through a
// link planted there.
class NewFile {
 public:
  static std::expected<NewFile, std::error_code> create(const std::filesystem::path& path,
                                                        mode_t mode);
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  std::expected<void, std::error_code> write(std::string_view bytes);
  // Flushes to disk and closes; the file is left in place either way.
  std::expected<void, std::error_code> finish();

 private:
  explicit NewFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Gives the file `file` the second name `name`, replacing whatever had that name; its bytes stay
// under both, readable or not.
std::expected<void, std::error_code> link_over(const std::filesystem::path& file,
                                               const std::filesystem::path& name);

std::expected<void, std::error_code> set_mode(const std::filesystem::path& path, mode_t mode);

// Replaces `to` with `from` in one step.
std::expected<void, std::error_code> rename_over(const std::filesystem::path& from,
                                                 const std::filesystem::path& to);

}  // namespace orvane::files
