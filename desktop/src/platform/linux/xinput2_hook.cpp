#include "platform/linux/xinput2_hook.hpp"

#include <X11/X.h>
#include <X11/Xproto.h>
#include <X11/extensions/XI2proto.h>
#include <fmt/format.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "orvane/log.hpp"
#include "platform/linux/x11_keys.hpp"
#include "platform/linux/x11_raw_connection.hpp"

namespace orvane::platform::linux_backend {

namespace {

static_assert(sizeof(xQueryExtensionReq) == sz_xQueryExtensionReq);
static_assert(sizeof(xXIQueryVersionReq) == sz_xXIQueryVersionReq);
static_assert(sizeof(xXISelectEventsReq) == sz_xXISelectEventsReq);
static_assert(sizeof(xXIRawEvent) == 32);

constexpr std::string_view XI_NAME = "XInputExtension";

template <class T>
T packet_as(XPacket packet) {
  T value{};
  std::memcpy(&value, packet.data(), std::min(sizeof value, packet.size()));
  return value;
}

template <std::size_t N, class T>
void put(std::array<std::uint8_t, N>& request, std::size_t offset, const T& part) {
  static_assert(N % 4 == 0);
  std::memcpy(request.data() + offset, &part, sizeof part);
}

// When the hook saw a key go down, on the clock the other backends' debug lines use: what the
// time to the first microphone data is measured from. The key itself is not written down.
void log_key_down(spdlog::logger& logger) {
  if (!logger.should_log(spdlog::level::debug)) return;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  logger.debug("key down seen at {:.3f} ms (steady clock)",
               std::chrono::duration<double, std::milli>(now).count());
}

// The hook's events among what the server sends; nothing else is looked at.
class Dispatcher {
 public:
  explicit Dispatcher(std::function<void(const InputEvent& event)> callback)
      : callback_(std::move(callback)) {}

  void set_opcode(std::uint8_t opcode) { opcode_ = opcode; }

  void operator()(XPacket packet) const {
    if ((packet[0] & 0x7f) != GenericEvent || !opcode_ || packet[1] != *opcode_) return;
    const auto raw = packet_as<xXIRawEvent>(packet);
    switch (raw.evtype) {
      case XI_RawKeyPress:
        log_key_down(*logger_);
        callback_(KeyEvent{KeyEvent::Action::Down, map_os_key(raw.detail)});
        break;
      case XI_RawKeyRelease:
        callback_(KeyEvent{KeyEvent::Action::Up, map_os_key(raw.detail)});
        break;
      case XI_RawButtonPress:
      case XI_RawButtonRelease:
        callback_(MouseEvent{});
        break;
      default:
        break;
    }
  }

