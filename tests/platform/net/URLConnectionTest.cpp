#include "platform/net/URLConnection.h"

#include <gtest/gtest.h>

#include <atomic>

#include <zlib.h>

#include "platform/net/ContentInflater.h"
#include "platform/net/CookieStore.h"
#include "platform/net/HTTPReadStream.h"
#include "platform/net/NetErrors.h"
#include "platform/runloop/RunLoopPump.h"
#include "platform/runloop/Thread.h"
#include "support/ChildExit.h"
#include "support/net/ChildProcess.h"
#include "support/net/FaultServer.h"
#include "support/net/LoopbackPorts.h"
#include "support/net/TestCertificates.h"
#include "platform/net/TLSSettings.h"
#include "platform/net/InputStream.h"
#include "support/net/NginxServer.h"
#include "support/net/ProxyServers.h"
#include "support/net/StreamUseLog.h"
#include "platform/net/ProxySettings.h"

namespace zv::net {
namespace {

using zv::testing::FaultServer;
using zv::testing::NginxServer;

class Recorder : public Object, public URLConnectionDelegate {
 public:
  enum class Challenge { None, Use, Cancel, WithoutCredential };

  bool respondsToSelector(std::string_view selector) const override {
    if (selector == "connectionWillSendRequestRedirectResponse") return watchRedirects;
    if (selector == "connectionDidReceiveAuthenticationChallenge") return challengeAnswer != Challenge::None;
    return Object::respondsToSelector(selector);
  }
  Ref<URLRequest> connectionWillSendRequestRedirectResponse(URLConnection&, const Ref<URLRequest>& request,
                                                           const Ref<URLResponse>& redirectResponse) override {
    if (redirectResponse) ++redirects;
    return redirectResponse && refuseRedirects ? nullptr : request;
  }
  void connectionDidReceiveAuthenticationChallenge(URLConnection&,
                                                   const Ref<URLAuthenticationChallenge>& challenge) override {
    ++challenges;
    realm = challenge->protectionSpace().realm.value_or("");
    if (challengeAnswer == Challenge::Use) challenge->useCredential(URLCredential::make("user", "secret"));
    if (challengeAnswer == Challenge::Cancel) challenge->cancel();
    if (challengeAnswer == Challenge::WithoutCredential) challenge->continueWithoutCredential();
  }
  void connectionDidReceiveResponse(URLConnection&, const Ref<URLResponse>& r) override {
    response = dyn<HTTPURLResponse>(r);
    ++responses;
  }
  void connectionDidReceiveData(URLConnection&, const Ref<Data>& data) override { body.append(data->view()); }
  void connectionDidFinishLoading(URLConnection&) override { ++finishes; }
  void connectionDidFailWithError(URLConnection&, const Ref<Error>& e) override {
    error = e;
    ++failures;
  }

  bool over() const { return finishes + failures > 0; }
  bool watchRedirects = false;
  bool refuseRedirects = false;
  Challenge challengeAnswer = Challenge::None;
  Ref<HTTPURLResponse> response;
  Ref<Error> error;
  std::string body;
  std::string realm;
  int redirects = 0, challenges = 0, responses = 0, finishes = 0, failures = 0;
};

class URLConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nginx = new NginxServer();
    nginx->addFile("hello.txt", "hello from nginx\n");
    std::string text;
    for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + " of a compressible text\n";
    nginx->addFile("text.txt", text);
    ASSERT_TRUE(nginx->start()) << nginx->log();
  }
  static void TearDownTestSuite() {
    delete nginx;
    nginx = nullptr;
  }
  void SetUp() override {
    // Whatever proxy the machine's environment names, these loads go direct.
    ProxySettings::setSystemSettings(SystemProxySettings{});
    ASSERT_TRUE(faults.start());
  }
  void TearDown() override {
    ProxySettings::setSystemSettings(std::nullopt);
    EXPECT_EQ(openHTTPConnectionCount(), 0u);
  }

