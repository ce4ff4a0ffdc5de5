// Configure, validation, apply, read and import.
#include "framework/runtime.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "testing/runtime_test_util.h"

namespace tf::testing {
namespace {

using Attrs = std::map<std::string, Value>;

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
 public:
  // A null value unsets the variable, which lets a table of cases express "not set" as well as
  // "set but empty". The name is kept as a pointer, so it must outlive the object; the tests pass
  // literals.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Removes the variable and does not bring back a value it had before the scope.
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

// The provider holds a pointer to hooks_, so hooks_ is declared before the runtime. Tests set
// callbacks there after construction and read back which ones ran (calls) and which meta values
// they were given (metas).
class RuntimeTest : public ::testing::Test {
 protected:
  RuntimeTest() : rt_(FakeProvider(&hooks_)) {}
  void Configure() {
    ScopedEnv id("FAKE_API_ID", nullptr);
    Diagnostics d = rt_.Configure(ProviderConfig({{"api_id", S("acct")}, {"api_key", S("k")}}));
    ASSERT_TRUE(d.empty()) << d[0].summary;
  }
  // The null argument picks the operation: a null prior is a create, a null plan a delete, and two
  // values an update. The private data is fixed, so a test can check that it comes back.
  ApplyResult Apply(const Value& prior, const Value& planned, const Value& config) {
    return rt_.ApplyResourceChange(kType, Dyn(prior), Dyn(planned), Dyn(config), "planned-private");
  }
  Hooks hooks_;
  Runtime rt_;
};

// Configure does not hand out its meta value, so each case runs a read afterwards and looks at
// what the callback received. The wanted text is the ID, a slash and the key, so "env/k" means
// that both came from the environment.
TEST_F(RuntimeTest, ConfigureAppliesEnvironmentDefaults) {
  struct Case {
    std::string name;
    Value configured;
    const char* env;
    std::string want_id;  // "" means configure must fail
  };
  // The failing cases come after successful ones on the same runtime. They therefore also show
  // that a failed configure drops the earlier meta value: if it stayed, the read would reach its
  // callback and metas would not be empty.
  const Case cases[] = {
      {"configuration wins", S("conf"), "env", "conf/k"},
      {"environment fills an unset value", Value::Null(), "env", "env/k"},
      {"unknown reads as unset", Value::Unknown(), "env", "env/k"},
      {"empty variable falls back to the default", Value::Null(), "", ""},
      {"no variable", Value::Null(), nullptr, ""},
  };
  for (const Case& c : cases) {
    // An empty variable counts as not set, so the "" and nullptr cases both end at the attribute's
    // default, which the provider's configure callback refuses.
    ScopedEnv env("FAKE_API_ID", c.env);
    ScopedEnv key("FAKE_API_KEY", "k");
    Diagnostics d = rt_.Configure(ProviderConfig({{"api_id", c.configured}}));
    // Cleared in each round so that only the meta value of the read below is counted.
    hooks_.metas.clear();
    hooks_.read = [](ResourceData&) { return base::OkStatus(); };
    rt_.ReadResource(kType, Dyn(Thing({{"id", S("1")}})), "");
    if (c.want_id.empty()) {
      ASSERT_EQ(d.size(), 1u) << c.name;
      EXPECT_EQ(d[0].summary, "API Identifier must be provided") << c.name;
      EXPECT_TRUE(hooks_.metas.empty()) << c.name << ": a callback ran without configure";
    } else {
      ASSERT_TRUE(d.empty()) << c.name << ": " << d[0].summary;
      ASSERT_EQ(hooks_.metas.size(), 1u) << c.name;
      EXPECT_EQ(hooks_.metas[0]->api_id, c.want_id) << c.name;
    }
  }
}

TEST_F(RuntimeTest, ResourceCallsBeforeConfigureFail) {
  // The state has to be non-null: ReadResource returns a null one before it asks for the meta
  // value, and no error would appear.
  ReadResult r = rt_.ReadResource(kType, Dyn(Thing({{"id", S("1")}})), "");
  ApplyResult a = Apply(Value::Null(), Thing({{"name", S("x")}}), Thing({{"name", S("x")}}));
  ImportResult i = rt_.ImportResourceState(kType, "1");
  for (const Diagnostics* d : {&r.diagnostics, &a.diagnostics, &i.diagnostics}) {
    ASSERT_EQ(d->size(), 1u);
    EXPECT_EQ((*d)[0].summary, "the provider has not been configured");
  }
  EXPECT_TRUE(hooks_.calls.empty());
}

// Nothing is configured here, since validation needs no meta value. Each case gives the expected
// diagnostics in order and one attribute path that all of them share.
TEST_F(RuntimeTest, ValidationReportsAgainstAttributes) {
  struct Case {
    std::string name;
    std::string type;
    DynamicValue config;
    std::vector<std::pair<Diagnostic::Severity, std::string>> want;  // severity, summary
    std::vector<std::string> path;
  };
  const auto kErr = Diagnostic::Severity::kError;
  // In the fraction case 1.5 decodes as a number, so the type conversion passes and Validate
  // reports it because it is not whole. The last two cases fail before any attribute is looked at,
  // which is why their path is empty.
  const Case cases[] = {
      {"valid", kType, Dyn(Thing({{"name", S("web")}})), {}, {}},
      {"unknown and null values are not validated",
       kType,
       Dyn(Thing({{"name", Value::Unknown()}})),
       {},
       {}},
      {"error",
       kType,
       Dyn(Thing({{"name", S("a b")}})),
       {{kErr, "name must not contain spaces"}},
       {"name"}},
      {"warning",
       kType,
       Dyn(Thing({{"name", S("legacy")}})),
       {{Diagnostic::Severity::kWarning, "name is deprecated"}},
       {"name"}},
      {"fraction for an integer",
       kType,
       Dyn(Thing({{"name", S("web")}, {"size", Value::Num(Number::Float(1.5))}})),
       {{kErr, "size: a whole number is required"}},
       {"size"}},
      {"unknown type",
       "fake_other",
       Dyn(Thing({})),
       {{kErr, "unknown resource type \"fake_other\""}},
       {}},
      {"undecodable",
       kType,
       DynamicValue{"\x81\xa1", ""},
       {{kErr, "invalid configuration of fake_thing: invalid MessagePack"}},
       {}},
  };
  for (const Case& c : cases) {
    Diagnostics d = rt_.ValidateResourceTypeConfig(c.type, c.config);
    // Must be an ASSERT: the loop below indexes both lists with the same i, so their sizes have to
    // be equal first.
    ASSERT_EQ(d.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < d.size(); ++i) {
      EXPECT_EQ(d[i].severity, c.want[i].first) << c.name;
      EXPECT_EQ(d[i].summary, c.want[i].second) << c.name;
      EXPECT_EQ(d[i].attribute_path, c.path) << c.name;
    }
  }
  DynamicValue prepared;
  Diagnostics provider =
      rt_.PrepareProviderConfig(ProviderConfig({{"api_id", S("a b")}}), &prepared);
  ASSERT_EQ(provider.size(), 1u);
  EXPECT_EQ(provider[0].attribute_path, std::vector<std::string>{"api_id"});
  // The type is looked up even for a null configuration, so an unknown data source still gives one
  // diagnostic.
  EXPECT_EQ(rt_.ValidateDataSourceConfig("fake_none", Dyn(Value::Null())).size(), 1u);
}

// A Terraform before 1.11 sends no capabilities and would store a
// write-only value: refused on the attribute's path, beside other errors.
// Conflicting attributes are refused once both are known.
TEST_F(RuntimeTest, WriteOnlyNeedsTheCapabilityAndConflictsAreRefused) {
  using Want = std::vector<std::pair<std::string, std::vector<std::string>>>;  // summary, path
  const std::string kRefused = "Write-only attribute not supported";
  const std::string kConflict = "Conflicting configuration arguments";
  struct Case {
    std::string name;
    Value config;
    bool allowed;
    Want want;
  };
  // Validate runs before the write-only check, so in the case with two errors the one about name
  // comes first. A conflict is reported on the attribute that lists the other one; a single
  // diagnostic on secret_wo means that hash does not list it in return.
  const Case cases[] = {
      {"refused without the capability",
       Thing({{"name", S("web")}, {"secret_wo", S("s3cret")}}),
       false,
       {{kRefused, {"secret_wo"}}}},
      {"an unknown value is refused too",
       Thing({{"name", S("web")}, {"secret_wo", Value::Unknown()}}),
       false,
       {{kRefused, {"secret_wo"}}}},
      {"beside other errors",
       Thing({{"name", S("a b")}, {"secret_wo", S("s3cret")}}),
       false,
       {{"name must not contain spaces", {"name"}}, {kRefused, {"secret_wo"}}}},
      {"unset needs no capability", Thing({{"name", S("web")}}), false, {}},
      {"allowed with the capability",
       Thing({{"name", S("web")}, {"secret_wo", S("s3cret")}}),
       true,
       {}},
      {"conflict",
       Thing({{"name", S("web")}, {"secret_wo", S("s3cret")}, {"hash", S("abc")}}),
       true,
       {{kConflict, {"secret_wo"}}}},
      {"no conflict with an unknown value",
       Thing({{"name", S("web")}, {"secret_wo", S("s3cret")}, {"hash", Value::Unknown()}}),
       true,
       {}},
  };
  for (const Case& c : cases) {
    Diagnostics d = rt_.ValidateResourceTypeConfig(
        kType, Dyn(c.config), ClientCapabilities{.write_only_attributes_allowed = c.allowed});
    Want got;
    for (const Diagnostic& x : d) {
      EXPECT_EQ(x.severity, Diagnostic::Severity::kError) << c.name;
      // Collected in order and compared as a whole, so an extra, missing or swapped diagnostic
      // fails the case.
      got.emplace_back(x.summary, x.attribute_path);
      if (x.summary == kRefused) {
        EXPECT_NE(x.detail.find("\"secret_wo\""), std::string::npos) << x.detail;
        EXPECT_NE(x.detail.find("Terraform 1.11 or later"), std::string::npos) << x.detail;
        // The message may name the attribute but must not repeat its value, as diagnostics are
        // shown to the user.
        EXPECT_EQ(x.detail.find("s3cret"), std::string::npos) << x.detail;
      }
      if (x.summary == kConflict) {
        EXPECT_EQ(x.detail, "\"secret_wo\": conflicts with hash");
      }
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Terraform never stores a write-only value: it is null in every value
// returned, whatever the request held, and only create and update read it,
// from the configuration.
TEST_F(RuntimeTest, WriteOnlyIsNullInEveryReturnedValue) {
  Configure();
  const Value wo = S("s3cret");
  // The prior state and the plan carry the write-only value too, so a result without it shows that
  // the runtime removed it and not that the request lacked it.
  const Value prior = Thing({{"id", S("17")}, {"name", S("web")}, {"secret_wo", wo}});
  const Value config = Thing({{"name", S("web")}, {"size", Value::Int(2)}, {"secret_wo", wo}});
  const Value planned =
      Thing({{"id", S("17")}, {"name", S("web")}, {"size", Value::Int(2)}, {"secret_wo", wo}});
  std::vector<std::string> seen;  // what each callback read
  auto look = [&](ResourceData& d) {
    // Left of the bar is the value read through GetWriteOnly, right of it the same attribute read
    // as an ordinary one. "s3cret|" means that the value is reachable only the first way, "|" that
    // it is not reachable at all.
    seen.push_back(std::get<std::string>(d.GetWriteOnly("secret_wo")) + "|" +
                   d.GetString("secret_wo"));
    EXPECT_FALSE(d.Set("secret_wo", std::string("kept?")));
    // A create starts without an ID even though this plan holds "17", so one is set here. Without
    // it the create would fail and record nothing.
    if (d.Id().empty()) d.SetId("17");
    return base::OkStatus();
  };
  hooks_.create = hooks_.update = hooks_.read = hooks_.del = look;
  hooks_.import_state = [&](ResourceData& d) -> base::Result<std::vector<ResourceData>> {
    EXPECT_FALSE(d.Set("secret_wo", std::string("kept?")));
    return std::vector<ResourceData>{d};
  };
  const Value want = Thing({{"id", S("17")}, {"name", S("web")}, {"size", Value::Int(2)}});
  EXPECT_EQ(Decoded(Apply(Value::Null(), planned, config).new_state), want) << "create";
  EXPECT_EQ(Decoded(Apply(prior, planned, config).new_state), want) << "update";
  // A delete has no configuration, so its callback finds no write-only value either.
  EXPECT_EQ(Decoded(Apply(prior, Value::Null(), Value::Null()).new_state), Value::Null());
  EXPECT_EQ(Decoded(rt_.ReadResource(kType, Dyn(prior), "").new_state),
            Thing({{"id", S("17")}, {"name", S("web")}}))
      << "read";
  ImportResult imported = rt_.ImportResourceState(kType, "17");
  ASSERT_EQ(imported.imported.size(), 1u);
  EXPECT_EQ(Decoded(imported.imported[0].state), Thing({{"id", S("17")}})) << "import";
  UpgradeResult upgraded =
      rt_.UpgradeResourceState(kType, 0, R"({"id":"17","name":"web","secret_wo":"s3cret"})", false);
  EXPECT_EQ(Decoded(upgraded.upgraded_state), Thing({{"id", S("17")}, {"name", S("web")}}))
      << "upgrade";
  // The import callback does not add to seen and the upgrade runs no callback, so four entries are
  // expected for six operations.
  EXPECT_EQ(seen, (std::vector<std::string>{"s3cret|", "s3cret|", "|", "|"}))
      << "create, update, delete, read";
}

// The bad value comes from the environment, yet it is reported as an error of api_id, because the
// defaults are filled in before validation. The unknown api_key is skipped by the validators,
// which leaves one diagnostic.
TEST_F(RuntimeTest, PrepareProviderConfigEchoesAndValidatesEnvironment) {
  ScopedEnv env("FAKE_API_ID", "has space");
  DynamicValue in = ProviderConfig({{"api_key", Value::Unknown()}});
  DynamicValue prepared;
  Diagnostics d = rt_.PrepareProviderConfig(in, &prepared);
  EXPECT_EQ(prepared.msgpack, in.msgpack);  // environment values stay in the process
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].summary, "api_id must not contain spaces");
}

TEST_F(RuntimeTest, CreateRunsCallbackWithConfiguredValues) {
  Configure();
  // The hash is "ABC" in the configuration and "abc" in the plan. The callback has to see the
  // first and the state has to keep the second, or the next plan would show a difference.
  Value config = Thing({{"name", S("web")}, {"hash", S("ABC")}});
  Value planned = Thing({{"name", S("web")},
                         {"mode", S("auto")},
                         {"hash", S("abc")},
                         {"enabled", Value::Bool(true)},
                         {"created", Value::Unknown()},
                         {"zone", Value::Unknown()},
                         {"id", Value::Unknown()}});
  hooks_.create = [](ResourceData& d) {
    EXPECT_EQ(d.GetString("hash"), "ABC");  // the configured text, not the state function's
    EXPECT_EQ(d.GetString("mode"), "auto");
    EXPECT_EQ(d.GetString("zone"), "");  // unknown reads as unset
    EXPECT_EQ(d.Id(), "");
    d.SetId("17");
    d.Set("created", std::string("monday"));
    return base::OkStatus();
  };
  ApplyResult r = Apply(Value::Null(), planned, config);
  ASSERT_TRUE(r.diagnostics.empty()) << r.diagnostics[0].summary;
  // The created value was unknown in the plan and takes what the callback set. The zone was
  // unknown too but was never set, so it ends as null: a state after apply must not hold unknowns.
  EXPECT_EQ(Decoded(r.new_state), Thing({{"id", S("17")},
                                         {"name", S("web")},
                                         {"mode", S("auto")},
                                         {"hash", S("abc")},
                                         {"enabled", Value::Bool(true)},
                                         {"created", S("monday")}}));
  EXPECT_EQ(r.private_data, "planned-private");
  EXPECT_TRUE(r.legacy_type_system);
  ASSERT_EQ(hooks_.metas.size(), 1u);
  EXPECT_EQ(hooks_.metas[0]->api_id, "acct/k");
}

// Checks what is recorded after each end of an apply. Success stores the planned values plus what
// the callback set; for a failure it depends on the operation and, in a create, on whether an ID
// was set.
TEST_F(RuntimeTest, ApplyOutcomes) {
  Configure();
  const Value prior = Thing(
      {{"id", S("17")}, {"name", S("web")}, {"size", Value::Int(1)}, {"created", S("monday")}});
  const Value config = Thing({{"name", S("web")}, {"size", Value::Int(2)}, {"hash", S("X")}});
  const Value planned = Thing({{"id", S("17")},
                               {"name", S("web")},
                               {"size", Value::Int(2)},
                               {"hash", S("x")},
                               {"created", S("monday")}});
  // Builds a callback that may set an ID, always sets zone and then succeeds, or fails when err is
  // not null. The captures are by value because the callback outlives this call. An empty id
  // leaves the handle's ID alone.
  auto set_id_then = [](std::string id, const char* err) {
    return [id, err](ResourceData& d) {
      if (!id.empty()) d.SetId(id);
      d.Set("zone", std::string("z1"));
      return err ? base::Status::Error(err) : base::OkStatus();
    };
  };
  struct Case {
    std::string name;
    Value prior, planned;
    // A pointer to a member of Hooks: it says which callback the case fills in, so one table
    // covers create, update and delete.
    std::function<base::Status(ResourceData&)> Hooks::*hook;
    std::function<base::Status(ResourceData&)> fn;
    Value want_state;
    std::string want_error;
  };
  // The failed update keeps size 1 from the prior state and not the planned 2, so the next plan
  // shows the change again, while zone is kept because the callback set it. The failed delete
  // returns the prior state exactly, without the zone its callback set.
  const Case cases[] = {
      {"partial create keeps the object beside the error", Value::Null(), planned, &Hooks::create,
       set_id_then("18", "UpdateSite failed: boom"),
       Thing({{"id", S("18")},
              {"name", S("web")},
              {"size", Value::Int(2)},
              {"hash", S("x")},
              {"created", S("monday")},
              {"zone", S("z1")}}),
       "UpdateSite failed: boom"},
      {"failed create without ID records nothing", Value::Null(), planned, &Hooks::create,
       set_id_then("", "AddSite failed"), Value::Null(), "AddSite failed"},
      {"create without ID", Value::Null(), planned, &Hooks::create, set_id_then("", nullptr),
       Value::Null(), "the create of fake_thing returned no resource ID"},
      {"update", prior, planned, &Hooks::update, set_id_then("", nullptr),
       Thing({{"id", S("17")},
              {"name", S("web")},
              {"size", Value::Int(2)},
              {"hash", S("x")},
              {"created", S("monday")},
              {"zone", S("z1")}}),
       ""},
      {"failed update records prior values and what the callback set", prior, planned,
       &Hooks::update, set_id_then("", "boom"),
       Thing({{"id", S("17")},
              {"name", S("web")},
              {"size", Value::Int(1)},
              {"created", S("monday")},
              {"zone", S("z1")}}),
       "boom"},
      {"delete", prior, Value::Null(), &Hooks::del, set_id_then("", nullptr), Value::Null(), ""},
      {"failed delete keeps the object", prior, Value::Null(), &Hooks::del,
       set_id_then("", "in use"), prior, "in use"},
  };
  for (const Case& c : cases) {
    // Assigned in place, so the provider's pointer to hooks_ stays valid. It also empties calls,
    // which the count at the end of the loop relies on.
    hooks_ = Hooks();
    hooks_.*c.hook = c.fn;
    ApplyResult r = Apply(c.prior, c.planned, config);
    EXPECT_EQ(Decoded(r.new_state), c.want_state)
        << c.name << ": " << EncodeJson(Decoded(r.new_state));
    if (c.want_error.empty()) {
      EXPECT_TRUE(r.diagnostics.empty()) << c.name << ": " << r.diagnostics[0].summary;
    } else {
      ASSERT_EQ(r.diagnostics.size(), 1u) << c.name;
      EXPECT_EQ(r.diagnostics[0].severity, Diagnostic::Severity::kError);
      EXPECT_EQ(r.diagnostics[0].summary, c.want_error) << c.name;
    }
    EXPECT_EQ(hooks_.calls.size(), 1u) << c.name;
  }
}

// Goes through the four ends of a read: refreshed values, an object that is gone, an error and an
// exception. Only the first two may change the state.
TEST_F(RuntimeTest, ReadRefreshesOrDrops) {
  Configure();
  const Value state = Thing({{"id", S("17")}, {"name", S("web")}, {"created", S("monday")}});
  hooks_.read = [](ResourceData& d) {
    EXPECT_EQ(d.Id(), "17");
    EXPECT_EQ(d.GetString("name"), "web");
    d.Set("created", std::string("tuesday"));
    return base::OkStatus();
  };
  ReadResult r = rt_.ReadResource(kType, Dyn(state), "stored-private");
  ASSERT_TRUE(r.diagnostics.empty());
  EXPECT_EQ(Decoded(r.new_state),
            Thing({{"id", S("17")}, {"name", S("web")}, {"created", S("tuesday")}}));
  EXPECT_EQ(r.private_data, "stored-private");

  // Clearing the ID is how a callback says that the object no longer exists. This is not an error,
  // so the nil state comes without a diagnostic.
  hooks_.read = [](ResourceData& d) {
    d.SetId("");
    return base::OkStatus();
  };
  ReadResult gone = rt_.ReadResource(kType, Dyn(state), "");
  EXPECT_TRUE(gone.diagnostics.empty());
  EXPECT_EQ(gone.new_state.msgpack, "\xc0");

  hooks_.read = [](ResourceData&) { return base::Status::Error("SiteStatus failed"); };
  ReadResult failed = rt_.ReadResource(kType, Dyn(state), "");
  ASSERT_EQ(failed.diagnostics.size(), 1u);
  EXPECT_EQ(failed.diagnostics[0].summary, "SiteStatus failed");
  EXPECT_EQ(Decoded(failed.new_state), state);

  // The return type is spelled out because the body only throws and would otherwise be deduced as
  // void. The exception must end as a diagnostic and not leave the runtime.
  hooks_.read = [](ResourceData&) -> base::Status { throw std::runtime_error("bad"); };
  ReadResult thrown = rt_.ReadResource(kType, Dyn(state), "");
  ASSERT_EQ(thrown.diagnostics.size(), 1u);
  EXPECT_EQ(thrown.diagnostics[0].severity, Diagnostic::Severity::kError);
}

TEST_F(RuntimeTest, Import) {
  Configure();
  ImportResult pass = rt_.ImportResourceState("fake_passthrough", "42");
  ASSERT_TRUE(pass.diagnostics.empty());
  ASSERT_EQ(pass.imported.size(), 1u);
  EXPECT_EQ(pass.imported[0].type_name, "fake_passthrough");
  EXPECT_EQ(Decoded(pass.imported[0].state), Thing({{"id", S("42")}}));

  // With this importer "web/17" is split into the name "web" and the ID "17", so the state holds
  // two attributes where the pass-through import had one.
  hooks_.import_state = ImportNameSlashId;
  ImportResult split = rt_.ImportResourceState(kType, "web/17");
  ASSERT_TRUE(split.diagnostics.empty());
  ASSERT_EQ(split.imported.size(), 1u);
  EXPECT_EQ(split.imported[0].type_name, kType);
  EXPECT_EQ(Decoded(split.imported[0].state), Thing({{"id", S("17")}, {"name", S("web")}}));

  struct Case {
    std::string type, id, want;
  };
  // The first case still uses the importer set above, and "bad" has no slash to split at. The
  // other two are refused before any importer runs.
  for (const Case& c : {Case{kType, "bad", "import ID must be name/id"},
                        Case{"fake_plain", "1", "resource fake_plain doesn't support import"},
                        Case{"fake_other", "1", "unknown resource type \"fake_other\""}}) {
    ImportResult r = rt_.ImportResourceState(c.type, c.id);
    ASSERT_EQ(r.diagnostics.size(), 1u) << c.type;
    EXPECT_EQ(r.diagnostics[0].summary, c.want);
    EXPECT_TRUE(r.imported.empty());
  }
}

// A value that does not decode becomes a string with the error in it, so the comparison in the
// test fails and prints the reason.
Value DataDecoded(const DynamicValue& dv) {
  base::Result<Value> v = DecodeMsgpack(dv.msgpack, ImpliedType(DataAttributes(), true));
  return v.ok() ? *v : S("<undecodable: " + v.error() + ">");
}

TEST_F(RuntimeTest, ReadDataSourceKeepsConfigurationAndAddsWhatTheReadSet) {
  DynamicValue state;
  // Has to run before Configure, as it checks the refusal. The output is still written: nil and
  // not an untouched value.
  Diagnostics d = rt_.ReadDataSource(kDataType, DataConfig({{"site", Value::Int(7)}}), &state);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].summary, "the provider has not been configured");
  EXPECT_EQ(state.msgpack, "\xc0");

