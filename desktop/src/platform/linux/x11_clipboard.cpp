#include "platform/linux/x11_clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "orvane/text.hpp"
#include "platform/linux/x11_connection.hpp"
#include "platform/selection_reply.hpp"

namespace orvane::platform::linux_backend {

namespace {

using Clock = std::chrono::steady_clock;

// Texts above this go in pieces of this size, far below any server's request limit.
constexpr std::size_t INCR_CHUNK = 64 * 1024;

// A read waits up to READ_TIMEOUT per step on the other program; a call allows a few such waits.
constexpr std::chrono::milliseconds CALL_BOUND = X11Clipboard::READ_TIMEOUT * 4;

// Why a read gave no text: no answer in time, or an answer that is no text.
struct ReadFailure {
  std::optional<ReplyError> garbled;
};

}  // namespace

// Everything here runs on the owner's thread, which alone uses the connection.
class X11Clipboard::Owner {
 public:
  static std::expected<std::unique_ptr<Owner>, std::string> start() {
    auto display = open_display();
    if (!display) return std::unexpected(display.error());
    return std::unique_ptr<Owner>(new Owner(std::move(*display)));
  }

  ~Owner() {
    post([this] { stopping_ = true; });
    thread_.join();
    XDestroyWindow(display_.get(), window_);
  }

  // Runs `fn` on the owner's thread and gives its result, or `fallback` when the thread is gone
  // or does not get to it within `bound`.
  template <class R>
  R call(std::move_only_function<R()> fn, R fallback,
         std::chrono::milliseconds bound = CALL_BOUND) {
    auto promise = std::make_shared<std::promise<R>>();
    std::future<R> result = promise->get_future();
    if (!post([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); })) {
      return fallback;
    }
    if (result.wait_for(bound) != std::future_status::ready) return fallback;
    return result.get();
  }

  std::size_t transfers() const { return transfers_.size(); }

  bool alive() const {
    std::lock_guard lock(mutex_);
    return !ended_;
  }

  std::expected<std::optional<std::string>, std::string> get_text(Selection which) {
    Held& held = this->held(which);
    // The server, not our flag, says who owns it: another client may have taken it a moment
    // ago, and its SelectionClear may still be on its way to us.
    const Window owner = XGetSelectionOwner(display(), held.atom);
    if (owner == window_ && held.owned) return std::optional<std::string>(up_to_nul(*held.text));
    if (owner != window_) held.lose();
    if (owner == None) return std::optional<std::string>();
    // A form the owner garbles may come whole in the next one.
    std::optional<ReplyError> garbled;
    for (const Atom target : {atoms_.utf8_string, atoms_.text_plain_utf8, XA_STRING}) {
      auto read = convert(held.atom, target);
      if (!read && !read.error().garbled) return std::unexpected(std::string(CLIPBOARD_BUSY));
      if (!read) {
        garbled = read.error().garbled;
        continue;
      }
      if (!*read) continue;  // the owner has no such form
      return std::move(*read);
    }
    if (garbled) return std::unexpected(clipboard_unknown_error(describe(*garbled)));
    return std::optional<std::string>();
  }

  std::expected<void, std::string> set_text(std::string text, Selection which) {
    Held& held = this->held(which);
    // Requests served while we wait for the time get the text held until now, and a take
    // meanwhile clears that one, not this.
    const Time time = server_time();
    XSetSelectionOwner(display(), held.atom, window_, time);
    held.owned = XGetSelectionOwner(display(), held.atom) == window_;
    if (!held.owned) {
      held.lose();
      return std::unexpected(clipboard_unknown_error(CLIPBOARD_NOT_PLACED));
    }
    held.since = time;
    held.text = std::make_shared<const std::string>(std::move(text));
    held.latin1.reset();
    return {};
  }

  void release(Selection which) {
    Held& held = this->held(which);
    if (held.owned && XGetSelectionOwner(display(), held.atom) == window_) {
      XSetSelectionOwner(display(), held.atom, None, held.since);
      XFlush(display());
    }
    held.lose();
  }

