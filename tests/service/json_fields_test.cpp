/*
 * Checks the typed accessors over a parsed tree. RootObject picks out an object root, and Field
 * and TextField fetch a member only when it holds exactly the requested type. DecimalToU64,
 * DecimalToU32 and NumberField turn decimal text or stored integers into fixed-width numbers. The
 * trees come from the reader's parse, so these tests also depend on which types that reader
 * stores, such as unsigned 64-bit integers and float fractions. The last test chains the accessors
 * the way a handler walks a file-list answer.
 */
#include "service/json/json_fields.h"

#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <string>

#include "service/json/json_reader.h"

namespace zeph::json {
namespace {

// Hands parse the half-open byte range of the string, from its first byte to one past its last.
std::any Parse(const std::string& text) { return parse(text.data(), text.data() + text.size()); }

// The pointer is non-null only when the any holds an Object; the reader turns "null" into an empty
// any, which is refused just like a default-constructed one.
TEST(JsonFields, RootObjectOnlyForObjects) {
  EXPECT_NE(RootObject(Parse("{}")), nullptr);
  EXPECT_EQ(RootObject(Parse("[]")), nullptr);
  EXPECT_EQ(RootObject(Parse("\"x\"")), nullptr);
  EXPECT_EQ(RootObject(Parse("null")), nullptr);
  EXPECT_EQ(RootObject(std::any()), nullptr);
}

TEST(JsonFields, FieldIsPresentOnlyWithTheExactType) {
  // The reader stores 5 as std::uint64_t and 1.5 as float, and the lookups below rely on both; "z"
  // holds null, which is an empty any.
  const std::any root = Parse(R"({"n":5,"s":"5","b":true,"f":1.5,"z":null,"l":[1]})");
  const Object* object = RootObject(root);
  ASSERT_NE(object, nullptr);

  ASSERT_NE(Field<std::uint64_t>(*object, "n"), nullptr);
  EXPECT_EQ(*Field<std::uint64_t>(*object, "n"), 5u);
  EXPECT_EQ(Field<std::int64_t>(*object, "n"), nullptr);  // type identity, not convertibility
  EXPECT_EQ(Field<std::string>(*object, "n"), nullptr);
  EXPECT_EQ(Field<std::uint64_t>(*object, "s"), nullptr);
  // A fraction is stored as float, so a request for double finds nothing.
  EXPECT_EQ(Field<double>(*object, "f"), nullptr);
  ASSERT_NE(Field<float>(*object, "f"), nullptr);
  EXPECT_EQ(*Field<float>(*object, "f"), 1.5f);
  ASSERT_NE(Field<bool>(*object, "b"), nullptr);
  EXPECT_NE(Field<Array>(*object, "l"), nullptr);
  EXPECT_EQ(Field<Object>(*object, "l"), nullptr);
  EXPECT_EQ(Field<std::uint64_t>(*object, "missing"), nullptr);

  ASSERT_NE(TextField(*object, "s"), nullptr);
  EXPECT_EQ(*TextField(*object, "s"), "5");
  EXPECT_EQ(TextField(*object, "n"), nullptr);
  // A null member is an empty any, not a string, so TextField gives null for it just as it does
  // for a number.
  EXPECT_EQ(TextField(*object, "z"), nullptr);
}

// Leading white space (all six C space characters) and one sign are skipped, and digits are read
// up to the first non-digit. A sign not directly followed by a digit gives 0, and there is no 0x
// prefix. A minus negates modulo 2^64, so "-5" is 2^64 - 5, while values past 2^64 - 1 saturate at
// UINT64_MAX instead of wrapping.
TEST(JsonFields, DecimalConversion64) {
  const struct {
    const char* text;
    std::uint64_t expected;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"123", 123},
      {"  42x", 42},
      {"\t\r\n\v\f+7", 7},
      {"12 34", 12},
      {"0x1F", 0},
      {"- 5", 0},
      {"+", 0},
      {"-5", static_cast<std::uint64_t>(-5)},
      {"9223372036854775808", 9223372036854775808u},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", UINT64_MAX},
      {"99999999999999999999999", UINT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(DecimalToU64(c.text), c.expected) << '"' << c.text << '"';
  // Casting back to signed recovers the negative number, so signed decimal text can be read
  // through the unsigned conversion.
  EXPECT_EQ(static_cast<std::int64_t>(DecimalToU64("-5")), -5);
}

// The same rules hold at 32 bits. 4294967296 is one past UINT32_MAX and saturates, and "-1"
// negates to 2^32 - 1, so both rows end at UINT32_MAX.
TEST(JsonFields, DecimalConversion32) {
  const struct {
    const char* text;
    std::uint32_t expected;
  } cases[] = {
      {"", 0},
      {"2013", 2013},
      {" 123abc", 123},
      {"4294967295", UINT32_MAX},
      {"4294967296", UINT32_MAX},
      {"-1", UINT32_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(DecimalToU32(c.text), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(static_cast<std::int32_t>(DecimalToU32("-3")), -3);
}

TEST(JsonFields, NumberFieldAcceptsTextAndBothIntegerTypes) {
  // The Object is copied out of the temporary tree within this full expression, before that any is
  // destroyed; the copy is also mutable, which the emplace below needs.
  Object object = *RootObject(Parse(R"({"t":"2013","u":4294967301,"neg":"-3","big":"4294967296",
                                        "f":1.5,"b":true,"z":null})"));
  object.emplace("i", std::int64_t{-7});  // the reader never makes one; other sources may

  EXPECT_EQ(NumberField<std::int32_t>(object, "t"), 2013);
  EXPECT_EQ(NumberField<std::int32_t>(object, "neg"), -3);
  EXPECT_EQ(NumberField<std::int32_t>(object, "i"), -7);
  // An int64 of -7 read as uint64 keeps its bit pattern, 2^64 - 7.
  EXPECT_EQ(NumberField<std::uint64_t>(object, "i"), static_cast<std::uint64_t>(-7));
  // 4294967301 is 2^32 + 5, so it fits this 64-bit read and leaves 5 when cut to 32 bits on the
  // next line.
  EXPECT_EQ(NumberField<std::uint64_t>(object, "u"), 4294967301u);
  EXPECT_EQ(NumberField<std::uint32_t>(object, "u"), 5u);  // narrowed: low 32 bits
  // Text at 32 bits uses the 32-bit conversion, which saturates.
  EXPECT_EQ(NumberField<std::uint32_t>(object, "big"), UINT32_MAX);
  // Text read at 64 bits goes through the 64-bit conversion, so the same string keeps its full
  // value.
  EXPECT_EQ(NumberField<std::uint64_t>(object, "big"), 4294967296u);
  EXPECT_FALSE(NumberField<std::int32_t>(object, "f").has_value());
  EXPECT_FALSE(NumberField<std::int32_t>(object, "b").has_value());
  EXPECT_FALSE(NumberField<std::int32_t>(object, "z").has_value());
  EXPECT_FALSE(NumberField<std::int32_t>(object, "missing").has_value());
}

// ObjectsIn keeps pointers to the object elements only, in array order, and passes over numbers,
// strings, null and nested arrays.
TEST(JsonFields, ObjectsInSkipsOtherElementsAndKeepsOrder) {
  const std::any root = Parse(R"({"list":[{"id":"1"},1,"x",null,[],{"id":"2"}]})");
  const Array* list = Field<Array>(*RootObject(root), "list");
  ASSERT_NE(list, nullptr);
  const auto objects = ObjectsIn(*list);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(*TextField(*objects[0], "id"), "1");
  EXPECT_EQ(*TextField(*objects[1], "id"), "2");
}

// A file-page answer read the way a handler reads it: records lacking a
// required text field are skipped, the others still read.
TEST(JsonFields, ReadsAListAnswerLikeAHandler) {
  const std::string body =
      "{\"result\":1,\"list\":["
      "{\"fileid\":\"18446744073709551615\",\"name\":\"a.txt\",\"size\":\"1024\"},"
      "{\"fileid\":17,\"name\":\"b.txt\",\"size\":\"5\"},"
      "{\"fileid\":\"9\",\"name\":\"\\u4e2d.lock\",\"size\":\"\"}]}";
  const std::any root = Parse(body);
  const Object* envelope = RootObject(root);
  ASSERT_NE(envelope, nullptr);
  EXPECT_EQ(NumberField<std::uint32_t>(*envelope, "result"), 1u);

  struct Record {
    std::uint64_t id;
    std::string name;
    std::uint64_t size;
  };
  std::vector<Record> records;
  for (const Object* element : ObjectsIn(*Field<Array>(*envelope, "list"))) {
    const std::string* id = TextField(*element, "fileid");
    const std::string* name = TextField(*element, "name");
    const std::string* size = TextField(*element, "size");
    // A record lacking any of the three text fields is dropped whole; the second element fails
    // here because its fileid is the number 17, not text.
    if (!id || !name || !size) continue;
    records.push_back({DecimalToU64(*id), *name, DecimalToU64(*size)});
  }
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id, UINT64_MAX);
  EXPECT_EQ(records[0].size, 1024u);
  EXPECT_EQ(records[1].name, "\xE4\xB8\xAD.lock");
  EXPECT_EQ(records[1].size, 0u);
}

}  // namespace
}  // namespace zeph::json
