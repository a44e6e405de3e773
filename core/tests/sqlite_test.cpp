/*
 * Tests the SQLite wrapper: typed column readers that accept only certain storage types, error
 * kinds and messages, binding empty text versus NULL, opening without create, and the RAII
 * Transaction and Savepoint types. A Transaction or Savepoint undoes its changes when destroyed
 * unless commit or release ran first. Each test opens its own in-memory database through
 * memory_db.
 */
#include "orvane/sqlite.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support.hpp"

namespace orvane::sqlite {
namespace {

using ::testing::HasSubstr;

Connection memory_db() {
  // Each ":memory:" connection is a separate empty database, so tests never see each other's
  // tables.
  return *Connection::open(":memory:", Connection::Mode::ReadWriteCreate);
}

// This selects which column_* accessor read_column calls.
enum class Reader { Int64, Real, Text, OptionalText };

// The value read as text, or "error <kind>".
std::string read_column(const Statement& row, int index, Reader reader) {
  // An error is rendered as its kind's integer value, the same form error_text produces, so
  // expected cells can be built from the kinds.
  auto describe = [](const Error& e) {
    return fmt::format("error {}", static_cast<int>(e.kind()));
  };
  switch (reader) {
    case Reader::Int64: {
      auto v = row.column_int64(index);
      return v ? fmt::format("{}", *v) : describe(v.error());
    }
    case Reader::Real: {
      auto v = row.column_real(index);
      // Two decimals make the integer 7 read back as "7.00" and 2.5 as "2.50".
      return v ? fmt::format("{:.2f}", *v) : describe(v.error());
    }
    case Reader::Text: {
      auto v = row.column_text(index);
      return v ? *v : describe(v.error());
    }
    case Reader::OptionalText: {
      auto v = row.column_optional_text(index);
      if (!v) return describe(v.error());
      return v->value_or("<none>");
    }
  }
  // This is reached only for a value outside the enumerators; it gives the function a return on
  // every path.
  return "?";
}

std::string error_text(Error::Kind kind) {
  return fmt::format("error {}", static_cast<int>(kind));
}

TEST(SqliteColumns, ReadersTakeOnlyTheirStorageTypes) {
  Connection db = memory_db();
  auto row = db.prepare("SELECT 7, 2.5, 'h\u00e9llo', X'00ff', NULL, CAST(X'C328' AS TEXT)");
  ASSERT_TRUE(row);
  ASSERT_EQ(row->step(), true);

  const std::string type_error = error_text(Error::Kind::ColumnType);
  const std::string utf8_error = error_text(Error::Kind::InvalidUtf8);
  struct Case {
    int column;
    Reader reader;
    std::string expected;
  };
  // An integer can be read as a real, but not the reverse. Text never reads as a number, and a
  // blob never reads as text. NULL is accepted only by OptionalText. The cast blob is not valid
  // UTF-8, so both text readers report InvalidUtf8 rather than a type error.
  const Case cases[] = {
      {0, Reader::Int64, "7"},        {0, Reader::Real, "7.00"},
      {0, Reader::Text, type_error},  {1, Reader::Int64, type_error},
      {1, Reader::Real, "2.50"},      {2, Reader::Int64, type_error},
      {2, Reader::Real, type_error},  {2, Reader::Text, "h\u00e9llo"},
      {3, Reader::Text, type_error},  {3, Reader::OptionalText, type_error},
      {4, Reader::Int64, type_error}, {4, Reader::Real, type_error},
      {4, Reader::Text, type_error},  {4, Reader::OptionalText, "<none>"},
      {5, Reader::Text, utf8_error},  {5, Reader::OptionalText, utf8_error},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_column(*row, c.column, c.reader), c.expected)
        << "column " << c.column << ", reader " << static_cast<int>(c.reader);
  }
}

TEST(SqliteColumns, TypeErrorNamesColumnAndTypes) {
  Connection db = memory_db();
  auto row = db.prepare("SELECT 'soon' AS created_at");
  ASSERT_EQ(row->step(), true);
  auto value = row->column_int64(0);
  ASSERT_FALSE(value);
  // The message gives the actual storage type, the index, the column's alias and the expected
  // type.
  EXPECT_EQ(value.error().message(),
            "invalid column type text at index 0 (created_at), expected integer");
}

TEST(SqliteBind, EmptyTextIsTextAndNoneIsNull) {
  Connection db = memory_db();
  auto row = db.prepare("SELECT ?1 IS NULL, length(?1), ?2 IS NULL, ?3");
  ASSERT_TRUE(row);
  // An empty view binds as empty text, not NULL, so "IS NULL" gives 0 and length gives 0.
  ASSERT_TRUE(row->bind(1, std::string_view{}));
  ASSERT_TRUE(row->bind(2, std::optional<std::string_view>{}));
  // The explicit length of 3 keeps the embedded NUL, and the column reads back all three bytes.
  ASSERT_TRUE(row->bind(3, std::string_view("a\0b", 3)));
  ASSERT_EQ(row->step(), true);
  EXPECT_EQ(row->column_int64(0), 0);
  EXPECT_EQ(row->column_int64(1), 0);
  EXPECT_EQ(row->column_int64(2), 1);
  EXPECT_EQ(row->column_text(3), std::string("a\0b", 3));
}

TEST(SqliteErrors, CarrySqliteMessage) {
  Connection db = memory_db();
  auto missing = db.prepare("SELECT * FROM missing");
  ASSERT_FALSE(missing);
  // Failures from SQLite itself carry Kind::Sqlite and SQLite's own message text.
  EXPECT_EQ(missing.error().kind(), Error::Kind::Sqlite);
  EXPECT_EQ(missing.error().message(), "no such table: missing");

  auto batch = db.execute_batch("CREATE TABLE t (x INTEGER NOT NULL); INSERT INTO t VALUES (NULL)");
  ASSERT_FALSE(batch);
  // HasSubstr is used because only this part of the message is pinned down.
  EXPECT_THAT(batch.error().message(), HasSubstr("NOT NULL constraint failed: t.x"));
}

TEST(SqliteOpen, WithoutCreateRefusesMissingFile) {
  testing::TempDir dir;
  // ReadWrite without create must fail and must not leave an empty file behind.
  auto db = Connection::open(dir / "none.sqlite", Connection::Mode::ReadWrite);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(), "unable to open database file");
  EXPECT_FALSE(std::filesystem::exists(dir / "none.sqlite"));
}

