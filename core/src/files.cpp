/*
 * POSIX file helpers that report failures as std::error_code from errno instead of throwing.
 * write_all and sync_and_close are shared by write_file_synced and NewFile: data is fully written,
 * fsynced, then closed. NewFile must be created fresh, written, then finished; link_over,
 * rename_over and set_mode place or adjust the result. read_file bounds how much it will read, and
 * create_private_directories adds missing folders as 0700.
 */
#include "orvane/files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace orvane::files {

namespace {

// Must run right after the failing call, before anything else can change errno.
std::error_code last_error() {
  return {errno, std::system_category()};
}

// Closes on every path out of a function.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  // A write may take fewer bytes than asked, so the rest is retried; a zero-byte write would loop
  // forever and is reported as io_error.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Closes `fd` in every case.
std::expected<void, std::error_code> sync_and_close(int fd) {
  // The fsync error is captured first because close may overwrite errno.
  if (::fsync(fd) != 0) {
    const auto error = last_error();
    ::close(fd);
    return std::unexpected(error);
  }
  if (::close(fd) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace

std::string os_error_text(const std::error_code& error) {
  // Only system errors get the numeric errno appended after the message.
  if (error.category() == std::system_category()) {
    return fmt::format("{} (os error {})", error.message(), error.value());
  }
  return error.message();
}

std::expected<void, std::error_code> create_private_directories(
    const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  std::vector<std::filesystem::path> missing;
  // Walks upward to the nearest existing ancestor: for a/b/c with only a present, missing holds
  // a/b/c then a/b, and they are made in reverse, parent first.
  for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode))
        return std::unexpected(std::make_error_code(std::errc::not_a_directory));
      break;
    }
    if (errno != ENOENT) return std::unexpected(last_error());
    missing.push_back(at);
    // At the root the parent is the path itself, which would otherwise loop forever.
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because the folder may appear meanwhile; an existing folder keeps its
    // mode.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_error());
  }
  return {};
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      std::size_t limit) {
  const auto too_large = [] {
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  };
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(last_error());
  struct stat info {};
  // The early check trusts only a regular file's size; anything else is bounded by reading.
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uintmax_t>(info.st_size) > limit) {
    return too_large();
  }
  std::string bytes;
  char buffer[16384];
  for (;;) {
    // One byte past the limit tells a file that grew, or has no size of its own, from one that
    // ends there.
    const std::size_t wanted =
        limit - bytes.size() >= sizeof buffer ? sizeof buffer : limit - bytes.size() + 1;
    const ssize_t n = ::read(fd.get(), buffer, wanted);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    // With limit 10 and 10 bytes read, wanted is 1: a further byte returns too_large, a read of 0
    // ends the file.
    if (static_cast<std::size_t>(n) > limit - bytes.size()) return too_large();
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

std::expected<void, std::error_code> write_file_synced(const std::filesystem::path& path,
                                                       std::string_view bytes, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return std::unexpected(last_error());
  // An older file at the path keeps its mode through O_TRUNC.
  if (::fchmod(fd.get(), mode) != 0) return std::unexpected(last_error());
  if (auto written = write_all(fd.get(), bytes); !written) return written;
  // release hands the descriptor to sync_and_close, which closes it; earlier returns let UniqueFd
  // close it.
  return sync_and_close(fd.release());
}

std::expected<NewFile, std::error_code> NewFile::create(const std::filesystem::path& path,
                                                        mode_t mode) {
  // Removing the old name first lets O_EXCL succeed, and O_NOFOLLOW refuses a symlink placed there
  // meanwhile.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(last_error());
  return NewFile(fd);
}

// A moved-from object holds -1, which the destructor, write and finish treat as closed.
NewFile::NewFile(NewFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

NewFile::~NewFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::error_code> NewFile::write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  return write_all(fd_, bytes);
}

std::expected<void, std::error_code> NewFile::finish() {
  if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  // The descriptor is cleared before syncing, so even a failed finish leaves the object closed.
  return sync_and_close(std::exchange(fd_, -1));
}

std::expected<void, std::error_code> link_over(const std::filesystem::path& file,
                                               const std::filesystem::path& name) {
  // Not atomic: between unlink and link the name does not exist.
  if (::unlink(name.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  if (::link(file.c_str(), name.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> set_mode(const std::filesystem::path& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> rename_over(const std::filesystem::path& from,
                                                 const std::filesystem::path& to) {
  // rename replaces an existing target in one step on POSIX.
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace orvane::files