  std::shared_ptr<Recorder> load(const Ref<URLRequest>& request, std::shared_ptr<Recorder> recorder = nullptr,
                                 double timeout = 10) {
    if (!recorder) recorder = std::make_shared<Recorder>();
    auto connection = URLConnection::make(request, recorder);
    EXPECT_TRUE(pumpRunLoopUntil([&] { return recorder->over(); }, timeout));
    pumpRunLoopFor(0.02);  // a second report would show here
    EXPECT_EQ(recorder->finishes + recorder->failures, 1);
    return recorder;
  }
  std::shared_ptr<Recorder> load(const std::string& url, std::shared_ptr<Recorder> recorder = nullptr) {
    return load(URLRequest::requestWithURL(URL::make(url)), std::move(recorder));
  }

  static NginxServer* nginx;
  FaultServer faults;
};

NginxServer* URLConnectionTest::nginx = nullptr;

TEST_F(URLConnectionTest, LoadsAndInflates) {
  auto plain = load(nginx->url("/hello.txt"));
  EXPECT_EQ(plain->finishes, 1);
  ASSERT_TRUE(plain->response);
  EXPECT_EQ(plain->response->statusCode(), 200);
  EXPECT_EQ(plain->response->MIMEType(), "text/plain");
  EXPECT_EQ(plain->body, "hello from nginx\n");

  auto compressed = load(nginx->url("/text.txt"));
  EXPECT_EQ(compressed->response->headerFields().get("Content-Encoding"), "gzip");
  EXPECT_EQ(compressed->response->expectedContentLength(), -1);
  EXPECT_EQ(compressed->body.size(), std::filesystem::file_size(nginx->root() / "text.txt"));
  EXPECT_EQ(compressed->body.substr(0, 7), "line 0 ");
}

TEST_F(URLConnectionTest, CorruptCompressedBodiesFail) {
  auto recorder = load(faults.url("/truncated-gzip"));
  ASSERT_TRUE(recorder->error);
  EXPECT_EQ(recorder->error->code(), kURLErrorCannotDecodeContentData);
  auto good = load(faults.url("/gzip"));
  EXPECT_EQ(good->body.size(), 50u * 17u);
}

// Counts what arrives without keeping it, so that a huge body costs no memory here.
class CountingRecorder : public Recorder {
 public:
  void connectionDidReceiveData(URLConnection&, const Ref<Data>& data) override { received += data->length(); }
  std::uint64_t received = 0;
};

// A gzip member of `size` zero bytes, deflated as it goes (never held inflated).
std::string gzipOfZeros(std::uint64_t size) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
  std::vector<Bytef> zeros(1 << 20, 0);
  std::string out;
  std::vector<Bytef> buffer(1 << 16);
  for (std::uint64_t left = size;;) {
    std::uint64_t piece = std::min<std::uint64_t>(left, zeros.size());
    left -= piece;
    stream.next_in = zeros.data();
    stream.avail_in = static_cast<uInt>(piece);
    int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int status;
    do {
      stream.next_out = buffer.data();
      stream.avail_out = static_cast<uInt>(buffer.size());
      status = deflate(&stream, flush);
      out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - stream.avail_out);
    } while (stream.avail_out == 0);
    if (flush == Z_FINISH && status == Z_STREAM_END) break;
  }
  deflateEnd(&stream);
  return out;
}

