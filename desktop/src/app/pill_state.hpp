// What the pill shows. A value shared by the pill's controller and the event that carries it to
// the pill page, so it sits below both.
#pragma once

#include <string>
#include <variant>

namespace orvane::controller {

namespace pill_state {
struct Recording {
  friend bool operator==(const Recording&, const Recording&) = default;
};
struct HandsFree {
  friend bool operator==(const HandsFree&, const HandsFree&) = default;
};
struct Transcribing {
  friend bool operator==(const Transcribing&, const Transcribing&) = default;
};
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace pill_state

using PillState = std::variant<pill_state::Recording, pill_state::HandsFree,
                               pill_state::Transcribing, pill_state::Error>;

}  // namespace orvane::controller
