/*
 * Tests the JSON reader. The parser keeps every object member in order, repeats included, and
 * records each number's kind, its source text and the position just past each value. Typed readers
 * then turn a Value into a u32, i64, double, string, array or object, and their error messages end
 * with that position. Tests that write *parse(...) rely on the text being valid JSON.
 * from_nlohmann converts a value built with the nlohmann library and is checked for a nesting
 * limit.
 */
#include "orvane/json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace orvane::json {
namespace {

TEST(JsonParse, KeepsRepeatsNumberKindsAndPositions) {
  // The repeated key "a" gives two members. 1 reads as Unsigned while -2 is Integer, 2.50 keeps
  // its text with the trailing zero, and UINT64_MAX still fits Unsigned.
  auto v = parse("{\"a\": 1,\n \"a\": -2, \"b\": 2.50, \"c\": 18446744073709551615}");
  ASSERT_TRUE(v) << v.error();
  ASSERT_EQ(v->members.size(), 4u);
  EXPECT_EQ(v->members[0].value.kind, Kind::Unsigned);
  EXPECT_EQ(v->members[1].value.kind, Kind::Integer);
  EXPECT_EQ(v->members[1].value.integer, -2);
  EXPECT_EQ(v->members[2].value.kind, Kind::Float);
  EXPECT_EQ(v->members[2].value.text, "2.50");
  EXPECT_EQ(v->members[3].value.unsigned_, UINT64_MAX);
  ASSERT_TRUE(v->members[1].value.position);
  EXPECT_EQ(v->members[1].value.position->line, 2u);
  EXPECT_EQ(v->members[1].value.position->column, 8u);
  EXPECT_EQ(v->members[0].value.position->column, 7u);
}

TEST(JsonParse, NumberAtEndOfInput) {
  // Even with no byte after the number, the column is one past its last digit: 2 for "42".
  auto v = parse("42");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->position->column, 2u);
}

// Lines are counted from 1 and columns in bytes from 0, at the point just after the value or
// where the parser stopped; a newline the lexer read ahead and put back still counts for the line
// before it.
TEST(JsonParse, PositionsFollowLinesAndColumns) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"7\n", "invalid type: integer `7`, expected a sequence at line 1 column 1"},
      {"[\"a\",\n5\n]", "invalid type: integer `5`, expected a string at line 2 column 1"},
      {"[\n-0\n]", "invalid type: integer `-0`, expected a string at line 2 column 2"},
      {"\n\n[true]", "invalid type: boolean `true`, expected a string at line 3 column 5"},
      {"[\"x\",\r\n{}]", "invalid type: map, expected a string at line 2 column 2"},
      {"[\"x\",\n\"y\"\n,2.5e1]",
       "invalid type: floating point `2.5e1`, expected a string at line 3 column 6"},
      {"[1,\n]",
       "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal at line "
       "2 column 1"},
      {"[\"a\",\n",
       "syntax error while parsing value - unexpected end of input; expected '[', "
       "'{', or a literal at line 2 column 0"},
      {"1e999\n", "number overflow parsing '1e999' at line 1 column 5"},
      {"[\n1e999\r\n]", "number overflow parsing '1e999' at line 2 column 5"},
  };
  for (const auto& c : cases) {
    // read_strings expects an array of strings. Each case fails at its first value of another
    // type, or at a syntax or overflow error.
    const auto read = parse_as(c.text, read_strings);
    ASSERT_FALSE(read) << c.text;
    EXPECT_THAT(read.error(), ::testing::EndsWith(c.error)) << c.text;
  }
}