 private:
  std::function<void(const InputEvent& event)> callback_;
  std::optional<std::uint8_t> opcode_;  // of XInput, once known
  std::shared_ptr<spdlog::logger> logger_ = log::get("orvane_lib::hotkey");
};

// XInput's major opcode; none when the server has no XInput.
std::expected<std::optional<std::uint8_t>, std::string> query_xinput(RawXConnection& connection,
                                                                     const Dispatcher& dispatch) {
  std::array<std::uint8_t, sz_xQueryExtensionReq + 16> request{};
  xQueryExtensionReq header{};
  header.reqType = X_QueryExtension;
  header.length = request.size() / 4;
  header.nbytes = XI_NAME.size();
  put(request, 0, header);
  std::memcpy(request.data() + sz_xQueryExtensionReq, XI_NAME.data(), XI_NAME.size());
  auto sent = connection.send(request);
  if (!sent) return std::unexpected(sent.error());
  auto answer = connection.reply(*sent, dispatch);
  if (!answer) return std::unexpected(answer.error());
  const auto reply = packet_as<xQueryExtensionReply>(*answer);
  if (!reply.present) return std::nullopt;
  return reply.major_opcode;
}

// From 2.1 on, raw events arrive even while another client grabs the keyboard.
std::expected<void, std::string> announce_xinput_2_2(RawXConnection& connection,
                                                     std::uint8_t opcode,
                                                     const Dispatcher& dispatch) {
  std::array<std::uint8_t, sz_xXIQueryVersionReq> request{};
  put(request, 0,
      xXIQueryVersionReq{.reqType = opcode,
                         .ReqType = X_XIQueryVersion,
                         .length = sz_xXIQueryVersionReq / 4,
                         .major_version = 2,
                         .minor_version = 2});
  auto sent = connection.send(request);
  if (!sent) return std::unexpected(sent.error());
  auto answer = connection.reply(*sent, dispatch);
  if (!answer) return std::unexpected("XInput 2.2 is needed: " + answer.error());
  const auto reply = packet_as<xXIQueryVersionReply>(*answer);
  if (reply.major_version < 2) {
    return std::unexpected(fmt::format("the X server has XInput {}.{}, 2.2 is needed",
                                       reply.major_version, reply.minor_version));
  }
  return {};
}

// Selects `events` for every master device on the root window, replacing an earlier selection,
// and waits until the server has taken it.
std::expected<void, std::string> select_raw(RawXConnection& connection, std::uint8_t opcode,
                                            std::initializer_list<int> events,
                                            const Dispatcher& dispatch) {
  unsigned char bits[4] = {};  // up to XI_RawMotion
  for (int event : events) XISetMask(bits, event);
  std::array<std::uint8_t, sz_xXISelectEventsReq + sizeof(xXIEventMask) + sizeof bits> select{};
  put(select, 0,
      xXISelectEventsReq{.reqType = opcode,
                         .ReqType = X_XISelectEvents,
                         .length = select.size() / 4,
                         .win = connection.root(),
                         .num_masks = 1,
                         .pad = 0});
  put(select, sz_xXISelectEventsReq, xXIEventMask{.deviceid = XIAllMasterDevices, .mask_len = 1});
  std::memcpy(select.data() + sz_xXISelectEventsReq + sizeof(xXIEventMask), bits, sizeof bits);
  // A request with a reply behind it: its answer comes after the selection's error, if any.
  std::array<std::uint8_t, sz_xReq> sync{};
  put(sync, 0, xReq{.reqType = X_GetInputFocus, .data = 0, .length = 1});
  if (auto sent = connection.send(select); !sent) return std::unexpected(sent.error());
  auto synced = connection.send(sync);
  if (!synced) return std::unexpected(synced.error());
  auto answer = connection.reply(*synced, dispatch);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

}  // namespace

std::expected<void, std::string> XInput2Hook::run(
    std::function<void(const InputEvent& event)> callback) {
  auto connection = RawXConnection::open();
  if (!connection) return std::unexpected("keyboard: " + connection.error());
  Dispatcher dispatch(std::move(callback));

  auto opcode = query_xinput(*connection, dispatch);
  if (!opcode) return std::unexpected("keyboard: " + opcode.error());
  if (!*opcode) {
    return std::unexpected(std::string("keyboard: the X server has no XInput extension"));
  }
  dispatch.set_opcode(**opcode);
  if (auto version = announce_xinput_2_2(*connection, **opcode, dispatch); !version) {
    return std::unexpected("keyboard: " + version.error());
  }
  if (auto keys = select_raw(*connection, **opcode, {XI_RawKeyPress, XI_RawKeyRelease}, dispatch);
      !keys) {
    return std::unexpected("keyboard: " + keys.error());
  }
  // Buttons, not motion: the detector does nothing with either, and motion would wake the hook
  // for every pixel the pointer moves.
  if (auto all = select_raw(
          *connection, **opcode,
          {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease}, dispatch);
      !all) {
    return std::unexpected("mouse: " + all.error());
  }
  // From here on no key is missed: what waits for the hook can start typing.
  log::get("orvane_lib::hotkey")->debug("keyboard hook serving");
  (void)stop_.take();

  // One wake-up and one read for what the server sent, however many events that is.
  XPacketReader& packets = connection->packets();
  pollfd watched[2] = {{connection->fd(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
  for (;;) {
    while (auto packet = packets.next()) dispatch(*packet);
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(X_CONNECTION_LOST));
    }
    if (watched[1].revents != 0 && stop_.take()) {
      return std::unexpected(std::string("the hook was stopped"));
    }
    if (watched[0].revents != 0 && packets.read() == XPacketReader::Read::Closed) {
      return std::unexpected(std::string(X_CONNECTION_LOST));
    }
  }
}

}  // namespace orvane::platform::linux_backend
