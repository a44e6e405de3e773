/*
 * Parses JSON text into a Value tree that records line and column for each value and key, and
 * reads Values into typed results with readable errors. A CountingIterator advances a shared
 * ReadPoint as nlohmann-json's SAX parser consumes characters; TreeBuilder reads that point to
 * stamp positions, keeps open containers on a stack and attaches each finished value to its parent
 * or to the root. Only the first error is kept, formatted by `at` as "message at line L column C".
 * from_nlohmann builds the same tree from an already-parsed document, but without positions.
 * read_object matches members to Field entries by any of their names and rejects duplicates and
 * missing required fields.
 */
#include "orvane/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>

namespace orvane::json {

namespace {

// How far the parser has read, and on which line: kept up to date as each character goes by, so
// that a value's position costs nothing however long the text.
struct ReadPoint {
  std::size_t consumed = 0;
  std::size_t line = 1;
  std::size_t line_start = 0;           // offset of the current line's first character
  std::size_t previous_line_start = 0;  // the same for the line before it

  void step_over(char c) {
    ++consumed;
    if (c == '\n') {
      ++line;
      previous_line_start = line_start;
      line_start = consumed;
    }
  }

  Position here() const { return {line, consumed - line_start}; }

  // The position after the first `offset` characters, for an offset the parser has read. The
  // lexer puts back at most one character, so the places it names lie on the current line or at
  // the end of the one before.
  Position at(std::size_t offset) const {
    offset = std::min(offset, consumed);
    if (offset >= line_start) return {line, offset - line_start};
    // An offset before line_start lies on the previous line; the inner min keeps the subtraction
    // from wrapping below zero.
    return {line - 1, offset - std::min(offset, previous_line_start)};
  }
};

// Lets the SAX handler know how far the parser has read, which nlohmann-json does not tell.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // All iterators built by parse share one ReadPoint, so copies made by postfix ++ still advance
  // the same counter.
  CountingIterator(const char* at, ReadPoint* read) : at_(at), read_(read) {}

  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    // The character is counted before the pointer moves, so a newline starts the new line only
    // once it has been passed.
    read_->step_over(*at_);
    ++at_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  // Only the pointer is compared, so the parser stops at the end iterator whatever read_ holds.
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
    return a.at_ == b.at_;
  }

 private:
  const char* at_;
  ReadPoint* read_;
};

// Characters that may appear in a JSON number; add_number uses them to find a number's extent in
// the text.
bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

class TreeBuilder {
 public:
  using json = nlohmann::json;

  TreeBuilder(std::string_view text, const ReadPoint* read) : text_(text), read_(read) {}

  bool null() { return add(Value{.kind = Kind::Null}); }
  bool boolean(bool v) { return add(Value{.kind = Kind::Boolean, .boolean = v}); }
  bool number_integer(json::number_integer_t v) {
    // Non-negative integers become Unsigned so that read_u64 and read_u32 accept them: 5 gives
    // Unsigned with unsigned_ 5, while -3 gives Integer with unsigned_ 0.
    return add_number(Value{.kind = v < 0 ? Kind::Integer : Kind::Unsigned,
                            .integer = v,
                            .unsigned_ = v < 0 ? 0 : static_cast<std::uint64_t>(v),
                            .number = static_cast<double>(v),
                            .text = std::to_string(v)});
  }
  bool number_unsigned(json::number_unsigned_t v) {
    return add_number(Value{.kind = Kind::Unsigned,
                            .unsigned_ = v,
                            .number = static_cast<double>(v),
                            .text = std::to_string(v)});
  }
  bool number_float(json::number_float_t v, const json::string_t& written) {
    // Keeps the number as written, so describe can show "1.50" rather than a reprinted double.
    return add_number(Value{.kind = Kind::Float, .number = v, .text = written});
  }
  bool string(json::string_t& v) { return add(Value{.kind = Kind::String, .text = std::move(v)}); }
  bool binary(json::binary_t&) { return fail("binary values are not JSON", here()); }

