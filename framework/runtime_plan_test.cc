// PlanResourceChange and UpgradeResourceState.
#include <gtest/gtest.h>

#include "framework/runtime.h"
#include "testing/runtime_test_util.h"

namespace tf::testing {
namespace {

using Attrs = std::map<std::string, Value>;

// The state of an existing object as a read leaves it.
Value PriorThing(Attrs changes = {}) {
  // Each value is one that SameConfig asks for, a default (`mode` "auto", `enabled` true) or one
  // that the provider computes (`id`, `created`, `zone`). A case that changes one attribute
  // therefore differs from a no-change plan in that attribute alone.
  Attrs a = {{"id", S("17")},
             {"name", S("web")},
             {"mode", S("auto")},
             {"size", Value::Int(5)},
             {"tags", S("a,b")},
             {"hash", S("abc")},
             {"created", S("monday")},
             {"zone", S("z1")},
             {"enabled", Value::Bool(true)},
             {"ips", Value::List({S("10.0.0.1")})}};
  // Overwrites or adds, so a null in `changes` clears a value and does not leave it as it is.
  for (auto& [k, v] : changes) a[k] = v;
  return Thing(a);
}

// The configuration that matches PriorThing.
Attrs SameConfig() {
  // `mode` and `enabled` are left out and fall back to their defaults; `created` and `zone` are
  // left out and keep their prior values.
  return {{"name", S("web")},
          {"size", Value::Int(5)},
          {"tags", S("a,b")},
          {"hash", S("abc")},
          {"ips", Value::List({S("10.0.0.1")})}};
}

Attrs With(Attrs a, const Attrs& changes) {
  // `a` is a copy, so a map passed by the caller stays unchanged.
  for (auto& [k, v] : changes) a[k] = v;
  return a;
}

struct PlanCase {
  std::string name;
  Value prior;  // null: a create
  Attrs config;
  Value want;
  // The attributes that force a new object; empty for a create or an update in place.
  std::vector<std::string> replace;
};

// Plans each case of a table on one runtime and compares the planned state, the replacement paths
// and the private bytes. The cases can share the runtime because planning runs no callback that
// changes an object.
TEST(PlanTest, LegacySemantics) {
  Hooks hooks;
  Runtime rt(FakeProvider(&hooks));
  const Value unknown = Value::Unknown();
  // `hash` is stored in lower case, so "ABC" equals the prior "abc" while "ABD" is planned as
  // "abd". `tags` ignores order: "b,a" against "a,b" keeps the prior text in an update, but a
  // replacement plans "b,a" as configured. An unset `size` equals a prior 0 but differs from a
  // prior 5, where null is planned. In a replacement `zone` becomes unknown unless it is
  // configured, and an unknown `name` forces one just as a different name does.
  const PlanCase cases[] = {
      {"create: defaults, computed unknown, id unknown",
       Value::Null(),
       {{"name", S("web")}},
       Thing({{"name", S("web")},
              {"mode", S("auto")},
              {"enabled", Value::Bool(true)},
              {"created", unknown},
              {"zone", unknown},
              {"id", unknown}}),
       {}},
      {"create: state function, configured optional+computed, unknown config",
       Value::Null(),
       {{"name", unknown}, {"hash", S("ABC")}, {"zone", S("z9")}, {"mode", S("manual")}},
       Thing({{"name", unknown},
              {"mode", S("manual")},
              {"hash", S("abc")},
              {"enabled", Value::Bool(true)},
              {"created", unknown},
              {"zone", S("z9")},
              {"id", unknown}}),
       {}},
      {"create: a write-only value is planned null",
       Value::Null(),
       {{"name", S("web")}, {"secret_wo", S("s3cret")}},
       Thing({{"name", S("web")},
              {"mode", S("auto")},
              {"enabled", Value::Bool(true)},
              {"created", unknown},
              {"zone", unknown},
              {"id", unknown}}),
       {}},
      {"update: nothing differs", PriorThing(), SameConfig(), PriorThing(), {}},
      {"update: a write-only value alone is no change",
       PriorThing(),
       With(SameConfig(), {{"hash", Value::Null()}, {"secret_wo", S("s3cret")}}),
       PriorThing({{"hash", Value::Null()}}),
       {}},
      {"update: suppressed difference keeps prior",
       PriorThing(),
       With(SameConfig(), {{"tags", S("b,a")}}),
       PriorThing(),
       {}},
      {"update: state function result equals prior",
       PriorThing(),
       With(SameConfig(), {{"hash", S("ABC")}}),
       PriorThing(),
       {}},
      {"update: unset values equal prior zero values",
       PriorThing({{"hash", S("")}, {"size", Value::Int(0)}}),
       With(SameConfig(), {{"hash", Value::Null()}, {"size", Value::Null()}}),
       PriorThing({{"hash", S("")}, {"size", Value::Int(0)}}),
       {}},
      {"update: changed values",
       PriorThing(),
       With(SameConfig(), {{"tags", S("a,c")},
                           {"hash", S("ABD")},
                           {"size", Value::Null()},
                           {"enabled", Value::Bool(false)}}),
       PriorThing({{"tags", S("a,c")},
                   {"hash", S("abd")},
                   {"size", Value::Null()},
                   {"enabled", Value::Bool(false)}}),
       {}},
      {"update: unset attribute with a default plans the default",
       PriorThing({{"mode", S("manual")}}),
       SameConfig(),
       PriorThing(),
       {}},
      {"update: unknown configured value",
       PriorThing(),
       With(SameConfig(), {{"size", unknown}}),
       PriorThing({{"size", unknown}}),
       {}},
      {"replace: computed and id unknown",
       PriorThing(),
       With(SameConfig(), {{"name", S("api")}, {"tags", S("b,a")}}),
       Thing({{"name", S("api")},
              {"mode", S("auto")},
              {"size", Value::Int(5)},
              {"tags", S("b,a")},
              {"hash", S("abc")},
              {"enabled", Value::Bool(true)},
              {"ips", Value::List({S("10.0.0.1")})},
              {"created", unknown},
              {"zone", unknown},
              {"id", unknown}}),
       {"name"}},
      {"replace: configured optional+computed stays",
       PriorThing(),
       With(SameConfig(), {{"name", unknown}, {"zone", S("z1")}}),
       Thing({{"name", unknown},
              {"mode", S("auto")},
              {"size", Value::Int(5)},
              {"tags", S("a,b")},
              {"hash", S("abc")},
              {"enabled", Value::Bool(true)},
              {"ips", Value::List({S("10.0.0.1")})},
              {"created", unknown},
              {"zone", S("z1")},
              {"id", unknown}}),
       {"name"}},
  };
  for (const PlanCase& c : cases) {
    Value config = Thing(c.config);
    DynamicValue prior = Dyn(c.prior);
    PlanResult r = rt.PlanResourceChange(kType, prior, Dyn(Proposed(c.prior, config)), Dyn(config),
                                         "private-bytes");
    // An assertion, since the planned state means nothing after an error. A failure here ends the
    // test, so the later cases do not run; the expectations below let the loop go on.
    ASSERT_TRUE(r.diagnostics.empty()) << c.name << ": " << r.diagnostics[0].summary;
    EXPECT_EQ(Decoded(r.planned_state), c.want)
        << c.name << ": " << EncodeJson(Decoded(r.planned_state));
    std::vector<std::vector<std::string>> replace;
    // The runtime reports attribute paths, so "name" is expected as a path with the single step
    // {"name"}.
    for (const std::string& p : c.replace) replace.push_back({p});
    EXPECT_EQ(r.requires_replace, replace) << c.name;
    // Tells Terraform to tolerate the small differences between configuration and plan that this
    // kind of provider produces, such as a suppressed change.
    EXPECT_TRUE(r.legacy_type_system);
    // The private bytes are not interpreted while planning and must come back as they were sent,
    // for a create as well.
    EXPECT_EQ(r.planned_private, "private-bytes");
    // Equal values are not enough for a no-change plan: it must return the very bytes of the prior
    // state. Creates are left out, as they have no prior object.
    if (!c.prior.IsNull() && c.want == c.prior) {
      EXPECT_EQ(r.planned_state.msgpack, prior.msgpack)
          << c.name << ": no-change plan not the prior bytes";
    }
  }
  EXPECT_TRUE(hooks.calls.empty());  // planning runs no CRUD callback
}

TEST(PlanTest, DestroyDeterminismAndErrors) {
  Hooks hooks;
  Runtime rt(FakeProvider(&hooks));
  // Both the proposed state and the configuration are null, which is how Terraform asks for a
  // destroy.
  PlanResult destroy =
      rt.PlanResourceChange(kType, Dyn(PriorThing()), Dyn(Value::Null()), Dyn(Value::Null()), "");
  EXPECT_TRUE(destroy.diagnostics.empty());
  // The byte 0xc0 is the MessagePack null: the plan is an encoded null and not an empty string.
  EXPECT_EQ(destroy.planned_state.msgpack, "\xc0");

  Value config = Thing({{"name", S("web")}, {"tags", S("x")}});
  // The same request is sent twice, with its inputs encoded afresh each time.
  PlanResult a = rt.PlanResourceChange(kType, Dyn(Value::Null()),
                                       Dyn(Proposed(Value::Null(), config)), Dyn(config), "");
  PlanResult b = rt.PlanResourceChange(kType, Dyn(Value::Null()),
                                       Dyn(Proposed(Value::Null(), config)), Dyn(config), "");
  // Compares bytes and not decoded values, so a varying order of attributes would also fail.
  EXPECT_EQ(a.planned_state.msgpack, b.planned_state.msgpack);

  // The type is looked up before anything else can go wrong, so this is the only error.
  PlanResult unknown_type =
      rt.PlanResourceChange("fake_other", Dyn(Value::Null()), Dyn(config), Dyn(config), "");
  ASSERT_EQ(unknown_type.diagnostics.size(), 1u);
  EXPECT_EQ(unknown_type.diagnostics[0].summary, "unknown resource type \"fake_other\"");

  // The bytes announce a map with one entry whose key has one character, and then end. The runtime
  // must turn this into a diagnostic and not let an exception out.
  PlanResult garbage = rt.PlanResourceChange(kType, Dyn(Value::Null()),
                                             DynamicValue{"\x81\xa1", ""}, Dyn(config), "");
  ASSERT_EQ(garbage.diagnostics.size(), 1u);
  EXPECT_EQ(garbage.diagnostics[0].severity, Diagnostic::Severity::kError);
}

TEST(UpgradeTest, StoredJsonFitsTheCurrentSchema) {
  Hooks hooks;
  Runtime rt(FakeProvider(&hooks));
  // `retired_attribute` is not in the schema and is dropped without an error, so a state stored
  // with an attribute that no longer exists can still be read.
  UpgradeResult ok = rt.UpgradeResourceState(
      kType, 0, R"({"id":"17","name":"web","size":5,"retired_attribute":"x","ips":["a"]})", false);
  ASSERT_TRUE(ok.diagnostics.empty()) << ok.diagnostics[0].summary;
  // Attributes absent from the JSON are not given their defaults here: `mode` is not "auto" in the
  // expected state.
  EXPECT_EQ(Decoded(ok.upgraded_state), Thing({{"id", S("17")},
                                               {"name", S("web")},
                                               {"size", Value::Int(5)},
                                               {"ips", Value::List({S("a")})}}));

  struct Case {
    std::string name, type, json;
    bool flatmap;
  };
  // Each case fails for its own reason: the old flatmap form is refused, the JSON is cut off,
  // `ips` is a string where a list belongs, or the type does not exist. Only the count and the
  // severity are checked, so the wording may change.
  for (const Case& c :
       {Case{"flatmap", kType, "", true}, Case{"invalid JSON", kType, "{\"id\":", false},
        Case{"wrong type", kType, R"({"ips":"a"})", false},
        Case{"unknown type", "fake_other", "{}", false}}) {
    UpgradeResult r = rt.UpgradeResourceState(c.type, 0, c.json, c.flatmap);
    // Stops the test before element 0 of an empty list is read.
    ASSERT_EQ(r.diagnostics.size(), 1u) << c.name;
    EXPECT_EQ(r.diagnostics[0].severity, Diagnostic::Severity::kError) << c.name;
  }
}

}  // namespace
}  // namespace tf::testing
