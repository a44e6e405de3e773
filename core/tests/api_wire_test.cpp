/*
 * Checks how the api wire readers turn service JSON into records and how the serializers write
 * those records as page JSON. Each test runs text through json::parse_as with a read_* function.
 * It then compares either the whole page output of a serialize_* function or the start of the
 * error text. The readers are expected to skip unknown members and to refuse members that are
 * missing, repeated, wrongly typed or fractional, some errors giving a line and column. The page
 * side uses camelCase names, writes absent optional members as null and writes seconds as
 * decimals.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "orvane/api/wire.hpp"

namespace orvane::api {
namespace {

// The outcome of reading `text` with `read` and writing it with `write`: the page JSON, or
// "error: " and the reader's message.
template <class T>
std::string page_of(std::string_view text,
                    std::expected<T, json::Error> (*read)(const json::Value&),
                    std::string (*write)(const T&)) {
  // Any failure of parse_as, whether in the JSON or in the record, comes back as its error text;
  // the prefix lets callers compare it by its start.
  auto record = json::parse_as(text, read);
  if (!record) return "error: " + record.error();
  return write(*record);
}

// Round trip used by the Account tests: service JSON in, page JSON or "error: ..." out.
std::string account_page(std::string_view text) {
  return page_of(text, read_account, serialize_account);
}

// Usage in the service's snake_case form; it serves both as the standalone Usage case and as the
// nested usage member of the Account and Transcript texts.
const std::string USAGE =
    R"({"plan":"pro","seconds_used":90,"seconds_allowed":3600,"resets_at":"2027-01-01"})";

// Splices `members` just before the closing brace of a valid service Account, so each piece passed
// in must start with a comma; an empty string gives the Account with no transcription member.
std::string account_with(std::string_view members) {
  return R"({"id":7,"name":"Ada","email":"ada@example.com","history_sync_enabled":true,"usage":)" +
         USAGE + std::string(members) + "}";
}

// "" when `text` reads as the record, else the reader's message.
template <class T>
std::string error_of(std::string_view text,
                     std::expected<T, json::Error> (*read)(const json::Value&)) {
  // Nothing is written, so only the reader is tested; an empty result means success, which lets
  // ASSERT_EQ against "" print the message when it fails.
  auto record = json::parse_as(text, read);
  return record ? "" : record.error();
}

// For every record type the same checks run: the valid text reads; extra unknown members of nested
// shapes are skipped; the first member dropped gives a missing-field error; and that member
// repeated at the end gives a duplicate-field error. Types with an unsigned member also refuse a
// fractional value there.
TEST(WireRecords, EveryRecordSkipsUnknownsAndRefusesMissingRepeatedAndFractional) {
  struct Case {
    std::string name;
    std::function<std::string(std::string_view)> error;
    std::string valid;         // an object naming `required` first
    std::string required;      // a member it cannot do without
    std::string whole_number;  // an unsigned member, or empty
  };
  // A minimal DictionaryEntry, reused inside the Dictionary's data array so both cases share one
  // shape.
  const std::string entry = R"({"id":1,"term":"t","replacements":["a"]})";
  // Each valid text lists `required` first, because the splitting below only ever removes the
  // leading member.
  const Case cases[] = {
      {"Account", [](auto t) { return error_of(t, read_account); }, account_with(""), "id", "id"},
      {"Usage", [](auto t) { return error_of(t, read_usage); }, USAGE, "plan", "seconds_allowed"},
      {"TranscriptionSetup", [](auto t) { return error_of(t, read_transcription_setup); },
       R"({"provider_name":"P","provider":"p","model":"m","own_key":false})", "provider_name", ""},
      {"Dictionary", [](auto t) { return error_of(t, read_dictionary); },
       R"({"context_bias":true,"data":[)" + entry + R"(],"max_entries":5,"max_replacements":2})",
       "context_bias", "max_entries"},
      {"DictionaryEntry", [](auto t) { return error_of(t, read_dictionary_entry); }, entry, "id",
       "id"},
      {"Transcript", [](auto t) { return error_of(t, read_transcript); },
       R"({"text":"hi","language":"en","model":"m","audio_seconds":1.5,"usage":)" + USAGE +
           R"(,"transcription_id":9})",
       "text", "transcription_id"},
      {"TokenResponse", [](auto t) { return error_of(t, read_token_response); },
       R"({"token":"t","token_type":"Bearer"})", "token", ""},
      {"Release", [](auto t) { return error_of(t, read_release); },
       R"({"platform":"linux","version":"1.0","notes":"n","download_url":"d","page_url":"p"})",
       "platform", ""},
  };
  for (const Case& c : cases) {
    // ASSERT stops here, since every later check edits this text and would otherwise fail for an
    // unrelated reason.
    ASSERT_EQ(c.error(c.valid), "") << c.name;
    // Strips the outer braces so that members can be added or removed by plain string
    // concatenation.
    const std::string body = c.valid.substr(1, c.valid.size() - 2);
    EXPECT_EQ(c.error("{" + body + R"(,"extra":{"deep":[1,null,{"x":"y"}]},"more":-1.5})"), "")
        << c.name;
    // `required` is the first member: drop it, then repeat it.
    const std::string rest = body.substr(body.find(",\"", body.find(':')) + 1);
    // For the DictionaryEntry text, rest is `"term":"t","replacements":["a"]` and first is
    // `"id":1`. The search for `,"` starts after the first colon, so it finds the comma ending the
    // first value as long as that value holds no `,"`.
    const std::string first = body.substr(0, body.size() - rest.size() - 1);
    EXPECT_EQ(c.error("{" + rest + "}").substr(0, 16 + c.required.size()),
              "missing field `" + c.required + "`")
        << c.name;
    // Appending first after the full body repeats that member; "duplicate field `" is 17
    // characters, hence 18 plus the name.
    EXPECT_EQ(c.error("{" + body + "," + first + "}").substr(0, 18 + c.required.size()),
              "duplicate field `" + c.required + "`")
        << c.name;
    if (!c.whole_number.empty()) {
      const std::string key = "\"" + c.whole_number + "\":";
      std::string fractional = c.valid;
      const std::size_t at = fractional.find(key) + key.size();
      // find_first_of(",}") ends the number at the next separator, so for Usage
      // `"seconds_allowed":3600` becomes `"seconds_allowed":3600.5` whatever digits were there.
      fractional.replace(at, fractional.find_first_of(",}", at) - at, "3600.5");
      // The 44-character prefix stops before the expected type's name, so one text fits every
      // record's unsigned member.
      EXPECT_EQ(c.error(fractional).substr(0, 44), "invalid type: floating point `3600.5`, expec")
          << c.name;
    }
  }
}

// Snake_case service names become camelCase page names. seconds_used 90 is written as 90.0 while
// secondsAllowed stays an integer, and a null provider inside transcription stays null.
TEST(WireAccount, ReadAndWrittenForThePage) {
  EXPECT_EQ(
      account_page(account_with(
          R"(,"transcription":{"provider":null,"provider_name":"Cloud","model":"m-2","own_key":true})")),
      R"({"id":7,"name":"Ada","email":"ada@example.com","historySyncEnabled":true,)"
      R"("usage":{"plan":"pro","secondsUsed":90.0,"secondsAllowed":3600,"resetsAt":"2027-01-01"},)"
      R"("transcription":{"provider":null,"providerName":"Cloud","model":"m-2","ownKey":true}})");
}

TEST(WireAccount, OptionalUnknownAndInvalidMembers) {
  // Expected page for an Account without a setup; transcription appears as null rather than being
  // left out.
  const std::string no_setup =
      R"({"id":7,"name":"Ada","email":"ada@example.com","historySyncEnabled":true,)"
      R"("usage":{"plan":"pro","secondsUsed":90.0,"secondsAllowed":3600,"resetsAt":"2027-01-01"},)"
      R"("transcription":null})";
  struct Case {
    std::string name;
    std::string text;
    std::string page;  // or the start of the error
  };
  // Cases cut short, like the bare {"id":-1}, show that a bad value is reported before any missing
  // member. An integer past UINT64_MAX is read as floating point and so gets a type error. The
  // nested case names own_key rather than provider, so provider may be left out.
  const Case cases[] = {
      {"transcription absent", account_with(""), no_setup},
      {"transcription null", account_with(R"(,"transcription":null)"), no_setup},
      {"unknown members of any shape",
       account_with(R"(,"created_at":"2026-01-01","x":{"y":[1,{"z":null}]})"), no_setup},
      {"missing history_sync_enabled", R"({"id":7,"name":"Ada","email":"e","usage":)" + USAGE + "}",
       "error: missing field `history_sync_enabled`"},
      {"camelCase is not the service's name",
       R"({"id":7,"name":"Ada","email":"e","historySyncEnabled":true,"usage":)" + USAGE + "}",
       "error: missing field `history_sync_enabled`"},
      {"duplicate member", account_with(R"(,"name":"Eve")"), "error: duplicate field `name`"},
      {"id -1", R"({"id":-1})", "error: invalid value: integer `-1`, expected u64"},
      {"id 1.0", R"({"id":1.0})", "error: invalid type: floating point `1.0`, expected u64"},
      {"id 1e2", R"({"id":1e2})", "error: invalid type: floating point `1e2`, expected u64"},
      {"id as text", R"({"id":"7"})", "error: invalid type: string \"7\", expected u64"},
      {"id beyond u64", R"({"id":18446744073709551616})", "error: invalid type: floating point"},
      {"null for a boolean", account_with("").replace(account_with("").find("true"), 4, "null"),
       "error: invalid type: null, expected a boolean"},
      {"a number for a boolean", account_with("").replace(account_with("").find("true"), 4, "1"),
       "error: invalid type: integer `1`, expected a boolean"},
      {"not an object", "[]", "error: invalid type: sequence, expected struct Account"},
      {"nested record wrong", account_with(R"(,"transcription":{"provider_name":"C","model":"m"})"),
       "error: missing field `own_key`"},
  };
  for (const Case& c : cases) {
    const std::string page = account_page(c.text);
    // Only the first c.page.size() characters are compared, so an error case may give just the
    // start of a longer message; the whole page is printed on failure.
    EXPECT_EQ(page.substr(0, c.page.size()), c.page) << c.name << "\n" << page;
  }
}

// seconds_allowed is optional: null and absent both give null on the page. A fractional or
// negative value, even -0, fails the whole Account.
TEST(WireUsage, SecondsAllowedAndSecondsUsed) {
  struct Case {
    std::string members;
    std::string page;
  };
  const Case cases[] = {
      {R"("seconds_allowed":null)", R"("secondsAllowed":null)"},
      {R"("other":1)", R"("secondsAllowed":null)"},
      {R"("seconds_allowed":3600)", R"("secondsAllowed":3600)"},
      {R"("seconds_allowed":3600.5)", "error: invalid type: floating point `3600.5`, expected u64"},
      {R"("seconds_allowed":-0)", "error: invalid value: integer `-0`, expected u64"},
  };
  for (const Case& c : cases) {
    // 22 is the length of `"seconds_allowed":3600`, so that member is swapped for each case's
    // text; the `"other":1` case removes it while keeping the object valid.
    const std::string text =
        account_with("").replace(account_with("").find(R"("seconds_allowed":3600)"), 22, c.members);
    const std::string page = account_page(text);
    // Errors are checked as a prefix of the whole output, successes only as a fragment somewhere
    // in the page JSON.
    if (c.page.starts_with("error")) {
      EXPECT_EQ(page.substr(0, c.page.size()), c.page) << c.members;
    } else {
      EXPECT_NE(page.find(c.page), std::string::npos) << c.members << "\n" << page;
    }
  }
  // The first "90" in the Account text is seconds_used's value; making it 90.25 shows that this
  // member keeps its fraction.
  const std::string fractional = account_with("").replace(account_with("").find("90"), 2, "90.25");
  EXPECT_NE(account_page(fractional).find(R"("secondsUsed":90.25)"), std::string::npos);
}

// data is renamed entries, and an entry without replacements gets an empty array. Unknown members
// like page are dropped, and members are written in the page's own order.
TEST(WireDictionary, ServiceDataBecomesPageEntries) {
  const auto page = [](std::string_view text) {
    return page_of(text, read_dictionary, serialize_dictionary);
  };
  EXPECT_EQ(
      page(R"({"data":[{"id":2,"term":"Orvane","replacements":["or vane","orvain"]},)"
           R"({"id":1,"term":"QA"}],"max_entries":100,"max_replacements":5,"context_bias":true,)"
           R"("page":1})"),
      R"({"entries":[{"id":2,"term":"Orvane","replacements":["or vane","orvain"]},)"
      R"({"id":1,"term":"QA","replacements":[]}],"maxEntries":100,"maxReplacements":5,)"
      R"("contextBias":true})");
  // The position is column 72, the closing brace, where the reader finds data never came; entries
  // is skipped as an unknown member.
  EXPECT_EQ(page(R"({"entries":[],"max_entries":1,"max_replacements":1,"context_bias":false})"),
            "error: missing field `data` at line 1 column 72");
  // 4294967296 is one past the 32-bit maximum, so max_entries is refused although it would fit a
  // u64; only the start of the message is fixed here.
  EXPECT_EQ(
      page(R"({"data":[],"max_entries":4294967296,"max_replacements":1,"context_bias":false})")
          .substr(0, 42),
      "error: invalid value: integer `4294967296`");
  // One bad entry fails the whole answer.
  EXPECT_EQ(page(R"({"data":[{"id":1,"term":"a"},{"id":2,"term":"b","replacements":null}],)"
                 R"("max_entries":1,"max_replacements":1,"context_bias":false})")
                .substr(0, 53),
            "error: invalid type: null, expected a sequence at lin");
}

TEST(WireDictionaryEntry, ReplacementsAbsentNullOrMixed) {
  const auto page = [](std::string_view text) {
    return page_of(text, read_dictionary_entry, serialize_dictionary_entry);
  };
  // Surrounding spaces in term are kept, and a missing replacements member becomes an empty array.
  EXPECT_EQ(page(R"({"id":3,"term":" x "})"), R"({"id":3,"term":" x ","replacements":[]})");
  // Unlike absence, an explicit null is refused; column 38 is the last character of null.
  EXPECT_EQ(page(R"({"id":3,"term":"x","replacements":null})"),
            "error: invalid type: null, expected a sequence at line 1 column 38");
  // Each array element must be a string; column 40 is the 2.
  EXPECT_EQ(page(R"({"id":3,"term":"x","replacements":["a",2]})"),
            "error: invalid type: integer `2`, expected a string at line 1 column 40");
  EXPECT_EQ(page(R"({"id":3,"term":"caf\u00e9 \"q\"","replacements":["a","a"]})"),
            "{\"id\":3,\"term\":\"caf\xc3\xa9 \\\"q\\\"\",\"replacements\":[\"a\",\"a\"]}");
}

// language may be absent and transcription_id may be null, both giving nullopt; text may be empty
// but not missing.
TEST(WireTranscript, EmptyTextAndOptionalMembers) {
  auto t = json::parse_as(R"({"text":"","model":"m","audio_seconds":1.5,"usage":)" + USAGE +
                              R"(,"transcription_id":null})",
                          read_transcript);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->text, "");
  EXPECT_EQ(t->language, std::nullopt);
  EXPECT_EQ(t->transcription_id, std::nullopt);
  EXPECT_EQ(t->audio_seconds, 1.5);
  // The nested usage member is read as well, here with its seconds_allowed of 3600.
  EXPECT_EQ(t->usage.seconds_allowed, 3600u);

  auto full =
      json::parse_as(R"({"text":"hi","language":"de","model":"m","audio_seconds":2,"usage":)" +
                         USAGE + R"(,"transcription_id":12})",
                     read_transcript);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->language, "de");
  EXPECT_EQ(full->transcription_id, 12u);
  // Without text the Transcript is refused.
  EXPECT_FALSE(
      json::parse_as(R"({"model":"m","audio_seconds":2,"usage":)" + USAGE + "}", read_transcript));
}

// notes and download_url accept null as nullopt. platform is required, and its error points at
// column 30, the closing brace of the 30-character input.
TEST(WireRelease, NullableMembersAndRequiredPlatform) {
  auto r = json::parse_as(
      R"({"platform":"linux","version":"v1.2.0","notes":null,"download_url":null,"page_url":"https://x/r"})",
      read_release);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version, "v1.2.0");
  EXPECT_EQ(r->notes, std::nullopt);
  EXPECT_EQ(r->download_url, std::nullopt);
  EXPECT_EQ(r->page_url, "https://x/r");
  EXPECT_EQ(json::parse_as(R"({"version":"1","page_url":"p"})", read_release).error(),
            "missing field `platform` at line 1 column 30");
}

TEST(WireTokenResponse, TokenRequiredAndNothingButOneValue) {
  // Whitespace around the single value is allowed, and the unknown expires member is skipped even
  // when null.
  EXPECT_EQ(json::parse_as(R"( {"token":"t-1","expires":null} )", read_token_response)->token,
            "t-1");
  EXPECT_FALSE(json::parse_as(R"({})", read_token_response));
  // Two objects in one text are refused even though the first is a complete record.
  EXPECT_FALSE(json::parse_as(R"({"token":"a"} {"token":"b"})", read_token_response));
  // A null token counts as a wrong value, not as an absent one.
  EXPECT_FALSE(json::parse_as(R"({"token":null})", read_token_response));
  // Depth is bounded even inside a member the record would skip.
  std::string deep = R"({"token":"t","x":)" + std::string(128, '[') + std::string(128, ']') + "}";
  // The outer object plus 128 arrays is refused and plus 127 is accepted, so 128 levels, counting
  // the object, is the deepest nesting that reads.
  EXPECT_FALSE(json::parse_as(deep, read_token_response));
  deep = R"({"token":"t","x":)" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_TRUE(json::parse_as(deep, read_token_response));
}

// The other members keep their defaults; only id and seconds_used are looked at.
TEST(WirePageJson, NumbersAsThePageNeedsThem) {
  Account a{.id = UINT64_MAX, .usage = {.seconds_used = 120}};
  // UINT64_MAX is written digit for digit, so id does not pass through a double on the way out.
  EXPECT_NE(serialize_account(a).find(R"("id":18446744073709551615)"), std::string::npos);
  // A whole seconds_used still carries .0.
  EXPECT_NE(serialize_account(a).find(R"("secondsUsed":120.0)"), std::string::npos);
  a.usage.seconds_used = std::numeric_limits<double>::infinity();
  // JSON has no infinity, so a non-finite value is written as null.
  EXPECT_NE(serialize_account(a).find(R"("secondsUsed":null)"), std::string::npos);
  a.usage.seconds_used = 0.1;
  // 0.1 comes out in its shortest form, not as the longer decimal of the nearest double; the
  // trailing comma shows that nothing follows in the number.
  EXPECT_NE(serialize_account(a).find(R"("secondsUsed":0.1,)"), std::string::npos);
}

}  // namespace
}  // namespace orvane::api