  bool start_object(std::size_t) { return open(Kind::Object); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  // The key waits on the innermost frame until its value arrives; attach then moves it into the
  // Member along with the position reached when the key was read.
  bool key(json::string_t& k) {
    Frame& frame = stack_.back();
    frame.pending_key = std::move(k);
    frame.pending_key_position = here();
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // position is the parser's character offset, which read_->at turns into a line and column.
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..." keeps
    // only the reason; our own position follows it.
    if (const auto colon = what.find(": "); colon != std::string_view::npos) {
      what.remove_prefix(colon + 2);
    }
    return fail(what, read_->at(position));
  }

  std::expected<Value, Error> result() && {
    if (error_) return std::unexpected(std::move(*error_));
    if (!root_) return std::unexpected(at("EOF while parsing a value", Position{1, 0}));
    return std::move(*root_);
  }

 private:
  struct Frame {
    Value value;
    std::string pending_key;
    std::optional<Position> pending_key_position;
  };

  Position here() const { return read_->here(); }

  bool fail(std::string_view message, Position pos) {
    // Returning false tells the SAX parser to stop; the check keeps the earliest error when
    // several arrive.
    if (!error_) error_ = at(message, pos);
    return false;
  }

  bool add_number(Value v) {
    // The lexer reads one character past a number to see where it ends.
    std::size_t end = read_->consumed;
    // For "[12]" the lexer has consumed 4 characters and text_[3] is ']', so end becomes 3 and the
    // position is column 3, just past "12"; at the end of the text "12" keeps end 2.
    if (end > 0 && end <= text_.size() && !is_number_char(text_[end - 1])) --end;
    // nlohmann-json hands "-0" over as the integer 0; its sign must keep it out of unsigned fields.
    if (v.kind == Kind::Unsigned && v.unsigned_ == 0) {
      // Walks back over number characters to find where the literal starts: for "[-0]" start is 1
      // and end is 3, giving "-0".
      std::size_t start = std::min(end, text_.size());
      while (start > 0 && is_number_char(text_[start - 1])) --start;
      if (text_.substr(start, end - start).starts_with('-')) {
        v.kind = Kind::Integer;
        v.number = -0.0;
        v.text = "-0";
      }
    }
    v.position = read_->at(end);
    return attach(std::move(v));
  }

  bool add(Value v) {
    v.position = here();
    return attach(std::move(v));
  }

  bool open(Kind kind) {
    // MAX_DEPTH caps how many containers may be open at once; the error stops the parse before the
    // stack grows further.
    if (stack_.size() + 1 > MAX_DEPTH) return fail("recursion limit exceeded", here());
    stack_.push_back(Frame{Value{.kind = kind}, {}, {}});
    return true;
  }

  bool close() {
    Value v = std::move(stack_.back().value);
    stack_.pop_back();
    // A container's position is where its closing bracket was read, not where it opened.
    v.position = here();
    return attach(std::move(v));
  }

  bool attach(Value v) {
    // An empty stack means the value is top-level and becomes the result.
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& frame = stack_.back();
    if (frame.value.kind == Kind::Array) {
      frame.value.elements.push_back(std::move(v));
    } else {
      // Members keep document order, duplicates included; read_object is what rejects repeated
      // fields.
      frame.value.members.push_back(
          Member{std::move(frame.pending_key), frame.pending_key_position, std::move(v)});
    }
    return true;
  }

  std::string_view text_;
  const ReadPoint* read_;
  std::vector<Frame> stack_;
  std::optional<Value> root_;
  std::optional<Error> error_;
};

// Builds the same Value shapes as TreeBuilder without positions; depth counts enclosing
// containers, checked against MAX_DEPTH as open does.
std::expected<Value, Error> convert(const nlohmann::json& value, std::size_t depth) {
  using json = nlohmann::json;
  switch (value.type()) {
    case json::value_t::null:
    // Discarded values, which nlohmann-json uses for rejected input, become plain Null.
    case json::value_t::discarded:
      return Value{.kind = Kind::Null};
    case json::value_t::boolean:
      return Value{.kind = Kind::Boolean, .boolean = value.get<bool>()};
    case json::value_t::number_integer: {
      const auto v = value.get<std::int64_t>();
      return Value{.kind = v < 0 ? Kind::Integer : Kind::Unsigned,
                   .integer = v,
                   .unsigned_ = v < 0 ? 0 : static_cast<std::uint64_t>(v),
                   .number = static_cast<double>(v),
                   .text = std::to_string(v)};
    }
    case json::value_t::number_unsigned: {
      const auto v = value.get<std::uint64_t>();
      return Value{.kind = Kind::Unsigned,
                   .unsigned_ = v,
                   .number = static_cast<double>(v),
                   .text = std::to_string(v)};
    }
    case json::value_t::number_float: {
      const auto v = value.get<double>();
      // The text is the double dumped again by nlohmann-json, so it may be spelled differently
      // from the source text.
      return Value{.kind = Kind::Float, .number = v, .text = json(v).dump()};
    }
    case json::value_t::string:
      return Value{.kind = Kind::String, .text = value.get<std::string>()};
    case json::value_t::binary:
      return std::unexpected(Error("binary values are not JSON"));
    case json::value_t::array:
    case json::value_t::object: {
      if (depth + 1 > MAX_DEPTH) return std::unexpected(Error("recursion limit exceeded"));
      Value out{.kind = value.is_array() ? Kind::Array : Kind::Object};
      for (auto it = value.begin(); it != value.end(); ++it) {
        auto inner = convert(*it, depth + 1);
        if (!inner) return std::unexpected(inner.error());
        if (value.is_array()) {
          out.elements.push_back(std::move(*inner));
        } else {
          out.members.push_back(Member{it.key(), std::nullopt, std::move(*inner)});
        }
      }
      return out;
    }
  }
  // Reached only for a type the switch does not name, giving a default Value.
  return Value{};
}

}  // namespace

