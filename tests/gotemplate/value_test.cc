/*
 * Checks which values count as true, over the kinds that a Value can hold, and how a record's
 * fields are reached by position, by name and in its type name.
 */
#include "gotemplate/value.h"

#include <gtest/gtest.h>

namespace gotemplate {
namespace {

TEST(ValueTest, TruthFollowsGo) {
  struct Case {
    Value v;
    bool want;
  };
  // A list is judged by its length and not by its elements: a list holding one nil is true. A
  // record is true even without fields.
  const Case cases[] = {
      {Value(), false},
      {Value::NoValue(), false},
      {Value(false), false},
      {Value(true), true},
      {Value(0), false},
      {Value(int64_t{-1}), true},
      {Value(0.0), false},
      {Value(""), false},
      {Value("x"), true},
      {Value::MakeList({}), false},
      {Value::MakeList({Value()}), true},
      {Value::NilStringList(), false},
      {Value::MakeStringMap({{"a", "b"}}), true},
      {Value::Record({}), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.v.Truth(), c.want) << c.v.TypeName();
  }
}

TEST(ValueTest, RecordFieldsKeepOrderAndLookUpByName) {
  Value r = Value::Record({{"B", Value(1)}, {"A", Value("x")}, {"N", Value()}});
  ASSERT_EQ(r.fields().size(), 3u);
  EXPECT_EQ(r.fields()[0].name, "B");
  ASSERT_NE(r.FindField("A"), nullptr);
  EXPECT_EQ(r.FindField("A")->string_value(), "x");
  // A field that holds nil is still found; a null pointer means that the name is absent.
  EXPECT_EQ(r.FindField("N")->kind(), Kind::kNil);
  EXPECT_EQ(r.FindField("Z"), nullptr);
  EXPECT_EQ(r.TypeName(), "struct { B int; A string; N interface {} }");
}

}  // namespace
}  // namespace gotemplate
