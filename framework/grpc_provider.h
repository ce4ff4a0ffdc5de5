// The tfplugin5.Provider gRPC service: converts each request into a
// tf::Runtime call and the result back. Handlers run concurrently on gRPC's
// synchronous threads and hold no lock (a Stop reaches a call in flight on
// another thread); a failure is always a diagnostic with status OK, never a
// crash. RPCs not overridden here answer UNIMPLEMENTED.
#pragma once

#include "framework/plugin_services.h"
#include "framework/runtime.h"
#include "tfplugin5.grpc.pb.h"

namespace tf {

class GrpcProvider final : public tfplugin5::Provider::Service {
 public:
  // `runtime` and `peer` must outlive the service.
  GrpcProvider(Runtime& runtime, const PeerCheck& peer);

  using Ctx = grpc::ServerContext;
  grpc::Status GetMetadata(Ctx* ctx, const tfplugin5::GetProviderMetadata::Request* req,
                           tfplugin5::GetProviderMetadata::Response* resp) override;
  grpc::Status GetSchema(Ctx* ctx, const tfplugin5::GetProviderSchema::Request* req,
                         tfplugin5::GetProviderSchema::Response* resp) override;
  grpc::Status PrepareProviderConfig(Ctx* ctx, const tfplugin5::PrepareProviderConfig::Request* req,
                                     tfplugin5::PrepareProviderConfig::Response* resp) override;
  grpc::Status ValidateResourceTypeConfig(
      Ctx* ctx, const tfplugin5::ValidateResourceTypeConfig::Request* req,
      tfplugin5::ValidateResourceTypeConfig::Response* resp) override;
  grpc::Status ValidateDataSourceConfig(
      Ctx* ctx, const tfplugin5::ValidateDataSourceConfig::Request* req,
      tfplugin5::ValidateDataSourceConfig::Response* resp) override;
  grpc::Status UpgradeResourceState(Ctx* ctx, const tfplugin5::UpgradeResourceState::Request* req,
                                    tfplugin5::UpgradeResourceState::Response* resp) override;
  grpc::Status GetResourceIdentitySchemas(
      Ctx* ctx, const tfplugin5::GetResourceIdentitySchemas::Request* req,
      tfplugin5::GetResourceIdentitySchemas::Response* resp) override;
  grpc::Status UpgradeResourceIdentity(Ctx* ctx,
                                       const tfplugin5::UpgradeResourceIdentity::Request* req,
                                       tfplugin5::UpgradeResourceIdentity::Response* resp) override;
  grpc::Status Configure(Ctx* ctx, const tfplugin5::Configure::Request* req,
                         tfplugin5::Configure::Response* resp) override;
  grpc::Status ReadResource(Ctx* ctx, const tfplugin5::ReadResource::Request* req,
                            tfplugin5::ReadResource::Response* resp) override;
  grpc::Status PlanResourceChange(Ctx* ctx, const tfplugin5::PlanResourceChange::Request* req,
                                  tfplugin5::PlanResourceChange::Response* resp) override;
  grpc::Status ApplyResourceChange(Ctx* ctx, const tfplugin5::ApplyResourceChange::Request* req,
                                   tfplugin5::ApplyResourceChange::Response* resp) override;
  grpc::Status ImportResourceState(Ctx* ctx, const tfplugin5::ImportResourceState::Request* req,
                                   tfplugin5::ImportResourceState::Response* resp) override;
  grpc::Status ReadDataSource(Ctx* ctx, const tfplugin5::ReadDataSource::Request* req,
                              tfplugin5::ReadDataSource::Response* resp) override;
  grpc::Status ValidateListResourceConfig(
      Ctx* ctx, const tfplugin5::ValidateListResourceConfig::Request* req,
      tfplugin5::ValidateListResourceConfig::Response* resp) override;
  // Streams the listing; Terraform cancels the call once it holds `limit`
  // objects (or when it ends): the listing then asks the service for no
  // further page.
  grpc::Status ListResource(Ctx* ctx, const tfplugin5::ListResource::Request* req,
                            grpc::ServerWriter<tfplugin5::ListResource::Event>* writer) override;
  // No functions: an empty list.
  grpc::Status GetFunctions(Ctx* ctx, const tfplugin5::GetFunctions::Request* req,
                            tfplugin5::GetFunctions::Response* resp) override;
  // No resource type takes the state of another (the capability is not
  // announced): every move is refused with an error diagnostic.
  grpc::Status MoveResourceState(Ctx* ctx, const tfplugin5::MoveResourceState::Request* req,
                                 tfplugin5::MoveResourceState::Response* resp) override;
  grpc::Status GenerateResourceConfig(Ctx* ctx,
                                      const tfplugin5::GenerateResourceConfig::Request* req,
                                      tfplugin5::GenerateResourceConfig::Response* resp) override;
  grpc::Status Stop(Ctx* ctx, const tfplugin5::Stop::Request* req,
                    tfplugin5::Stop::Response* resp) override;

 private:
  // Runs `body` after the peer check; an exception becomes an error
  // diagnostic in `resp`.
  template <class Resp, class Body>
  grpc::Status Handle(Ctx* ctx, const char* rpc, Resp* resp, Body&& body);

  Runtime& runtime_;
  const PeerCheck& peer_;
  tfplugin5::GetProviderSchema::Response schema_;  // built once, read-only
};

}  // namespace tf
