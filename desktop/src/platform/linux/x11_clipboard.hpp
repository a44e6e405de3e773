// The clipboard on X11: a selection owner of our own (an unmapped window on a connection and a
// thread of its own) that serves TARGETS, MULTIPLE, UTF8_STRING, text/plain;charset=utf-8 and
// STRING for as long as it owns CLIPBOARD (or PRIMARY), so a paste can read the text long after
// set_text returned. Large texts go both ways in increments (INCR). At the end the clipboard
// manager, if there is one, is given the text.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>

#include "platform/clipboard.hpp"

namespace orvane::platform::linux_backend {

class X11Clipboard final : public Clipboard {
 public:
  // Connects on first use, not before.
  X11Clipboard();
  ~X11Clipboard() override;

  // Another owner's text, asked for as UTF-8, then as text/plain;charset=utf-8, then as Latin-1
  // STRING; an owner that does not answer within READ_TIMEOUT counts as holding the clipboard.
  // A text in pieces waits up to READ_TIMEOUT for each, READ_LIMIT for them all.
  std::expected<std::optional<std::string>, std::string> get_text(Selection which) override;
  std::expected<void, std::string> set_text(std::string_view utf8, Selection which) override;
  void release(Selection which) override;
  // Waits for the manager's answer, serving its requests meanwhile: HAND_OVER_WAIT for its first
  // request, then as long as it goes on reading (a large text takes it many requests, and a busy
  // manager may pause between them as any reader may, TRANSFER_IDLE), HAND_OVER_LIMIT in all.
  HandOver hand_over() override;

  // The answers in pieces being sent to other programs now; for tests.
  std::size_t transfers_in_progress();

  static constexpr std::chrono::milliseconds READ_TIMEOUT{1000};
  static constexpr std::chrono::milliseconds READ_LIMIT{10000};
  static constexpr std::chrono::milliseconds HAND_OVER_WAIT{1000};
  static constexpr std::chrono::milliseconds HAND_OVER_LIMIT{10000};
  // An answer in pieces ends when its requestor goes away or has read nothing for this long.
  static constexpr std::chrono::milliseconds TRANSFER_IDLE{5000};
  // The most answers in pieces one requestor window may have open; further ones are refused.
  static constexpr std::size_t MAX_TRANSFERS_PER_REQUESTOR = 8;

 private:
  class Owner;
  std::expected<Owner*, std::string> owner();

  std::mutex mutex_;  // one caller at a time; the owner thread serves the X side meanwhile
  std::unique_ptr<Owner> owner_;
};

}  // namespace orvane::platform::linux_backend
