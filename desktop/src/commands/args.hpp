// What a command body is given and what it answers: the call's arguments, read by key, and the
// JSON text (or error text) that goes back to the page.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/json.hpp"

namespace orvane::commands {

// The JSON text the page gets, or the error text it shows.
using Answer = std::expected<std::string, std::string>;

// The answer of a command without a result.
inline Answer no_result() {
  return std::string("null");
}

// The arguments of one call of `command`. Every failure is already the page's error text:
// "command {} missing required key {}" or "invalid args `{}` for command `{}`: {}".
class CommandArgs {
 public:
  CommandArgs(std::string_view command, nlohmann::json args)
      : command_(command), args_(std::move(args)) {}

  const std::string& command() const { return command_; }

  // The value of `key` as `read` reads it; absent is missing, null is read like any value.
  template <class T>
  std::expected<T, std::string> required(
      std::string_view key, std::expected<T, json::Error> (*read)(const json::Value&)) const {
    const nlohmann::json* found = find(key);
    if (found == nullptr) return std::unexpected(missing_key(key));
    return read_value(key, *found, read);
  }

  // None when `key` is absent or null.
  template <class T>
  std::expected<std::optional<T>, std::string> optional(
      std::string_view key, std::expected<T, json::Error> (*read)(const json::Value&)) const {
    const nlohmann::json* found = find(key);
    if (found == nullptr || found->is_null()) return std::optional<T>();
    auto value = read_value(key, *found, read);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<T>(std::move(*value));
  }

  // The value of `key` as it was sent; null when absent.
  const nlohmann::json* find(std::string_view key) const;

  std::string missing_key(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view message) const;

 private:
  template <class T>
  std::expected<T, std::string> read_value(
      std::string_view key, const nlohmann::json& sent,
      std::expected<T, json::Error> (*read)(const json::Value&)) const {
    auto tree = json::from_nlohmann(sent);
    if (!tree) return std::unexpected(invalid(key, tree.error()));
    auto value = read(*tree);
    if (!value) return std::unexpected(invalid(key, value.error()));
    return std::move(*value);
  }

  std::string command_;
  nlohmann::json args_;
};

}  // namespace orvane::commands
