// A thin owner of SQLite connections and prepared statements. Values reach SQL only through
// numbered bound parameters; columns are read with strict type rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace orvane::sqlite {

class Error {
 public:
  enum class Kind {
    Sqlite,           // reported by SQLite; code() holds its result code
    ColumnType,       // a column holds another storage type than the reader takes
    InvalidUtf8,      // a text column holds bytes that are not UTF-8
    InvalidArgument,  // a caller's value refused before any SQL ran
  };

  static Error from_sqlite(int code, std::string message) {
    return {Kind::Sqlite, code, std::move(message)};
  }
  static Error of(Kind kind, std::string message) { return {kind, 0, std::move(message)}; }

  Kind kind() const { return kind_; }
  // SQLite's result code for Kind::Sqlite, 0 otherwise.
  int code() const { return code_; }
  // For Kind::Sqlite, SQLite's own message ("no such table: transcriptions").
  const std::string& message() const { return message_; }

 private:
  Error(Kind kind, int code, std::string message)
      : kind_(kind), code_(code), message_(std::move(message)) {}
  Kind kind_;
  int code_;
  std::string message_;
};

class Statement;

namespace detail {
struct CloseConnection {
  void operator()(sqlite3* db) const;
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* stmt) const;
};
}  // namespace detail

class Connection {
 public:
  enum class Mode { ReadWrite, ReadWriteCreate };

  // Opens without SQLite's per-connection mutex: whoever shares a connection between threads
  // serialises every use of it, its statements included.
  static std::expected<Connection, Error> open(const std::filesystem::path& path, Mode mode);

  // Runs constant SQL text of one or more statements; never pass text built from values.
  std::expected<void, Error> execute_batch(const char* sql);

  std::expected<Statement, Error> prepare(std::string_view sql);

  std::expected<void, Error> set_busy_timeout(std::chrono::milliseconds timeout);

  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  Error last_error(int code) const;
  std::unique_ptr<sqlite3, detail::CloseConnection> db_;
};

class Statement {
 public:
  // Parameters are numbered from 1 (?1, ?2, ...).
  std::expected<void, Error> bind(int index, std::int64_t value);
  std::expected<void, Error> bind(int index, double value);
  // The text is copied; an empty optional binds NULL.
  std::expected<void, Error> bind(int index, std::optional<std::string_view> value);

  // One step: true when a row is ready to read, false when the statement is done.
  std::expected<bool, Error> step();
  // Steps until done, ignoring any rows.
  std::expected<void, Error> run();
  // Makes the statement ready to run again; the bound values stay.
  std::expected<void, Error> reset();

  // Column readers for the current row, columns numbered from 0.
  // An integer column takes a stored integer only.
  std::expected<std::int64_t, Error> column_int64(int index) const;
  // A real column takes a stored real or integer.
  std::expected<double, Error> column_real(int index) const;
  // A text column takes stored text that is valid UTF-8.
  std::expected<std::string, Error> column_text(int index) const;
  // As column_text, with NULL read as absent.
  std::expected<std::optional<std::string>, Error> column_optional_text(int index) const;

 private:
  friend class Connection;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Error last_error(int code) const;
  Error wrong_type(int index, int stored, std::string_view wanted) const;
  std::unique_ptr<sqlite3_stmt, detail::FinalizeStatement> stmt_;
};

// Rolls back on destruction unless committed.
class Transaction {
 public:
  static std::expected<Transaction, Error> begin_deferred(Connection& connection);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  std::expected<void, Error> commit();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;  // null once committed or moved from
};

// A savepoint: a transaction of its own when none is open, a part of the open one otherwise.
// Undoes what was done since it began on destruction unless released.
class Savepoint {
 public:
  static std::expected<Savepoint, Error> begin(Connection& connection);

  Savepoint(Savepoint&& other) noexcept;
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint();

  // Keeps what was done; outside a transaction, commits it.
  std::expected<void, Error> release();

 private:
  explicit Savepoint(Connection& connection) : connection_(&connection) {}
  Connection* connection_;  // null once released or moved from
};

}  // namespace orvane::sqlite