TEST_F(URLConnectionTest, GzipBodiesAreWholeEveryMemberAndNothingAfter) {
  FaultServer server;
  std::string first(3000, 'a'), second = "and the second member";
  auto serve = [&](const std::string& path, std::string body) {
    server.route(path, [body](const zv::testing::RecordedRequest&, FaultServer::Connection& c) {
      c.send("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\n\r\n" + body);
    });
  };
  std::string members = zv::testing::gzipText(first) + zv::testing::gzipText(second);
  serve("/two-members", members);
  serve("/garbage-after", zv::testing::gzipText(first) + "trailing bytes");
  serve("/second-cut", members.substr(0, members.size() - 5));
  serve("/empty", "");
  ASSERT_TRUE(server.start());

  // No body at all is no damaged body.
  auto empty = load(server.url("/empty"));
  EXPECT_EQ(empty->finishes, 1);
  EXPECT_EQ(empty->body, "");

  auto whole = load(server.url("/two-members"));
  EXPECT_EQ(whole->finishes, 1);
  EXPECT_EQ(whole->body, first + second);
  for (const char* path : {"/garbage-after", "/second-cut"}) {
    auto refused = load(server.url(path));
    ASSERT_TRUE(refused->error) << path;
    EXPECT_EQ(refused->error->code(), kURLErrorCannotDecodeContentData) << path;
  }
}

TEST_F(URLConnectionTest, AnInflatedBodyStopsAtTheBoundWithAClearError) {
  // About 1 MB on the wire that inflates to 1 GiB.
  static const std::string bomb = gzipOfZeros(std::uint64_t{1} << 30);
  FaultServer server;
  server.route("/bomb", [](const zv::testing::RecordedRequest&, FaultServer::Connection& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(bomb.size()) +
           "\r\n\r\n" + bomb);
  });
  ASSERT_TRUE(server.start());
  auto recorder = std::make_shared<CountingRecorder>();
  load(URLRequest::requestWithURL(URL::make(server.url("/bomb"))), recorder, 60);
  ASSERT_TRUE(recorder->error);
  EXPECT_EQ(recorder->error->code(), kURLErrorDataLengthExceedsMaximum);
  EXPECT_LE(recorder->received, kDefaultMaximumInflatedLength);
}

// A delegate that runs out of memory while taking one piece of the body has lost that piece: the
// load fails, once, rather than finish with a hole in its data.
class FaintingRecorder : public Recorder {
 public:
  void connectionDidReceiveData(URLConnection& connection, const Ref<Data>& data) override {
    if (++pieces == 2) throw std::bad_alloc();
    Recorder::connectionDidReceiveData(connection, data);
  }
  int pieces = 0;
};

TEST_F(URLConnectionTest, APieceTheDelegateCouldNotTakeFailsTheLoad) {
  auto recorder = std::make_shared<FaintingRecorder>();
  load(URLRequest::requestWithURL(URL::make(faults.url("/big/1000000"))), recorder);
  EXPECT_GE(recorder->pieces, 2);
  EXPECT_EQ(recorder->finishes, 0);
  ASSERT_TRUE(recorder->error);
  EXPECT_NE(recorder->error->localizedDescription().find("could not be taken whole"), std::string::npos)
      << recorder->error->localizedDescription();
}

TEST_F(URLConnectionTest, FollowsRedirectChainsAndAsksTheDelegate) {
  for (int code : {301, 302, 303, 307}) {
    SCOPED_TRACE(code);
    auto recorder = std::make_shared<Recorder>();
    recorder->watchRedirects = true;
    load(nginx->url("/chain/" + std::to_string(code) + "/6"), recorder);
    EXPECT_EQ(recorder->redirects, 6);
    EXPECT_EQ(recorder->body, "end of chain\n");
    EXPECT_EQ(recorder->response->url()->absoluteString(), nginx->url("/chain/" + std::to_string(code) + "/0"));
  }
  auto refusing = std::make_shared<Recorder>();
  refusing->watchRedirects = true;
  refusing->refuseRedirects = true;
  load(nginx->url("/chain/302/2"), refusing);
  EXPECT_EQ(refusing->response->statusCode(), 302);
  EXPECT_EQ(refusing->finishes, 1);
}

