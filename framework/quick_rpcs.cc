#include "framework/quick_rpcs.h"

namespace tf {
namespace {

// An event on the completion queue: a call arrived (or the server ends),
// or its answer went out.
class Event {
 public:
  virtual ~Event() = default;
  virtual void Proceed(bool ok) = 0;
};

template <class Req, class Resp>
struct Rpc {
  using Request = void (GrpcProvider::*)(grpc::ServerContext*, Req*,
                                         grpc::ServerAsyncResponseWriter<Resp>*,
                                         grpc::CompletionQueue*, grpc::ServerCompletionQueue*,
                                         void*);
  using Handler = grpc::Status (GrpcProvider::*)(grpc::ServerContext*, const Req*, Resp*);
  Request request;
  Handler handler;
};

// One call of one RPC: waits for it, answers it with the provider's handler,
// and meanwhile waits for the next call of the same RPC.
template <class Req, class Resp>
class Call final : public Event {
 public:
  Call(GrpcProvider& provider, grpc::ServerCompletionQueue* cq, Rpc<Req, Resp> rpc)
      : provider_(provider), cq_(cq), rpc_(rpc), writer_(&ctx_) {
    (provider_.*rpc_.request)(&ctx_, &req_, &writer_, cq_, cq_, this);
  }

  void Proceed(bool ok) override {
    if (answered_ || !ok) {  // the answer is out, or the server is ending
      delete this;
      return;
    }
    new Call(provider_, cq_, rpc_);
    Resp resp;
    grpc::Status status = (provider_.*rpc_.handler)(&ctx_, &req_, &resp);
    answered_ = true;
    writer_.Finish(resp, status, this);  // serialises `resp` at once
  }

 private:
  GrpcProvider& provider_;
  grpc::ServerCompletionQueue* cq_;
  Rpc<Req, Resp> rpc_;
  grpc::ServerContext ctx_;
  Req req_;
  grpc::ServerAsyncResponseWriter<Resp> writer_;
  bool answered_ = false;
};

}  // namespace

QuickRpcs::QuickRpcs(GrpcProvider& provider, grpc::ServerBuilder& builder)
    : provider_(provider), cq_(builder.AddCompletionQueue()) {}

QuickRpcs::~QuickRpcs() { Stop(); }

template <class Request, class Req, class Resp>
void QuickRpcs::Accept(Request request, grpc::Status (GrpcProvider::*handler)(grpc::ServerContext*,
                                                                              const Req*, Resp*)) {
  new Call<Req, Resp>(provider_, cq_.get(), Rpc<Req, Resp>{request, handler});
}

void QuickRpcs::Start() {
  using P = GrpcProvider;
  Accept(&P::RequestGetMetadata, &P::GetMetadata);
  Accept(&P::RequestGetSchema, &P::GetSchema);
  Accept(&P::RequestPrepareProviderConfig, &P::PrepareProviderConfig);
  Accept(&P::RequestValidateResourceTypeConfig, &P::ValidateResourceTypeConfig);
  Accept(&P::RequestValidateDataSourceConfig, &P::ValidateDataSourceConfig);
  Accept(&P::RequestUpgradeResourceState, &P::UpgradeResourceState);
  Accept(&P::RequestGetResourceIdentitySchemas, &P::GetResourceIdentitySchemas);
  Accept(&P::RequestPlanResourceChange, &P::PlanResourceChange);
  Accept(&P::RequestReadDataSource, &P::ReadDataSource);
  thread_ = std::thread([cq = cq_.get()] {
    void* tag = nullptr;
    bool ok = false;
    while (cq->Next(&tag, &ok)) static_cast<Event*>(tag)->Proceed(ok);
  });
}

void QuickRpcs::Stop() {
  if (!cq_) return;
  cq_->Shutdown();
  if (thread_.joinable()) thread_.join();
  // Events left after the thread ended (it never started) are the server's
  // to cancel; the queue must be drained before it is destroyed.
  void* tag = nullptr;
  bool ok = false;
  while (cq_->Next(&tag, &ok)) static_cast<Event*>(tag)->Proceed(false);
  cq_.reset();
}

}  // namespace tf
