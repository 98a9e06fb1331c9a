// Read streams against real servers: nginx (plain and TLS, with a CA made for the test),
// tinyproxy and microsocks, and a TLS fault server with bad certificates.
#include <gtest/gtest.h>

#include "StreamTestSupport.h"
#include "platform/net/HTTPReadStream.h"
#include "platform/net/NetErrors.h"
#include "support/net/ChildProcess.h"
#include "support/net/FaultServer.h"
#include "support/net/LoopbackPorts.h"
#include "support/net/NginxServer.h"
#include "support/net/ProxyServers.h"

namespace zv::net {
namespace {

using testing::makeGet;
using testing::runStream;
using zv::testing::FaultServer;
using zv::testing::NginxServer;
using zv::testing::TestCertificateAuthority;

class RealServerStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nginx = new NginxServer({.tls = true, .clientCertificatePort = true});
    nginx->addFile("hello.txt", "hello from nginx\n");
    std::string text;
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of a compressible text\n";
    nginx->addFile("text.txt", text);
    ASSERT_TRUE(nginx->start()) << nginx->log();
    addTrustedCertificate(Certificate::fromPEM(nginx->authority().certificatePEM()));
    // One exchange first: the run loop makes its wait set for a mode on first use and keeps it.
    runStream(makeGet(nginx->url("/hello.txt")));
  }
  static void TearDownTestSuite() {
    removeAllAddedTrustedCertificates();
    delete nginx;
    nginx = nullptr;
  }
  void SetUp() override {
    descriptorsBefore = zv::testing::openFileDescriptorCount();
  }
  void TearDown() override {
    EXPECT_EQ(openHTTPConnectionCount(), 0u);
    EXPECT_EQ(zv::testing::openFileDescriptorCount(), descriptorsBefore);
  }
  std::size_t descriptorsBefore = 0;
  static NginxServer* nginx;
};

NginxServer* RealServerStreamTest::nginx = nullptr;

TEST_F(RealServerStreamTest, PlainAndSecureGets) {
  for (const auto& url : {nginx->url("/hello.txt"), nginx->tlsURL("/hello.txt")}) {
    SCOPED_TRACE(url);
    auto outcome = runStream(makeGet(url));
    ASSERT_EQ(outcome.errorEvents, 0) << outcome.error->description();
    EXPECT_EQ(outcome.head->statusCode(), 200);
    EXPECT_EQ(outcome.body, "hello from nginx\n");
  }
}

TEST_F(RealServerStreamTest, GzipAndRangeComeThroughAsSent) {
  auto message = HTTPMessage::makeRequest("GET", URL::make(nginx->url("/text.txt")));
  message->setHeaderField("Accept-Encoding", "gzip");
  auto outcome = runStream(HTTPReadStream::make(message));
  EXPECT_EQ(outcome.head->headerField("Content-Encoding"), "gzip");
  EXPECT_EQ(outcome.body.substr(0, 2), std::string("\x1f\x8b", 2));  // the stream does not inflate

  message = HTTPMessage::makeRequest("GET", URL::make(nginx->url("/hello.txt")));
  message->setHeaderField("Range", "bytes=6-9");
  outcome = runStream(HTTPReadStream::make(message));
  EXPECT_EQ(outcome.head->statusCode(), 206);
  EXPECT_EQ(outcome.body, "from");
}

TEST_F(RealServerStreamTest, KeepAliveWithNginxReusesTheSocketOverTLS) {
  auto first = makeGet(nginx->tlsURL("/hello.txt"));
  first->setPersistentConnection(true);
  first->setConnectionTag(100);
  runStream(first, 10, false);
  auto second = makeGet(nginx->tlsURL("/hello.txt"));
  second->setPersistentConnection(true);
  second->setConnectionTag(100);
  auto outcome = runStream(second, 10, false);
  EXPECT_TRUE(second->isOnReusedConnection());
  EXPECT_EQ(outcome.body, "hello from nginx\n");
  // Turning validation off makes a different kind of connection: not shared.
  auto third = makeGet(nginx->tlsURL("/hello.txt"));
  third->setPersistentConnection(true);
  third->setConnectionTag(100);
  TLSSettings lax;
  lax.validatesCertificateChain = false;
  third->setTLSSettings(lax);
  runStream(third);
  EXPECT_FALSE(third->isOnReusedConnection());
  first->close();
  second->close();
}

TEST_F(RealServerStreamTest, ServerCloseEndsTheBodyWithoutReuse) {
  auto stream = makeGet(nginx->url("/close"));
  stream->setPersistentConnection(true);
  stream->setConnectionTag(101);
  auto outcome = runStream(stream, 10, false);
  EXPECT_EQ(outcome.body, "closing\n");
  EXPECT_FALSE(stream->connectionAllowsReuse());
  stream->close();
}

TEST_F(RealServerStreamTest, ClientCertificateIsPresented) {
  auto withoutIdentity = runStream(makeGet(nginx->clientCertificateURL("/")));
  EXPECT_EQ(withoutIdentity.body, "NONE");

  auto pair = nginx->authority().issue("test client", {});
  auto identity = ClientIdentity::fromPEM(pair.certificatePEM, pair.privateKeyPEM);
  ASSERT_TRUE(identity);
  auto stream = makeGet(nginx->clientCertificateURL("/"));
  TLSSettings settings;
  settings.identity = identity;
  stream->setTLSSettings(settings);
  EXPECT_EQ(runStream(stream).body, "SUCCESS");

  // A certificate from an intermediate authority is accepted only with the chain beside it.
  auto intermediate = nginx->authority().intermediate("Test Intermediate CA");
  auto leaf = intermediate.issue("chained client", {});
  settings.identity = ClientIdentity::fromPEM(leaf.certificatePEM, leaf.privateKeyPEM);
  auto withoutChain = makeGet(nginx->clientCertificateURL("/"));
  withoutChain->setTLSSettings(settings);
  auto refused = runStream(withoutChain);
  ASSERT_TRUE(refused.head);
  EXPECT_EQ(refused.head->statusCode(), 400);  // the server could not verify the certificate
  settings.chain = {Certificate::fromPEM(intermediate.certificatePEM())};
  auto withChain = makeGet(nginx->clientCertificateURL("/"));
  withChain->setTLSSettings(settings);
  EXPECT_EQ(runStream(withChain).body, "SUCCESS");
}