TEST_F(URLConnectionTest, AnswersBasicChallenges) {
  std::string withUser = "http://user:secret@127.0.0.1:" + std::to_string(nginx->port()) + "/protected/";
  EXPECT_EQ(load(withUser)->body, "protected content\n");

  auto using_ = std::make_shared<Recorder>();
  using_->challengeAnswer = Recorder::Challenge::Use;
  load(nginx->url("/protected/"), using_);
  EXPECT_EQ(using_->challenges, 1);
  EXPECT_EQ(using_->realm, "Test Realm");
  EXPECT_EQ(using_->body, "protected content\n");

  auto cancelling = std::make_shared<Recorder>();
  cancelling->challengeAnswer = Recorder::Challenge::Cancel;
  load(nginx->url("/protected/"), cancelling);
  ASSERT_TRUE(cancelling->error);
  EXPECT_EQ(cancelling->error->code(), kURLErrorUserCancelledAuthentication);
  EXPECT_EQ(cancelling->responses, 0);

  auto silent = load(faults.url("/auth"));  // no delegate answer: the 401 is the result
  EXPECT_EQ(silent->response->statusCode(), 401);
  EXPECT_EQ(silent->body, "who are you");
}

TEST_F(URLConnectionTest, RedirectsToAnotherOriginLeaveCredentialsAndOwnCookiesBehind) {
  FaultServer elsewhere;
  ASSERT_TRUE(elsewhere.start());
  auto request = MutableURLRequest::requestWithURL(
      URL::make(faults.url("/redirect?to=" + percentEncode(elsewhere.url("/ok")))));
  request->setValueForHTTPHeaderField("Basic dXNlcjpzZWNyZXQ=", "Authorization");
  request->setValueForHTTPHeaderField("session=1", "Cookie");
  request->setHTTPShouldHandleCookies(false);
  // The same host on another port is another origin.
  EXPECT_EQ(load(request)->body, "hello");
  ASSERT_EQ(elsewhere.requests().size(), 1u);
  EXPECT_FALSE(elsewhere.requests()[0].header("Authorization"));
  EXPECT_FALSE(elsewhere.requests()[0].header("Cookie"));

  request->setURL(URL::make(faults.url("/redirect?to=/ok")));
  EXPECT_EQ(load(request)->body, "hello");
  auto requests = faults.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].header("Authorization").value_or(""), "Basic dXNlcjpzZWNyZXQ=");
  EXPECT_EQ(requests[2].header("Cookie").value_or(""), "session=1");
}

