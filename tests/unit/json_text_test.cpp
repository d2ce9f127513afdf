// JSON text: the escaping every written string gets, and the lenient record reader shared by
// the store file and the edge's answers.
#include "util/json_text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace tamberlode {
namespace {

// append_json_string appends to out, so starting from an empty string leaves exactly the quoted,
// escaped literal.
std::string json_string(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

TEST(JsonText, EscapesStrings) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "p1.test", R"("p1.test")"},
      {"empty", "", R"("")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"short control escapes", "\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {"other controls", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"html characters", "<a>&", R"("\u003ca\u003e\u0026")"},
      {"line and paragraph separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"DEL stays", "\x7f", "\"\x7f\""},
      {"slash stays", "a/b", R"("a/b")"},
      {"valid multi-byte stays", "é€😀", "\"é€😀\""},
      {"stray continuation byte", "a\x80z", R"("a\ufffdz")"},
      {"lone lead byte at the end", "a\xc3", R"("a\ufffd")"},
      {"truncated sequence, one per byte", "\xe2\x82z", R"("\ufffd\ufffdz")"},
      {"overlong slash", "\xc0\xaf", R"("\ufffd\ufffd")"},
      {"overlong three-byte", "\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
      {"surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"invalid lead byte", "\xff", R"("\ufffd")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_string(c.in), c.out);
  }
}

// Keys come out sorted ("device" before "poll_token") whatever order they were given in. There are
// no blanks between tokens, and values get the same escaping as any string.
TEST(JsonText, EncodesTextMapsCompactly) {
  EXPECT_EQ(encode_json_text_map({}), "{}");
  EXPECT_EQ(encode_json_text_map({{"poll_token", "x<y"}, {"device", "box"}}),
            R"({"device":"box","poll_token":"x\u003cy"})");
}

// The replacement is the same per-byte rule as in the escaper, but the result holds U+FFFD as raw
// UTF-8 instead of an escape.
TEST(JsonText, MakesTextValidUtf8) {
  EXPECT_EQ(to_valid_utf8("ok é"), "ok é");
  EXPECT_EQ(to_valid_utf8("a\xff"
                          "b"),
            "a\uFFFDb");
  EXPECT_EQ(to_valid_utf8("\xe2\x82"), "\uFFFD\uFFFD");
  EXPECT_EQ(to_valid_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");
}

// A record shaped like the edge's answers: texts, integers and one time.
struct sample_record {
  std::string status;
  std::string poll_token;
  std::string token;
  // Starts at 0, so cases that never set it expect 0.
  std::int64_t interval = 0;
  // Default-constructed, which is_zero() reports. This is how DecodesTimes shows that a null left
  // it alone.
  timestamp expires;

  // Each entry pairs a key with a pointer into this very object, so the array is only usable while
  // this record lives.
  std::array<json_field, 5> fields() {
    return {{{"status", &status},
             {"poll_token", &poll_token},
             {"token", &token},
             {"interval", &interval},
             {"expires", &expires}}};
  }
};

// decode_json_record writes each matched member through the field pointers and reports only
// success or the first failure.
result<void> decode(std::string_view text, sample_record& r) {
  const auto fields = r.fields();
  return decode_json_record(text, fields);
}

// A key matches exactly or by case folding. The only non-ASCII characters that fold are the Kelvin
// sign (to k) and the long s (to s); é does not fold, and underscores must match. Members apply in
// document order, so a later member wins whether it matched exactly or by folding. Null leaves the
// field as it was. Unknown keys are skipped whatever their value, and a whole document of null
// succeeds without setting anything. A stray byte in a string becomes U+FFFD, and escapes,
// surrogate pairs included, are decoded.
TEST(JsonText, DecodesRecordsLeniently) {
  struct Case {
    const char* name;
    const char* json;
    std::string status;
    std::string token;
    std::int64_t interval;
  };
  const Case cases[] = {
      {"exact keys", R"({"status":"ok","token":"t","interval":5})", "ok", "t", 5},
      {"keys in any letter case", R"({"STATUS":"ok","Token":"t","InTeRvAl":5})", "ok", "t", 5},
      {"kelvin sign folds to k", "{\"to\u212Aen\":\"t\"}", "", "t", 0},
      {"long s folds to s", "{\"\u017Ftatus\":\"ok\"}", "ok", "", 0},
      {"other non-ASCII does not fold", "{\"tok\u00E9n\":\"t\"}", "", "", 0},
      {"underscore must match", R"({"polltoken":"p","status":"s"})", "s", "", 0},
      {"unknown keys skipped", R"({"note":{"a":[1,2]},"status":"ok","extra":1.5})", "ok", "", 0},
      {"null leaves the field", R"({"status":"ok","status":null,"interval":null})", "ok", "", 0},
      {"later member wins", R"({"token":"a","token":"b"})", "", "b", 0},
      {"later member wins across letter case", R"({"token":"a","TOKEN":"b"})", "", "b", 0},
      {"exact key after a folded one", R"({"TOKEN":"a","token":"b"})", "", "b", 0},
      {"whitespace around the value", " \n{\"interval\":-7}\t\r\n", "", "", -7},
      {"largest integer", R"({"interval":9223372036854775807})", "", "", INT64_MAX},
      {"smallest integer", R"({"interval":-9223372036854775808})", "", "", INT64_MIN},
      {"minus zero", R"({"interval":-0})", "", "", 0},
      {"null document", "null", "", "", 0},
      {"stray byte inside a string", "{\"token\":\"a\xffz\"}", "", "a\uFFFDz", 0},
      {"escapes in strings", R"({"token":"\u00e9\n\ud83d\ude00"})", "", "é\n😀", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sample_record r;
    const auto res = decode(c.json, r);
    ASSERT_TRUE(res.has_value()) << res.error().message();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.interval, c.interval);
    EXPECT_EQ(r.token, c.token);
  }
}

// A time is read from RFC 3339 text and keeps its fraction and offset, so formatting it again
// gives back the same text. A null leaves the time at zero.
TEST(JsonText, DecodesTimes) {
  sample_record r;
  ASSERT_TRUE(decode(R"({"expires":"2025-03-07T09:05:00.5+01:00"})", r).has_value());
  EXPECT_EQ(format_rfc3339(r.expires), "2025-03-07T09:05:00.5+01:00");

  sample_record untouched;
  ASSERT_TRUE(decode(R"({"expires":null})", untouched).has_value());
  EXPECT_TRUE(untouched.expires.is_zero());
}

// A wrong kind is reported with the JSON kind found, the key as spelled in the document ("Token",
// not "token"), and the kind wanted. An integer field takes only plain integers within the int64
// range, so 5.0 and 1e2 are refused. A time field given a string that does not parse gets a
// different message, one that quotes the text.
TEST(JsonText, RejectsWrongKinds) {
  struct Case {
    const char* name;
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {"number for a text", R"({"token":5})", R"(cannot read number into "token": want a text)"},
      {"boolean for a text", R"({"Token":true})",
       R"(cannot read boolean into "Token": want a text)"},
      {"object for a text", R"({"token":{}})", R"(cannot read object into "token": want a text)"},
      {"string for an integer", R"({"interval":"5"})",
       R"(cannot read string into "interval": want a 64-bit integer)"},
      {"fraction for an integer", R"({"interval":1.5})",
       R"(cannot read number into "interval": want a 64-bit integer)"},
      {"exponent for an integer", R"({"interval":1e2})",
       R"(cannot read number into "interval": want a 64-bit integer)"},
      {"whole float for an integer", R"({"interval":5.0})",
       R"(cannot read number into "interval": want a 64-bit integer)"},
      {"above int64", R"({"interval":9223372036854775808})",
       R"(cannot read number into "interval": want a 64-bit integer)"},
      {"below int64", R"({"interval":-9223372036854775809})",
       R"(cannot read number into "interval": want a 64-bit integer)"},
      {"beyond 64 bits", R"({"interval":123456789012345678901234567890})",
       R"(cannot read number into "interval": want a 64-bit integer)"},
      {"number for a time", R"({"expires":0})",
       R"(cannot read number into "expires": want an RFC 3339 date-time text)"},
      {"text that is no time", R"({"expires":"soon"})",
       R"(cannot read "expires": cannot parse "soon" as an RFC 3339 date-time)"},
      {"array for the record", R"([])", "cannot read array into a record: want an object"},
      {"string for the record", R"("x")", "cannot read string into a record: want an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sample_record r;
    const auto res = decode(c.json, r);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().message(), c.message);
  }
}

// A wrong kind in one member does not stop the decoding: later members are still written, and the
// error reported is the first one.
TEST(JsonText, KeepsWhatCameThroughBesideAWrongKind) {
  // Callers may still show the parts of a failed answer that could be read.
  sample_record r;
  EXPECT_FALSE(decode(R"({"interval":"5","status":"denied"})", r).has_value());
  EXPECT_EQ(r.status, "denied");
  sample_record after_time;
  const auto res = decode(R"({"expires":"soon","interval":"x","token":"t"})", after_time);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().message(),  // the first failure is the one reported
            R"(cannot read "expires": cannot parse "soon" as an RFC 3339 date-time)");
  EXPECT_EQ(after_time.token, "t");
}

// Any syntax error rejects the whole document, including trailing data, comments, single quotes
// and trailing commas.
TEST(JsonText, RejectsMalformedText) {
  struct Case {
    const char* name;
    const char* json;
  };
  const Case cases[] = {
      {"empty", ""},
      {"only blanks", "  \n"},
      {"trailing data", R"({"token":"a"} x)"},
      {"second value", R"({} {})"},
      {"unterminated", R"({"token":"a")"},
      {"trailing comma", R"({"token":"a",})"},
      {"single quotes", R"({'token':'a'})"},
      {"raw control in a string", "{\"token\":\"a\nb\"}"},
      {"comment", R"({/* c */})"},
      {"not json", "token=a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sample_record r;
    const auto res = decode(c.json, r);
    ASSERT_FALSE(res.has_value());
    // The reader's own description, without the library's internal tag.
    EXPECT_EQ(res.error().message().rfind("parse error", 0), 0u) << res.error().message();
  }
  sample_record r;
  EXPECT_EQ(decode("", r).error().message(),
            "parse error at line 1, column 1: syntax error while parsing value - unexpected end "
            "of input; expected '[', '{', or a literal");
}

// A damaged sign-in file must not put its token on an error line: the reader's description
// keeps the position but not the text it was reading.
TEST(JsonText, ParseErrorsDoNotQuoteTheText) {
  // Each case expects the exact line and column, so the position is still reported while the token
  // text is not.
  struct Case {
    const char* name;
    std::string json;
    const char* message;
  };
  const Case cases[] = {
      {"cut inside the token", R"({"token": "s3cr3t-t0ken)",
       "parse error at line 1, column 24: syntax error while parsing value - invalid string: "
       "missing closing quote"},
      {"line break inside the token", "{\"token\": \"s3cr3t\nt0ken\"}",
       "parse error at line 2, column 0: syntax error while parsing value - invalid string: "
       "control character U+000A (LF) must be escaped to \\u000A or \\n"},
      {"token without quotes", R"({"token": s3cr3t-t0ken})",
       "parse error at line 1, column 11: syntax error while parsing value - invalid literal"},
      {"bad escape in the token", R"({"token": "s3cr3t\qt0ken"})",
       "parse error at line 1, column 19: syntax error while parsing value - invalid string: "
       "forbidden character after backslash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sample_record r;
    const auto res = decode(c.json, r);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().message(), c.message);
    // Checks that no part of the token's text appears anywhere in the message.
    EXPECT_EQ(res.error().message().find("s3cr3t"), std::string::npos);
  }
}

// parse_json keeps every member of an object, repeats included, in the order the document gives
// them. Iterating the object yields the three pairs b, a, b.
TEST(JsonText, KeepsRepeatedKeysInDocumentOrder) {
  const auto v = parse_json(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v.has_value());
  std::string seen;
  for (const auto& [key, member] : v->get_ref<const json_value::object_t&>()) {
    seen += key + "=" + std::to_string(member.get<int>()) + ";";
  }
  EXPECT_EQ(seen, "b=1;a=2;b=3;");
}

// 100000 nested arrays under an unknown key must parse and be skipped without exhausting the
// stack, and the member that follows them is still read.
TEST(JsonText, ReadsDeepNestingWithoutRecursion) {
  const std::string deep =
      "{\"note\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"token\":\"t\"}";
  sample_record r;
  ASSERT_TRUE(decode(deep, r).has_value());
  EXPECT_EQ(r.token, "t");
}

}  // namespace
}  // namespace tamberlode
