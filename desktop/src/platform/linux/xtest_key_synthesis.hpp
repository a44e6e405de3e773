// Key synthesis on X11 with the XTest extension, one connection per session.
#pragma once

#include "platform/key_synthesis.hpp"

namespace orvane::platform::linux_backend {

class XTestKeySynthesis final : public KeySynthesis {
 public:
  std::expected<std::unique_ptr<KeySynthesisSession>, std::string> open_session(
      SentKeyObserver before_send) override;
};

}  // namespace orvane::platform::linux_backend
