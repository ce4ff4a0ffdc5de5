// Serves the provider's quick RPCs (see grpc_provider.h) on one thread that
// both polls the connection and runs the handler. The synchronous server
// hands every call from the thread that read it to another one; for a call
// that takes a few dozen microseconds, those hand-offs were most of its cost.
#pragma once

#include <grpcpp/grpcpp.h>

#include <memory>
#include <thread>

#include "framework/grpc_provider.h"

namespace tf {

class QuickRpcs {
 public:
  // `provider` must outlive this and be registered with the same builder.
  QuickRpcs(GrpcProvider& provider, grpc::ServerBuilder& builder);
  QuickRpcs(const QuickRpcs&) = delete;
  QuickRpcs& operator=(const QuickRpcs&) = delete;
  ~QuickRpcs();

  // After the server has started.
  void Start();
  // After the server has shut down: ends the thread.
  void Stop();

 private:
  template <class Request, class Req, class Resp>
  void Accept(Request request, grpc::Status (GrpcProvider::*handler)(grpc::ServerContext*,
                                                                     const Req*, Resp*));

  GrpcProvider& provider_;
  std::unique_ptr<grpc::ServerCompletionQueue> cq_;
  std::thread thread_;
};

}  // namespace tf