  // The clipboard manager convention: it is asked to SAVE_TARGETS, takes our text in every
  // form we list and then owns the clipboard itself.
  HandOver hand_over() {
    Held& held = this->held(Selection::Clipboard);
    if (!held.owned || XGetSelectionOwner(display(), held.atom) != window_) {
      return HandOver::NotOurs;
    }
    if (XGetSelectionOwner(display(), atoms_.clipboard_manager) == None) return HandOver::NoManager;
    const Atom targets[] = {atoms_.utf8_string, atoms_.text_plain_utf8, XA_STRING};
    XChangeProperty(display(), window_, atoms_.save, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(targets), std::size(targets));
    XConvertSelection(display(), atoms_.clipboard_manager, atoms_.save_targets, atoms_.save,
                      window_, CurrentTime);
    // Its requests for the text are served meanwhile: a large text takes it many, so once it
    // reads, the wait is for its silence, within a bound in all.
    const auto asked = Clock::now();
    const auto deadline = [&] {
      const auto silence_ends = served_at_ > asked ? served_at_ + X11Clipboard::TRANSFER_IDLE
                                                   : asked + X11Clipboard::HAND_OVER_WAIT;
      return std::min(asked + X11Clipboard::HAND_OVER_LIMIT, silence_ends);
    };
    std::optional<XEvent> notify;
    do {
      notify = await(
          [&](const XEvent& e) {
            return e.type == SelectionNotify && e.xselection.requestor == window_ &&
                   e.xselection.selection == atoms_.clipboard_manager;
          },
          deadline());
    } while (!notify && Clock::now() < deadline());
    XDeleteProperty(display(), window_, atoms_.save);
    XFlush(display());
    if (!notify) return HandOver::NoAnswer;
    return notify->xselection.property == None ? HandOver::Refused : HandOver::Kept;
  }

 private:
  struct Atoms {
    Atom clipboard, primary, targets, timestamp, multiple, atom_pair, utf8_string, text_plain_utf8,
        incr, clipboard_manager, save_targets, transfer, time, save;
  };

  using Text = std::shared_ptr<const std::string>;

  // One selection as we hold it. Its text is shared with the answers in pieces that send it, so
  // however many requestors ask, it is held once (and once more as Latin-1, when asked for).
  struct Held {
    Atom atom = None;
    bool owned = false;
    Time since = CurrentTime;
    Text text = std::make_shared<const std::string>();
    Text latin1;  // made on the first request for STRING

    const Text& as_latin1() {
      if (!latin1) latin1 = std::make_shared<const std::string>(text::utf8_to_latin1_lossy(*text));
      return latin1;
    }
    void lose() {
      owned = false;
      text = std::make_shared<const std::string>();
      latin1.reset();
    }
  };