TEST_F(URLConnectionTest, ABodyFollowsA307OnlyWhereItIsSafe) {
  // The target's address is asked for when the redirect is sent (after the servers started).
  auto redirectTo = [](FaultServer& from, const std::string& path, FaultServer& to) {
    from.route(path, [&to](const zv::testing::RecordedRequest&, FaultServer::Connection& connection) {
      connection.send("HTTP/1.1 307 Temporary Redirect\r\nLocation: " + to.url("/echo") + "\r\nContent-Length: 0\r\n\r\n");
    });
  };
  zv::testing::TestCertificateAuthority authority("Redirect Test CA");
  addTrustedCertificate(Certificate::fromPEM(authority.certificatePEM()));
  auto localhost = authority.issue("localhost", {"DNS:localhost"});
  FaultServer secure(localhost), otherSecure(localhost);
  redirectTo(secure, "/to-plain", faults);
  redirectTo(secure, "/to-other", otherSecure);
  redirectTo(faults, "/to-self", faults);
  ASSERT_TRUE(secure.start());
  ASSERT_TRUE(otherSecure.start());
  auto post = [](const std::string& url) {
    auto request = MutableURLRequest::requestWithURL(URL::make(url));
    request->setHTTPMethod("POST");
    request->setHTTPBody(Data::make(std::string("user=u&password=p")));
    return request;
  };

  // From https to plain http the password would travel in clear text: refused, nothing sent.
  auto refused = load(post(secure.url("/to-plain")));
  ASSERT_TRUE(refused->error);
  EXPECT_EQ(refused->error->code(), kURLErrorHTTPTooManyRedirects);
  EXPECT_TRUE(faults.requests().empty());
  // ... unless the delegate chose to follow.
  auto chooser = std::make_shared<Recorder>();
  chooser->watchRedirects = true;
  EXPECT_EQ(load(post(secure.url("/to-plain")), chooser)->body, "user=u&password=p");

  // Nor does it go to another origin unasked (307 and 308 alike): the load fails there and
  // the other host's reply is not taken.
  for (const char* status : {"307", "308"}) {
    auto moved = post(faults.url(std::string("/redirect-status/") + status + "?to=" +
                                 percentEncode(otherSecure.url("/echo"))));
    auto unasked = load(moved);
    ASSERT_TRUE(unasked->error) << status;
    EXPECT_EQ(unasked->error->code(), kURLErrorHTTPTooManyRedirects);
    EXPECT_EQ(unasked->responses, 0);
    EXPECT_TRUE(otherSecure.requests().empty());
  }
  // The delegate may send it there, without the first origin's credentials.
  auto moved = post(secure.url("/to-other"));
  moved->setValueForHTTPHeaderField("Basic dXNlcjpzZWNyZXQ=", "Authorization");
  moved->setValueForHTTPHeaderField("Basic cHJveHk6c2VjcmV0", "Proxy-Authorization");
  auto following = std::make_shared<Recorder>();
  following->watchRedirects = true;
  EXPECT_EQ(load(moved, following)->body, "user=u&password=p");
  ASSERT_EQ(otherSecure.requests().size(), 1u);
  EXPECT_FALSE(otherSecure.requests()[0].header("Authorization"));
  EXPECT_FALSE(otherSecure.requests()[0].header("Proxy-Authorization"));

  // A body stream is read once: the redirect fails at once instead of announcing what never comes.
  auto streamed = MutableURLRequest::requestWithURL(URL::make(faults.url("/to-self")), URLRequestCachePolicy::UseProtocolCachePolicy, 120);
  streamed->setHTTPMethod("POST");
  streamed->setHTTPBodyStream(InputStream::withData(Data::make(std::string("streamed"))));
  streamed->setValueForHTTPHeaderField("8", "Content-Length");
  auto exhausted = load(streamed, nullptr, 30);
  ASSERT_TRUE(exhausted->error);
  EXPECT_EQ(exhausted->error->code(), kURLErrorRequestBodyStreamExhausted);
  removeAllAddedTrustedCertificates();
}

TEST_F(URLConnectionTest, SendsAndStoresCookies) {
  CookieStore::sharedInstance()->removeAllCookies();
  load(nginx->url("/cookie/set"));
  EXPECT_EQ(load(nginx->url("/cookie/show"))->body, "session=abc123");
  auto request = MutableURLRequest::requestWithURL(URL::make(nginx->url("/cookie/show")));
  request->setHTTPShouldHandleCookies(false);
  EXPECT_EQ(load(request)->body, "");
  CookieStore::sharedInstance()->removeAllCookies();
}