TEST_F(RealServerStreamTest, BadCertificatesFailWithTLSCodesUnlessValidationIsOff) {
  TestCertificateAuthority otherAuthority("Unknown Test CA");
  struct Case {
    const char* name;
    zv::testing::TestKeyPair certificate;
    std::int64_t code;
  };
  const Case cases[] = {
      {"expired", nginx->authority().issue("localhost", {"DNS:localhost"}, -7200, -3600), kSSLCertExpired},
      {"other host", nginx->authority().issue("elsewhere.test", {"DNS:elsewhere.test"}), kSSLCertChainInvalid},
      {"self-signed", TestCertificateAuthority::selfSigned("localhost", {"DNS:localhost"}), kSSLCertChainInvalid},
      {"unknown authority", otherAuthority.issue("localhost", {"DNS:localhost"}), kSSLUnknownRootCert},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultServer server(c.certificate);
    ASSERT_TRUE(server.start());
    auto outcome = runStream(makeGet(server.url("/ok")));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.errorEvents, 1);
    EXPECT_EQ(outcome.error->domain(), kOSStatusErrorDomain);
    EXPECT_EQ(outcome.error->code(), c.code) << outcome.error->description();
    EXPECT_TRUE(isTLSError(*outcome.error));

    auto lax = makeGet(server.url("/ok"));
    TLSSettings settings;
    settings.validatesCertificateChain = false;
    lax->setTLSSettings(settings);
    EXPECT_EQ(runStream(lax).body, "hello");
  }
}

TEST_F(RealServerStreamTest, HTTPProxyForwardsAndTunnels) {
  zv::testing::TinyproxyServer proxy;
  ASSERT_TRUE(proxy.start()) << proxy.log();
  auto server = ProxyServer::make(kProxyTypeHTTP, "127.0.0.1", proxy.port());
  for (const auto& url : {nginx->url("/hello.txt"), nginx->tlsURL("/hello.txt")}) {
    SCOPED_TRACE(url);
    auto stream = makeGet(url);
    stream->setProxy(server);
    auto outcome = runStream(stream);
    ASSERT_EQ(outcome.errorEvents, 0) << outcome.error->description() << proxy.log();
    EXPECT_EQ(outcome.body, "hello from nginx\n");
  }
  std::string log = proxy.log();
  EXPECT_NE(log.find("CONNECT"), std::string::npos) << log;
  EXPECT_NE(log.find("/hello.txt"), std::string::npos) << log;
}

TEST_F(RealServerStreamTest, AProxyAskingForCredentialsAnswersLikeAServer) {
  zv::testing::TinyproxyServer proxy("proxyuser", "proxypass");
  ASSERT_TRUE(proxy.start()) << proxy.log();
  auto server = ProxyServer::make(kProxyTypeHTTP, "127.0.0.1", proxy.port());
  for (const auto& url : {nginx->url("/hello.txt"), nginx->tlsURL("/hello.txt")}) {
    SCOPED_TRACE(url);
    auto refused = makeGet(url);
    refused->setProxy(server);
    auto outcome = runStream(refused);
    EXPECT_EQ(outcome.errorEvents, 0);
    ASSERT_TRUE(outcome.head);
    EXPECT_EQ(outcome.head->statusCode(), 407);

    auto message = HTTPMessage::makeRequest("GET", URL::make(url));
    message->setHeaderField("Proxy-Authorization", "Basic cHJveHl1c2VyOnByb3h5cGFzcw==");  // proxyuser:proxypass
    auto accepted = HTTPReadStream::make(message);
    accepted->setProxy(server);
    outcome = runStream(accepted);
    ASSERT_EQ(outcome.errorEvents, 0) << outcome.error->description() << proxy.log();
    EXPECT_EQ(outcome.body, "hello from nginx\n");
  }
}

TEST_F(RealServerStreamTest, SOCKSProxyCarriesPlainAndSecureStreams) {
  zv::testing::MicrosocksServer socks;
  ASSERT_TRUE(socks.start());
  auto server = ProxyServer::make(kProxyTypeSOCKS, "127.0.0.1", socks.port());
  for (const auto& url : {nginx->url("/hello.txt"), nginx->tlsURL("/hello.txt")}) {
    SCOPED_TRACE(url);
    auto stream = makeGet(url);
    stream->setProxy(server);
    auto outcome = runStream(stream);
    ASSERT_EQ(outcome.errorEvents, 0) << outcome.error->description();
    EXPECT_EQ(outcome.body, "hello from nginx\n");
  }
  // A proxy that is not there fails the stream.
  zv::testing::HeldLoopbackPort absent;
  auto stream = makeGet(nginx->url("/hello.txt"));
  stream->setProxy(ProxyServer::make(kProxyTypeSOCKS, "127.0.0.1", absent.port()));
  auto outcome = runStream(stream);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code(), ECONNREFUSED);
}

}  // namespace
}  // namespace zv::net
