// Identities: beside every returned state, through an upgrade, and as the
// form of an import.
#include <gtest/gtest.h>

#include "framework/grpc_convert.h"
#include "framework/runtime.h"
#include "testing/runtime_test_util.h"

namespace tf::testing {
namespace {

// Checks the identities that the runtime attaches to states, upgrades from stored JSON and accepts
// for an import. The fixture configures a runtime over a fake provider whose callbacks live in
// `hooks_`, and a test changes the provider's behaviour by assigning a new callback there. Answers
// go through IdentityIn, which turns a missing or undecodable identity into a text value, so one
// EXPECT_EQ covers good and bad outcomes alike. The last test needs no runtime and reads the
// schema response directly.
const Type kIdentityType = Type::Object({{"name", Type::String()}, {"num", Type::Number()}});

DynamicValue IdentityDyn(const Value& v) {
  return DynamicValue{EncodeMsgpack(v, kIdentityType), ""};
}

// The identity an answer carries; a text saying so when there is none.
Value IdentityIn(const DynamicValue& dv) {
  // Only two empty encodings count as no identity. A MessagePack null is one byte long and goes on
  // to the decoder.
  if (dv.msgpack.empty() && dv.json.empty()) return S("<no identity>");
  // Only the MessagePack form is decoded, so an identity sent as JSON alone would show up as
  // undecodable.
  base::Result<Value> v = DecodeMsgpack(dv.msgpack, kIdentityType);
  return v.ok() ? *v : S("<undecodable: " + v.error() + ">");
}

// `num` is a Value and not an integer so that the import cases can pass a null, an unknown or 1.5.
Value Ident(std::string name, Value num) {
  return Value::Object({{"name", S(std::move(name))}, {"num", std::move(num)}});
}

class IdentityTest : public ::testing::Test {
 protected:
  IdentityTest() : rt_(FakeProvider(&hooks_)) {
    // The callbacks need a configured provider, so this runs before any test body.
    Diagnostics d = rt_.Configure(ProviderConfig({{"api_id", S("acct")}}));
    EXPECT_TRUE(d.empty());
    // The create callback sets nothing but the ID. The text "17" becomes the number 17 in the
    // identity's `num`.
    hooks_.create = [](ResourceData& d) {
      d.SetId("17");
      return base::OkStatus();
    };
    // The importer splits "web/17" into the name "web" and the ID "17". Any other number of parts
    // is an error, so an import by identity passes only if the runtime builds exactly this form.
    hooks_.import_state = [](ResourceData& d) -> base::Result<std::vector<ResourceData>> {
      std::vector<std::string> parts = base::Split(d.Id(), "/");
      if (parts.size() != 2) return base::Status::Error("import ID must be name/id");
      d.Set("name", parts[0]);
      d.SetId(parts[1]);
      return std::vector<ResourceData>{d};
    };
  }
  PlanResult Plan(const std::string& type, const Value& prior, const Value& config) {
    return rt_.PlanResourceChange(type, Dyn(prior), Dyn(Proposed(prior, config)), Dyn(config), "");
  }
  // Declared before `rt_` because members are built in this order and destroyed in reverse: the
  // provider in `rt_` works with the address of `hooks_`.
  Hooks hooks_;
  Runtime rt_;
};

TEST_F(IdentityTest, EveryAnswerWithAStateCarriesTheIdentityOfThatState) {
  const Value config = Thing({{"name", S("web")}});
  // This is what `config` leads to once applied, with the defaults filled in, so planning `config`
  // against it changes nothing.
  const Value stored = Thing({{"id", S("17")},
                              {"name", S("web")},
                              {"mode", S("auto")},
                              {"enabled", Value::Bool(true)},
                              {"created", S("now")}});
  const Value web17 = Ident("web", Value::Int(17));

  // A create's plan has no identity yet: the ID is unknown until the apply.
  PlanResult create = Plan(kType, Value::Null(), config);
  // The planned `id` is unknown here, and `num` is derived from it, so no complete identity can be
  // given.
  EXPECT_EQ(IdentityIn(create.planned_identity), S("<no identity>")) << "create plan";
  ApplyResult applied =
      rt_.ApplyResourceChange(kType, Dyn(Value::Null()), create.planned_state, Dyn(config), "");
  // The text after << is evaluated only when the assertion fails, so `diagnostics[0]` is never
  // read from an empty list.
  ASSERT_TRUE(applied.diagnostics.empty()) << applied.diagnostics[0].summary;
  EXPECT_EQ(IdentityIn(applied.new_identity), web17) << "create";

  // A state stored before identities existed gains one on the refresh.
  EXPECT_EQ(IdentityIn(rt_.ReadResource(kType, Dyn(stored), "").new_identity), web17) << "read";
  EXPECT_EQ(IdentityIn(Plan(kType, stored, config).planned_identity), web17) << "no-op plan";
  // `size` goes from null to 3, which is updated in place; the ID stays 17 and the identity stays
  // the same.
  Value resized = Thing({{"name", S("web")}, {"size", Value::Int(3)}});
  PlanResult update = Plan(kType, stored, resized);
  EXPECT_EQ(IdentityIn(update.planned_identity), web17) << "update plan";
  ApplyResult updated =
      rt_.ApplyResourceChange(kType, Dyn(stored), update.planned_state, Dyn(resized), "");
  EXPECT_EQ(IdentityIn(updated.new_identity), web17) << "update";
  // A replacement is a new object: planned like a create.
  PlanResult replace = Plan(kType, stored, Thing({{"name", S("api")}}));
  // A different `name` forces a new object. The old identity must not appear here although the
  // prior state has one.
  EXPECT_EQ(IdentityIn(replace.planned_identity), S("<no identity>")) << "replace";

  // A failed update keeps the object, and so its identity.
  hooks_.update = [](ResourceData&) { return base::Status::Error("refused"); };
  // The plan from the successful update is used again, so the failing callback is the only
  // difference from that step.
  EXPECT_EQ(
      IdentityIn(rt_.ApplyResourceChange(kType, Dyn(stored), update.planned_state, Dyn(resized), "")
                     .new_identity),
      web17)
      << "failed update";

  // No state, no identity: an object gone, a delete, a destroy plan, a type
  // without an identity.
  hooks_.read = [](ResourceData& d) {
    // An empty ID is how a read reports that the object no longer exists.
    d.SetId("");
    return base::OkStatus();
  };
  EXPECT_EQ(IdentityIn(rt_.ReadResource(kType, Dyn(stored), "").new_identity), S("<no identity>"));
  // A null planned state makes this apply a delete.
  EXPECT_EQ(IdentityIn(rt_.ApplyResourceChange(kType, Dyn(stored), Dyn(Value::Null()),
                                               Dyn(Value::Null()), "")
                           .new_identity),
            S("<no identity>"));
  EXPECT_EQ(IdentityIn(rt_.PlanResourceChange(kType, Dyn(stored), Dyn(Value::Null()),
                                              Dyn(Value::Null()), "")
                           .planned_identity),
            S("<no identity>"));
  // The same state and configuration as in the no-op plan above, so only the type accounts for the
  // missing identity.
  EXPECT_EQ(IdentityIn(Plan("fake_plain", stored, config).planned_identity), S("<no identity>"));
}

TEST_F(IdentityTest, UpgradeFitsAStoredIdentityAndLeavesNoneAlone) {
  struct Case {
    std::string name, type;
    int64_t version;
    std::string json;
    Value want;         // the upgraded identity
    std::string error;  // or the error's summary
  };
  // The number may be stored as 17 or as the text "17"; both upgrade to the same identity. Empty
  // JSON is no error for either type, whereas `fake_plain` rejects any stored text. Version 1 is
  // refused because the schema stands at version 0, even though the JSON itself would fit.
  const Case cases[] = {
      {"version 0 as stored", kType, 0, R"({"name":"web","num":17})", Ident("web", Value::Int(17)),
       ""},
      {"a number stored as text", kType, 0, R"({"name":"web","num":"17"})",
       Ident("web", Value::Int(17)), ""},
      {"nothing stored", kType, 0, "", S("<no identity>"), ""},
      {"nothing stored, type without identity", "fake_plain", 0, "", S("<no identity>"), ""},
      {"a newer version", kType, 1, R"({"name":"web","num":17})", S("<no identity>"),
       "the identity of fake_thing has version 1; this provider knows up to 0"},
      {"stored for a type without identity", "fake_plain", 0, R"({"name":"web"})",
       S("<no identity>"), "fake_plain has no identity"},
      {"not JSON", kType, 0, "{", S("<no identity>"),
       "invalid stored identity of fake_thing: invalid JSON"},
  };
  for (const Case& c : cases) {
    UpgradeIdentityResult r = rt_.UpgradeResourceIdentity(c.type, c.version, c.json);
    EXPECT_EQ(IdentityIn(r.upgraded_identity), c.want) << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(r.diagnostics.empty()) << c.name << ": " << r.diagnostics[0].summary;
    } else {
      // An assertion and not an expectation, because the next line reads element 0.
      ASSERT_EQ(r.diagnostics.size(), 1u) << c.name;
      EXPECT_EQ(r.diagnostics[0].summary, c.error) << c.name;
    }
  }
}

TEST_F(IdentityTest, ImportByIdentityHandsTheImporterTheIdForm) {
  // Both calls must reach the importer with "web/17": the first passes it as it is, the second
  // leaves the ID empty and has it built from the name "web" and the number 17.
  ImportResult by_id = rt_.ImportResourceState(kType, "web/17");
  ImportResult by_identity =
      rt_.ImportResourceState(kType, "", IdentityDyn(Ident("web", Value::Int(17))));
  for (const ImportResult* r : {&by_id, &by_identity}) {
    ASSERT_TRUE(r->diagnostics.empty()) << r->diagnostics[0].summary;
    ASSERT_EQ(r->imported.size(), 1u);
    // The importer set only the name and the ID, so the defaults are not filled in at this point.
    EXPECT_EQ(Decoded(r->imported[0].state), Thing({{"id", S("17")}, {"name", S("web")}}));
    EXPECT_EQ(IdentityIn(r->imported[0].identity), Ident("web", Value::Int(17)));
  }
  // One entry for each import, so neither form runs the importer twice or skips it.
  EXPECT_EQ(hooks_.calls, (std::vector<std::string>{"import", "import"}));
}

TEST_F(IdentityTest, ImportByAFaultyIdentityFailsOnThePartAndCallsNothing) {
  // Declares `num` as a string so that "x" can be encoded at all; the runtime then decodes the
  // bytes with the real type and fails on that attribute.
  const Type loose = Type::Object({{"name", Type::String()}, {"num", Type::String()}});
  struct Case {
    std::string name;
    DynamicValue identity;
    std::vector<std::string> path;
    std::string detail;
  };
  // Each fault in `num` is reported with the path {"num"}. A null identity has no part to point
  // at, so its path is empty.
  const Case cases[] = {
      {"missing part",
       IdentityDyn(Ident("web", Value::Null())),
       {"num"},
       "The identity attribute \"num\" of fake_thing is missing."},
      {"unknown part",
       IdentityDyn(Ident("web", Value::Unknown())),
       {"num"},
       "The identity attribute \"num\" of fake_thing is not known."},
      {"not a whole number",
       IdentityDyn(Ident("web", Value::Num(Number::Float(1.5)))),
       {"num"},
       "The identity attribute \"num\" of fake_thing is not a whole number."},
      {"mistyped part",
       DynamicValue{EncodeMsgpack(Value::Object({{"name", S("web")}, {"num", S("x")}}), loose), ""},
       {"num"},
       "The identity of fake_thing does not fit its schema: attribute \"num\": a number is "
       "required"},
      {"null identity", DynamicValue{"\xc0", ""}, {}, "The identity of fake_thing is null."},
  };
  for (const Case& c : cases) {
    ImportResult r = rt_.ImportResourceState(kType, "", c.identity);
    ASSERT_EQ(r.diagnostics.size(), 1u) << c.name;
    EXPECT_EQ(r.diagnostics[0].summary, "Invalid import identity") << c.name;
    EXPECT_EQ(r.diagnostics[0].detail, c.detail) << c.name;
    EXPECT_EQ(r.diagnostics[0].attribute_path, c.path) << c.name;
    EXPECT_TRUE(r.imported.empty()) << c.name;
  }
  // `num` is valid here, so the refusal comes from the type and not from the identity.
  ImportResult none =
      rt_.ImportResourceState("fake_plain", "", IdentityDyn(Ident("web", Value::Int(1))));
  ASSERT_EQ(none.diagnostics.size(), 1u);
  EXPECT_EQ(none.diagnostics[0].summary, "resource fake_plain doesn't support import");
  // The list is not cleared between the cases, so this covers every import in the test.
  EXPECT_TRUE(hooks_.calls.empty()) << "a callback ran";
}

TEST(IdentitySchemas, OnlyTypesWithAnIdentityEachPartRequired) {
  Hooks hooks;
  tfplugin5::GetResourceIdentitySchemas::Response resp;
  IdentitySchemasResponse(FakeProvider(&hooks), &resp);
  ASSERT_EQ(resp.identity_schemas().size(), 2u);  // fake_thing and fake_passthrough
  const tfplugin5::ResourceIdentitySchema& s = resp.identity_schemas().at(kType);
  EXPECT_EQ(s.version(), 0);
  ASSERT_EQ(s.identity_attributes_size(), 2);
  EXPECT_EQ(s.identity_attributes(0).name(), "name");
  // The type is sent as JSON text, so the quotation marks are part of the expected value.
  EXPECT_EQ(s.identity_attributes(0).type(), "\"string\"");
  EXPECT_EQ(s.identity_attributes(1).name(), "num");
  EXPECT_EQ(s.identity_attributes(1).type(), "\"number\"");
  for (const auto& a : s.identity_attributes()) {
    EXPECT_TRUE(a.required_for_import() && !a.optional_for_import()) << a.name();
  }
}

}  // namespace
}  // namespace tf::testing
