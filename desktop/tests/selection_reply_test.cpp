/*
 * Tests how selection replies become text. reply_text turns one whole property into text or a
 * ReplyError. IncrementalReply takes an INCR announcement through start, then takes pieces through
 * add until an empty piece ends the transfer. Each test walks a table of named cases and compares
 * the expected value or error directly, so the order in which the code checks type, item length,
 * format, size and encoding shows in which error each case expects. The limit passed to reply_text
 * and to start bounds the total bytes; for an incremental reply the announced size does not.
 */
#include "platform/selection_reply.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace orvane::platform {
namespace {

// Wraps raw bytes as a property of the given type. Format defaults to 8, the only format the text
// cases accept, so 16, 32, 7 and 0 are passed only to provoke format or length errors.
ReplyProperty bytes(ReplyType type, std::string data, int format = 8) {
  return {type, format, std::move(data)};
}

// An INCR announcement of `size` bytes, as the backend hands it over.
ReplyProperty announcement(std::uint32_t size) {
  // The 32-bit size is copied in the machine's own byte order into a four-byte string, which is
  // one format-32 item; the Announcements table concatenates two of these for its two-item case.
  std::string item(sizeof size, '\0');
  std::memcpy(item.data(), &size, sizeof size);
  return {ReplyType::Incr, 32, item};
}

TEST(SelectionReply, WholeAnswers) {
  struct Case {
    const char* name;
    ReplyProperty reply;
    std::expected<std::string, ReplyError> text;
  };
  // Which error wins shows the order of checks. "abc" at format 16 gives OddLength while "ab" at
  // 16 gives BadFormat, so item length is checked before format. An announcement (Incr, format 32)
  // gives NotText, so type is checked before either. Text is cut at the first NUL before UTF-8 is
  // validated, which is why "a\0\xff" still yields "a".
  const Case cases[] = {
      {"utf-8", bytes(ReplyType::Utf8, "Gr\u00fc\u00dfe \u65e5\u672c \U0001f389"),
       "Gr\u00fc\u00dfe \u65e5\u672c \U0001f389"},
      {"empty", bytes(ReplyType::Utf8, ""), ""},
      {"up to the first NUL", bytes(ReplyType::Utf8, std::string("a\0b", 3)), "a"},
      {"invalid after the NUL is not looked at", bytes(ReplyType::Utf8, std::string("a\0\xff", 3)),
       "a"},
      {"latin-1", bytes(ReplyType::Latin1, "caf\xe9 \xdf\xff"), "caf\u00e9 \u00df\u00ff"},
      {"invalid utf-8", bytes(ReplyType::Utf8, "caf\xe9"),
       std::unexpected(ReplyError::InvalidUtf8)},
      {"overlong utf-8", bytes(ReplyType::Utf8, "\xc0\xaf"),
       std::unexpected(ReplyError::InvalidUtf8)},
      {"cut inside a character", bytes(ReplyType::Utf8, "\xe6\x97"),
       std::unexpected(ReplyError::InvalidUtf8)},
      {"surrogate", bytes(ReplyType::Utf8, "\xed\xa0\x80"),
       std::unexpected(ReplyError::InvalidUtf8)},
      {"text in format 16", bytes(ReplyType::Utf8, "ab", 16),
       std::unexpected(ReplyError::BadFormat)},
      {"text in format 32", bytes(ReplyType::Latin1, "abcd", 32),
       std::unexpected(ReplyError::BadFormat)},
      {"no such format", bytes(ReplyType::Utf8, "abc", 7), std::unexpected(ReplyError::BadFormat)},
      {"format 0", bytes(ReplyType::Utf8, "", 0), std::unexpected(ReplyError::BadFormat)},
      {"half an item of 16", bytes(ReplyType::Utf8, "abc", 16),
       std::unexpected(ReplyError::OddLength)},
      {"part of an item of 32", bytes(ReplyType::Utf8, "abcdef", 32),
       std::unexpected(ReplyError::OddLength)},
      {"another type", bytes(ReplyType::Other, "abc"), std::unexpected(ReplyError::NotText)},
      {"an announcement", announcement(10), std::unexpected(ReplyError::NotText)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reply_text(c.reply), c.text) << c.name;
  }
  // The optional second argument is a byte limit: 5 bytes at limit 5 pass and 6 give TooLarge, so
  // the bound is inclusive.
  EXPECT_EQ(reply_text(bytes(ReplyType::Utf8, "12345"), 5), "12345");
  EXPECT_EQ(reply_text(bytes(ReplyType::Utf8, "123456"), 5), std::unexpected(ReplyError::TooLarge));
}

TEST(SelectionReply, Announcements) {
  struct Case {
    const char* name;
    ReplyProperty announcement;
    std::expected<std::size_t, ReplyError> size;
  };
  const std::string two_items = announcement(7).bytes + announcement(9).bytes;
  // start is called with a limit of 1000 below, so 1000 is accepted and 1001 rejected, and
  // UINT32_MAX is refused as too large. An empty announcement reads as size 0 rather than an
  // error. With two items only the first one, 7, is used.
  const Case cases[] = {
      {"a size", announcement(600), 600},
      {"size zero", announcement(0), 0},
      {"at the limit", announcement(1000), 1000},
      {"above the limit", announcement(1001), std::unexpected(ReplyError::TooLarge)},
      {"the largest size there is", announcement(UINT32_MAX),
       std::unexpected(ReplyError::TooLarge)},
      {"two items: the first counts", {ReplyType::Incr, 32, two_items}, 7},
      {"no size, as some owners of large texts announce", {ReplyType::Incr, 32, ""}, 0},
      {"in format 8", {ReplyType::Incr, 8, "abcd"}, std::unexpected(ReplyError::BadFormat)},
      {"half an item", {ReplyType::Incr, 32, "ab"}, std::unexpected(ReplyError::OddLength)},
      {"not an announcement", bytes(ReplyType::Utf8, "abcd"), std::unexpected(ReplyError::NotText)},
  };
  for (const Case& c : cases) {
    auto started = IncrementalReply::start(c.announcement, 1000);
    // A case expecting a size must start successfully. A case expecting an error compares only the
    // error, since error() on a successful result may not be taken.
    if (c.size) {
      ASSERT_TRUE(started) << c.name;
      EXPECT_EQ(started->announced(), *c.size) << c.name;
    } else {
      EXPECT_EQ(started.error(), c.size.error()) << c.name;
    }
  }
}

TEST(SelectionReply, Pieces) {
  struct Case {
    const char* name;
    std::vector<ReplyProperty> pieces;  // the empty one that ends it included, when it comes
    std::expected<std::string, ReplyError> text;
    // The value the last successful add should return: true once the empty ending piece has
    // arrived, false while more is expected.
    bool done = true;
  };
  const std::string emoji = "\U0001f389";  // four bytes, split between pieces below
  // The type of the empty ending piece is not compared, so an Other end closes a Latin-1 transfer,
  // while a change of type among data pieces gives TypeChanged. UTF-8 is validated over the joined
  // bytes, which lets a four-byte character be split across pieces. An announcement sent as a
  // piece is NotText.
  const Case cases[] = {
      {"pieces joined",
       {bytes(ReplyType::Utf8, "Gr\u00fc"), bytes(ReplyType::Utf8, "\u00dfe"),
        bytes(ReplyType::Utf8, "")},
       "Gr\u00fc\u00dfe"},
      {"a character split between pieces",
       {bytes(ReplyType::Utf8, emoji.substr(0, 1)), bytes(ReplyType::Utf8, emoji.substr(1)),
        bytes(ReplyType::Utf8, "")},
       emoji},
      {"nothing but the end", {bytes(ReplyType::Utf8, "")}, ""},
      {"the end in another type",
       {bytes(ReplyType::Latin1, "\xe9"), bytes(ReplyType::Other, "")},
       "\u00e9"},
      {"latin-1 pieces",
       {bytes(ReplyType::Latin1, "caf"), bytes(ReplyType::Latin1, "\xe9"),
        bytes(ReplyType::Latin1, "")},
       "caf\u00e9"},
      {"up to the first NUL",
       {bytes(ReplyType::Utf8, "ab"), bytes(ReplyType::Utf8, std::string("c\0d", 3)),
        bytes(ReplyType::Utf8, "")},
       "abc"},
      {"invalid utf-8 over all pieces",
       {bytes(ReplyType::Utf8, "ok"), bytes(ReplyType::Utf8, "\xff"), bytes(ReplyType::Utf8, "")},
       std::unexpected(ReplyError::InvalidUtf8)},
      {"the type changes",
       {bytes(ReplyType::Utf8, "a"), bytes(ReplyType::Latin1, "b"), bytes(ReplyType::Utf8, "")},
       std::unexpected(ReplyError::TypeChanged)},
      {"a piece in format 16",
       {bytes(ReplyType::Utf8, "a"), bytes(ReplyType::Utf8, "bc", 16), bytes(ReplyType::Utf8, "")},
       std::unexpected(ReplyError::BadFormat)},
      {"a piece that is no text",
       {bytes(ReplyType::Other, "a"), bytes(ReplyType::Utf8, "")},
       std::unexpected(ReplyError::NotText)},
      {"an announcement inside",
       {announcement(4), bytes(ReplyType::Utf8, "")},
       std::unexpected(ReplyError::NotText)},
      {"up to the limit",
       {bytes(ReplyType::Utf8, "12345"), bytes(ReplyType::Utf8, "67890"),
        bytes(ReplyType::Utf8, "")},
       "1234567890"},
      {"past the limit, more than announced",
       {bytes(ReplyType::Utf8, "12345"), bytes(ReplyType::Utf8, "678901"),
        bytes(ReplyType::Utf8, "")},
       std::unexpected(ReplyError::TooLarge)},
      {"a piece of half an item",
       {bytes(ReplyType::Utf8, "a"), bytes(ReplyType::Utf8, "b", 16)},
       std::unexpected(ReplyError::OddLength),
       false},
      {"no end yet", {bytes(ReplyType::Utf8, "so far")}, "so far", false},
  };
  for (const Case& c : cases) {
    // Every case starts from an announcement of 4 with a limit of 10. "12345"+"67890" fills
    // exactly 10 bytes and passes, while 11 bytes give TooLarge. Both exceed the announced 4, so
    // only the limit bounds the total.
    auto reply = IncrementalReply::start(announcement(4), 10);
    ASSERT_TRUE(reply) << c.name;
    // Feeding stops at the first error and added keeps that error, so done is compared only when
    // every piece was taken.
    std::expected<bool, ReplyError> added = false;
    for (const ReplyProperty& piece : c.pieces) {
      added = reply->add(piece);
      if (!added) break;
    }
    if (added) {
      EXPECT_EQ(*added, c.done) << c.name;
    }
    EXPECT_EQ(reply->text(), c.text) << c.name;
    // After an error, or after the end, nothing more is taken.
    auto later = reply->add(bytes(ReplyType::Utf8, "more"));
    // Errors found by add stick: a later add returns the same error. InvalidUtf8 is excluded
    // because it is found only when text() validates the joined bytes, after add has accepted
    // every piece. For completed transfers a further add returns true and leaves the text
    // unchanged.
    if (!c.text && c.text.error() != ReplyError::InvalidUtf8) {
      EXPECT_EQ(later, std::unexpected(c.text.error())) << c.name;
    } else if (c.done) {
      EXPECT_EQ(later, true) << c.name;
      EXPECT_EQ(reply->text(), c.text) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvane::platform
