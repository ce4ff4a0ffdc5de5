// The provider service over a real gRPC server on a unix socket, with the
// plug-in's own transport: mutual TLS pinned to the announced client
// certificate, schema declaration, and failures as diagnostics.
#include "framework/grpc_provider.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <future>
#include <nlohmann/json.hpp>

#include "framework/listener.h"
#include "framework/plugin_socket.h"
#include "framework/schema_json.h"
#include "framework/tls.h"

namespace tf {
namespace {

namespace pb = tfplugin5;

// One small definition shared by the tests, which count on its shape: the provider, the resource
// and the data source each have exactly one required argument ("region", "name", "site").
// Attributes without a type are strings. Changing it alters the expected attribute counts and the
// JSON text further down.
Provider TestProvider() {
  Provider p;
  p.attributes = {
      Attribute{.name = "api_key", .optional = true, .sensitive = true, .description = "The key."},
      Attribute{.name = "region", .required = true}};
  p.resources["test_thing"] =
      Resource{.attributes = {Attribute{.name = "name", .required = true, .force_new = true},
                              Attribute{.name = "ports",
                                        .type = ValueType::kStringList,
                                        .optional = true,
                                        .computed = true},
                              Attribute{.name = "token_wo", .optional = true, .write_only = true}},
               .schema_version = 2};
  p.data_sources["test_data"] = DataSource{
      .attributes = {Attribute{.name = "site", .type = ValueType::kInt, .required = true},
                     Attribute{.name = "items",
                               .type = ValueType::kObjectList,
                               .computed = true,
                               .elem = {Attribute{.name = "label", .computed = true}}}}};
  return p;
}

std::string Pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The memory BIO owns the bytes behind `data`, so they are copied before it is freed.
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

std::string DerToPem(const std::string& der) {
  // d2i_X509 advances the pointer it is given, so it gets this local one and not the string's own.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  std::string pem = Pem(cert);
  X509_free(cert);
  return pem;
}

// A certificate that the announced one issued (other subject, signed with
// the same key): it passes TLS verification against the announced
// certificate as root, but it is not the announced certificate.
std::string IssuedBy(const ServerCertificate& c) {
  BIO* in = BIO_new_mem_buf(c.cert_pem.data(), static_cast<int>(c.cert_pem.size()));
  X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  BIO* kin =
      BIO_new_mem_buf(c.key_pem.Reveal().data(), static_cast<int>(c.key_pem.Reveal().size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kin, nullptr, nullptr, nullptr);
  BIO_free(kin);
  // A fresh random serial number, so that the new certificate differs from the announced one in
  // more than its subject.
  BIGNUM* bn = BN_new();
  BN_rand(bn, 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  X509_NAME* subject = X509_NAME_new();
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("other"), -1, -1, 0);
  // The setter copies the name, so `subject` can be freed straight after. Issuer and public key
  // stay as they were, which is why the announced private key still fits the result.
  X509_set_subject_name(cert, subject);
  X509_NAME_free(subject);
  // Signing comes last because the signature covers the serial number and the subject; a later
  // change to either would invalidate it.
  X509_sign(cert, key, EVP_sha256());
  std::string pem = Pem(cert);
  BN_free(bn);
  EVP_PKEY_free(key);
  X509_free(cert);
  return pem;
}

// Runs the service and the controller service on a real socket. Starting is split into Listen and
// Serve so that a test can act between the two; the other tests call Start. A null client
// certificate selects a transport without TLS, which those tests reach with insecure credentials.
class GrpcProviderTest : public ::testing::Test {
 protected:
  // As the plug-in starts: the socket listens first, gRPC starts after.
  void Listen(const char* client_pem) {
    auto transport = MakeTransport(client_pem);
    ASSERT_TRUE(transport.ok()) << transport.error();
    // The transport is stored before Serve runs, since both services are given a reference to its
    // peer check.
    transport_ = std::move(*transport);
    auto dir = SocketDir::Create("/tmp");
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<SocketDir>(std::move(*dir));
    auto fd = dir_->Listen();
    ASSERT_TRUE(fd.ok()) << fd.error();
    listener_ = std::make_unique<Listener>(*fd);
  }
  void Serve() {
    service_ = std::make_unique<GrpcProvider>(runtime_, transport_.peer);
    controller_ = std::make_unique<ControllerService>(transport_.peer, stop_);
    grpc::ServerBuilder builder;
    // The listener must be attached to the builder before the server is built, and may start
    // handing over connections only once the server exists.
    listener_->AddTo(builder, transport_.Credentials());
    builder.RegisterService(service_.get());
    builder.RegisterService(controller_.get());
    server_ = builder.BuildAndStart();
    ASSERT_TRUE(server_);
    listener_->Start();
  }
  void Start(const char* client_pem) {
    Listen(client_pem);
    Serve();
  }
  void TearDown() override {
    // The listener stops before the server it feeds. Both pointers are tested because a failed
    // ASSERT, or a test that ends early, can leave them unset.
    if (listener_) listener_->Stop();
    // A deadline of now cancels the calls still open instead of waiting for them.
    if (server_) server_->Shutdown(std::chrono::system_clock::now());
  }

  std::unique_ptr<pb::Provider::Stub> Client(std::shared_ptr<grpc::ChannelCredentials> creds) {
    grpc::ChannelArguments args;
    // A socket path is no host name, so without the override the name check against the server's
    // certificate would fail.
    args.SetSslTargetNameOverride("localhost");  // what the Go client verifies
    return pb::Provider::NewStub(
        grpc::CreateCustomChannel("unix:" + dir_->socket_path(), creds, args));
  }
  std::shared_ptr<grpc::ChannelCredentials> Tls(const ServerCertificate& client) {
    return TlsAs(client.cert_pem, client.key_pem.Reveal());
  }
  std::shared_ptr<grpc::ChannelCredentials> TlsAs(const std::string& cert, const std::string& key) {
    grpc::SslCredentialsOptions o;
    // The server's own certificate is the only root, so the client side trusts this one server and
    // no public authority.
    o.pem_root_certs = DerToPem(transport_.cert_der);
    o.pem_cert_chain = cert;
    o.pem_private_key = key;
    return grpc::SslCredentials(o);
  }
  static grpc::Status GetSchema(pb::Provider::Stub& stub, pb::GetProviderSchema::Response* resp) {
    grpc::ClientContext ctx;
    // The deadline turns a server that never answers into a failed test rather than a hanging one.
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    return stub.GetSchema(&ctx, pb::GetProviderSchema::Request(), resp);
  }

  // Members are destroyed in reverse order, so the server goes first, then the listener and the
  // services, and last the transport, stop signal and runtime that the services refer to. Keep the
  // server at the end when adding members.
  Runtime runtime_{TestProvider()};
  StopSignal stop_;
  Transport transport_;
  std::unique_ptr<SocketDir> dir_;
  std::unique_ptr<GrpcProvider> service_;
  std::unique_ptr<ControllerService> controller_;
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<grpc::Server> server_;
};

// Terraform connects as soon as it has read the handshake line, which goes
// out before gRPC has started: that connection waits, then is served.
TEST_F(GrpcProviderTest, ConnectionMadeBeforeTheServerStartsIsServed) {
  auto terraform = GenerateServerCertificate();
  ASSERT_TRUE(terraform.ok());
  Listen(terraform->cert_pem.c_str());
  struct stat st;
  ASSERT_EQ(stat(dir_->socket_path().c_str(), &st), 0);
  // The mask keeps only the permission bits; 0600 means that the owner alone may read and write.
  // This is checked before Serve because the socket already accepts connections at this point.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "socket open to others while it listens";

  auto stub = Client(Tls(*terraform));
  // The call blocks until it is answered, so it needs its own thread while this one goes on to
  // start the server.
  auto call = std::async(std::launch::async, [&] {
    pb::GetProviderSchema::Response resp;
    return GetSchema(*stub, &resp).error_code();
  });
  // A timeout is the wanted result: the call is still waiting after 200 ms. Had the connection
  // been refused, the call would have ended early with an error.
  EXPECT_EQ(call.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  Serve();
  // get() waits for the answer, for at most the 10 seconds that GetSchema sets as its deadline.
  EXPECT_EQ(call.get(), grpc::StatusCode::OK);
}

TEST_F(GrpcProviderTest, MutualTlsServesOnlyTheAnnouncedClient) {
  auto terraform = GenerateServerCertificate();
  auto stranger = GenerateServerCertificate();
  ASSERT_TRUE(terraform.ok() && stranger.ok());
  Start(terraform->cert_pem.c_str());

  struct Case {
    const char* name;
    std::shared_ptr<grpc::ChannelCredentials> creds;
    grpc::StatusCode want;
  };
  // The two failure codes tell where a client was stopped. UNAVAILABLE means that no usable
  // connection came about, so no handler ran. UNAUTHENTICATED means that the handshake succeeded
  // and the peer check in Handle refused the call, which is the case that verification against a
  // root certificate alone would let through.
  const Case cases[] = {
      {"announced certificate", Tls(*terraform), grpc::StatusCode::OK},
      {"certificate issued by the announced one",
       TlsAs(IssuedBy(*terraform), terraform->key_pem.Reveal()), grpc::StatusCode::UNAUTHENTICATED},
      {"foreign certificate", Tls(*stranger), grpc::StatusCode::UNAVAILABLE},
      {"no certificate", TlsAs("", ""), grpc::StatusCode::UNAVAILABLE},
      {"plaintext", grpc::InsecureChannelCredentials(), grpc::StatusCode::UNAVAILABLE},
  };
  for (const Case& c : cases) {
    pb::GetProviderSchema::Response resp;
    // Every case gets a new channel with its own credentials, so no case can profit from the
    // connection of another.
    grpc::Status s = GetSchema(*Client(c.creds), &resp);
    EXPECT_EQ(s.error_code(), c.want) << c.name << ": " << s.error_message();
    if (c.want == grpc::StatusCode::OK) {
      // An OK status alone could come with an empty answer; this shows that the schema was really
      // delivered.
      EXPECT_TRUE(resp.has_provider()) << c.name;
    }
  }
}

TEST_F(GrpcProviderTest, SchemaDeclaresFlagsTypesAndImplicitId) {
  Start(nullptr);
  pb::GetProviderSchema::Response resp;
  ASSERT_TRUE(GetSchema(*Client(grpc::InsecureChannelCredentials()), &resp).ok());
  EXPECT_FALSE(resp.has_provider_meta());
  // "api_key" and "region" only: the provider block gets no implicit id.
  ASSERT_EQ(resp.provider().block().attributes_size(), 2);
  const pb::Schema::Attribute& key = resp.provider().block().attributes(0);
  EXPECT_EQ(key.name(), "api_key");
  // The quotes belong to the value, because the type is JSON text.
  EXPECT_EQ(key.type(), "\"string\"");
  EXPECT_EQ(key.description(), "The key.");
  EXPECT_TRUE(key.optional() && key.sensitive() && !key.required() && !key.computed());

  ASSERT_EQ(resp.resource_schemas().count("test_thing"), 1u);
  const pb::Schema& thing = resp.resource_schemas().at("test_thing");
  EXPECT_EQ(thing.version(), 2);
  std::map<std::string, pb::Schema::Attribute> attrs;
  // Indexed by name, so the checks do not depend on where the implicit id is placed among the
  // declared attributes.
  for (const auto& a : thing.block().attributes()) attrs[a.name()] = a;
  // Three declared attributes plus the implicit id.
  ASSERT_EQ(attrs.size(), 4u);
  EXPECT_TRUE(attrs["id"].optional() && attrs["id"].computed());
  EXPECT_TRUE(attrs["token_wo"].write_only() && attrs["token_wo"].optional());
  EXPECT_FALSE(attrs["ports"].write_only());
  EXPECT_EQ(attrs["id"].type(), "\"string\"");
  EXPECT_TRUE(attrs["name"].required() && !attrs["name"].optional());
  EXPECT_EQ(attrs["ports"].type(), R"(["list","string"])");
  EXPECT_TRUE(attrs["ports"].optional() && attrs["ports"].computed());

  ASSERT_EQ(resp.data_source_schemas().count("test_data"), 1u);
  attrs.clear();
  for (const auto& a : resp.data_source_schemas().at("test_data").block().attributes()) {
    attrs[a.name()] = a;
  }
  // "site" and "items" plus the implicit id.
  ASSERT_EQ(attrs.size(), 3u);
  EXPECT_TRUE(attrs["site"].required());
  // The nested elem attributes become the object type inside the list, with "label" as its one
  // member.
  EXPECT_EQ(attrs["items"].type(), R"(["list",["object",{"label":"string"}]])");
  EXPECT_TRUE(attrs["items"].computed() && !attrs["items"].optional());
}

// A required argument written as null reaches the provider as null (only
// Terraform checks that it is written): refused as the plugin SDK refuses it,
// for resources, data sources and the provider block alike. An unknown value
// passes (it is checked again at plan). An argument absent from the object
// (which Terraform never sends) is refused too, by the decoder.
TEST_F(GrpcProviderTest, RequiredArgumentNullIsRefusedUnknownPasses) {
  Start(nullptr);
  auto stub = Client(grpc::InsecureChannelCredentials());
  const Provider def = TestProvider();
  enum Kind { kResource, kData, kProvider };
  enum Form { kNull, kUnknown, kAbsent };
  struct Case {
    Kind kind;
    Form form;
  };
  // All nine pairs of kind and form, so the three entry points are held to the same rule.
  const Case cases[] = {{kResource, kNull}, {kResource, kUnknown}, {kResource, kAbsent},
                        {kData, kNull},     {kData, kUnknown},     {kData, kAbsent},
                        {kProvider, kNull}, {kProvider, kUnknown}, {kProvider, kAbsent}};
  for (const Case& c : cases) {
    const std::vector<Attribute>& attrs =
        c.kind == kResource ? def.resources.at("test_thing").attributes
        : c.kind == kData   ? def.data_sources.at("test_data").attributes
                            : def.attributes;
    const std::string required = c.kind == kResource ? "name" : c.kind == kData ? "site" : "region";
    // Labels a failure by its enum values: "0/2" is a resource with the argument absent.
    const std::string what = std::to_string(c.kind) + "/" + std::to_string(c.form);
    // The implicit id is part of the type for resources and data sources but not for the provider,
    // matching the declared schemas.
    Type type = ImpliedType(attrs, c.kind != kProvider);
    std::map<std::string, Type> types = type.attrs();
    std::map<std::string, Value> values;
    // Everything starts as null. As each definition has a single required argument, at most one
    // missing-argument error can arise, which the count of exactly one below relies on.
    for (const auto& [name, unused] : types) values[name] = Value::Null();
    if (c.form == kUnknown) values[required] = Value::Unknown();
    // The name is removed from the type as well as from the values, so that the encoded object
    // really lacks the key. For the resource that leaves three of its four attributes.
    if (c.form == kAbsent) {
      types.erase(required);
      values.erase(required);
    }
    pb::DynamicValue config;
    config.set_msgpack(EncodeMsgpack(Value::Object(values), Type::Object(types)));
    // The responses are local to the branches, so their diagnostics are copied out for the common
    // checks.
    google::protobuf::RepeatedPtrField<pb::Diagnostic> diags;
    // A ClientContext serves one call only, hence a new one in each round.
    grpc::ClientContext ctx;
    grpc::Status st;
    if (c.kind == kResource) {
      pb::ValidateResourceTypeConfig::Request req;
      req.set_type_name("test_thing");
      *req.mutable_config() = config;
      pb::ValidateResourceTypeConfig::Response resp;
      st = stub->ValidateResourceTypeConfig(&ctx, req, &resp);
      diags = resp.diagnostics();
    } else if (c.kind == kData) {
      pb::ValidateDataSourceConfig::Request req;
      req.set_type_name("test_data");
      *req.mutable_config() = config;
      pb::ValidateDataSourceConfig::Response resp;
      st = stub->ValidateDataSourceConfig(&ctx, req, &resp);
      diags = resp.diagnostics();
    } else {
      pb::PrepareProviderConfig::Request req;
      *req.mutable_config() = config;
      pb::PrepareProviderConfig::Response resp;
      st = stub->PrepareProviderConfig(&ctx, req, &resp);
      diags = resp.diagnostics();
    }
    // A refused configuration is still a successful RPC; the refusal is in the diagnostics.
    ASSERT_TRUE(st.ok()) << what;
    if (c.form == kUnknown) {
      EXPECT_EQ(diags.size(), 0) << what;
      continue;
    }
    ASSERT_EQ(diags.size(), 1) << what;
    EXPECT_EQ(diags[0].severity(), pb::Diagnostic::ERROR) << what;
    // Only the existence of an error is fixed for this form. Summary, detail and path are checked
    // for the null form alone.
    if (c.form == kAbsent) continue;
    EXPECT_EQ(diags[0].summary(), "Missing required argument") << what;
    EXPECT_EQ(diags[0].detail(),
              "The argument \"" + required + "\" is required, but no definition was found.")
        << what;
    // The error must point at the argument itself, so that Terraform can show the place in the
    // configuration.
    ASSERT_EQ(diags[0].attribute().steps_size(), 1) << what;
    EXPECT_EQ(diags[0].attribute().steps(0).attribute_name(), required) << what;
  }
}

// The capability comes from the request: Terraform 1.11 and later set it.
TEST_F(GrpcProviderTest, WriteOnlyValueNeedsTheClientCapability) {
  Start(nullptr);
  auto stub = Client(grpc::InsecureChannelCredentials());
  Type type = ImpliedType(TestProvider().resources.at("test_thing").attributes, true);
  std::map<std::string, Value> values;
  for (const auto& [name, unused] : type.attrs()) values[name] = Value::Null();
  // The required argument gets a value, leaving the write-only one as the only possible cause of
  // an error.
  values["name"] = Value::String("x");
  values["token_wo"] = Value::String("t0ken");
  // The same configuration is sent twice, so the difference in outcome can come only from the
  // capability.
  for (bool allowed : {false, true}) {
    pb::ValidateResourceTypeConfig::Request req;
    req.set_type_name("test_thing");
    req.mutable_config()->set_msgpack(EncodeMsgpack(Value::Object(values), type));
    // In the first round the capabilities message is not sent at all, which the service reads as
    // false.
    if (allowed) req.mutable_client_capabilities()->set_write_only_attributes_allowed(true);
    pb::ValidateResourceTypeConfig::Response resp;
    grpc::ClientContext ctx;
    ASSERT_TRUE(stub->ValidateResourceTypeConfig(&ctx, req, &resp).ok());
    if (allowed) {
      EXPECT_EQ(resp.diagnostics_size(), 0);
      continue;
    }
    ASSERT_EQ(resp.diagnostics_size(), 1);
    EXPECT_EQ(resp.diagnostics(0).summary(), "Write-only attribute not supported");
    // The path must name the write-only attribute, not the resource as a whole.
    ASSERT_EQ(resp.diagnostics(0).attribute().steps_size(), 1);
    EXPECT_EQ(resp.diagnostics(0).attribute().steps(0).attribute_name(), "token_wo");
  }
}

TEST_F(GrpcProviderTest, BadRequestsGetErrorDiagnostics) {
  Start(nullptr);
  auto stub = Client(grpc::InsecureChannelCredentials());
  struct Case {
    const char* name;
    std::string type_name;
    std::string msgpack;
  };
  // Each case fails at a different step. The first sends a plain nil, so the type name is what is
  // wrong. The second starts with 0xc1, a byte that MessagePack never uses. The third decodes as a
  // map, but gives "name" the integer 5 where the schema has a string.
  const Case cases[] = {
      {"unknown type", "test_nothing", std::string("\xc0", 1)},
      {"undecodable value", "test_thing", "\xc1\xff\x00"},
      {"wrong attribute type", "test_thing",
       std::string("\x83\xa2id\xc0\xa4name\x05\xa5ports\xc0", 18)},
  };
  for (const Case& c : cases) {
    pb::ValidateResourceTypeConfig::Request req;
    req.set_type_name(c.type_name);
    req.mutable_config()->set_msgpack(c.msgpack);
    pb::ValidateResourceTypeConfig::Response resp;
    grpc::ClientContext ctx;
    // Bad input must not surface as an RPC failure, even when it cannot be decoded.
    ASSERT_TRUE(stub->ValidateResourceTypeConfig(&ctx, req, &resp).ok()) << c.name;
    // At least one, because the number of diagnostics for a bad value is not fixed here, only that
    // the first is an error.
    ASSERT_GE(resp.diagnostics_size(), 1) << c.name;
    EXPECT_EQ(resp.diagnostics(0).severity(), pb::Diagnostic::ERROR) << c.name;
  }
}

TEST_F(GrpcProviderTest, ShutdownAnswersAndRequestsTheStop) {
  Start(nullptr);
  // The controller is a second service on the same socket and server, so it needs its own stub
  // type.
  auto stub = plugin::GRPCController::NewStub(
      grpc::CreateChannel("unix:" + dir_->socket_path(), grpc::InsecureChannelCredentials()));
  grpc::ClientContext ctx;
  plugin::Empty resp;
  // The call must be answered before anything stops: the handler raises the signal, and the server
  // itself runs on until TearDown.
  ASSERT_TRUE(stub->Shutdown(&ctx, plugin::Empty(), &resp).ok());
  EXPECT_TRUE(stop_.requested());
}

TEST(DeclaredAttributesTest, FlagsAreAlwaysALegalCombination) {
  // Both variables are put into a known state, so the result does not depend on the environment
  // the test runs in.
  setenv("DECLARED_TEST_SET", "x", 1);
  unsetenv("DECLARED_TEST_UNSET");
  struct Case {
    Attribute attr;
    bool required, optional, computed;
  };
  // Terraform rejects an attribute that is both required and optional or computed, or that has
  // none of the three flags. Hence required wins over the other two, and no flag at all becomes
  // optional. A default from the environment counts only while its variable is set, so the last
  // two cases differ in nothing but the variable.
  const Case cases[] = {
      {{.name = "a", .required = true}, true, false, false},
      {{.name = "a", .optional = true}, false, true, false},
      {{.name = "a", .computed = true}, false, false, true},
      {{.name = "a", .optional = true, .computed = true}, false, true, true},
      {{.name = "a", .required = true, .computed = true}, true, false, false},
      {{.name = "a", .required = true, .optional = true}, true, false, false},
      {{.name = "a"}, false, true, false},
      // A default makes a required attribute optional, as the legacy SDK does.
      {{.name = "a", .required = true, .default_value = AttrValue(std::string("x"))},
       false,
       true,
       false},
      {{.name = "a", .required = true, .env_default = "DECLARED_TEST_SET"}, false, true, false},
      {{.name = "a", .required = true, .env_default = "DECLARED_TEST_UNSET"}, true, false, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Passing false keeps the implicit id out, so one attribute in gives exactly one out.
    auto got = DeclaredAttributes({cases[i].attr}, false);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].required, cases[i].required) << "case " << i;
    EXPECT_EQ(got[0].optional, cases[i].optional) << "case " << i;
    EXPECT_EQ(got[0].computed, cases[i].computed) << "case " << i;
  }
}

TEST(DeclaredAttributesTest, DeclaredIdIsNotDuplicated) {
  // The implicit id would be optional and computed. This one is declared computed only, so a
  // result that is not optional shows that the declaration was kept and not replaced.
  auto got = DeclaredAttributes({Attribute{.name = "id", .computed = true}}, true);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].computed && !got[0].optional);
}

TEST(SchemaJsonTest, ShapeOfProvidersSchemaJson) {
  auto j = nlohmann::json::parse(SchemaJson(TestProvider()));
  // The whole object is compared, so a surplus key fails the test: flags that are false and the
  // empty description of "region" must be left out. The order of keys does not matter, because
  // both sides are parsed.
  EXPECT_EQ(j["provider"], nlohmann::json::parse(R"({"version": 0, "block": {
      "attributes": {"api_key": {"type": "string", "description": "The key.",
                                 "description_kind": "plain", "optional": true,
                                 "sensitive": true},
                     "region": {"type": "string", "description_kind": "plain",
                                "required": true}},
      "description_kind": "plain"}})"));
  const auto& thing = j["resource_schemas"]["test_thing"];
  EXPECT_EQ(thing["version"], 2);
  // The implicit id must appear in this output just as it does in the gRPC schema.
  EXPECT_EQ(thing["block"]["attributes"]["id"],
            nlohmann::json::parse(
                R"({"type": "string", "description_kind": "plain", "optional": true,
                    "computed": true})"));
  // Here the type is nested JSON, not a string that contains JSON as in the protobuf message.
  EXPECT_EQ(thing["block"]["attributes"]["ports"]["type"],
            nlohmann::json::parse(R"(["list","string"])"));
  EXPECT_EQ(thing["block"]["attributes"]["name"]["required"], true);
  EXPECT_EQ(thing["block"]["attributes"]["token_wo"]["write_only"], true);
  // Tests for the key itself, since reading a false value would not tell it from an omitted one.
  EXPECT_FALSE(thing["block"]["attributes"]["name"].contains("write_only"));
  EXPECT_EQ(j["data_source_schemas"]["test_data"]["block"]["attributes"]["items"]["type"],
            nlohmann::json::parse(R"(["list",["object",{"label":"string"}]])"));
}

}  // namespace
}  // namespace tf