std::expected<Value, Error> parse(std::string_view text) {
  // nlohmann-json skips a byte-order mark; the files we read must not start with one.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(at("expected value", Position{1, 1}));
  }
  ReadPoint read;
  TreeBuilder builder(text, &read);
  CountingIterator first(text.data(), &read);
  CountingIterator last(text.data() + text.size(), &read);
  nlohmann::json::sax_parse(first, last, &builder);
  // The outcome comes from the builder, which recorded any error through parse_error or fail.
  return std::move(builder).result();
}

std::expected<Value, Error> from_nlohmann(const nlohmann::json& value) {
  return convert(value, 0);
}

Error at(std::string_view message, const std::optional<Position>& position) {
  // Without a position the message stands as is, which is the case for every error from
  // from_nlohmann.
  if (!position) return Error(message);
  return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

std::string describe(const Value& value) {
  switch (value.kind) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return fmt::format("boolean `{}`", value.boolean ? "true" : "false");
    case Kind::Integer:
    case Kind::Unsigned:
      return fmt::format("integer `{}`", value.text);
    case Kind::Float:
      return fmt::format("floating point `{}`", value.text);
    case Kind::String:
      // The string is dumped as a quoted JSON literal with escapes, and invalid UTF-8 is replaced
      // rather than thrown on.
      return fmt::format("string {}",
                         nlohmann::json(value.text)
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return {};
}

Error invalid_type(const Value& value, std::string_view expected) {
  return at(fmt::format("invalid type: {}, expected {}", describe(value), expected),
            value.position);
}

std::expected<std::string, Error> read_string(const Value& value) {
  if (value.kind != Kind::String) return std::unexpected(invalid_type(value, "a string"));
  return value.text;
}

std::expected<bool, Error> read_bool(const Value& value) {
  if (value.kind != Kind::Boolean) return std::unexpected(invalid_type(value, "a boolean"));
  return value.boolean;
}

std::expected<double, Error> read_number(const Value& value) {
  switch (value.kind) {
    case Kind::Integer:
    case Kind::Unsigned:
    case Kind::Float:
      // Every numeric kind is returned through the stored double, so integers above 2^53 may lose
      // precision.
      return value.number;
    default:
      return std::unexpected(invalid_type(value, "f64"));
  }
}

std::expected<std::uint64_t, Error> read_u64(const Value& value) {
  if (value.kind == Kind::Unsigned) return value.unsigned_;
  // A negative number gives "invalid value" rather than "invalid type", e.g. "invalid value:
  // integer `-1`, expected u64"; "-0" is Integer too and is rejected the same way.
  if (value.kind == Kind::Integer) {
    return std::unexpected(
        at(fmt::format("invalid value: {}, expected u64", describe(value)), value.position));
  }
  return std::unexpected(invalid_type(value, "u64"));
}

std::expected<std::uint32_t, Error> read_u32(const Value& value) {
  if (value.kind == Kind::Unsigned &&
      value.unsigned_ <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(value.unsigned_);
  }
  // An integer out of range, such as 4294967296, lands here with "invalid value" rather than
  // "invalid type".
  if (value.kind == Kind::Integer || value.kind == Kind::Unsigned) {
    return std::unexpected(
        at(fmt::format("invalid value: {}, expected u32", describe(value)), value.position));
  }
  return std::unexpected(invalid_type(value, "u32"));
}

std::expected<std::int64_t, Error> read_i64(const Value& value) {
  if (value.kind == Kind::Integer) return value.integer;
  // Unsigned values above the int64 maximum, such as 9223372036854775808, are rejected as invalid
  // values.
  if (value.kind == Kind::Unsigned) {
    if (value.unsigned_ <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(value.unsigned_);
    }
    return std::unexpected(
        at(fmt::format("invalid value: {}, expected i64", describe(value)), value.position));
  }
  return std::unexpected(invalid_type(value, "i64"));
}

std::expected<std::vector<std::string>, Error> read_strings(const Value& value) {
  return read_array(value, read_string);
}

std::expected<void, Error> read_object(const Value& value, std::string_view expecting,
                                       const std::vector<Field>& fields) {
  if (value.kind != Kind::Object) return std::unexpected(invalid_type(value, expecting));
  // seen[i] records whether field i has already matched a member.
  std::vector<bool> seen(fields.size(), false);
  for (const Member& member : value.members) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const auto& names = fields[i].names;
      // A key matching no name of any field is skipped silently, and the first field listing the
      // key takes it.
      if (std::find(names.begin(), names.end(), member.key) == names.end()) continue;
      // A field named by two of its aliases in one object counts as a duplicate, reported under
      // its first name at the second key's position.
      if (seen[i]) {
        return std::unexpected(
            at(fmt::format("duplicate field `{}`", names.front()), member.key_position));
      }
      seen[i] = true;
      // The first failing field reader ends the whole read with its error.
      if (auto read = fields[i].read(member.value); !read) return read;
      break;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Only the first missing required field, in fields order, is reported, at the object's
    // position.
    if (fields[i].required && !seen[i]) {
      return std::unexpected(
          at(fmt::format("missing field `{}`", fields[i].names.front()), value.position));
    }
  }
  return {};
}

}  // namespace orvane::json
