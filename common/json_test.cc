/*
 * Checks the Json value and its ordered JsonObject: member order, repeated names, equality,
 * integer forms, copying, assignment and access by the wrong kind. Most expectations compare whole
 * values with ==, so they lean on the rules that the equality test pins down, above all that kinds
 * and member order count. Where order itself is the point, names_of() lists the names as iteration
 * yields them. The tests share no state and can run in any order.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarvo {
namespace {

std::vector<std::string> names_of(const JsonObject& object) {
  std::vector<std::string> names;
  for (const auto& [name, value] : object) {
    names.push_back(name);
  }
  return names;
}

TEST(JsonObjectTest, SetKeepsFirstPlaceAndTakesLastValue) {
  JsonObject object;
  object.set("b", 1);
  object.set("a", 2);
  object.set("b", "three");
  EXPECT_EQ(names_of(object), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(*object.find("b"), Json("three"));
  EXPECT_EQ(object.find("missing"), nullptr);

  EXPECT_TRUE(object.erase("b"));
  EXPECT_FALSE(object.erase("b"));
  // Erasing forgets the old place: b was first before, and now goes to the end, behind a.
  object.set("b", 4);
  EXPECT_EQ(names_of(object), (std::vector<std::string>{"a", "b"}));
}

// Building from a list must equal calling set() for each member in turn. Here x is 1 and then 3, y
// is 2 and then 5, so the result is x: 3, y: 5, z: 4, in the order of first appearance.
TEST(JsonObjectTest, BuiltFromMembersFoldsRepeatedNames) {
  std::vector<JsonObject::Member> members = {{"x", 1}, {"y", 2}, {"x", 3}, {"z", 4}, {"y", 5}};
  JsonObject from_vector(std::move(members));
  JsonObject from_list = {{"x", 1}, {"y", 2}, {"x", 3}, {"z", 4}, {"y", 5}};
  JsonObject expected;
  expected.set("x", 3);
  expected.set("y", 5);
  expected.set("z", 4);
  EXPECT_EQ(from_vector, expected);
  EXPECT_EQ(from_list, expected);
  EXPECT_EQ(names_of(from_vector), (std::vector<std::string>{"x", "y", "z"}));
}

TEST(JsonObjectTest, MovedFromObjectIsEmptyAndUsable) {
  JsonObject object = {{"a", 1}};
  JsonObject taken = std::move(object);
  EXPECT_EQ(taken.size(), 1u);
  EXPECT_TRUE(object.empty());  // NOLINT(bugprone-use-after-move): documented state
  EXPECT_EQ(object.begin(), object.end());
  // A moved-from object must accept new members as a fresh one would, so the size is 1 with
  // nothing left of the old content.
  object.set("b", 2);
  EXPECT_EQ(object.size(), 1u);
}

TEST(JsonTest, EqualityIsStructuralAndKeepsKindsApart) {
  struct Case {
    Json left;
    Json right;
    bool equal;
  };
  // Numbers of equal worth but different kind are unequal, as 1 and 1.0 show. NaN follows the rule
  // for double and differs even from another NaN, so a value holding one cannot be checked with
  // EXPECT_EQ.
  const Case cases[] = {
      {Json(1), Json(1.0), false},
      {Json(true), Json(1), false},
      {Json(), Json(false), false},
      {Json("1"), Json(1), false},
      {Json(1.5), Json(1.5), true},
      {Json(std::nan("")), Json(std::nan("")), false},
      {Json(JsonArray{1, 2}), Json(JsonArray{1, 2}), true},
      {Json(JsonArray{1, 2}), Json(JsonArray{2, 1}), false},
      // Member order is part of the value.
      {Json(JsonObject{{"a", 1}, {"b", 2}}), Json(JsonObject{{"b", 2}, {"a", 1}}), false},
      {Json(JsonObject{{"a", JsonArray{}}}), Json(JsonObject{{"a", JsonArray{}}}), true},
      {Json::big_integer("99999999999999999999"), Json::big_integer("99999999999999999999"), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.left == c.right, c.equal)
        << static_cast<int>(c.left.kind()) << " vs " << static_cast<int>(c.right.kind());
  }
}

TEST(JsonTest, BigIntegerKeepsOneFormPerNumber) {
  struct Case {
    std::string decimal;
    Json::Kind kind;
    std::string digits;  // for big integers
    int64_t small;       // for integers
  };
  // A number that fits int64_t must become a plain integer even when made through big_integer();
  // otherwise one number would have two unequal forms. Leading zeros go and the sign stays, so
  // "-000099999999999999999999" is kept as "-99999999999999999999", while "-0" is simply 0.
  const Case cases[] = {
      {"9223372036854775807", Json::Kind::integer, "", INT64_MAX},
      {"-9223372036854775808", Json::Kind::integer, "", INT64_MIN},
      {"9223372036854775808", Json::Kind::big_integer, "9223372036854775808", 0},
      {"-9223372036854775809", Json::Kind::big_integer, "-9223372036854775809", 0},
      {"000123", Json::Kind::integer, "", 123},
      {"-0", Json::Kind::integer, "", 0},
      {"-000099999999999999999999", Json::Kind::big_integer, "-99999999999999999999", 0},
  };
  for (const Case& c : cases) {
    Json value = Json::big_integer(c.decimal);
    ASSERT_EQ(value.kind(), c.kind) << c.decimal;
    // True for both kinds, so callers that need int64_t must look at kind() before as_integer().
    EXPECT_TRUE(value.is_integer()) << c.decimal;
    if (c.kind == Json::Kind::integer) {
      EXPECT_EQ(value.as_integer(), c.small) << c.decimal;
    } else {
      EXPECT_EQ(value.big_integer_text(), c.digits) << c.decimal;
    }
  }
  // The grammar is strict: an optional minus and digits. parse_integer_json() removes white space
  // and a plus sign before it calls this.
  for (const char* bad : {"", "-", "1.0", "+1", "1e3", " 1", "0x10"}) {
    EXPECT_THROW(Json::big_integer(bad), std::invalid_argument) << bad;
  }
}

TEST(JsonTest, UnsignedValuesAboveInt64BecomeBigIntegers) {
  EXPECT_EQ(Json(size_t{42}), Json(42));
  // The largest value, 2^64 - 1, would turn into -1 if it were cast to int64_t.
  Json huge(std::numeric_limits<unsigned long long>::max());
  ASSERT_EQ(huge.kind(), Json::Kind::big_integer);
  EXPECT_EQ(huge.big_integer_text(), "18446744073709551615");
}

TEST(JsonTest, NumberAsReal) {
  struct Case {
    Json value;
    double expected;
  };
  // 18446744073709551616 is 2^64, which a double holds exactly, so an exact comparison is right. A
  // number of 400 nines is beyond the range of double and becomes negative infinity.
  const Case cases[] = {
      {Json(-3), -3.0},
      {Json(2.5), 2.5},
      {Json(true), 1.0},
      {Json::big_integer("18446744073709551616"), 18446744073709551616.0},
      {Json::big_integer("-" + std::string(400, '9')), -HUGE_VAL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.number_as_real(), c.expected) << static_cast<int>(c.value.kind());
  }
}

TEST(JsonTest, CopiesAreDeep) {
  Json original(JsonObject{{"list", JsonArray{1, JsonObject{{"x", 1}}}}});
  Json copy = original;
  // Changes are made at two depths, inside the nested object and in the list around it, so a copy
  // that shared either level would alter the original too.
  copy.as_object().find("list")->as_array()[1].as_object().set("x", 2);
  copy.as_object().find("list")->as_array().push_back(3);
  EXPECT_EQ(original, Json(JsonObject{{"list", JsonArray{1, JsonObject{{"x", 1}}}}}));
  EXPECT_NE(original, copy);
}

TEST(JsonTest, AssigningAPartOfItselfKeepsThePart) {
  Json value(JsonArray{JsonObject{{"inner", JsonArray{1, 2}}}, 3});
  // The source lives inside the value being replaced. Assignment has to secure it before
  // destroying the old content, or it would read freed memory; the move below has the same need.
  value = value.as_array()[0];
  EXPECT_EQ(value, Json(JsonObject{{"inner", JsonArray{1, 2}}}));
  value = std::move(*value.as_object().find("inner"));
  EXPECT_EQ(value, Json(JsonArray{1, 2}));
}

TEST(JsonTest, WrongKindContainerAccessThrows) {
  Json number(1);
  EXPECT_THROW(number.as_array(), std::logic_error);
  EXPECT_THROW(number.as_object(), std::logic_error);
  // A const value can only reach the const form of as_object(), which must throw as well.
  const Json array(JsonArray{});
  EXPECT_THROW(array.as_object(), std::logic_error);
}

}  // namespace
}  // namespace zarvo