TEST_F(URLConnectionTest, NoCachePolicyAndBodiesReachTheServer) {
  auto request = MutableURLRequest::requestWithURL(URL::make(faults.url("/echo")),
                                                   URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData, 90);
  request->setHTTPMethod("POST");
  request->setHTTPBody(Data::make(std::string("a=1&b=2")));
  request->setValueForHTTPHeaderField("application/x-www-form-urlencoded", "Content-Type");
  EXPECT_EQ(load(request)->body, "a=1&b=2");
  auto recorded = faults.requests().back();
  EXPECT_EQ(recorded.header("Cache-Control"), "no-cache");
  EXPECT_EQ(recorded.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(recorded.method, "POST");
}

TEST_F(URLConnectionTest, FailuresAreReportedOnceWithURLCodes) {
  struct Case {
    std::string url;
    std::int64_t code;
  };
  zv::testing::HeldLoopbackPort refusing;
  const Case cases[] = {
      {faults.url("/malformed-status"), kURLErrorCannotParseResponse},
      {faults.url("/bad-chunk"), kURLErrorCannotParseResponse},
      {faults.url("/drop-mid-body"), kURLErrorNetworkConnectionLost},
      {refusing.url(), kURLErrorCannotConnectToHost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto recorder = load(c.url);
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->domain(), kURLErrorDomain);
    EXPECT_EQ(recorder->error->code(), c.code);
  }
}

TEST_F(URLConnectionTest, TimesOutWhenNothingMoves) {
  auto request = URLRequest::requestWithURL(URL::make(faults.url("/stall-body")),
                                            URLRequestCachePolicy::UseProtocolCachePolicy, 0.5);
  auto started = std::chrono::steady_clock::now();
  auto recorder = load(request);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(recorder->error);
  EXPECT_EQ(recorder->error->code(), kURLErrorTimedOut);
  EXPECT_GE(seconds, 0.5);
  EXPECT_LT(seconds, 5.0);  // the request's time-out, not the connection's default
}

TEST_F(URLConnectionTest, NothingFollowsCancel) {
  auto recorder = std::make_shared<Recorder>();
  auto connection = URLConnection::make(URLRequest::requestWithURL(URL::make(faults.url("/big/2000000"))), recorder);
  pumpRunLoopUntil([&] { return !recorder->body.empty(); }, 5);
  connection->cancel();
  auto length = recorder->body.size();
  pumpRunLoopFor(0.2);
  EXPECT_EQ(recorder->body.size(), length);
  EXPECT_EQ(recorder->finishes + recorder->failures, 0);
}

TEST_F(URLConnectionTest, RunsOnTheStartingThreadWhenScheduledOnAnotherThreadsLoop) {
  zv::testing::StreamUseLog uses;
  auto elsewhere = Thread::startRunLoopThread("URL connection test");
  auto recorder = std::make_shared<Recorder>();
  auto connection = URLConnection::make(URLRequest::requestWithURL(URL::make(faults.url("/ok"))), recorder, false);
  connection->scheduleInRunLoop(elsewhere->runLoop(), kDefaultRunLoopMode);
  connection->start();
  EXPECT_TRUE(pumpRunLoopUntil([&] { return recorder->over(); }, 10));
  EXPECT_EQ(recorder->finishes, 1);
  EXPECT_EQ(recorder->body, "hello");
  EXPECT_EQ(uses.usesOffThread(faults.url("/ok"), std::this_thread::get_id()), std::vector<std::string>{});
  elsewhere->cancel();
  EXPECT_TRUE(elsewhere->joinFor(20));
}

TEST_F(URLConnectionTest, TheProxyRequestLineCarriesNoUserInformation) {
  // A stand-in proxy: it records the request line it is sent (and answers 404).
  FaultServer proxy;
  ASSERT_TRUE(proxy.start());
  SystemProxySettings fixed;
  fixed.httpProxy = ProxyServer::make(kProxyTypeHTTP, "127.0.0.1", proxy.port());
  ProxySettings::setSystemSettings(fixed);
  auto outcome = load("http://ada:secret@origin.example:8080/x?q=1#part");
  ASSERT_TRUE(outcome->response);
  auto recorded = proxy.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].target, "http://origin.example:8080/x?q=1");
  EXPECT_EQ(recorded[0].header("Host"), "origin.example:8080");
}