  // An answer to another program that goes in pieces.
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    Text bytes;
    std::size_t sent = 0;
    Clock::time_point deadline;  // ended unless the requestor reads on before
  };

  explicit Owner(DisplayPtr display) : display_(std::move(display)) {
    Display* d = display_.get();
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d, window_, PropertyChangeMask);
    atoms_ = {
        XInternAtom(d, "CLIPBOARD", False),    XA_PRIMARY,
        XInternAtom(d, "TARGETS", False),      XInternAtom(d, "TIMESTAMP", False),
        XInternAtom(d, "MULTIPLE", False),     XInternAtom(d, "ATOM_PAIR", False),
        XInternAtom(d, "UTF8_STRING", False),  XInternAtom(d, "text/plain;charset=utf-8", False),
        XInternAtom(d, "INCR", False),         XInternAtom(d, "CLIPBOARD_MANAGER", False),
        XInternAtom(d, "SAVE_TARGETS", False), XInternAtom(d, "ORVANE_CLIPBOARD", False),
        XInternAtom(d, "ORVANE_TIME", False),  XInternAtom(d, "ORVANE_SAVE", False)};
    held_[0].atom = atoms_.clipboard;
    held_[1].atom = atoms_.primary;
    XFlush(d);
    thread_ = std::thread([this] { serve(); });
  }

  Display* display() const { return display_.get(); }

  Held& held(Selection which) { return held_[which == Selection::Clipboard ? 0 : 1]; }
  Held* held_of(Atom selection) {
    for (Held& held : held_) {
      if (held.atom == selection) return &held;
    }
    return nullptr;
  }

  bool post(std::move_only_function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return false;
      tasks_.push_back(std::move(task));
    }
    wakeup_.notify();
    return true;
  }

  void serve() {
    while (!stopping_) {
      const WaitResult waited = wait_for_events(display(), &wakeup_, until_transfer_deadline());
      if (waited == WaitResult::Failed) break;
      if (waited == WaitResult::Woken) (void)wakeup_.take();
      run_tasks();
      while (!stopping_ && XPending(display()) > 0) {
        XEvent event;
        XNextEvent(display(), &event);
        handle(event);
      }
      end_idle_transfers();
    }
    std::deque<std::move_only_function<void()>> dropped;
    std::lock_guard lock(mutex_);
    ended_ = true;
    dropped.swap(tasks_);  // their callers get their fallback
  }

  void run_tasks() {
    for (;;) {
      std::move_only_function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  // Handles events until one matches; none when `deadline` passes first.
  template <class Matches>
  std::optional<XEvent> await(Matches matches, Clock::time_point deadline) {
    for (;;) {
      while (XPending(display()) > 0) {
        XEvent event;
        XNextEvent(display(), &event);
        if (matches(event)) return event;
        handle(event);
      }
      end_idle_transfers();
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
      if (wait_for_events(display(), nullptr, left) == WaitResult::Failed) return std::nullopt;
    }
  }

  // The server's time now: ICCCM asks owners for a real timestamp, not CurrentTime.
  Time server_time() {
    XChangeProperty(display(), window_, atoms_.time, XA_STRING, 8, PropModeAppend, nullptr, 0);
    auto event = await(
        [&](const XEvent& e) {
          return e.type == PropertyNotify && e.xproperty.window == window_ &&
                 e.xproperty.atom == atoms_.time;
        },
        Clock::now() + READ_TIMEOUT);
    return event ? event->xproperty.time : CurrentTime;
  }

  ReplyType reply_type(Atom type) const {
    if (type == atoms_.utf8_string || type == atoms_.text_plain_utf8) return ReplyType::Utf8;
    if (type == XA_STRING) return ReplyType::Latin1;
    if (type == atoms_.incr) return ReplyType::Incr;
    return ReplyType::Other;
  }

  // The whole of a property of our window, deleting it (which asks an INCR sender for more).
  // Format 32 items come as 32-bit values, whatever size Xlib gives them in.
  ReplyProperty take_property(Atom property) {
    ReplyProperty result;
    long offset = 0;
    for (;;) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display(), window_, property, offset, 1 << 18, False, AnyPropertyType,
                             &type, &format, &count, &after, &data) != Success) {
        break;
      }
      result.type = reply_type(type);
      result.format = format;
      if (data != nullptr) {
        if (format == 32) {
          for (unsigned long i = 0; i < count; ++i) {
            const auto item = static_cast<std::uint32_t>(reinterpret_cast<const long*>(data)[i]);
            result.bytes.append(reinterpret_cast<const char*>(&item), sizeof item);
          }
        } else {
          result.bytes.append(reinterpret_cast<const char*>(data), count * (format / 8));
        }
        XFree(data);
      }
      if (after == 0 || format != 8 || result.bytes.size() > MAX_TEXT_BYTES) break;
      offset += static_cast<long>(count / 4);
    }
    XDeleteProperty(display(), window_, property);
    XFlush(display());
    return result;
  }

  // The selection in `target`: the text, none when the owner refuses that form, an error when it
  // does not answer in time or answers something that is no text.
  std::expected<std::optional<std::string>, ReadFailure> convert(Atom selection, Atom target) {
    XDeleteProperty(display(), window_, atoms_.transfer);
    XConvertSelection(display(), selection, target, atoms_.transfer, window_, CurrentTime);
    auto notify = await(
        [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == window_ &&
                 e.xselection.selection == selection;
        },
        Clock::now() + READ_TIMEOUT);
    if (!notify) return std::unexpected(ReadFailure{});
    if (notify->xselection.property == None) return std::optional<std::string>();
    const ReplyProperty first = take_property(atoms_.transfer);
    if (first.type != ReplyType::Incr) {
      auto text = reply_text(first);
      if (!text) return std::unexpected(ReadFailure{text.error()});
      return std::optional<std::string>(std::move(*text));
    }
    auto reply = IncrementalReply::start(first);
    if (!reply) return std::unexpected(ReadFailure{reply.error()});
    // Each piece may take its time, the whole not for ever: an owner that trickles would hold
    // this thread, and every paste behind it.
    const auto read_ends = Clock::now() + X11Clipboard::READ_LIMIT;
    for (;;) {
      auto more = await(
          [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window_ &&
                   e.xproperty.atom == atoms_.transfer && e.xproperty.state == PropertyNewValue;
          },
          std::min(Clock::now() + READ_TIMEOUT, read_ends));
      if (!more) return std::unexpected(ReadFailure{});
      auto done = reply->add(take_property(atoms_.transfer));
      if (!done) return std::unexpected(ReadFailure{done.error()});
      if (*done) break;
    }
    auto text = reply->text();
    if (!text) return std::unexpected(ReadFailure{text.error()});
    return std::optional<std::string>(std::move(*text));
  }

  void handle(const XEvent& event) {
    switch (event.type) {
      case SelectionRequest:
        answer(event.xselectionrequest);
        break;
      case SelectionClear:
        // The clear of a take that came before our latest one may come after it: the server
        // says whether we still own it.
        if (Held* held = held_of(event.xselectionclear.selection);
            held != nullptr && event.xselectionclear.window == window_ &&
            XGetSelectionOwner(display(), held->atom) != window_) {
          held->lose();
        }
        break;
      case PropertyNotify:
        if (event.xproperty.state == PropertyDelete) continue_transfer(event.xproperty);
        break;
      case DestroyNotify:
        // A requestor gone, with the events we chose on its window: nobody reads its answers.
        end_transfers_to(event.xdestroywindow.window);
        break;
      default:
        break;
    }
  }

  void answer(const XSelectionRequestEvent& request) {
    // Obsolete clients name no property: the target is the property then.
    const Atom property = request.property != None ? request.property : request.target;
    Held* held = held_of(request.selection);
    bool given = false;
    if (held != nullptr && held->owned && request.owner == window_) {
      given = request.target == atoms_.multiple
                  ? request.property != None && answer_each(*held, request.requestor, property)
                  : convert_for(*held, request.requestor, property, request.target);
    }
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display();
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = given ? property : None;
    reply.xselection.time = request.time;
    XSendEvent(display(), request.requestor, False, NoEventMask, &reply);
    XFlush(display());
    // Silence is counted from the end of our part: making a large form can take a while.
    served_at_ = Clock::now();
  }

  // Writes `held` in the form `target` into the requestor's property; false for a form we do not
  // have, or an answer in pieces the requestor has no room for.
  bool convert_for(Held& held, Window requestor, Atom property, Atom target) {
    if (target == atoms_.targets) {
      const Atom targets[] = {atoms_.targets,     atoms_.timestamp,       atoms_.multiple,
                              atoms_.utf8_string, atoms_.text_plain_utf8, XA_STRING};
      XChangeProperty(display(), requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(targets), std::size(targets));
    } else if (target == atoms_.timestamp) {
      const long time = static_cast<long>(held.since);
      XChangeProperty(display(), requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&time), 1);
    } else if (target == atoms_.utf8_string || target == atoms_.text_plain_utf8) {
      return give(requestor, property, target, held.text);
    } else if (target == XA_STRING) {
      return give(requestor, property, XA_STRING, held.as_latin1());
    } else {
      return false;
    }
    return true;
  }

  // MULTIPLE: the requestor's property lists pairs of a target and a property; each is answered
  // in its property, and a pair we cannot answer gets None for its property.
  bool answer_each(Held& held, Window requestor, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display(), requestor, property, 0, 1 << 16, False, atoms_.atom_pair,
                           &type, &format, &count, &after, &data) != Success) {
      return false;
    }
    std::vector<Atom> pairs;
    if (data != nullptr && format == 32) {
      pairs.assign(reinterpret_cast<const Atom*>(data),
                   reinterpret_cast<const Atom*>(data) + count);
    }
    if (data != nullptr) XFree(data);
    if (type != atoms_.atom_pair || pairs.size() < 2) return false;
    pairs.resize(pairs.size() / 2 * 2);
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
      const Atom target = pairs[i];
      if (target == atoms_.multiple || pairs[i + 1] == None ||
          !convert_for(held, requestor, pairs[i + 1], target)) {
        pairs[i + 1] = None;
      }
    }
    XChangeProperty(display(), requestor, property, atoms_.atom_pair, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pairs.data()),
                    static_cast<int>(pairs.size()));
    return true;
  }

  // False when the text goes in pieces and the requestor has as many open as it may.
  bool give(Window requestor, Atom property, Atom type, const Text& bytes) {
    if (bytes->size() <= INCR_CHUNK) {
      XChangeProperty(display(), requestor, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes->data()),
                      static_cast<int>(bytes->size()));
      return true;
    }
    // A new answer in the same property replaces the old one.
    const bool again = std::erase_if(transfers_, [&](const Transfer& t) {
                         return t.requestor == requestor && t.property == property;
                       }) > 0;
    if (!again && transfers_to(requestor) >= X11Clipboard::MAX_TRANSFERS_PER_REQUESTOR) {
      return false;
    }
    // The requestor deletes the property each time it has read a piece; its end ends them all.
    XSelectInput(display(), requestor,
                 own_mask(requestor) | PropertyChangeMask | StructureNotifyMask);
    const long size = static_cast<long>(bytes->size());
    XChangeProperty(display(), requestor, property, atoms_.incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    transfers_.push_back(
        {requestor, property, type, bytes, 0, Clock::now() + X11Clipboard::TRANSFER_IDLE});
    return true;
  }

  void continue_transfer(const XPropertyEvent& event) {
    auto found = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
      return t.requestor == event.window && t.property == event.atom;
    });
    if (found == transfers_.end()) return;
    served_at_ = Clock::now();
    const std::size_t piece = std::min(INCR_CHUNK, found->bytes->size() - found->sent);
    XChangeProperty(display(), found->requestor, found->property, found->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(found->bytes->data() + found->sent),
                    static_cast<int>(piece));
    found->sent += piece;
    found->deadline = served_at_ + X11Clipboard::TRANSFER_IDLE;
    if (piece == 0) {  // the empty piece that ends it has gone out
      const Window requestor = found->requestor;
      transfers_.erase(found);
      stop_watching(requestor);
    }
    XFlush(display());
  }

  std::size_t transfers_to(Window requestor) const {
    return static_cast<std::size_t>(
        std::count_if(transfers_.begin(), transfers_.end(),
                      [&](const Transfer& t) { return t.requestor == requestor; }));
  }

  // What our own window always listens to, should it be a requestor too.
  long own_mask(Window window) const {
    return window == window_ ? PropertyChangeMask : NoEventMask;
  }

  // Once nothing more goes to the requestor, its events are of no more use to us.
  void stop_watching(Window requestor) {
    if (transfers_to(requestor) == 0) XSelectInput(display(), requestor, own_mask(requestor));
  }

  void end_transfers_to(Window requestor) {
    std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == requestor; });
  }

  // A requestor that has stopped reading: what it has not read stays unread.
  void end_idle_transfers() {
    const auto now = Clock::now();
    for (auto t = transfers_.begin(); t != transfers_.end();) {
      if (t->deadline > now) {
        ++t;
        continue;
      }
      const Window requestor = t->requestor;
      t = transfers_.erase(t);
      stop_watching(requestor);
    }
  }

  std::optional<std::chrono::milliseconds> until_transfer_deadline() const {
    if (transfers_.empty()) return std::nullopt;
    auto first = transfers_.front().deadline;
    for (const Transfer& t : transfers_) first = std::min(first, t.deadline);
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()),
                    std::chrono::milliseconds::zero());
  }

  DisplayPtr display_;
  Window window_ = None;
  Atoms atoms_{};
  Held held_[2];  // CLIPBOARD, PRIMARY
  std::list<Transfer> transfers_;
  Clock::time_point served_at_;  // the last request answered or piece sent

  mutable std::mutex mutex_;
  std::deque<std::move_only_function<void()>> tasks_;
  bool ended_ = false;
  bool stopping_ = false;  // only the owner's thread touches it
  Wakeup wakeup_;
  std::thread thread_;
};

