// Listings (ListResource, ValidateListResourceConfig) and generated
// configuration (GenerateResourceConfig).
#include <gtest/gtest.h>

#include "framework/runtime.h"
#include "testing/runtime_test_util.h"

namespace tf::testing {
namespace {

// Drives listings through a fake service and checks what arrives at the sink, then checks the
// configuration generated from a state. Holds installs a callback that yields numbered objects and
// counts them in `handed_`; List runs the listing and sorts its events into a Received. Comparing
// the two shows whether the runtime stopped the callback in time or merely dropped the surplus.
// `handed_` keeps counting across listings, so a test that lists twice resets it.
const Type kConfigType = Type::Object({{"site", Type::Number()}, {"prefix", Type::String()}});
const Type kIdentityType = Type::Object({{"name", Type::String()}, {"num", Type::Number()}});

// Takes Values so that a case can pass a null or an unknown `site`.
DynamicValue ListConfig(Value site, Value prefix = Value::Null()) {
  return DynamicValue{
      EncodeMsgpack(Value::Object({{"site", std::move(site)}, {"prefix", std::move(prefix)}}),
                    kConfigType),
      ""};
}

// What a listing sent, event by event.
struct Received {
  std::vector<std::string> names;  // display names, in order
  std::vector<Value> identities;
  int objects = 0;  // events with a resource object
  Diagnostics diagnostics;
};

class ListTest : public ::testing::Test {
 protected:
  ListTest() : rt_(FakeProvider(&hooks_)) {
    Diagnostics d = rt_.Configure(ProviderConfig({{"api_id", S("acct")}}));
    EXPECT_TRUE(d.empty());
  }
  // The fake service holds `n` objects web-0 ... web-(n-1), IDs 100 on; the
  // listing counts the objects it handed over.
  void Holds(int n, base::Status end = base::OkStatus()) {
    // `n` and `end` are captured by value because the callback runs after Holds has returned.
    hooks_.list = [this, n, end](const ResourceData& config, const ListYield& yield) {
      for (int i = 0; i < n; ++i) {
        ResourceData d(&attrs_, {}, std::to_string(100 + i));
        d.Set("name", config.GetString("prefix") + "web-" + std::to_string(i));
        d.Set("size", int64_t{i});
        // Counted before the yield, so the object on which the listing is told to stop is
        // included.
        ++handed_;
        // A false answer ends the listing with success, so `end` is returned only after all
        // objects were taken.
        if (!yield(d, "web " + std::to_string(i))) return base::OkStatus();
      }
      return end;
    };
  }
  Received List(const DynamicValue& config, int64_t limit, bool with_objects = false,
                int accept = 1 << 30) {
    Received got;
    rt_.ListResource(kType, config, with_objects, limit, [&](ListEvent e) {
      // An event with diagnostics carries no object, so it must not add a name or an identity.
      if (!e.diagnostics.empty()) {
        got.diagnostics = e.diagnostics;
        return true;
      }
      got.names.push_back(e.display_name);
      base::Result<Value> id = DecodeMsgpack(e.identity.msgpack, kIdentityType);
      // An identity that fails to decode is kept as its error text and then shows up in the
      // comparison.
      got.identities.push_back(id.ok() ? *id : S(id.error()));
      if (e.resource_object) {
        ++got.objects;
        // The name was added just above, so the first object sees a size of 1 and expects ID 99 +
        // 1 = 100, the first ID that Holds gives out.
        EXPECT_EQ(Decoded(*e.resource_object).Attr("id"), S(std::to_string(99 + got.names.size())));
      }
      // False once `accept` objects have arrived, which plays the part of Terraform cancelling the
      // stream. The default is far above any count used here.
      return static_cast<int>(got.names.size()) < accept;
    });
    return got;
  }
  // The handles made in Holds take the address of this list, so it has to outlive the listing.
  std::vector<Attribute> attrs_ = ThingAttributes();
  int handed_ = 0;
  Hooks hooks_;
  Runtime rt_;
};

TEST_F(ListTest, StreamsEachObjectWithItsIdentityAndStopsAtTheLimit) {
  Holds(5);
  Received all = List(ListConfig(Value::Int(1), S("a-")), 100, true);
  ASSERT_TRUE(all.diagnostics.empty()) << all.diagnostics[0].summary;
  EXPECT_EQ(all.names, (std::vector<std::string>{"web 0", "web 1", "web 2", "web 3", "web 4"}));
  // The last of five objects has index 4: the prefix "a-" gives the name "a-web-4", and ID 100 + 4
  // gives the number 104.
  EXPECT_EQ(all.identities[4], Value::Object({{"name", S("a-web-4")}, {"num", Value::Int(104)}}));
  EXPECT_EQ(all.objects, 5);

  handed_ = 0;
  Received three = List(ListConfig(Value::Int(1)), 3);
  EXPECT_EQ(three.names.size(), 3u);
  EXPECT_EQ(three.objects, 0) << "resource objects sent unasked";
  // The third yield already answers false, so a fourth object is never built.
  EXPECT_EQ(handed_, 3) << "the listing went on past the limit";

  handed_ = 0;
  EXPECT_TRUE(List(ListConfig(Value::Int(1)), 0).names.empty());
  EXPECT_EQ(handed_, 0) << "a limit of 0 listed";
}

TEST_F(ListTest, AStreamTerraformCancelledEndsTheListingQuietly) {
  Holds(5);
  // The sink refuses after its second object, well below the limit of 100, so only the refusal can
  // end this listing.
  Received got = List(ListConfig(Value::Int(1)), 100, false, /*accept=*/2);
  EXPECT_EQ(got.names.size(), 2u);
  EXPECT_EQ(handed_, 2);
  EXPECT_TRUE(got.diagnostics.empty());
}

TEST_F(ListTest, AnErrorEndsTheStreamAsItsLastEvent) {
  // Both objects are taken before the callback returns the error, so they must arrive in spite of
  // it.
  Holds(2, base::Status::Error("page 2: the service failed"));
  Received got = List(ListConfig(Value::Int(1)), 100);
  EXPECT_EQ(got.names.size(), 2u);
  ASSERT_EQ(got.diagnostics.size(), 1u);
  EXPECT_EQ(got.diagnostics[0].summary, "page 2: the service failed");

  // A Stop while the listing runs: its failure is the stop error.
  hooks_.list = [this](const ResourceData&, const ListYield&) {
    // Stop is called before the callback returns, so the read token is already cancelled when the
    // runtime looks at the failure and the callback's own text is not the summary.
    rt_.Stop();
    return base::Status::Error("request canceled");
  };
  got = List(ListConfig(Value::Int(1)), 100);
  ASSERT_EQ(got.diagnostics.size(), 1u);
  EXPECT_EQ(got.diagnostics[0].summary, "Terraform stopped the operation");
}

TEST_F(ListTest, ConfigurationIsValidatedAgainstTheConfigBlock) {
  struct Case {
    std::string name;
    DynamicValue config;
    std::string validate_error, list_error;  // "" for none
  };
  // An unknown `site` passes validation, because it may get a value later, but a listing cannot
  // run with it. The last case sends a string where an object is required, so both calls already
  // fail while decoding.
  const Case cases[] = {
      {"complete", ListConfig(Value::Int(1)), "", ""},
      {"required attribute missing", ListConfig(Value::Null()), "Missing required argument",
       "Missing required argument"},
      {"unknown in the validate walk", ListConfig(Value::Unknown()), "",
       "the configuration of list fake_thing is not known"},
      {"wrong type", DynamicValue{EncodeMsgpack(S("x"), Type::String()), ""},
       "invalid list configuration of fake_thing: value: an object is required",
       "invalid list configuration of fake_thing: value: an object is required"},
  };
  for (const Case& c : cases) {
    // The calls are counted per case, so those of the previous case must go.
    hooks_.calls.clear();
    Diagnostics v = rt_.ValidateListResourceConfig(kType, c.config);
    Received l = List(c.config, 10);
    for (const auto& [diags, want, what] :
         {std::tuple{&v, c.validate_error, "validate"}, {&l.diagnostics, c.list_error, "list"}}) {
      if (want.empty()) {
        EXPECT_TRUE(diags->empty()) << c.name << " " << what << ": " << (*diags)[0].summary;
      } else {
        ASSERT_EQ(diags->size(), 1u) << c.name << " " << what;
        EXPECT_EQ((*diags)[0].summary, want) << c.name << " " << what;
      }
    }
    // Validation never runs the list callback, and the listing runs it only for a valid
    // configuration, hence one call or none.
    EXPECT_EQ(hooks_.calls.size(), c.list_error.empty() ? 1u : 0u) << c.name;
  }
  Diagnostics other = rt_.ValidateListResourceConfig("fake_plain", ListConfig(Value::Int(1)));
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].summary, "unknown list resource \"fake_plain\"");
}

