// Any answer another program writes to a selection request, whole or in pieces, through the
// reader of its text: what it accepts is valid UTF-8 without NUL, what it takes in pieces reads
// as the same pieces would whole, it never holds more than its limit, and an answer that ended
// (done or failed) stays as it ended.
// Input: one byte for the limit, then pieces of [type, format, length, bytes…]; the first piece
// is read whole and, as an INCR announcement, starts the answer in pieces that the rest make up.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "orvane/text.hpp"
#include "platform/selection_reply.hpp"

using namespace orvane::platform;
using orvane::fuzz::check;

namespace {

std::vector<ReplyProperty> pieces_of(std::string_view input) {
  std::vector<ReplyProperty> pieces;
  while (input.size() >= 3) {
    ReplyProperty piece;
    piece.type = static_cast<ReplyType>(static_cast<unsigned char>(input[0]) % 4);
    // Mostly the formats a reader meets, now and then one it must refuse.
    const auto format = static_cast<unsigned char>(input[1]);
    piece.format = format < 250 ? 8 << (format % 3) : format;
    const std::size_t length = static_cast<unsigned char>(input[2]);
    input.remove_prefix(3);
    piece.bytes = std::string(input.substr(0, length));
    input.remove_prefix(piece.bytes.size());
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

void check_text(const std::string& text) {
  check(orvane::text::is_valid_utf8(text));
  check(text.find('\0') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // Small limits reach the size checks; 255 stands for no practical limit.
  const std::size_t limit = data[0] == 255 ? MAX_TEXT_BYTES : data[0];
  const auto pieces =
      pieces_of(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  if (pieces.empty()) return 0;

  for (const auto& piece : pieces) {
    const auto whole = reply_text(piece, limit);
    if (!whole) continue;
    check_text(*whole);
    check(piece.bytes.size() <= limit);
    const std::string_view before_nul =
        std::string_view(piece.bytes).substr(0, piece.bytes.find('\0'));
    check(*whole == (piece.type == ReplyType::Latin1 ? orvane::text::latin1_to_utf8(before_nul)
                                                     : std::string(before_nul)));
  }

  auto reply = IncrementalReply::start(pieces.front(), limit);
  if (!reply) return 0;
  check(reply->announced() <= limit);
  std::string joined;
  ReplyType type = ReplyType::Utf8;
  bool done = false;
  bool failed = false;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const auto added = reply->add(pieces[i]);
    if (failed) {
      check(!added);
      continue;
    }
    if (done) {
      check(added && *added);
      continue;
    }
    if (!added) {
      failed = true;
      check(!reply->text());
      continue;
    }
    done = *added;
    if (!done) {
      if (joined.empty()) type = pieces[i].type;
      joined += pieces[i].bytes;
      check(joined.size() <= limit);
    }
  }
  const auto text = reply->text();
  if (failed) return 0;
  const auto as_one = reply_text(ReplyProperty{.type = type, .format = 8, .bytes = joined});
  check(text.has_value() == as_one.has_value());
  if (text) {
    check_text(*text);
    check(*text == *as_one);
  }
  return 0;
}
