/*
 * Wraps the SQLite C API in owning types that return failures as Error values. Connection opens a
 * handle without SQLite's own mutex, runs SQL batches and prepares Statements. A Statement binds
 * parameters, steps through rows and reads columns with strict type checks. Transaction and
 * Savepoint begin on a connection and roll back in their destructors unless commit or release
 * succeeded first. They must therefore not outlive the Connection they point to.
 */
#include "orvane/sqlite.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <utility>

#include "orvane/text.hpp"

namespace orvane::sqlite {

namespace {

// Prefers the connection's own message, which describes its last failure; without a handle only
// the generic text for the code is available.
Error error_of(sqlite3* db, int code) {
  return Error::from_sqlite(code, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

std::string_view storage_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      return "null";
  }
}

}  // namespace

namespace detail {
void CloseConnection::operator()(sqlite3* db) const {
  // sqlite3_close_v2 defers the actual close until all outstanding statements are finalized.
  sqlite3_close_v2(db);
}
void FinalizeStatement::operator()(sqlite3_stmt* stmt) const {
  sqlite3_finalize(stmt);
}
}  // namespace detail

std::expected<Connection, Error> Connection::open(const std::filesystem::path& path, Mode mode) {
  // NOMUTEX selects SQLite's multi-thread mode: one Connection and its statements must not be used
  // from two threads at once.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (mode == Mode::ReadWriteCreate) flags |= SQLITE_OPEN_CREATE;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 can return a handle even on failure. The message is taken from it before the
    // handle is closed.
    Error error = error_of(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  return Connection(db);
}

Error Connection::last_error(int code) const {
  return error_of(db_.get(), code);
}

std::expected<void, Error> Connection::execute_batch(const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  // The message from sqlite3_exec is allocated by SQLite and is freed once the Error has been
  // built from it.
  Error error = Error::from_sqlite(rc, message != nullptr ? message : sqlite3_errstr(rc));
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

std::expected<Statement, Error> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc =
      sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()), 0, &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  // SQLite succeeds with a null statement when the text holds only whitespace or comments. That
  // case is reported here, so prepare never returns a Statement without a handle.
  if (stmt == nullptr) return std::unexpected(Error::of(Error::Kind::InvalidArgument, "empty SQL"));
  return Statement(stmt);
}

std::expected<void, Error> Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  const int rc = sqlite3_busy_timeout(db_.get(), static_cast<int>(timeout.count()));
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_.get());
}

Error Statement::last_error(int code) const {
  return error_of(sqlite3_db_handle(stmt_.get()), code);
}

// For example, a NULL read as an integer gives "invalid column type null at index 2 (title),
// expected integer".
Error Statement::wrong_type(int index, int stored, std::string_view wanted) const {
  const char* name = sqlite3_column_name(stmt_.get(), index);
  return Error::of(Error::Kind::ColumnType,
                   fmt::format("invalid column type {} at index {} ({}), expected {}",
                               storage_name(stored), index, name != nullptr ? name : "?", wanted));
}

std::expected<void, Error> Statement::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_.get(), index, value);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

std::expected<void, Error> Statement::bind(int index, double value) {
  const int rc = sqlite3_bind_double(stmt_.get(), index, value);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

std::expected<void, Error> Statement::bind(int index, std::optional<std::string_view> value) {
  int rc = SQLITE_OK;
  if (!value) {
    rc = sqlite3_bind_null(stmt_.get(), index);
  } else {
    // SQLite binds a null pointer as NULL, and an empty view may carry one.
    const char* data = value->data() != nullptr ? value->data() : "";
    rc =
        sqlite3_bind_text64(stmt_.get(), index, data, value->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

// true means a row is ready to read; false means the statement has finished.
std::expected<bool, Error> Statement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(last_error(rc));
}

// Steps until done, discarding any rows. Meant for statements run only for their effect.
std::expected<void, Error> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
  }
}

std::expected<void, Error> Statement::reset() {
  const int rc = sqlite3_reset(stmt_.get());
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

std::expected<std::int64_t, Error> Statement::column_int64(int index) const {
  const int type = sqlite3_column_type(stmt_.get(), index);
  if (type != SQLITE_INTEGER) return std::unexpected(wrong_type(index, type, "integer"));
  return sqlite3_column_int64(stmt_.get(), index);
}

std::expected<double, Error> Statement::column_real(int index) const {
  const int type = sqlite3_column_type(stmt_.get(), index);
  if (type == SQLITE_FLOAT) return sqlite3_column_double(stmt_.get(), index);
  // An integer value is widened to double; text, blob and null are refused.
  if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_.get(), index));
  return std::unexpected(wrong_type(index, type, "real"));
}

std::expected<std::string, Error> Statement::column_text(int index) const {
  const int type = sqlite3_column_type(stmt_.get(), index);
  if (type != SQLITE_TEXT) return std::unexpected(wrong_type(index, type, "text"));
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), index));
  // A null pointer for a TEXT value means the conversion failed, so the connection's current error
  // code is reported.
  if (bytes == nullptr)
    return std::unexpected(last_error(sqlite3_errcode(sqlite3_db_handle(stmt_.get()))));
  // The length is read after sqlite3_column_text, as SQLite requires, and embedded zero bytes are
  // kept.
  std::string value(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), index)));
  if (!text::is_valid_utf8(value)) {
    const char* name = sqlite3_column_name(stmt_.get(), index);
    return std::unexpected(Error::of(
        Error::Kind::InvalidUtf8,
        fmt::format("invalid UTF-8 at index {} ({})", index, name != nullptr ? name : "?")));
  }
  return value;
}

std::expected<std::optional<std::string>, Error> Statement::column_optional_text(int index) const {
  // Only NULL maps to an empty optional; any other non-text type is still refused by column_text.
  if (sqlite3_column_type(stmt_.get(), index) == SQLITE_NULL) return std::optional<std::string>();
  auto value = column_text(index);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::string>(std::move(*value));
}

std::expected<Transaction, Error> Transaction::begin_deferred(Connection& connection) {
  auto begun = connection.execute_batch("BEGIN DEFERRED");
  if (!begun) return std::unexpected(std::move(begun.error()));
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
  // A failed rollback leaves nothing to do: closing the connection rolls back as well.
  if (connection_ != nullptr) (void)connection_->execute_batch("ROLLBACK");
}

std::expected<void, Error> Transaction::commit() {
  auto committed = connection_->execute_batch("COMMIT");
  if (!committed) return committed;
  // The pointer is cleared only on success, so after a failed COMMIT the destructor still rolls
  // back.
  connection_ = nullptr;
  return {};
}

// One name for every savepoint: an inner one of the same name hides the outer until released.
std::expected<Savepoint, Error> Savepoint::begin(Connection& connection) {
  auto begun = connection.execute_batch("SAVEPOINT orvane");
  if (!begun) return std::unexpected(std::move(begun.error()));
  return Savepoint(connection);
}

Savepoint::Savepoint(Savepoint&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

Savepoint::~Savepoint() {
  if (connection_ != nullptr)
    (void)connection_->execute_batch("ROLLBACK TO orvane; RELEASE orvane");
}

std::expected<void, Error> Savepoint::release() {
  auto released = connection_->execute_batch("RELEASE orvane");
  if (!released) return released;
  connection_ = nullptr;
  return {};
}

}  // namespace orvane::sqlite
