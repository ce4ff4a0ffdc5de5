/*
 * Checks how ResourceData reads and writes attributes, using one small schema shared by the tests.
 * The first test covers stored values, defaults and zeros, the second what GetOk counts as set,
 * the third accepted and refused writes and what they leave behind. Each test builds its own
 * handles, so none depends on another's writes.
 */
#include "framework/resource_data.h"

#include <gtest/gtest.h>

namespace tf {
namespace {

// ResourceData keeps only a pointer to the schema, so the vector is static to outlive the handles.
const std::vector<Attribute>& Schema() {
  static const std::vector<Attribute> kSchema = {
      {.name = "name", .type = ValueType::kString, .required = true},
      {.name = "mode", .type = ValueType::kString, .optional = true, .default_value = "auto"},
      {.name = "port", .type = ValueType::kInt, .optional = true},
      {.name = "on", .type = ValueType::kBool, .optional = true, .default_value = true},
      {.name = "ips", .type = ValueType::kStringList, .optional = true},
  };
  return kSchema;
}

TEST(ResourceDataTest, GetGivesValueDefaultOrZero) {
  ResourceData d(&Schema(),
                 {{"name", Value::String("web")},
                  {"mode", Value::Unknown()},
                  {"port", Value::Int(443)},
                  {"ips", Value::List({Value::String("1.2.3.4"), Value::String("5.6.7.8")})}},
                 "42");
  EXPECT_EQ(d.Id(), "42");
  EXPECT_EQ(d.GetString("name"), "web");
  EXPECT_EQ(d.GetString("mode"), "auto");  // unknown: the default
  EXPECT_EQ(d.GetInt("port"), 443);
  EXPECT_TRUE(d.GetBool("on"));  // missing: the default
  EXPECT_EQ(d.GetStringList("ips"), (std::vector<std::string>{"1.2.3.4", "5.6.7.8"}));
  // The schema declares no `id`, so this falls through to the ID given to the constructor.
  EXPECT_EQ(d.GetString("id"), "42");
  EXPECT_EQ(d.GetString("nonexistent"), "");

  // With nothing stored, `name`, `port` and `ips` have no default to fall back on, so each reads
  // as its type's zero value.
  ResourceData empty(&Schema(), {}, "");
  EXPECT_EQ(empty.GetString("name"), "");
  EXPECT_EQ(empty.GetInt("port"), 0);
  EXPECT_TRUE(empty.GetStringList("ips").empty());
}

TEST(ResourceDataTest, GetOkTellsNonZeroValues) {
  ResourceData d(&Schema(),
                 {{"name", Value::String("")},
                  {"port", Value::Int(0)},
                  {"ips", Value::List({Value::String("a")})},
                  {"on", Value::Bool(false)}},
                 "");
  struct Case {
    const char* key;
    bool want;
  };
  // `on` is stored as false and stays false despite its default of true; `mode` is stored nowhere,
  // and its default "auto" is non-zero.
  for (const Case& c : {Case{"name", false}, Case{"port", false}, Case{"ips", true},
                        Case{"on", false}, Case{"mode", true}, Case{"nonexistent", false}}) {
    EXPECT_EQ(d.GetOk(c.key), c.want) << c.key;
  }
  AttrValue out;
  ASSERT_TRUE(d.GetOk("ips", &out));
  EXPECT_EQ(std::get<std::vector<std::string>>(out), std::vector<std::string>{"a"});
}

TEST(ResourceDataTest, SetChecksTypeAndRecordsCallbackWrites) {
  ResourceData d(&Schema(), {{"port", Value::Int(80)}}, "1");
  EXPECT_TRUE(d.Set("port", int64_t{8080}));
  EXPECT_FALSE(d.Set("mode", int64_t{5}));           // wrong type
  EXPECT_FALSE(d.Set("port", std::string("8081")));  // wrong type keeps the value
  EXPECT_FALSE(d.Set("nonexistent", std::string("x")));
  EXPECT_TRUE(d.Set("ips", std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(d.GetInt("port"), 8080);
  EXPECT_EQ(d.GetString("mode"), "auto");
  EXPECT_TRUE(d.SetByCallback("port"));
  EXPECT_TRUE(d.SetByCallback("ips"));
  // The refused 5 left no mark, so a failed Set does not pass for a callback write.
  EXPECT_FALSE(d.SetByCallback("mode"));
  EXPECT_EQ(d.Raw("ips"), Value::List({Value::String("a"), Value::String("b")}));

  // Literals pick the matching alternative: text for a C string, int64 for an int.
  EXPECT_TRUE(d.Set("mode", "manual"));
  EXPECT_TRUE(d.Set("port", 9090));
  EXPECT_EQ(d.GetString("mode"), "manual");
  EXPECT_EQ(d.GetInt("port"), 9090);

  d.SetId("");
  EXPECT_EQ(d.Id(), "");
  // Writing the undeclared `id` changes the same field as SetId, which emptied it just before.
  EXPECT_TRUE(d.Set("id", std::string("7")));
  EXPECT_EQ(d.Id(), "7");
}

}  // namespace
}  // namespace tf