TEST(JsonReaders, IntegerRanges) {
  auto u32 = [](std::string_view text) {
    // parse is dereferenced without a check, so every text given to this helper is valid JSON.
    auto r = read_u32(*parse(text));
    return r ? std::to_string(*r) : r.error();
  };
  EXPECT_EQ(u32("4294967295"), "4294967295");
  EXPECT_EQ(u32("4294967296"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
  // A number outside the range is reported as "invalid value", and a value of the wrong kind as
  // "invalid type". The message quotes the value's source text.
  EXPECT_EQ(u32("-1"), "invalid value: integer `-1`, expected u32 at line 1 column 2");
  EXPECT_EQ(u32("1.0"), "invalid type: floating point `1.0`, expected u32 at line 1 column 3");
  EXPECT_EQ(u32("\"1\""), "invalid type: string \"1\", expected u32 at line 1 column 3");
  // "-0" is refused as a u32 because of its sign. The same text reads as 0 for i64 and as a
  // negative zero for read_number.
  EXPECT_EQ(u32("-0"), "invalid value: integer `-0`, expected u32 at line 1 column 2");
  EXPECT_EQ(u32(" 0 "), "0");
  auto i64 = [](std::string_view text) {
    auto r = read_i64(*parse(text));
    return r ? std::to_string(*r) : r.error();
  };
  EXPECT_EQ(i64("-9223372036854775808"), "-9223372036854775808");
  EXPECT_EQ(i64("9223372036854775807"), "9223372036854775807");
  // 9223372036854775808 is INT64_MAX plus one, so i64 refuses it even though it would fit
  // Unsigned.
  EXPECT_EQ(i64("9223372036854775808"),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  EXPECT_EQ(i64("-0"), "0");
  EXPECT_EQ(i64("-1.5"), "invalid type: floating point `-1.5`, expected i64 at line 1 column 4");
  EXPECT_EQ(*read_number(*parse("90")), 90.0);
  EXPECT_TRUE(std::signbit(*read_number(*parse("-0"))));
  EXPECT_FALSE(read_number(*parse("true")));
}

TEST(JsonReadObject, RequiredAndDuplicateFields) {
  std::string name;
  // Each Field pairs its names with a required flag and a reader; here the reader stores the
  // string into name.
  const std::vector<Field> fields = {
      {{"name"}, true, [&](const Value& v) -> std::expected<void, Error> {
         auto s = read_string(v);
         if (!s) return std::unexpected(s.error());
         name = *s;
         return {};
       }}};
  EXPECT_EQ(read_object(*parse("{}"), "struct X", fields).error(),
            "missing field `name` at line 1 column 2");
  EXPECT_EQ(read_object(*parse(R"({"name":"a","name":"b"})"), "struct X", fields).error(),
            "duplicate field `name` at line 1 column 18");
  // Keys are matched with their case, so "Name" is not the field. It is skipped, and only the
  // lower-case name is read.
  EXPECT_TRUE(read_object(*parse(R"({"Name":1,"name":"a"})"), "struct X", fields));
  EXPECT_EQ(name, "a");
  EXPECT_EQ(read_object(*parse("null"), "struct X", fields).error(),
            "invalid type: null, expected struct X at line 1 column 4");
}

TEST(JsonReaders, ArrayReadsEveryElementOrFails) {
  // The element reader is applied to each element in order. The first element it refuses makes the
  // whole read fail with that element's position, and a value that is not an array fails as a
  // whole.
  EXPECT_EQ(*read_array(*parse(R"(["a","b"])"), read_string), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(read_array(*parse(R"(["a",1])"), read_string).error(),
            "invalid type: integer `1`, expected a string at line 1 column 6");
  EXPECT_EQ(read_array(*parse("null"), read_string).error(),
            "invalid type: null, expected a sequence at line 1 column 4");
}

TEST(JsonParse, FromNlohmannBoundsDepth) {
  nlohmann::json deep = nlohmann::json::array();
  // Wraps the empty array 200 times, giving 201 levels of nesting, which from_nlohmann refuses. A
  // shallow object holding every scalar kind converts.
  for (int i = 0; i < 200; ++i) deep = nlohmann::json::array({deep});
  EXPECT_FALSE(from_nlohmann(deep));
  EXPECT_TRUE(from_nlohmann(nlohmann::json::parse(R"({"a":[1,-1,1.5,"x",null,true]})")));
}

}  // namespace
}  // namespace orvane::json