X11Clipboard::X11Clipboard() = default;

X11Clipboard::~X11Clipboard() = default;

std::expected<X11Clipboard::Owner*, std::string> X11Clipboard::owner() {
  if (owner_ && !owner_->alive()) owner_.reset();
  if (!owner_) {
    auto started = Owner::start();
    if (!started) return std::unexpected(started.error());
    owner_ = std::move(*started);
  }
  return owner_.get();
}

std::expected<std::optional<std::string>, std::string> X11Clipboard::get_text(Selection which) {
  std::lock_guard lock(mutex_);
  auto owner = this->owner();
  if (!owner) return std::unexpected(clipboard_unknown_error(owner.error()));
  using Result = std::expected<std::optional<std::string>, std::string>;
  return (*owner)->call<Result>([owner = *owner, which] { return owner->get_text(which); },
                                std::unexpected(std::string(CLIPBOARD_BUSY)),
                                READ_LIMIT + CALL_BOUND);
}

std::expected<void, std::string> X11Clipboard::set_text(std::string_view utf8, Selection which) {
  std::lock_guard lock(mutex_);
  auto owner = this->owner();
  if (!owner) return std::unexpected(clipboard_unknown_error(owner.error()));
  using Result = std::expected<void, std::string>;
  return (*owner)->call<Result>(
      [owner = *owner, text = std::string(utf8), which]() mutable {
        return owner->set_text(std::move(text), which);
      },
      std::unexpected(std::string(CLIPBOARD_BUSY)));
}

void X11Clipboard::release(Selection which) {
  std::lock_guard lock(mutex_);
  if (!owner_ || !owner_->alive()) return;  // nothing held
  (void)owner_->call<bool>(
      [owner = owner_.get(), which] {
        owner->release(which);
        return true;
      },
      false);
}

HandOver X11Clipboard::hand_over() {
  std::lock_guard lock(mutex_);
  if (!owner_ || !owner_->alive()) return HandOver::NotOurs;
  return owner_->call<HandOver>([owner = owner_.get()] { return owner->hand_over(); },
                                HandOver::NoAnswer, HAND_OVER_LIMIT + CALL_BOUND);
}

std::size_t X11Clipboard::transfers_in_progress() {
  std::lock_guard lock(mutex_);
  if (!owner_ || !owner_->alive()) return 0;
  return owner_->call<std::size_t>([owner = owner_.get()] { return owner->transfers(); }, 0);
}

}  // namespace orvane::platform::linux_backend
