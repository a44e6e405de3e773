/*
 * Turns selection answers into UTF-8 text. reply_text handles a single property, and
 * IncrementalReply collects an INCR answer piece by piece; both end in decoded. Every piece passes
 * the same checks, first on format and length, then on type and format 8, and both paths hold the
 * total to a byte limit.
 */
#include "platform/selection_reply.hpp"

#include <cstdint>
#include <cstring>

#include "orvane/text.hpp"

namespace orvane::platform {

namespace {

std::expected<void, ReplyError> check_items(const ReplyProperty& property) {
  if (property.format != 8 && property.format != 16 && property.format != 32) {
    return std::unexpected(ReplyError::BadFormat);
  }
  // Each item takes format/8 bytes, so format 32 with 6 bytes fails as OddLength.
  if (property.bytes.size() % static_cast<std::size_t>(property.format / 8) != 0) {
    return std::unexpected(ReplyError::OddLength);
  }
  return {};
}

// Text types come in bytes.
std::expected<void, ReplyError> check_piece(const ReplyProperty& piece) {
  if (auto items = check_items(piece); !items) return items;
  if (piece.type == ReplyType::Incr || piece.type == ReplyType::Other) {
    return std::unexpected(ReplyError::NotText);
  }
  if (piece.format != 8) return std::unexpected(ReplyError::BadFormat);
  return {};
}

std::expected<std::string, ReplyError> decoded(ReplyType type, std::string_view bytes) {
  // The cut comes before the check, so bytes after the first NUL are never validated or converted.
  bytes = up_to_nul(bytes);
  if (type == ReplyType::Latin1) return text::latin1_to_utf8(bytes);
  if (!text::is_valid_utf8(bytes)) return std::unexpected(ReplyError::InvalidUtf8);
  return std::string(bytes);
}

}  // namespace

std::string_view up_to_nul(std::string_view text) {
  // With no NUL, find gives npos and the whole text is kept.
  return text.substr(0, text.find('\0'));
}

std::string_view describe(ReplyError error) {
  switch (error) {
    case ReplyError::BadFormat:
      return "the owner answered in a format no text has";
    case ReplyError::OddLength:
      return "the owner's answer ends inside an item";
    case ReplyError::InvalidUtf8:
      return "the owner's UTF-8 text is not valid UTF-8";
    case ReplyError::NotText:
      return "the owner answered with something other than text";
    case ReplyError::TooLarge:
      return "the owner's text is larger than the clipboard takes";
    case ReplyError::TypeChanged:
      return "the owner changed the type of its answer between pieces";
  }
  return "the owner's answer cannot be read";
}

std::expected<std::string, ReplyError> reply_text(const ReplyProperty& reply, std::size_t limit) {
  if (auto piece = check_piece(reply); !piece) return std::unexpected(piece.error());
  if (reply.bytes.size() > limit) return std::unexpected(ReplyError::TooLarge);
  return decoded(reply.type, reply.bytes);
}

std::expected<IncrementalReply, ReplyError> IncrementalReply::start(
    const ReplyProperty& announcement, std::size_t limit) {
  if (announcement.type != ReplyType::Incr) return std::unexpected(ReplyError::NotText);
  if (auto items = check_items(announcement); !items) return std::unexpected(items.error());
  if (announcement.format != 32) return std::unexpected(ReplyError::BadFormat);
  // The size is only a lower bound of what follows: owners that do not know it send none (or
  // 0), and further items are not expected but harmless.
  std::uint32_t size = 0;
  // check_items has made the length a multiple of four, so a non-empty announcement holds at least
  // the four bytes copied; memcpy reads them in machine order without needing alignment.
  if (!announcement.bytes.empty()) std::memcpy(&size, announcement.bytes.data(), sizeof size);
  if (size > limit) return std::unexpected(ReplyError::TooLarge);
  return IncrementalReply(size, limit);
}

std::expected<bool, ReplyError> IncrementalReply::add(const ReplyProperty& piece) {
  if (failed_) return std::unexpected(*failed_);
  // Once done, later pieces are ignored and every call returns true.
  if (done_) return true;
  // The empty piece that ends the answer may come in any type.
  if (piece.bytes.empty() && check_items(piece)) {
    done_ = true;
    return true;
  }
  auto checked = check_piece(piece);
  if (checked && !bytes_.empty() && piece.type != type_) {
    checked = std::unexpected(ReplyError::TypeChanged);
  }
  // bytes_ never exceeds limit_, so the subtraction cannot wrap: with limit 10 and 7 bytes held, a
  // 4-byte piece fails as TooLarge.
  if (checked && piece.bytes.size() > limit_ - bytes_.size()) {
    checked = std::unexpected(ReplyError::TooLarge);
  }
  if (!checked) {
    failed_ = checked.error();
    // The failure is kept and the collected bytes are released; every later add and text returns
    // the same error.
    bytes_.clear();
    return std::unexpected(*failed_);
  }
  type_ = piece.type;
  bytes_ += piece.bytes;
  return false;
}

std::expected<std::string, ReplyError> IncrementalReply::text() const {
  if (failed_) return std::unexpected(*failed_);
  return decoded(type_, bytes_);
}

}  // namespace orvane::platform
