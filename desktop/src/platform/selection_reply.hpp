// Text out of what another program wrote in answer to a selection request: one property, or an
// INCR announcement followed by the pieces it writes one after the other. Nothing here talks to
// a display; the backend reads the properties and says what their types are.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// The property types that matter to a reader of text; the backend maps its own names onto them.
enum class ReplyType {
  Utf8,    // UTF8_STRING, text/plain;charset=utf-8
  Latin1,  // STRING
  Incr,    // the announcement of an answer in pieces
  Other,
};

// A property as read: its type, its format (bits per item: 8, 16 or 32) and its items, format 32
// items as 32-bit values of four bytes each in the machine's byte order.
struct ReplyProperty {
  ReplyType type = ReplyType::Other;
  int format = 8;
  std::string bytes;
};

enum class ReplyError {
  BadFormat,    // a format other than 8, 16 or 32, or one the type cannot have
  OddLength,    // not a whole number of items
  InvalidUtf8,  // UTF-8 text that is not
  NotText,      // a type that is no text
  TooLarge,     // more than the reader takes
  TypeChanged,  // pieces of one answer in different types
};

// Says what went wrong, for the log and the clipboard's error text.
std::string_view describe(ReplyError error);

// The most text a reader takes from another program, announced or sent.
inline constexpr std::size_t MAX_TEXT_BYTES = std::size_t{128} << 20;

// Text as a reader of a selection takes it: up to its first NUL.
std::string_view up_to_nul(std::string_view text);

// A whole answer as UTF-8, up to its first NUL: UTF-8 checked, Latin-1 converted. An INCR
// announcement is NotText here: it goes to IncrementalReply.
std::expected<std::string, ReplyError> reply_text(const ReplyProperty& reply,
                                                  std::size_t limit = MAX_TEXT_BYTES);

// An answer in pieces: started from the INCR announcement, given each piece as it comes, done at
// the empty piece that ends it.
class IncrementalReply {
 public:
  static std::expected<IncrementalReply, ReplyError> start(const ReplyProperty& announcement,
                                                           std::size_t limit = MAX_TEXT_BYTES);

  // True once the empty piece has come; an error ends the answer (later pieces are refused).
  std::expected<bool, ReplyError> add(const ReplyProperty& piece);

  // The whole text, once done (until then, what came so far); the error that ended it, if one did.
  std::expected<std::string, ReplyError> text() const;

  // The announced lower bound of the size; 0 when the owner gave none.
  std::size_t announced() const { return announced_; }

 private:
  IncrementalReply(std::size_t announced, std::size_t limit)
      : announced_(announced), limit_(limit) {}

  std::size_t announced_;
  std::size_t limit_;
  ReplyType type_ = ReplyType::Utf8;  // the pieces', once bytes_ holds some
  bool done_ = false;
  std::optional<ReplyError> failed_;
  std::string bytes_;  // never more than limit_
};

}  // namespace orvane::platform