TEST(GenerateConfig, KeepsWhatAUserWritesLeavesOutWhatTerraformComputes) {
  Hooks hooks;
  Runtime rt(FakeProvider(&hooks));
  const Value state = Thing({{"id", S("17")},
                             {"name", S("web")},               // required: kept
                             {"mode", S("auto")},              // its default: left out
                             {"size", Value::Int(0)},          // optional zero: left out
                             {"tags", S("a,b")},               // optional: kept
                             {"hash", S("abc")},               // optional: kept
                             {"created", S("now")},            // computed only: left out
                             {"zone", S("z1")},                // optional and computed: kept
                             {"enabled", Value::Bool(false)},  // not its default: kept
                             {"ips", Value::List({})}});       // empty list: left out
  GenerateResult r = rt.GenerateResourceConfig(kType, Dyn(state));
  ASSERT_TRUE(r.diagnostics.empty()) << r.diagnostics[0].summary;
  // `id` is missing here although the state has one: it is not something a user writes.
  EXPECT_EQ(Decoded(r.config), Thing({{"name", S("web")},
                                      {"tags", S("a,b")},
                                      {"hash", S("abc")},
                                      {"zone", S("z1")},
                                      {"enabled", Value::Bool(false)}}));

  // A state with both encodings empty and an encoded null are two forms of no state, and both give
  // a null configuration without an error.
  for (const DynamicValue& none : {DynamicValue{}, Dyn(Value::Null())}) {
    GenerateResult n = rt.GenerateResourceConfig(kType, none);
    EXPECT_TRUE(n.diagnostics.empty());
    EXPECT_TRUE(Decoded(n.config).IsNull());
  }
}

}  // namespace
}  // namespace tf::testing