  Configure();
  hooks_.data_read = [](ResourceData& r) {
    using E = ResourceData::Element;
    EXPECT_EQ(r.GetInt("site"), 7);
    r.SetId(std::to_string(r.GetInt("site")));
    // Refused: a name the element lacks, a value of another type, not a list.
    EXPECT_FALSE(r.SetList("items", {E{.attrs = {{"nope", std::string("x")}}}}));
    EXPECT_FALSE(r.SetList("items", {E{.attrs = {{"on", std::string("x")}}}}));
    // The label attribute is a string, so even an empty list is refused for it.
    EXPECT_FALSE(r.SetList("label", {}));
    // The three refused calls leave nothing behind: the final state holds just these two elements.
    // The first one nests a list of its own under parts.
    EXPECT_TRUE(r.SetList(
        "items", {E{.attrs = {{"name", std::string("a")}, {"on", true}},
                    .lists = {{"parts", {E{.attrs = {{"ip", std::string("192.0.2.1")}}}}}}},
                  E{.attrs = {{"name", std::string("b")}}}}));
    return base::OkStatus();
  };
  d = rt_.ReadDataSource(kDataType, DataConfig({{"site", Value::Int(7)}, {"label", S("kept")}}),
                         &state);
  ASSERT_TRUE(d.empty()) << d[0].summary;
  Value part = Value::Object({{"ip", S("192.0.2.1")}});
  // What an element did not set is null and not false or an empty list: the second one has only a
  // name. The label was never touched by the callback and comes from the configuration.
  Value want = Value::Object({
      {"id", S("7")},
      {"site", Value::Int(7)},
      {"label", S("kept")},
      {"items",
       Value::List(
           {Value::Object(
                {{"name", S("a")}, {"on", Value::Bool(true)}, {"parts", Value::List({part})}}),
            Value::Object({{"name", S("b")}, {"on", Value::Null()}, {"parts", Value::Null()}})})},
  });
  EXPECT_EQ(DataDecoded(state), want);

  hooks_.data_read = [](ResourceData&) { return base::Status::Error("Error from the service"); };
  d = rt_.ReadDataSource(kDataType, DataConfig({{"site", Value::Int(7)}}), &state);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].summary, "Error from the service");
  // The variable still held the good state of the call before, so nil shows that a failed read
  // overwrites it. ReadResource differs here: it returns the old state.
  EXPECT_EQ(state.msgpack, "\xc0");

  d = rt_.ReadDataSource("fake_none", DataConfig({}), &state);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].summary, "unknown data source \"fake_none\"");
  // Only the successful and the failed read reached the callback; the calls without configure and
  // with an unknown type did not.
  EXPECT_EQ((std::vector<std::string>{"data_read", "data_read"}), hooks_.calls);
}

}  // namespace
}  // namespace tf::testing
