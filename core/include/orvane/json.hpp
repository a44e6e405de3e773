// Strict JSON reading for records whose readers must see what a plain parse hides: repeated
// members, whether a number was written as an integer, the text of a number and where in the
// input a value stood. Texts are parsed with nlohmann-json's SAX interface; values that arrive
// already parsed (the pages' command arguments) are read by the same record readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::json {

struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
};

enum class Kind { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };

struct Member;

struct Value {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;     // Kind::Integer: a negative integer
  std::uint64_t unsigned_ = 0;  // Kind::Unsigned: a non-negative integer
  double number = 0;            // Kind::Float, and the value of either integer kind
  std::string text;             // Kind::String; for numbers, the number as written
  std::vector<Value> elements;
  std::vector<Member> members;       // in input order, repeats kept
  std::optional<Position> position;  // just after the value; absent for already-parsed values
};

struct Member {
  std::string key;
  std::optional<Position> key_position;
  Value value;
};

// Nesting deeper than this is refused.
inline constexpr std::size_t MAX_DEPTH = 128;

// Error texts carry the position as " at line {} column {}" when one is known.
using Error = std::string;

// One JSON value and nothing but white space after it. Invalid UTF-8 and a byte-order mark are
// refused like any other syntax error.
std::expected<Value, Error> parse(std::string_view text);

// The same tree for a value that was parsed elsewhere (no positions, no repeated members).
std::expected<Value, Error> from_nlohmann(const nlohmann::json& value);

// `message` followed by the value's position, when it has one.
Error at(std::string_view message, const std::optional<Position>& position);

// The unexpected-value description of the type errors: "integer `5`", "string \"x\"", "map"...
std::string describe(const Value& value);

// "invalid type: {describe}, expected {expected}" at the value's position.
Error invalid_type(const Value& value, std::string_view expected);

// Readers of single values; `expected` descriptions follow the same wording everywhere.
std::expected<std::string, Error> read_string(const Value& value);
std::expected<bool, Error> read_bool(const Value& value);
std::expected<double, Error> read_number(const Value& value);
std::expected<std::uint64_t, Error> read_u64(const Value& value);
std::expected<std::uint32_t, Error> read_u32(const Value& value);
std::expected<std::int64_t, Error> read_i64(const Value& value);

// An array of strings.
std::expected<std::vector<std::string>, Error> read_strings(const Value& value);

// Reads an optional member: null gives none, anything else goes through `read`.
template <class T>
std::expected<std::optional<T>, Error> read_nullable(
    const Value& value, std::expected<T, Error> (*read)(const Value&)) {
  if (value.kind == Kind::Null) return std::optional<T>{};
  auto inner = read(value);
  if (!inner) return std::unexpected(inner.error());
  return std::optional<T>(std::move(*inner));
}

// An array whose every element `read` accepts.
template <class T>
std::expected<std::vector<T>, Error> read_array(const Value& value,
                                                std::expected<T, Error> (*read)(const Value&)) {
  if (value.kind != Kind::Array) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.elements.size());
  for (const Value& element : value.elements) {
    auto inner = read(element);
    if (!inner) return std::unexpected(std::move(inner.error()));
    out.push_back(std::move(*inner));
  }
  return out;
}

// A record field for `read_object`: every name it answers to (the first is the one reported),
// whether it must be present, and what to do with its value.
struct Field {
  std::vector<std::string_view> names;
  bool required = false;
  std::function<std::expected<void, Error>(const Value&)> read;
};

// Reads a JSON object member by member, in input order: unknown members are skipped, a field met
// twice fails with "duplicate field `{}`", a missing required one with "missing field `{}`".
// `expecting` names the record for the type error of a non-object ("struct Settings").
std::expected<void, Error> read_object(const Value& value, std::string_view expecting,
                                       const std::vector<Field>& fields);

// A `Field::read` that stores what `read` gives in `target`.
template <class T>
std::function<std::expected<void, Error>(const Value&)> into(
    T& target, std::expected<T, Error> (*read)(const Value&)) {
  return [&target, read](const Value& value) -> std::expected<void, Error> {
    auto result = read(value);
    if (!result) return std::unexpected(std::move(result.error()));
    target = std::move(*result);
    return {};
  };
}

// The same for a member that may be null: null stores none.
template <class T>
std::function<std::expected<void, Error>(const Value&)> into_nullable(
    std::optional<T>& target, std::expected<T, Error> (*read)(const Value&)) {
  return [&target, read](const Value& value) -> std::expected<void, Error> {
    auto result = read_nullable<T>(value, read);
    if (!result) return std::unexpected(std::move(result.error()));
    target = std::move(*result);
    return {};
  };
}

// `parse`, then `read` on the tree.
template <class T>
std::expected<T, Error> parse_as(std::string_view text,
                                 std::expected<T, Error> (*read)(const Value&)) {
  auto tree = parse(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return read(*tree);
}

}  // namespace orvane::json