TEST_F(URLConnectionTest, GoesThroughConfiguredAndScriptedProxies) {
  zv::testing::TinyproxyServer proxy;
  ASSERT_TRUE(proxy.start());
  SystemProxySettings fixed;
  fixed.httpProxy = ProxyServer::make(kProxyTypeHTTP, "127.0.0.1", proxy.port());
  ProxySettings::setSystemSettings(fixed);
  EXPECT_EQ(load(nginx->url("/hello.txt?fixed"))->body, "hello from nginx\n");

  nginx->addFile("proxy.pac", "function FindProxyForURL(u, h) { return 'PROXY 127.0.0.1:" +
                                  std::to_string(proxy.port()) + "; DIRECT'; }");
  SystemProxySettings scripted;
  scripted.autoConfigurationURL = URL::make(nginx->url("/proxy.pac"));
  ProxySettings::setSystemSettings(scripted);
  EXPECT_EQ(load(nginx->url("/hello.txt?scripted"))->body, "hello from nginx\n");
  auto log = proxy.log();
  EXPECT_NE(log.find("hello.txt?fixed"), std::string::npos) << log;
  EXPECT_NE(log.find("hello.txt?scripted"), std::string::npos) << log;
}

TEST_F(URLConnectionTest, SynchronousRequests) {
  Ref<URLResponse> response;
  Ref<Error> error;
  // Each load runs on a thread of its own; nothing of it may stay behind.
  URLConnection::sendSynchronousRequest(URLRequest::requestWithURL(URL::make(nginx->url("/hello.txt"))), nullptr, nullptr);
  auto descriptors = zv::testing::openFileDescriptorCount();
  for (int i = 0; i < 5; ++i) {
    URLConnection::sendSynchronousRequest(URLRequest::requestWithURL(URL::make(nginx->url("/hello.txt"))), nullptr,
                                          nullptr);
  }
  EXPECT_EQ(zv::testing::openFileDescriptorCount(), descriptors);

  auto data = URLConnection::sendSynchronousRequest(URLRequest::requestWithURL(URL::make(nginx->url("/text.txt"))),
                                                    &response, &error);
  ASSERT_TRUE(data) << error->description();
  EXPECT_EQ(data->length(), std::filesystem::file_size(nginx->root() / "text.txt"));
  EXPECT_EQ(dyn<HTTPURLResponse>(response)->statusCode(), 200);

  data = URLConnection::sendSynchronousRequest(
      URLRequest::requestWithURL(URL::make("http://user:secret@127.0.0.1:" + std::to_string(faults.port()) + "/auth")),
      &response, &error);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->view(), "welcome");

  zv::testing::HeldLoopbackPort refusing;
  data = URLConnection::sendSynchronousRequest(URLRequest::requestWithURL(URL::make(refusing.url(""))), &response,
                                               &error);
  EXPECT_FALSE(data);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), kURLErrorCannotConnectToHost);
}

TEST_F(URLConnectionTest, ASynchronousLoadHoldsNoMoreThanItsBound) {
  // Exactly the bound is a body; one byte more is an error.
  Ref<Error> error;
  auto url = URL::make(faults.url("/big/1000"));
  auto data = URLConnection::sendSynchronousRequest(URLRequest::requestWithURL(url), nullptr, &error, nullptr, 1000);
  ASSERT_TRUE(data) << error->description();
  EXPECT_EQ(data->length(), 1000u);
  data = URLConnection::sendSynchronousRequest(URLRequest::requestWithURL(url), nullptr, &error, nullptr, 999);
  EXPECT_FALSE(data);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), kURLErrorDomain);
  EXPECT_EQ(error->code(), kURLErrorDataLengthExceedsMaximum);

  // A server that keeps sending: the load ends soon after the bound, long before the server
  // would stop by itself. So does one whose challenged answer keeps coming.
  FaultServer endless;
  constexpr std::size_t kServerLimit = std::size_t{64} << 20;
  std::atomic<std::size_t> sent{0};
  auto keepSending = [&](FaultServer::Connection& connection, const std::string& head) {
    connection.sendEndlessBody(head, 'x', kServerLimit, sent);
  };
  endless.route("/endless", [&](const zv::testing::RecordedRequest&, FaultServer::Connection& connection) {
    keepSending(connection, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
  });
  endless.route("/endless-challenge", [&](const zv::testing::RecordedRequest&, FaultServer::Connection& connection) {
    keepSending(connection,
                "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\nConnection: close\r\n\r\n");
  });
  ASSERT_TRUE(endless.start());
  Ref<URLResponse> response;
  data = URLConnection::sendSynchronousRequest(URLRequest::requestWithURL(URL::make(endless.url("/endless"))),
                                               &response, &error, nullptr, std::size_t{256} << 10);
  EXPECT_FALSE(data);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), kURLErrorDataLengthExceedsMaximum);
  EXPECT_LT(sent.load(), kServerLimit / 2);

  sent = 0;
  auto challenged = load(endless.url("/endless-challenge"));
  ASSERT_TRUE(challenged->error);
  EXPECT_EQ(challenged->error->code(), kURLErrorDataLengthExceedsMaximum);
  EXPECT_LT(sent.load(), kServerLimit / 2);
}

