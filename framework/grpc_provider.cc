/*
 * Serves the provider protocol by unpacking each request, calling the Runtime and packing its
 * result into the response. The unary handlers go through Handle, which checks the peer first and
 * turns an exception into an error in the response; ListResource streams, so it repeats both steps
 * itself. Diagnostics and results are both written, whether or not the diagnostics hold errors.
 * The handlers share the Runtime, the peer check and a schema message filled in the constructor
 * and only read afterwards, which is why they need no lock here.
 */
#include "framework/grpc_provider.h"

#include <exception>

#include "base/format.h"
#include "base/log.h"
#include "framework/grpc_convert.h"

namespace tf {
namespace {
namespace pb = tfplugin5;

// The exception's text is not passed on: it may quote configuration values.
constexpr char kInternalSummary[] = "Internal error in the provider";
constexpr char kInternalDetail[] =
    "The provider failed unexpectedly while handling this request. Please report this problem.";
}  // namespace

// The schema depends only on the provider definition, so it is converted once, before any handler
// can run. An exception from the conversion leaves the constructor, since Handle is not involved
// yet.
GrpcProvider::GrpcProvider(Runtime& runtime, const PeerCheck& peer)
    : runtime_(runtime), peer_(peer) {
  SchemaResponse(runtime_.provider(), &schema_);
}

// The body fills `resp` through its captures and returns nothing; its failures are reported by
// throwing or as diagnostics it has added itself. The body runs on the calling thread and is
// finished when Handle returns, so capturing locals by reference is sound.
template <class Resp, class Body>
grpc::Status GrpcProvider::Handle(Ctx* ctx, const char* rpc, Resp* resp, Body&& body) {
  // This comes before the body so that a refused peer causes no Runtime call. It is the one
  // outcome here that is a gRPC error status instead of a diagnostic.
  if (!peer_.Allowed(*ctx)) return PeerCheck::Refused();
  try {
    body();
  } catch (...) {
    // Only the RPC name is logged, for the same reason that the exception's text is kept out of
    // the answer.
    base::Logf("[ERROR] %s: unexpected failure in the provider", rpc);
    // Chosen at compile time from the response type: the branch that does not fit is discarded, so
    // a message without a diagnostics field still compiles. Fields the body set before it threw
    // stay in the response, next to the added error.
    if constexpr (requires { resp->mutable_diagnostics(); }) {
      AddError(kInternalSummary, kInternalDetail, resp->mutable_diagnostics());
    } else {
      resp->set_error(kInternalSummary);  // Stop answers with a text only
    }
  }
  return grpc::Status::OK;
}

grpc::Status GrpcProvider::GetMetadata(Ctx* ctx, const pb::GetProviderMetadata::Request*,
                                       pb::GetProviderMetadata::Response* resp) {
  return Handle(ctx, "GetMetadata", resp, [&] { MetadataResponse(runtime_.provider(), resp); });
}

grpc::Status GrpcProvider::GetSchema(Ctx* ctx, const pb::GetProviderSchema::Request*,
                                     pb::GetProviderSchema::Response* resp) {
  // Each call gets its own copy, since gRPC owns and serialises the response while other calls may
  // be reading schema_.
  return Handle(ctx, "GetSchema", resp, [&] { *resp = schema_; });
}

grpc::Status GrpcProvider::PrepareProviderConfig(Ctx* ctx,
                                                 const pb::PrepareProviderConfig::Request* req,
                                                 pb::PrepareProviderConfig::Response* resp) {
  return Handle(ctx, "PrepareProviderConfig", resp, [&] {
    // If the Runtime leaves this untouched, for example after an error, ToProto sends nil for it.
    DynamicValue prepared;
    AddDiagnostics(runtime_.PrepareProviderConfig(FromProto(req->config()), &prepared),
                   resp->mutable_diagnostics());
    ToProto(prepared, resp->mutable_prepared_config());
  });
}

grpc::Status GrpcProvider::ValidateResourceTypeConfig(
    Ctx* ctx, const pb::ValidateResourceTypeConfig::Request* req,
    pb::ValidateResourceTypeConfig::Response* resp) {
  return Handle(ctx, "ValidateResourceTypeConfig", resp, [&] {
    // A client that sends no capabilities reads as false, the protobuf default, so write-only
    // attributes count as unsupported unless the client says otherwise.
    ClientCapabilities client{.write_only_attributes_allowed =
                                  req->client_capabilities().write_only_attributes_allowed()};
    AddDiagnostics(
        runtime_.ValidateResourceTypeConfig(req->type_name(), FromProto(req->config()), client),
        resp->mutable_diagnostics());
  });
}

grpc::Status GrpcProvider::ValidateDataSourceConfig(
    Ctx* ctx, const pb::ValidateDataSourceConfig::Request* req,
    pb::ValidateDataSourceConfig::Response* resp) {
  return Handle(ctx, "ValidateDataSourceConfig", resp, [&] {
    AddDiagnostics(runtime_.ValidateDataSourceConfig(req->type_name(), FromProto(req->config())),
                   resp->mutable_diagnostics());
  });
}

grpc::Status GrpcProvider::UpgradeResourceState(Ctx* ctx,
                                                const pb::UpgradeResourceState::Request* req,
                                                pb::UpgradeResourceState::Response* resp) {
  return Handle(ctx, "UpgradeResourceState", resp, [&] {
    // The stored state is handed over as raw JSON text, not as a DynamicValue, because it was
    // written under the schema version given in the request. Of the older flatmap form only its
    // presence is passed on, not its contents.
    UpgradeResult r =
        runtime_.UpgradeResourceState(req->type_name(), req->version(), req->raw_state().json(),
                                      req->raw_state().flatmap_size() > 0);
    AddDiagnostics(r.diagnostics, resp->mutable_diagnostics());
    ToProto(r.upgraded_state, resp->mutable_upgraded_state());
  });
}

grpc::Status GrpcProvider::GetResourceIdentitySchemas(
    Ctx* ctx, const pb::GetResourceIdentitySchemas::Request*,
    pb::GetResourceIdentitySchemas::Response* resp) {
  return Handle(ctx, "GetResourceIdentitySchemas", resp,
                [&] { IdentitySchemasResponse(runtime_.provider(), resp); });
}

grpc::Status GrpcProvider::UpgradeResourceIdentity(Ctx* ctx,
                                                   const pb::UpgradeResourceIdentity::Request* req,
                                                   pb::UpgradeResourceIdentity::Response* resp) {
  return Handle(ctx, "UpgradeResourceIdentity", resp, [&] {
    UpgradeIdentityResult r = runtime_.UpgradeResourceIdentity(req->type_name(), req->version(),
                                                               req->raw_identity().json());
    AddDiagnostics(r.diagnostics, resp->mutable_diagnostics());
    // The test leaves the field unset when the upgrade gave no identity; calling ToProto
    // regardless would send a nil identity. The other handlers that return an identity use the
    // same test.
    if (!r.upgraded_identity.msgpack.empty()) {
      ToProto(r.upgraded_identity, resp->mutable_upgraded_identity());
    }
  });
}

grpc::Status GrpcProvider::Configure(Ctx* ctx, const pb::Configure::Request* req,
                                     pb::Configure::Response* resp) {
  return Handle(ctx, "Configure", resp, [&] {
    AddDiagnostics(runtime_.Configure(FromProto(req->config())), resp->mutable_diagnostics());
  });
}

grpc::Status GrpcProvider::ReadResource(Ctx* ctx, const pb::ReadResource::Request* req,
                                        pb::ReadResource::Response* resp) {
  return Handle(ctx, "ReadResource", resp, [&] {
    // The trailing underscore in private_() comes from the protobuf generator, because `private`
    // is a C++ keyword. The bytes are the provider's own; Terraform stores them and returns them
    // unread.
    ReadResult r =
        runtime_.ReadResource(req->type_name(), FromProto(req->current_state()), req->private_());
    AddDiagnostics(r.diagnostics, resp->mutable_diagnostics());
    ToProto(r.new_state, resp->mutable_new_state());
    if (!r.new_identity.msgpack.empty()) ToProto(r.new_identity, resp->mutable_new_identity());
    resp->set_private_(r.private_data);
  });
}

grpc::Status GrpcProvider::PlanResourceChange(Ctx* ctx, const pb::PlanResourceChange::Request* req,
                                              pb::PlanResourceChange::Response* resp) {
  return Handle(ctx, "PlanResourceChange", resp, [&] {
    // The three values are distinct: what is stored now, what Terraform proposes by merging the
    // configuration with it, and the configuration alone. They share one type, so swapped
    // arguments would still compile.
    PlanResult r = runtime_.PlanResourceChange(req->type_name(), FromProto(req->prior_state()),
                                               FromProto(req->proposed_new_state()),
                                               FromProto(req->config()), req->prior_private());
    AddDiagnostics(r.diagnostics, resp->mutable_diagnostics());
    ToProto(r.planned_state, resp->mutable_planned_state());
    if (!r.planned_identity.msgpack.empty()) {
      ToProto(r.planned_identity, resp->mutable_planned_identity());
    }
    // Every path becomes a separate entry, so a change to two such attributes yields two paths,
    // not one path of two steps.
    for (const auto& path : r.requires_replace) ToProto(path, resp->add_requires_replace());
    resp->set_planned_private(r.planned_private);
    // When true, Terraform tolerates certain mismatches between configuration, plan and result
    // that it would otherwise reject as provider errors.
    resp->set_legacy_type_system(r.legacy_type_system);
  });
}

grpc::Status GrpcProvider::ApplyResourceChange(Ctx* ctx,
                                               const pb::ApplyResourceChange::Request* req,
                                               pb::ApplyResourceChange::Response* resp) {
  return Handle(ctx, "ApplyResourceChange", resp, [&] {
    // planned_private carries the bytes that PlanResourceChange put in its answer, so data can
    // pass from plan to apply even if another provider process handles the apply.
    ApplyResult r = runtime_.ApplyResourceChange(req->type_name(), FromProto(req->prior_state()),
                                                 FromProto(req->planned_state()),
                                                 FromProto(req->config()), req->planned_private());
    AddDiagnostics(r.diagnostics, resp->mutable_diagnostics());
    // The state is sent even alongside errors, so that Terraform can record what a partly failed
    // apply left behind.
    ToProto(r.new_state, resp->mutable_new_state());
    if (!r.new_identity.msgpack.empty()) ToProto(r.new_identity, resp->mutable_new_identity());
    resp->set_private_(r.private_data);
    resp->set_legacy_type_system(r.legacy_type_system);
  });
}

grpc::Status GrpcProvider::ImportResourceState(Ctx* ctx,
                                               const pb::ImportResourceState::Request* req,
                                               pb::ImportResourceState::Response* resp) {
  return Handle(ctx, "ImportResourceState", resp, [&] {
    // An import is asked for either by id or by identity. Presence is tested on the outer message,
    // and an empty DynamicValue tells the Runtime that no identity was given.
    DynamicValue identity =
        req->has_identity() ? FromProto(req->identity().identity_data()) : DynamicValue{};
    ImportResult r = runtime_.ImportResourceState(req->type_name(), req->id(), identity);
    AddDiagnostics(r.diagnostics, resp->mutable_diagnostics());
    // One request may yield several objects, and each names its own type, which need not be the
    // requested one. If the list is empty, only the diagnostics go back.
    for (const ImportedResource& imported : r.imported) {
      pb::ImportResourceState::ImportedResource* p = resp->add_imported_resources();
      p->set_type_name(imported.type_name);
      ToProto(imported.state, p->mutable_state());
      if (!imported.identity.msgpack.empty()) ToProto(imported.identity, p->mutable_identity());
      p->set_private_(imported.private_data);
    }
  });
}

grpc::Status GrpcProvider::ReadDataSource(Ctx* ctx, const pb::ReadDataSource::Request* req,
                                          pb::ReadDataSource::Response* resp) {
  return Handle(ctx, "ReadDataSource", resp, [&] {
    DynamicValue state;
    AddDiagnostics(runtime_.ReadDataSource(req->type_name(), FromProto(req->config()), &state),
                   resp->mutable_diagnostics());
    ToProto(state, resp->mutable_state());
  });
}

grpc::Status GrpcProvider::ValidateListResourceConfig(
    Ctx* ctx, const pb::ValidateListResourceConfig::Request* req,
    pb::ValidateListResourceConfig::Response* resp) {
  return Handle(ctx, "ValidateListResourceConfig", resp, [&] {
    AddDiagnostics(runtime_.ValidateListResourceConfig(req->type_name(), FromProto(req->config())),
                   resp->mutable_diagnostics());
  });
}

// Handle does not fit here: there is no single response to put an error in, because results leave
// one event at a time through `writer`.
grpc::Status GrpcProvider::ListResource(Ctx* ctx, const pb::ListResource::Request* req,
                                        grpc::ServerWriter<pb::ListResource::Event>* writer) {
  if (!peer_.Allowed(*ctx)) return PeerCheck::Refused();
  // Called by the Runtime for each event; false tells it to stop listing. It captures this call's
  // context and writer by reference, so it must not be kept beyond the ListResource call below.
  auto send = [&](ListEvent e) {
    // Tested before the conversion, so a cancelled call ends without building another message.
    if (ctx->IsCancelled()) return false;
    pb::ListResource::Event out;
    if (!e.identity.msgpack.empty()) ToProto(e.identity, out.mutable_identity());
    out.set_display_name(e.display_name);
    // Absence is expressed by the optional itself, so an object that is present but null is still
    // sent, as nil.
    if (e.resource_object) ToProto(*e.resource_object, out.mutable_resource_object());
    AddDiagnostics(e.diagnostics, out.mutable_diagnostic());
    // Write returns false once the stream is broken, which stops the listing in the same way as a
    // cancellation.
    return writer->Write(out);
  };
  try {
    runtime_.ListResource(req->type_name(), FromProto(req->config()),
                          req->include_resource_object(), req->limit(), send);
  } catch (...) {
    base::Logf("[ERROR] ListResource: unexpected failure in the provider");
    // Events already written cannot be taken back, so the failure follows them as a last event
    // that carries only the error.
    pb::ListResource::Event out;
    AddError(kInternalSummary, kInternalDetail, out.mutable_diagnostic());
    writer->Write(out);
  }
  return grpc::Status::OK;
}

grpc::Status GrpcProvider::GetFunctions(Ctx* ctx, const pb::GetFunctions::Request*,
                                        pb::GetFunctions::Response* resp) {
  // The empty body still passes through Handle, so an unknown peer is refused here as well.
  return Handle(ctx, "GetFunctions", resp, [] {});
}

grpc::Status GrpcProvider::MoveResourceState(Ctx* ctx, const pb::MoveResourceState::Request* req,
                                             pb::MoveResourceState::Response* resp) {
  return Handle(ctx, "MoveResourceState", resp, [&] {
    // The Runtime is not consulted: the answer is the same for every pair of types and leaves the
    // target state unset.
    AddError("Move Resource State Not Supported",
             base::Format("The %s resource type cannot take the state of a %s: this provider "
                          "moves no state between resource types. Remove the old object from "
                          "the state (a removed block) and import it as the new type instead.",
                          req->target_type_name(), req->source_type_name()),
             resp->mutable_diagnostics());
  });
}

grpc::Status GrpcProvider::GenerateResourceConfig(Ctx* ctx,
                                                  const pb::GenerateResourceConfig::Request* req,
                                                  pb::GenerateResourceConfig::Response* resp) {
  return Handle(ctx, "GenerateResourceConfig", resp, [&] {
    // Terraform 1.14.0 sent no state at all: taken as null.
    GenerateResult r = runtime_.GenerateResourceConfig(req->type_name(), FromProto(req->state()));
    AddDiagnostics(r.diagnostics, resp->mutable_diagnostics());
    ToProto(r.config, resp->mutable_config());
  });
}

grpc::Status GrpcProvider::Stop(Ctx* ctx, const pb::Stop::Request*, pb::Stop::Response* resp) {
  // An empty error text in the answer means success; it is filled only if Runtime::Stop throws.
  return Handle(ctx, "Stop", resp, [&] { runtime_.Stop(); });
}

}  // namespace tf
