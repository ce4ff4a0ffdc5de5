/*
 * Checks the JSON form of types and the MessagePack and JSON codecs for values against fixed bytes
 * and texts. The larger MessagePack tests are tables: each case names itself, gives its input and
 * type, and passes through one loop that puts the name in the failure message. Decoders return a
 * result that holds either a value or an error, so the loops assert which one it is before reading
 * it. Encoded bytes are compared as hex text, which keeps a mismatch readable.
 */
#include "framework/value.h"

#include <gtest/gtest.h>

#include <string>

namespace tf {
namespace {

// Gives two lower-case digits per byte with spaces between, so cd 01 bb stays legible in a
// failure. The loop variable must be unsigned: where char is signed, a byte such as 0xcd would be
// negative and c >> 4 would index before the digit table.
std::string Hex(const std::string& s) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Bytes from a readable mix: "\x85" escapes and quoted texts alike.
std::string Bytes(std::initializer_list<std::string> parts) {
  std::string out;
  for (const std::string& p : parts) out += p;
  return out;
}

// Builds a new type on each call. It has one attribute of each scalar kind and a list, and the
// tests of the type's JSON and of the full round trip share it.
Type ExampleType() {
  return Type::Object({{"enabled", Type::Bool()},
                       {"id", Type::String()},
                       {"name", Type::String()},
                       {"port", Type::Number()},
                       {"tags", Type::List(Type::String())}});
}

TEST(TypeTest, JsonConstraint) {
  EXPECT_EQ(Type::String().Json(), "\"string\"");
  EXPECT_EQ(Type::List(Type::String()).Json(), "[\"list\",\"string\"]");
  EXPECT_EQ(ExampleType().Json(),
            "[\"object\",{\"enabled\":\"bool\",\"id\":\"string\",\"name\":\"string\","
            "\"port\":\"number\",\"tags\":[\"list\",\"string\"]}]");
  // The two sides are built separately, so this compares structure. The next check shows that the
  // element type counts: two lists that differ only there are unequal.
  EXPECT_EQ(ExampleType(), ExampleType());
  EXPECT_FALSE(Type::List(Type::String()) == Type::List(Type::Number()));
}

// The input is already in the form the encoder picks: keys in name order, 0x85 for a map of five
// pairs, and 443 (0x01bb) as a uint16. Encoding the decoded value must therefore give the same
// bytes, not just an equal value.
TEST(MsgpackTest, ProtocolExampleRoundTrips) {
  // {enabled = true, id = (unknown), name = "web", port = 443, tags = null}
  const std::string bytes = Bytes({"\x85",
                                   "\xa7"
                                   "enabled",
                                   "\xc3",
                                   "\xa2"
                                   "id",
                                   std::string("\xd4\x00\x00", 3),
                                   "\xa4"
                                   "name",
                                   "\xa3"
                                   "web",
                                   "\xa4"
                                   "port",
                                   "\xcd\x01\xbb",
                                   "\xa4"
                                   "tags",
                                   "\xc0"});
  base::Result<Value> v = DecodeMsgpack(bytes, ExampleType());
  // A failed decode has no value to read, so the test stops here with the error text.
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_TRUE(v->Attr("enabled").AsBool());
  EXPECT_TRUE(v->Attr("id").IsUnknown());
  EXPECT_EQ(v->Attr("name").AsString(), "web");
  EXPECT_EQ(v->Attr("port").AsNumber(), Number::Int(443));
  EXPECT_TRUE(v->Attr("tags").IsNull());
  // One unknown attribute, here id, is enough to make the whole object not wholly known; the null
  // tags would not do so.
  EXPECT_FALSE(v->IsWhollyKnown());
  EXPECT_EQ(Hex(EncodeMsgpack(*v, ExampleType())), Hex(bytes));
}

TEST(MsgpackTest, ScalarsDecode) {
  struct Case {
    std::string name;
    std::string bytes;
    Type type;
    Value want;
  };
  // 300 bytes are too many for a one-byte length, so the case below needs a str16 header: da, then
  // 01 2c, which is 300.
  const std::string long_text(300, 'x');
  // Inputs that contain a zero byte are built with an explicit length, because a string made from
  // a bare literal ends at the first zero. The number cases fix how forms map to values: a uint64
  // above the int64 range becomes a float, a float64 with an integral value equals Int(443), and
  // decimal text is accepted for a number. An extension of another type, with or without a
  // refinement payload, decodes as unknown, and empty input decodes as null.
  const Case cases[] = {
      {"empty bytes", "", Type::String(), Value::Null()},
      {"nil", "\xc0", ExampleType(), Value::Null()},
      {"unknown ext 0", std::string("\xd4\x00\x00", 3), Type::String(), Value::Unknown()},
      {"refined unknown, not null", std::string("\xc7\x03\x0c\x81\x01\xc2", 6), Type::String(),
       Value::Unknown()},
      {"refined unknown with prefix", std::string("\xc7\x07\x0c\x82\x01\xc2\x02\xa2", 8) + "ab",
       Type::String(), Value::Unknown()},
      {"other extension", std::string("\xd5\x05\x00\x01", 4), Type::List(Type::String()),
       Value::Unknown()},
      {"false", "\xc2", Type::Bool(), Value::Bool(false)},
      {"positive fixint", "\x05", Type::Number(), Value::Int(5)},
      {"uint8", "\xcc\xff", Type::Number(), Value::Int(255)},
      {"uint16", "\xcd\x01\xbb", Type::Number(), Value::Int(443)},
      {"uint32", std::string("\xce\x00\x01\x00\x00", 5), Type::Number(), Value::Int(65536)},
      {"uint64", std::string("\xcf\x00\x00\x00\x01\x00\x00\x00\x00", 9), Type::Number(),
       Value::Int(4294967296)},
      {"uint64 beyond int64", "\xcf\xff\xff\xff\xff\xff\xff\xff\xff", Type::Number(),
       Value::Num(Number::Float(18446744073709551615.0))},
      {"negative fixint", "\xff", Type::Number(), Value::Int(-1)},
      {"int8", "\xd0\x80", Type::Number(), Value::Int(-128)},
      {"int16", std::string("\xd1\xff\x00", 3), Type::Number(), Value::Int(-256)},
      {"int32", std::string("\xd2\xff\xff\x00\x00", 5), Type::Number(), Value::Int(-65536)},
      {"int64", std::string("\xd3\xff\xff\xff\xff\x00\x00\x00\x00", 9), Type::Number(),
       Value::Int(-4294967296)},
      {"float32", std::string("\xca\x3f\xc0\x00\x00", 5), Type::Number(),
       Value::Num(Number::Float(1.5))},
      {"float64", std::string("\xcb\x3f\xf8\x00\x00\x00\x00\x00\x00", 9), Type::Number(),
       Value::Num(Number::Float(1.5))},
      {"integral float64", std::string("\xcb\x40\x7b\xb0\x00\x00\x00\x00\x00", 9), Type::Number(),
       Value::Int(443)},
      {"decimal text",
       "\xa2"
       "42",
       Type::Number(), Value::Int(42)},
      {"huge decimal text",
       "\xb7"
       "12345678901234567890123",
       Type::Number(), Value::Num(Number::Float(12345678901234567890123.0))},
      {"fraction text",
       "\xa4"
       "2.25",
       Type::Number(), Value::Num(Number::Float(2.25))},
      {"str16", std::string("\xda\x01\x2c", 3) + long_text, Type::String(),
       Value::String(long_text)},
      {"list with unknown",
       std::string("\x92\xa1"
                   "a"
                   "\xd4\x00\x00",
                   6),
       Type::List(Type::String()), Value::List({Value::String("a"), Value::Unknown()})},
  };
  for (const Case& c : cases) {
    base::Result<Value> v = DecodeMsgpack(c.bytes, c.type);
    // ASSERT leaves the whole test, so cases after a failed decode do not run; a wrong value below
    // is only recorded and the loop goes on.
    ASSERT_TRUE(v.ok()) << c.name << ": " << v.error();
    EXPECT_EQ(*v, c.want) << c.name;
  }
}

TEST(MsgpackTest, Encodes) {
  struct Case {
    std::string name;
    Value value;
    Type type;
    std::string want;
  };
  // 40 is past the 31 bytes a fixstr can hold and within one length byte, so the header is d9 28.
  const std::string text40(40, 'y');
  // Pairs of neighbours pin the edges of the integer forms: 127 is the single byte 7f but 128
  // takes cc 80, and -32 is e0 but -33 takes d0 df. 70000 is 0x11170 and so needs four bytes, 00
  // 01 11 70. In the last case the value has no id, yet the type does, so the map has two pairs
  // and id is written as c0.
  const Case cases[] = {
      {"null", Value::Null(), ExampleType(), "\xc0"},
      {"unknown", Value::Unknown(), Type::String(), std::string("\xd4\x00\x00", 3)},
      {"zero", Value::Int(0), Type::Number(), std::string("\x00", 1)},
      {"127", Value::Int(127), Type::Number(), "\x7f"},
      {"128", Value::Int(128), Type::Number(), "\xcc\x80"},
      {"70000", Value::Int(70000), Type::Number(), std::string("\xce\x00\x01\x11\x70", 5)},
      {"-32", Value::Int(-32), Type::Number(), "\xe0"},
      {"-33", Value::Int(-33), Type::Number(), "\xd0\xdf"},
      {"-40000", Value::Int(-40000), Type::Number(), std::string("\xd2\xff\xff\x63\xc0", 5)},
      {"fraction as float64", Value::Num(Number::Float(1.5)), Type::Number(),
       std::string("\xcb\x3f\xf8\x00\x00\x00\x00\x00\x00", 9)},
      {"str8", Value::String(text40), Type::String(), "\xd9\x28" + text40},
      {"empty list", Value::List({}), Type::List(Type::String()), "\x90"},
      {"object fills missing attributes with null", Value::Object({{"name", Value::String("a")}}),
       Type::Object({{"id", Type::String()}, {"name", Type::String()}}),
       "\x82\xa2"
       "id"
       "\xc0\xa4"
       "name"
       "\xa1"
       "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(EncodeMsgpack(c.value, c.type)), Hex(c.want)) << c.name;
    // Decodes the expected bytes rather than the encoder's output, and asks only that they are
    // accepted. The values are not compared.
    base::Result<Value> back = DecodeMsgpack(c.want, c.type);
    ASSERT_TRUE(back.ok()) << c.name << ": " << back.error();
  }
}

TEST(MsgpackTest, RefusesWhatDoesNotConform) {
  // The object cases share this two-attribute type, so each one differs from a conforming input in
  // a single respect.
  const Type two = Type::Object({{"a", Type::String()}, {"b", Type::Bool()}});
  struct Case {
    std::string name;
    std::string bytes;
    Type type;
    // A part of the error text, searched for with find, so the message may have words before or
    // after it.
    std::string want_error;
  };
  // Errors about an inner value name its place: an attribute by its key, a list element by its
  // index, as in "[0]". The truncated case announces two pairs and a one-byte key, then ends. In
  // the deep nesting case each 0x91 opens a one-element array. Its type is a string, yet the error
  // expected is the one about depth, so the depth limit must be reported ahead of the type
  // mismatch.
  const Case cases[] = {
      {"missing attribute",
       "\x81\xa1"
       "a"
       "\xa1"
       "x",
       two, "missing attribute \"b\""},
      {"extra attribute",
       "\x83\xa1"
       "a"
       "\xc0\xa1"
       "b"
       "\xc0\xa1"
       "c"
       "\xc0",
       two, "unexpected attribute \"c\""},
      {"wrong scalar",
       "\x82\xa1"
       "a"
       "\xc3\xa1"
       "b"
       "\xc0",
       two, "attribute \"a\": a string is required"},
      {"not a number text",
       "\xa3"
       "abc",
       Type::Number(), "a number is required"},
      {"list element", "\x91\x01", Type::List(Type::String()),
       "attribute \"[0]\": a string is required"},
      {"truncated", "\x82\xa1", two, "invalid MessagePack"},
      {"trailing bytes", "\xc0\xc0", Type::String(), "invalid MessagePack"},
      // Deep nesting is refused instead of exhausting the stack.
      {"nested too deeply", std::string(10000, '\x91') + "\xc0", Type::String(),
       "nested too deeply"},
      {"bin is not unknown", std::string("\xc4\x01\x00", 3), Type::String(),
       "a string is required"},
  };
  for (const Case& c : cases) {
    base::Result<Value> v = DecodeMsgpack(c.bytes, c.type);
    ASSERT_FALSE(v.ok()) << c.name;
    EXPECT_NE(v.error().find(c.want_error), std::string::npos) << c.name << ": " << v.error();
  }
}

// Every form Terraform may write, decoded and written back as the writer
// writes it (attributes in name order, unknowns as extension 0), or the
// error it gives.
TEST(MsgpackTest, DecodesEveryFormAndWritesItBack) {
  // The attributes are declared with port before on, so the output order on, port shows that the
  // writer follows the names and not the declaration.
  const Type site = Type::Object({{"id", Type::String()},
                                  {"port", Type::Number()},
                                  {"on", Type::Bool()},
                                  {"rules", Type::List(Type::Object({{"name", Type::String()}}))}});
  // An escape such as \xa4 takes in every hex digit that follows it. The n of name ends it here,
  // but before text such as ab or 42 the literals in these tables are split, or the text would
  // become part of the escape.
  const std::string rule = "\x81\xa4name\xa1r";
  // The length is given because the bytes hold zeros; the expected outputs below append this
  // string.
  const std::string unknown("\xd4\x00\x00", 3);
  struct Case {
    std::string name;
    std::string bytes;
    Type type;
    // Unlike the table of refusals above, an error here is compared in full, including the "value:
    // " in front of type errors, which malformed input does not get.
    std::string want;  // the bytes written back, or "error: " and the text
  };
  // Wide forms come back in the shortest one: map16 and array16 headers with a count of 1 become
  // 81 and 91, and the text 42 becomes 2a. The largest uint64 returns as the float64 2^64, cb 43
  // f0 and six zeros. The extension c7 02 0c 81 01 holds a map that lacks its value, and still
  // reads as unknown. A repeated name does not stand in for the absent n, although the pair count
  // matches. An array header that claims 0xffffffff elements with none behind it is malformed.
  const Case cases[] = {
      {"object with nested list of objects",
       "\x84\xa2id\xa2"
       "ab\xa4port\xcd\x01\xbb\xa2on\xc3\xa5rules\x92" +
           rule + rule,
       site,
       "\x84\xa2id\xa2"
       "ab\xa2on\xc3\xa4port\xcd\x01\xbb\xa5rules\x92" +
           rule + rule},
      {"keys in any order, unknowns and nulls",
       std::string("\x84\xa5rules\xd4\x00\x00\xa2on\xc0\xa4port\xc7\x02\x0c\x81\x01\xa2id\xc0", 28),
       site, "\x84\xa2id\xc0\xa2on\xc0\xa4port" + unknown + "\xa5rules" + unknown},
      {"map16 and array16", std::string("\xde\x00\x01\xa4name\xdc\x00\x01\xa1x", 13),
       Type::Object({{"name", Type::List(Type::String())}}), "\x81\xa4name\x91\xa1x"},
      {"uint64 max", "\xcf\xff\xff\xff\xff\xff\xff\xff\xff", Type::Number(),
       std::string("\xcb\x43\xf0\x00\x00\x00\x00\x00\x00", 9)},
      {"int64 min", std::string("\xd3\x80\x00\x00\x00\x00\x00\x00\x00", 9), Type::Number(),
       std::string("\xd3\x80\x00\x00\x00\x00\x00\x00\x00", 9)},
      {"int16", std::string("\xd1\x80\x00", 3), Type::Number(), std::string("\xd1\x80\x00", 3)},
      {"float32", std::string("\xca\x3f\xc0\x00\x00", 5), Type::Number(),
       std::string("\xcb\x3f\xf8\x00\x00\x00\x00\x00\x00", 9)},
      {"float64 NaN", std::string("\xcb\x7f\xf8\x00\x00\x00\x00\x00\x00", 9), Type::Number(),
       std::string("\xcb\x7f\xf8\x00\x00\x00\x00\x00\x00", 9)},
      {"str8",
       "\xd9\x03"
       "abc",
       Type::String(),
       "\xa3"
       "abc"},
      {"ext32 unknown", std::string("\xc9\x00\x00\x00\x01\x00\x00", 7), Type::Bool(), unknown},
      {"decimal text",
       "\xa2"
       "42",
       Type::Number(), "\x2a"},
      {"repeated attribute: the later wins", "\x82\xa4name\xa1x\xa4name\xa1y",
       Type::Object({{"name", Type::String()}, {"n", Type::String()}}),
       "error: value: missing attribute \"n\""},
      {"missing attribute", "\x83\xa2id\xc0\xa4port\xc0\xa2on\xc0", site,
       "error: value: missing attribute \"rules\""},
      {"bin", std::string("\xc4\x01\x00", 3), Type::String(), "error: value: a string is required"},
      {"truncated ext", std::string("\xc7\x05\x00\x01", 4), Type::String(),
       "error: invalid MessagePack"},
      {"array header past the end", "\xdd\xff\xff\xff\xff", Type::List(Type::Bool()),
       "error: invalid MessagePack"},
      {"trailing bytes", "\xc2\xc2", Type::Bool(), "error: invalid MessagePack"},
      {"nested too deeply", std::string(300, '\x91') + "\xc0", Type::String(),
       "error: MessagePack nested too deeply"},
  };
  for (const Case& c : cases) {
    base::Result<Value> v = DecodeMsgpack(c.bytes, c.type);
    // Both outcomes become one string, so a single comparison also catches an error where bytes
    // were expected, and the reverse. Comparing bytes also lets the NaN case be checked, since NaN
    // does not equal itself.
    std::string got = v.ok() ? Hex(EncodeMsgpack(*v, c.type)) : "error: " + v.error();
    // The prefix decides how the expectation is read: error texts stay as they are, other strings
    // are raw bytes and become hex.
    std::string want = c.want.starts_with("error: ") ? c.want : Hex(c.want);
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST(JsonTest, StrictAndStateDecoding) {
  const Type t = Type::Object({{"id", Type::String()},
                               {"port", Type::Number()},
                               {"on", Type::Bool()},
                               {"tags", Type::List(Type::String())}});
  // Compact and with its keys in name order, because the same text is the strict decoder's input
  // and the exact output expected from EncodeJson.
  const std::string full = R"({"id":"ab12","on":true,"port":443,"tags":["a"]})";
  const Value want = Value::Object({{"id", Value::String("ab12")},
                                    {"on", Value::Bool(true)},
                                    {"port", Value::Int(443)},
                                    {"tags", Value::List({Value::String("a")})}});
  base::Result<Value> strict = DecodeJson(full, t);
  ASSERT_TRUE(strict.ok()) << strict.error();
  EXPECT_EQ(*strict, want);
  EXPECT_EQ(EncodeJson(want), full);
  // Empty input is a null value, not a syntax error, as in the MessagePack decoder.
  EXPECT_TRUE(DecodeJson("", t)->IsNull());
  // The strict decoder wants the object to match the type exactly. This input lacks three
  // attributes; the next has all four but adds old; the last is cut off in the middle.
  EXPECT_FALSE(DecodeJson(R"({"id":"x"})", t).ok());
  EXPECT_FALSE(DecodeJson(R"({"id":"x","on":null,"port":1,"tags":[],"old":1})", t).ok());
  EXPECT_FALSE(DecodeJson(R"({"id":)", t).ok());

  // Stored state: old keys dropped, missing ones null, scalars converted.
  base::Result<Value> state = DecodeStateJson(R"({"id":7,"port":"8080","on":"false","old":1})", t);
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_EQ(*state, Value::Object({{"id", Value::String("7")},
                                   {"on", Value::Bool(false)},
                                   {"port", Value::Int(8080)},
                                   {"tags", Value::Null()}}));
  // Conversion in stored state stops at scalars: a lone string is not wrapped into a list, so it
  // is an error.
  EXPECT_FALSE(DecodeStateJson(R"({"tags":"a"})", t).ok());
  EXPECT_EQ(EncodeJson(Value::Num(Number::Float(2.5))), "2.5");
  // JSON has no spelling for unknown, so it is written as null and the difference is lost on
  // reading back.
  EXPECT_EQ(EncodeJson(Value::Unknown()), "null");
}

}  // namespace
}  // namespace tf
