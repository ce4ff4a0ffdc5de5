// Proves that the Windows libraries link into one static executable and
// work there: makes a self-signed certificate with OpenSSL, serves gRPC over
// TLS on 127.0.0.1 (a generic service that answers with what it was sent)
// and calls it through a TLS channel. Exits 0 when every call came back.
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/support/byte_buffer.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The free function is part of the type, so a unique_ptr with this deleter needs no function
// pointer handed to it when it is made. A null pointer never reaches the call, as unique_ptr skips
// its deleter then.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;

template <class Write>
std::string Pem(Write write) {
  Bio bio(BIO_new(BIO_s_mem()));
  write(bio.get());
  char* data = nullptr;
  // `data` points into the BIO's own memory, which goes when `bio` does, and has no terminating
  // zero; hence the copy by length.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, n);
}

// A certificate for "localhost", signed by its own key.
Cert SelfSigned(EVP_PKEY* key) {
  Cert cert(X509_new());
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions
  // such as the one added below.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from a minute ago, so the certificate already holds when the handshake follows at once,
  // and for an hour from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // `name` belongs to the certificate and must not be freed. Using it as the issuer too is what
  // makes the certificate self-issued.
  X509_set_issuer_name(cert.get(), name);
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "DNS:localhost");
  // The certificate takes a copy of the extension, so the original is still freed here.
  X509_add_ext(cert.get(), san, -1);
  X509_EXTENSION_free(san);
  // Signing comes last because the signature covers the fields set above; a later change would
  // invalidate it.
  X509_sign(cert.get(), key, EVP_sha256());
  return cert;
}

// Answers every call with the bytes it was sent.
class Echo : public grpc::CallbackGenericService {
  // One object per call. It reads and writes in turn, never both at once, so a single buffer is
  // enough.
  class Reactor : public grpc::ServerGenericBidiReactor {
   public:
    Reactor() { StartRead(&buffer_); }
    void OnReadDone(bool ok) override {
      // A failed read normally means that the client has sent its last message, so the call ends
      // well.
      if (!ok) return Finish(grpc::Status::OK);
      StartWrite(&buffer_);
    }
    void OnWriteDone(bool ok) override {
      if (!ok) return Finish(grpc::Status::CANCELLED);
      StartRead(&buffer_);
    }
    // The last callback of a call; nothing touches the object afterwards, so it can free what
    // CreateReactor allocated.
    void OnDone() override { delete this; }

   private:
    grpc::ByteBuffer buffer_;
  };
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext*) override {
    return new Reactor;
  }
};

// One call; the answer's bytes, or nothing when the call failed.
bool Call(grpc::GenericStub& stub, const std::string& text, std::string* answer) {
  grpc::ClientContext ctx;
  // The deadline also bounds the wait below, since the callback runs with an error once it passes.
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  grpc::Slice payload(text);
  grpc::ByteBuffer request(&payload, 1), response;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  grpc::Status status;
  // The callback runs on a gRPC thread and refers to locals of this function, which therefore must
  // not return before `done` is set.
  stub.UnaryCall(&ctx, "/smoke.Echo/Say", grpc::StubOptions(), &request, &response,
                 [&](grpc::Status s) {
                   std::lock_guard<std::mutex> lock(mu);
                   status = std::move(s);
                   done = true;
                   cv.notify_one();
                 });
  std::unique_lock<std::mutex> lock(mu);
  // The condition covers an answer that arrived before the wait began, as well as spurious
  // wake-ups.
  cv.wait(lock, [&] { return done; });
  if (!status.ok()) {
    std::fprintf(stderr, "call: %d %s\n", status.error_code(), status.error_message().c_str());
    return false;
  }
  std::vector<grpc::Slice> slices;
  response.Dump(&slices);
  answer->clear();
  // The answer may arrive in several slices, which are joined in order.
  for (const auto& s : slices) answer->append(reinterpret_cast<const char*>(s.begin()), s.size());
  return true;
}

}  // namespace

int main() {
  std::printf("%s\n", OpenSSL_version(OPENSSL_VERSION));
  Key key(EVP_EC_gen("P-256"));
  Cert cert = SelfSigned(key.get());
  const std::string key_pem = Pem([&](BIO* b) {
    // Without a cipher the key is written unencrypted, as the server options have no field for a
    // passphrase.
    PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  const std::string cert_pem = Pem([&](BIO* b) { PEM_write_bio_X509(b, cert.get()); });

  // Declared before the server, so it is destroyed after it.
  Echo echo;
  grpc::SslServerCredentialsOptions server_tls;
  server_tls.pem_key_cert_pairs.push_back({key_pem, cert_pem});
  // Port 0 in the address lets the system choose a free one; BuildAndStart stores it here, and it
  // stays 0 when binding failed.
  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(server_tls), &port);
  builder.RegisterCallbackGenericService(&echo);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  std::printf("gRPC %s serving TLS on 127.0.0.1:%d\n", grpc::Version().c_str(), port);

  grpc::SslCredentialsOptions client_tls;
  // The certificate is its own issuer, so it serves as the client's only root.
  client_tls.pem_root_certs = cert_pem;
  grpc::ChannelArguments args;
  // The client connects to an IP address, which the certificate does not name, so the name check
  // is pointed at "localhost".
  args.SetSslTargetNameOverride("localhost");
  grpc::GenericStub stub(grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port),
                                                   grpc::SslCredentials(client_tls), args));
  const int calls = 50;
  int ok = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) {
    const std::string text = "hello " + std::to_string(i);
    std::string answer;
    // A failed call ends the loop, while a wrong answer only goes uncounted; either way `ok` stays
    // below 50 and the exit code is 1.
    if (!Call(stub, text, &answer)) break;
    if (answer == text) ++ok;
  }
  // The channel connects on first use, so this time includes the TLS handshake.
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d/%d calls answered over TLS, %.2f ms a call\n", ok, calls, ms / calls);
  server->Shutdown();
  return ok == calls ? 0 : 1;
}
