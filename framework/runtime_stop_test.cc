// Stop: what only reads ends at once; a change in flight runs to its end.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

#include "base/cancel.h"
#include "framework/runtime.h"
#include "testing/runtime_test_util.h"

namespace tf::testing {
namespace {

using namespace std::chrono_literals;

// The expected summary both for a read that a Stop ended and for a change that it refused. The
// callback's own error is looked for in the detail instead.
constexpr char kStopped[] = "Terraform stopped the operation";

// A callback whose request waits on a service that does not answer: it
// says that it began, then waits until the token of its cancel scope is
// cancelled and fails as a cancelled request fails.
class Waiter {
 public:
  base::Status Wait() {
    base::CancelToken* token = base::CancelScope::Current();
    // Signalled before the token is checked, so a call without a cancel scope fails with a message
    // instead of leaving AwaitBegun blocked. A promise can be set only once, so each case needs a
    // Waiter of its own.
    began_.set_value();
    if (token == nullptr) return base::Status::Error("no cancel scope");
    std::promise<void> canceled;
    std::future<void> done = canceled.get_future();
    // Declared after the promise it sets, so it is destroyed first, while the promise still
    // exists.
    base::CancelWatch watch(token, [&] { canceled.set_value(); });
    // The limit keeps a Stop that cancels nothing from hanging the test: the callback then fails
    // with another text, which the check of the detail catches.
    if (done.wait_for(10s) != std::future_status::ready) {
      return base::Status::Error("never canceled");
    }
    return base::Status::Error("request canceled");
  }
  void AwaitBegun() { began_.get_future().wait(); }