TEST(SqliteTransaction, RollsBackUnlessCommitted) {
  Connection db = memory_db();
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (x INTEGER)"));
  auto count = [&db] {
    auto q = db.prepare("SELECT COUNT(*) FROM t");
    (void)q->step();
    return *q->column_int64(0);
  };
  {
    auto tx = Transaction::begin_deferred(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.execute_batch("INSERT INTO t VALUES (1)"));
  }
  EXPECT_EQ(count(), 0);
  {
    auto tx = Transaction::begin_deferred(db);
    ASSERT_TRUE(db.execute_batch("INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(count(), 1);
}

TEST(SqliteSavepoint, UndoesItsOwnPartOnlyAndCommitsWhenOutermost) {
  Connection db = memory_db();
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (x INTEGER)"));
  auto values = [&db] {
    auto q = db.prepare("SELECT COALESCE(group_concat(x), '') FROM (SELECT x FROM t ORDER BY x)");
    (void)q->step();
    return *q->column_text(0);
  };
  {
    auto outer = Savepoint::begin(db);
    ASSERT_TRUE(outer);
    ASSERT_TRUE(db.execute_batch("INSERT INTO t VALUES (1)"));
    {
      auto inner = Savepoint::begin(db);
      ASSERT_TRUE(inner);
      // This inner savepoint is dropped unreleased, which undoes only the 2; the outer savepoint's
      // 1 stays.
      ASSERT_TRUE(db.execute_batch("INSERT INTO t VALUES (2)"));
    }
    {
      auto inner = Savepoint::begin(db);
      ASSERT_TRUE(db.execute_batch("INSERT INTO t VALUES (3)"));
      ASSERT_TRUE(inner->release());
    }
    // Releasing the outermost savepoint commits, so 1 and 3 persist.
    ASSERT_TRUE(outer->release());
  }
  EXPECT_EQ(values(), "1,3");
  // No transaction is left open: a new one can begin.
  EXPECT_TRUE(Transaction::begin_deferred(db));
  {
    auto tx = Transaction::begin_deferred(db);
    ASSERT_TRUE(tx);
    {
      auto inside = Savepoint::begin(db);
      ASSERT_TRUE(db.execute_batch("INSERT INTO t VALUES (4)"));
      // The savepoint is released here, but the enclosing tx is never committed, so the 4 is
      // rolled back with it.
      ASSERT_TRUE(inside->release());
    }
    // Released inside a transaction, it is undone with the transaction.
  }
  EXPECT_EQ(values(), "1,3");
  {
    // A savepoint with nothing around it, dropped unreleased, undoes the 5 on its own.
    auto alone = Savepoint::begin(db);
    ASSERT_TRUE(db.execute_batch("INSERT INTO t VALUES (5)"));
  }
  EXPECT_EQ(values(), "1,3");
}

}  // namespace
}  // namespace orvane::sqlite