// An asynchronous load hands its delegate no more than the connection's bound: exactly the bound
// is a body, one byte more ends the load, and a server that keeps sending is left long before
// it would stop by itself.
TEST_F(URLConnectionTest, AnAsynchronousLoadHandsOnNoMoreThanItsBound) {
  auto loadBounded = [&](const std::string& url, std::size_t bound) {
    auto recorder = std::make_shared<Recorder>();
    auto connection = URLConnection::make(URLRequest::requestWithURL(URL::make(url)), recorder);
    EXPECT_EQ(connection->maximumBodyLength(), kDefaultMaximumBodyLength);
    connection->setMaximumBodyLength(bound);
    EXPECT_TRUE(pumpRunLoopUntil([&] { return recorder->over(); }, 10));
    EXPECT_EQ(recorder->finishes + recorder->failures, 1);
    return recorder;
  };
  auto exact = loadBounded(faults.url("/big/1000"), 1000);
  EXPECT_EQ(exact->finishes, 1);
  EXPECT_EQ(exact->body.size(), 1000u);
  auto over = loadBounded(faults.url("/big/1000"), 999);
  ASSERT_TRUE(over->error);
  EXPECT_EQ(over->error->domain(), kURLErrorDomain);
  EXPECT_EQ(over->error->code(), kURLErrorDataLengthExceedsMaximum);
  EXPECT_LE(over->body.size(), 999u);

  FaultServer endless;
  constexpr std::size_t kServerLimit = std::size_t{64} << 20;
  std::atomic<std::size_t> sent{0};
  endless.route("/endless", [&](const zv::testing::RecordedRequest&, FaultServer::Connection& connection) {
    connection.sendEndlessBody("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", 'x', kServerLimit, sent);
  });
  ASSERT_TRUE(endless.start());
  auto endlessLoad = loadBounded(endless.url("/endless"), std::size_t{256} << 10);
  ASSERT_TRUE(endlessLoad->error);
  EXPECT_EQ(endlessLoad->error->code(), kURLErrorDataLengthExceedsMaximum);
  EXPECT_LE(endlessLoad->body.size(), std::size_t{256} << 10);
  EXPECT_LT(sent.load(), kServerLimit / 2);
}

// Without a free descriptor the load cannot run; the call still returns, with an error, whether
// its thread was given at once or only after the system had refused it for a while.
TEST(URLConnectionWithoutDescriptorsTest, ASynchronousLoadReturnsAnError) {
  for (std::string mode : {"", "refused"}) {
    std::vector<std::string> arguments{ZV_SYNCHRONOUS_LOAD_CHILD};
    if (!mode.empty()) arguments.push_back(mode);
    auto end = zv::testing::runChildToEnd(arguments, 60.0);
    ASSERT_TRUE(end.started);
    EXPECT_FALSE(end.hung) << mode;
    EXPECT_EQ(end.signal, 0) << mode;
    if (end.exitCode == 77) GTEST_SKIP() << "the scenario cannot be set up here";
    EXPECT_EQ(end.exitCode, 0) << mode;
  }
}

}  // namespace
}  // namespace zv::net