 private:
  std::promise<void> began_;
};

// The runtime is declared last because its provider refers to hooks_ and, through the wrapped
// configure callback, to configure_. Both are built before it and destroyed after it.
class RuntimeStopTest : public ::testing::Test {
 protected:
  RuntimeStopTest() : rt_(Fake()) {}
  Provider Fake() {
    Provider p = FakeProvider(&hooks_);
    // The wrapper looks at configure_ on each call, so a test can swap the callback after the
    // runtime is built. The original is copied into the capture before p.configure is overwritten.
    p.configure = [this, real = p.configure](ResourceData& d) -> base::Result<Meta> {
      if (configure_) return configure_();
      return real(d);
    };
    return p;
  }
  void Configure() {
    Diagnostics d = rt_.Configure(ProviderConfig({{"api_id", S("acct")}}));
    ASSERT_TRUE(d.empty()) << d[0].summary;
  }
  Hooks hooks_;
  std::function<base::Result<Meta>()> configure_;
  Runtime rt_;
};

TEST_F(RuntimeStopTest, EndsEveryReadOnlyCallInFlightAndServesLaterReads) {
  const Value thing = Thing({{"id", S("1")}, {"name", S("web")}});
  struct Case {
    const char* name;
    std::function<void(Waiter*)> arm;  // makes the call's callback wait
    std::function<Diagnostics()> call;
  };
  const Case cases[] = {
      {"read", [&](Waiter* w) { hooks_.read = [w](ResourceData&) { return w->Wait(); }; },
       [&] { return rt_.ReadResource(kType, Dyn(thing), "").diagnostics; }},
      {"import",
       [&](Waiter* w) {
         hooks_.import_state = [w](ResourceData&) -> base::Result<std::vector<ResourceData>> {
           return w->Wait();
         };
       },
       [&] { return rt_.ImportResourceState(kType, "1").diagnostics; }},
      {"data source",
       [&](Waiter* w) { hooks_.data_read = [w](ResourceData&) { return w->Wait(); }; },
       [&] {
         DynamicValue state;
         return rt_.ReadDataSource(kDataType, DataConfig({{"site", Value::Int(7)}}), &state);
       }},
      {"account check of configure",
       [&](Waiter* w) { configure_ = [w]() -> base::Result<Meta> { return w->Wait(); }; },
       [&] {
         return rt_.Configure(ProviderConfig({{"api_id", S("acct")}}));
       }},
  };
  for (const Case& c : cases) {
    // Runs before the case is armed: the last case replaces the configure callback itself, and
    // this first configure has to succeed.
    Configure();
    Waiter waiter;
    c.arm(&waiter);
    // The async policy forces a thread of its own. A deferred call would start only at get(), and
    // AwaitBegun would wait forever.
    auto pending = std::async(std::launch::async, c.call);
    waiter.AwaitBegun();
    rt_.Stop();
    Diagnostics d = pending.get();
    ASSERT_EQ(d.size(), 1u) << c.name;
    EXPECT_EQ(d[0].severity, Diagnostic::Severity::kError) << c.name;
    EXPECT_EQ(d[0].summary, kStopped) << c.name;
    EXPECT_NE(d[0].detail.find("It ended with: request canceled"), std::string::npos)
        << c.name << ": " << d[0].detail;
  }

  // A read that arrives after the Stop runs under a token of its own.
  configure_ = nullptr;
  // The last case left configure_ pointing at a Waiter that is gone, and its failed configure left
  // no meta value. The callback is cleared and the provider configured again, or the read below
  // would be refused.
  Configure();
  // Starts as true so that the test also fails if the callback never runs.
  bool canceled = true;
  hooks_.read = [&](ResourceData&) {
    base::CancelToken* token = base::CancelScope::Current();
    canceled = token == nullptr || token->canceled();
    return base::OkStatus();
  };
  ReadResult r = rt_.ReadResource(kType, Dyn(thing), "");
  EXPECT_TRUE(r.diagnostics.empty()) << r.diagnostics[0].summary;
  EXPECT_FALSE(canceled);
  EXPECT_EQ(Decoded(r.new_state), thing);
}

TEST_F(RuntimeStopTest, LetsAChangeInFlightEndAndRefusesTheNextOne) {
  Configure();
  std::promise<void> began, release;
  bool in_scope = true;
  hooks_.create = [&](ResourceData& d) {
    in_scope = base::CancelScope::Current() != nullptr;
    began.set_value();
    release.get_future().wait();
    d.SetId("7");
    d.Set("created", std::string("now"));
    return base::OkStatus();
  };
  const Value config = Thing({{"name", S("web")}});
  const Value planned = Thing({{"name", S("web")},
                               {"mode", S("auto")},
                               {"enabled", Value::Bool(true)},
                               {"id", Value::Unknown()},
                               {"created", Value::Unknown()},
                               {"zone", Value::Unknown()}});
  auto apply = [&](const Value& prior, const Value& plan) {
    return rt_.ApplyResourceChange(kType, Dyn(prior), Dyn(plan), Dyn(config), "p");
  };
  auto pending = std::async(std::launch::async, [&] { return apply(Value::Null(), planned); });
  // The Stop must come after the create has begun, or the create would be refused like the later
  // ones.
  began.get_future().wait();
  rt_.Stop();
  // Released only after Stop has returned, so a Stop that waited for the change in flight would
  // hang here.
  release.set_value();
  ApplyResult created = pending.get();
  EXPECT_FALSE(in_scope) << "a change must not be cancellable";
  EXPECT_TRUE(created.diagnostics.empty()) << created.diagnostics[0].summary;
  const Value state = Decoded(created.new_state);
  EXPECT_EQ(state.Attr("id"), S("7"));
  EXPECT_EQ(state.Attr("created"), S("now"));

  // After the Stop a change calls nothing: a create records nothing, an
  // update keeps the prior state.
  hooks_.calls.clear();
  ApplyResult refused = apply(Value::Null(), planned);
  ASSERT_EQ(refused.diagnostics.size(), 1u);
  EXPECT_EQ(refused.diagnostics[0].summary, kStopped);
  EXPECT_EQ(refused.new_state.msgpack, "\xc0");
  // The planned size of 3 must not show up in the result: the returned state is the prior one,
  // unchanged.
  refused = apply(state, Thing({{"id", S("7")}, {"name", S("web")}, {"size", Value::Int(3)}}));
  ASSERT_EQ(refused.diagnostics.size(), 1u);
  EXPECT_EQ(refused.diagnostics[0].summary, kStopped);
  EXPECT_EQ(Decoded(refused.new_state), state);
  EXPECT_TRUE(hooks_.calls.empty());
}

}  // namespace
}  // namespace tf::testing
