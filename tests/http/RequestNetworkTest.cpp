#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "HTTPTestSupport.h"
#include "http/HTTPDataDecompressor.h"
#include "http/HTTPFormDataRequest.h"
#include "http/HTTPRequest.h"
#include "platform/foundation/Clock.h"
#include "platform/net/CookieStore.h"
#include "platform/net/TLSSettings.h"
#include "platform/runloop/RunLoop.h"
#include "platform/system/ApplicationEnvironment.h"
#include "platform/runloop/RunLoopPump.h"
#include "support/TestSupport.h"
#include "support/net/FaultServer.h"
#include "support/net/TestCertificates.h"

namespace zv {
namespace {

using testing::FaultServer;
using testing::recordOutcome;
using testing::waitForOutcome;

class RequestNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    socketsBefore = testing::openSocketCount();
  }
  void TearDown() override {
    // Free pooled connections are closed once they expire.
    pumpRunLoopFor(0.05);
  }
  Ref<HTTPRequest> get(const std::string& path) {
    auto request = HTTPRequest::requestWithURL(URL::make(server.url(path)));
    request->setTimeOutSeconds(5);
    return request;
  }
  FaultServer server;
  int socketsBefore = 0;
};

TEST_F(RequestNetwork, DeviceRegistrationPostsTheFormThroughTheSharedQueue) {
  auto request = HTTPFormDataRequest::requestWithURL(URL::make(server.url("/echo")));
  request->setPostValue(box("register"), "CMD");
  request->setPostValue(box(45.25), "GEO_LATITUDE");
  request->setPostValue(box("de en"), "LANG");
  EXPECT_DOUBLE_EQ(request->timeOutSeconds(), 10.0);
  auto outcome = recordOutcome(request);
  request->startAsynchronous();
  ASSERT_TRUE(waitForOutcome(outcome));
  EXPECT_EQ(outcome->finished, 1);
  EXPECT_EQ(outcome->failed, 0);
  EXPECT_EQ(outcome->offMainThread, 0);
  auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].body, "CMD=register&GEO_LATITUDE=45.25&LANG=de%20en");
  EXPECT_EQ(recorded[0].header("Content-Type").value_or(""), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(request->responseString().value_or(""), recorded[0].body);
  EXPECT_TRUE(request->isFinished());
}

TEST_F(RequestNetwork, SynchronousRequestOnTheMainThreadReportsBeforeReturning) {
  auto request = get("/ok");
  auto outcome = recordOutcome(request);
  request->startSynchronous();
  EXPECT_EQ(outcome->finished, 1);
  EXPECT_EQ(request->responseStatusCode(), 200);
  EXPECT_EQ(request->responseString().value_or(""), "hello");
  EXPECT_EQ(request->responseStatusMessage().value_or(""), "HTTP/1.1 200 OK");
}

TEST_F(RequestNetwork, ANilURLFailsWithCodeFive) {
  auto request = HTTPRequest::requestWithURL(nullptr);
  auto outcome = recordOutcome(request);
  request->startAsynchronous();
  ASSERT_TRUE(waitForOutcome(outcome));
  EXPECT_EQ(outcome->failed, 1);
  EXPECT_EQ(request->error()->code(), 5);
  EXPECT_EQ(request->error()->localizedDescription(), "Unable to create request (bad url?)");
  EXPECT_TRUE(pumpRunLoopUntil([&] { return request->isFinished(); }));
}

TEST_F(RequestNetwork, MalformedResponsesFailOnceWithTheConnectionError) {
  for (const char* path : {"/malformed-status", "/garbage", "/oversized-headers", "/bad-chunk", "/drop-mid-body",
                           "/drop-before-answer"}) {
    SCOPED_TRACE(path);
    auto request = get(path);
    auto outcome = recordOutcome(request);
    request->startAsynchronous();
    ASSERT_TRUE(waitForOutcome(outcome, 8));
    EXPECT_EQ(outcome->failed, 1);
    EXPECT_EQ(outcome->finished, 0);
    EXPECT_EQ(outcome->offMainThread, 0);
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->domain(), "HTTPRequestErrorDomain");
    EXPECT_EQ(request->error()->code(), 1);
    EXPECT_EQ(request->error()->localizedDescription(), "A connection failure occurred");
  }
  HTTPRequest::expirePersistentConnections();
  EXPECT_TRUE(pumpRunLoopUntil([&] { return testing::openSocketCount() <= socketsBefore; }, 20));
}

TEST_F(RequestNetwork, CompressedBodies) {
  std::string expected;
  for (int i = 0; i < 50; ++i) expected += "compressed hello ";
  for (bool waitToInflate : {true, false}) {
    auto request = get("/gzip");
    request->setShouldWaitToInflateCompressedResponses(waitToInflate);
    request->startSynchronous();
    EXPECT_FALSE(request->error());
    EXPECT_TRUE(request->isResponseCompressed());
    ASSERT_TRUE(request->responseData());
    EXPECT_EQ(std::string(request->responseData()->view()), expected) << waitToInflate;
  }
  // A damaged stream fails the request instead of handing out part of a body.
  for (bool waitToInflate : {true, false}) {
    auto request = get("/truncated-gzip");
    request->setShouldWaitToInflateCompressedResponses(waitToInflate);
    auto outcome = recordOutcome(request);
    request->startSynchronous();
    EXPECT_EQ(outcome->failed, 1) << waitToInflate;
    EXPECT_EQ(outcome->finished, 0);
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->code(), 11);
  }
}

TEST_F(RequestNetwork, FramingVariants) {
  struct Case {
    const char* path;
    std::string body;
  };
  for (const Case& c : {Case{"/leading-zero-length", ""}, Case{"/chunked", "chunk one|chunk two|chunk three"},
                        Case{"/close-delimited", ""}, Case{"/interim", "after interim"}, Case{"/http10", ""}}) {
    SCOPED_TRACE(c.path);
    auto request = get(c.path);
    request->startSynchronous();
    EXPECT_FALSE(request->error());
    EXPECT_EQ(request->responseStatusCode(), 200);
    if (!c.body.empty()) {
      EXPECT_EQ(request->responseString().value_or(""), c.body);
    }
    if (std::string(c.path) == "/leading-zero-length") {
      EXPECT_EQ(request->contentLength(), 10u);
    }
    // Without a length the total read stands in for it.
    EXPECT_EQ(request->contentLength(), request->totalBytesRead());
  }
}

TEST_F(RequestNetwork, IdleRequestsTimeOut) {
  auto request = get("/stall");
  request->setTimeOutSeconds(0.6);
  auto outcome = recordOutcome(request);
  auto started = std::chrono::steady_clock::now();
  request->startAsynchronous();
  ASSERT_TRUE(waitForOutcome(outcome, 20));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(outcome->failed, 1);
  EXPECT_EQ(request->error()->code(), 2);
  EXPECT_EQ(request->error()->localizedDescription(), "The request timed out");
  EXPECT_GT(seconds, 0.6);
  EXPECT_LT(seconds, 5.0);  // the request's time-out, not the default of 10 s
}

TEST_F(RequestNetwork, SynchronousRequestsTimeOutToo) {
  auto request = get("/stall-body");
  request->setTimeOutSeconds(0.5);
  auto outcome = recordOutcome(request);
  request->startSynchronous();
  EXPECT_EQ(outcome->failed, 1);
  ASSERT_TRUE(request->error());
  EXPECT_EQ(request->error()->code(), 2);
  EXPECT_TRUE(request->isFinished());
}

// The wall clock jumps through the installable clock; intervals follow the monotonic one, which
// moves only when the test says.
class RequestClockJumps : public RequestNetwork {
 protected:
  void SetUp() override {
    RequestNetwork::SetUp();
    clock = std::make_shared<ManualClock>(SystemClock().monotonic());
    clock->set(SystemClock().now());
    Clock::install(clock);
  }
  void TearDown() override {
    Clock::install(nullptr);
    RequestNetwork::TearDown();
  }
  std::shared_ptr<ManualClock> clock;
};

TEST_F(RequestClockJumps, TheTimeOutCountsIdleTimeNotWallClockTime) {
  auto request = get("/stall");
  request->setTimeOutSeconds(1);
  auto outcome = recordOutcome(request);
  request->startAsynchronous();
  ASSERT_TRUE(pumpRunLoopUntil([&] { return !server.requests().empty(); }, 10));
  // Set forward an hour, with half a second of idle time: not timed out.
  clock->set(clock->now() + 3600);
  clock->advance(0.5);
  pumpRunLoopFor(0.3);
  EXPECT_EQ(outcome->total(), 0);
  // Set back two hours, with a second more of idle time: timed out.
  clock->set(clock->now() - 7200);
  clock->advance(1);
  ASSERT_TRUE(waitForOutcome(outcome, 5));
  ASSERT_TRUE(request->error());
  EXPECT_EQ(request->error()->code(), RequestErrorTimedOut);
}

TEST_F(RequestClockJumps, ASynchronousRequestWaitsForItsProxyScriptWhateverTheWallClockDoes) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  FaultServer scripts;
  scripts.route("/pac", [release](const testing::RecordedRequest&, FaultServer::Connection& c) {
    while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::string script = "function FindProxyForURL(url, host) { return \"DIRECT\"; }";
    c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(script.size()) + "\r\n\r\n" + script);
  });
  ASSERT_TRUE(scripts.start());
  auto request = get("/ok");
  request->setTimeOutSeconds(2);
  request->setPACurl(URL::make(scripts.url("/pac")));
  std::thread helper([&] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (scripts.requests().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Set forward an hour while the script is on its way.
    clock->set(clock->now() + 3600);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    *release = true;
    // A request that gave up waiting would never end by itself.
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!request->isFinished() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!request->isFinished()) request->cancel();
  });
  request->startSynchronous();
  helper.join();
  ASSERT_FALSE(request->error()) << request->error()->description();
  EXPECT_EQ(request->responseString().value_or(""), "hello");
}

TEST_F(RequestClockJumps, PooledConnectionsExpireByIdleTime) {
  auto first = get("/ok");
  first->startSynchronous();
  ASSERT_FALSE(first->error());
  ASSERT_TRUE(first->connectionCanBeReused());
  auto pooled = HTTPRequest::persistentConnectionCount();
  clock->set(clock->now() + 3600);
  HTTPRequest::expirePersistentConnections();
  EXPECT_EQ(HTTPRequest::persistentConnectionCount(), pooled);
  auto second = get("/ok");
  second->startSynchronous();
  ASSERT_FALSE(second->error());
  EXPECT_EQ(server.connectionCount(), 1);
  clock->advance(first->persistentConnectionTimeoutSeconds() + 1);
  HTTPRequest::expirePersistentConnections();
  EXPECT_LT(HTTPRequest::persistentConnectionCount(), pooled);
}

TEST_F(RequestNetwork, CancellingARunningRequestReportsOnce) {
  auto request = get("/stall");
  auto outcome = recordOutcome(request);
  request->startAsynchronous();
  pumpRunLoopFor(0.2);
  request->cancel();
  request->cancel();
  ASSERT_TRUE(waitForOutcome(outcome));
  EXPECT_EQ(outcome->failed, 1);
  EXPECT_EQ(request->error()->code(), 4);
  EXPECT_TRUE(pumpRunLoopUntil([&] { return request->isCancelled() && request->isFinished(); }));
  // Cancelling a request that is over reports nothing more.
  auto done = get("/ok");
  auto doneOutcome = recordOutcome(done);
  done->startSynchronous();
  done->cancel();
  pumpRunLoopFor(0.2);
  EXPECT_EQ(doneOutcome->finished, 1);
  EXPECT_EQ(doneOutcome->failed, 0);
  EXPECT_FALSE(done->isCancelled());
}

TEST_F(RequestNetwork, ASynchronousRequestCanBeCancelledFromAnotherThread) {
  std::shared_ptr<testing::RequestOutcome> outcome;
  Ref<HTTPRequest> request = get("/stall");
  request->setTimeOutSeconds(30);
  outcome = recordOutcome(request);
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    request->startSynchronous();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  request->cancel();
  EXPECT_TRUE(pumpRunLoopUntil([&] { return returned.load(); }, 5));
  worker.join();
  pumpRunLoopFor(0.1);
  EXPECT_EQ(outcome->failed, 1);
  EXPECT_EQ(request->error()->code(), 4);
}

TEST_F(RequestNetwork, ClearDelegatesAndCancelSilencesEverything) {
  auto request = get("/stall");
  auto outcome = recordOutcome(request);
  request->startAsynchronous();
  pumpRunLoopFor(0.1);
  request->clearDelegatesAndCancel();
  pumpRunLoopFor(0.5);
  EXPECT_EQ(outcome->total(), 0);
  EXPECT_TRUE(pumpRunLoopUntil([&] { return request->isFinished(); }));
}

TEST_F(RequestNetwork, KeepAliveConnectionsAreReused) {
  auto first = get("/ok");
  first->startSynchronous();
  ASSERT_FALSE(first->error());
  EXPECT_TRUE(first->connectionCanBeReused());
  auto second = get("/ok");
  second->startSynchronous();
  ASSERT_FALSE(second->error());
  EXPECT_EQ(server.connectionCount(), 1);
  auto records = server.requests();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].indexOnConnection, 1);
}

TEST_F(RequestNetwork, RequestsRunningAtTheSameTimeUseTwoConnections) {
  auto a = get("/stall");
  auto b = get("/stall");
  auto outcomeA = recordOutcome(a);
  auto outcomeB = recordOutcome(b);
  a->startAsynchronous();
  b->startAsynchronous();
  ASSERT_TRUE(pumpRunLoopUntil([&] { return server.requests().size() == 2; }));
  ASSERT_TRUE(a->connectionID() && b->connectionID());
  EXPECT_NE(*a->connectionID(), *b->connectionID());
  a->cancel();
  b->cancel();
  EXPECT_TRUE(pumpRunLoopUntil([&] { return outcomeA->total() + outcomeB->total() == 2; }));
}

TEST_F(RequestNetwork, KeepAliveRules) {
  struct Case {
    const char* path;
    bool reusable;
  };
  for (const Case& c : {Case{"/keep-alive-max/5", false}, Case{"/keep-alive-max/100", true},
                        Case{"/close-delimited", false}, Case{"/http10", false}}) {
    SCOPED_TRACE(c.path);
    auto request = get(c.path);
    request->startSynchronous();
    ASSERT_FALSE(request->error());
    EXPECT_EQ(request->connectionCanBeReused(), c.reusable);
    if (c.reusable) {
      EXPECT_DOUBLE_EQ(request->persistentConnectionTimeoutSeconds(), 15.0);
    }
  }
}

TEST_F(RequestNetwork, ConnectionCloseEndsReuseEvenAfterAKeptAliveAnswer) {
  // The redirect's answer allowed keep-alive; the final one says "Connection: close".
  auto request = get("/redirect?to=" + percentEncode(server.url("/close-delimited")));
  request->startSynchronous();
  ASSERT_FALSE(request->error());
  EXPECT_EQ(request->redirectCount(), 1);
  EXPECT_FALSE(request->connectionCanBeReused());
}

TEST_F(RequestNetwork, ARedirectsOwnBodyNeverReachesTheDownloadFile) {
  std::string target = server.url("/ok");
  server.route("/redirect-with-body", [target](const testing::RecordedRequest&, FaultServer::Connection& connection) {
    connection.send("HTTP/1.1 302 Found\r\nLocation: " + target +
                    "\r\nContent-Length: 13\r\n\r\nREDIRECT BODY");
  });
  testing::TemporaryDirectory directory;
  auto destination = (directory / "out").string();
  auto request = get("/redirect-with-body");
  request->setDownloadDestinationPath(destination);
  auto chunks = std::make_shared<std::string>();
  request->startSynchronous();
  ASSERT_FALSE(request->error());
  EXPECT_EQ(testing::readFile(destination), "hello");

  auto streamed = get("/redirect-with-body");
  streamed->setDataReceivedBlock([chunks](const Ref<Data>& data) { chunks->append(data->view()); });
  streamed->startSynchronous();
  ASSERT_FALSE(streamed->error());
  EXPECT_EQ(*chunks, "hello");
}

TEST_F(RequestNetwork, APooledConnectionTheServerDroppedIsRetriedOnce) {
  auto first = get("/keepalive-then-drop");
  first->startSynchronous();
  ASSERT_FALSE(first->error());
  // The server drops the pooled connection when this request arrives on it.
  auto second = get("/keepalive-then-drop");
  auto outcome = recordOutcome(second);
  second->startSynchronous();
  EXPECT_EQ(outcome->finished, 1);
  EXPECT_EQ(outcome->failed, 0);
  EXPECT_EQ(second->responseString().value_or(""), "first");
  EXPECT_EQ(second->retryCount(), 1);
  EXPECT_EQ(server.connectionCount(), 2);
}

TEST_F(RequestNetwork, RedirectsAndCookies) {
  net::CookieStore::sharedInstance()->removeAllCookies();
  // 302 to a POST becomes a GET without a body; the user agent survives, other headers do not.
  auto post = get("/redirect?to=" + percentEncode(server.url("/echo")));
  post->appendPostData(Data::make("payload"));
  post->addRequestHeader("User-Agent", "tester");
  post->addRequestHeader("X-Extra", "1");
  post->startSynchronous();
  ASSERT_FALSE(post->error());
  auto records = server.requests();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].method, "POST");
  EXPECT_EQ(records[1].method, "GET");
  EXPECT_EQ(records[1].body, "");
  EXPECT_EQ(records[1].header("User-Agent").value_or(""), "tester");
  EXPECT_FALSE(records[1].header("X-Extra"));
  EXPECT_EQ(post->redirectCount(), 1);
  EXPECT_EQ(post->originalURL()->absoluteString(), server.url("/redirect?to=" + percentEncode(server.url("/echo"))));

  // Cookies set by one response go with the next request, once.
  auto setter = get("/set-cookie");
  setter->startSynchronous();
  EXPECT_EQ(setter->responseCookies().size(), 2u);
  auto shower = get("/cookies");
  shower->startSynchronous();
  EXPECT_EQ(shower->responseString().value_or(""), "a=1; b=2");
  // A copy of a request that has sent the store's cookies does not send them twice.
  auto copy = dyn<HTTPRequest>(shower->copy());
  copy->startSynchronous();
  EXPECT_EQ(copy->responseString().value_or(""), "a=1; b=2");
  net::CookieStore::sharedInstance()->removeAllCookies();
}

// Follows every redirect it is told of, by choice.
class FollowingDelegate : public HTTPRequestDelegate {
 public:
  bool respondsToSelector(std::string_view selector) const override { return selector == "requestWillRedirectToURL"; }
  void requestWillRedirectToURL(const Ref<HTTPRequest>& request, const Ref<URL>& url) override {
    request->redirectToURL(url);
  }
};

TEST_F(RequestNetwork, ARedirectKeepingItsMethodSendsTheNewHostsCookies) {
  FaultServer other;
  ASSERT_TRUE(other.start());
  net::CookieStore::sharedInstance()->removeAllCookies();
  auto setter = get("/set-cookie");
  setter->startSynchronous();
  // A 307 from this server to another host (same address, other port counts as the same host
  // for cookies, so use "localhost" for the second one).
  std::string target = "http://localhost:" + std::to_string(other.port()) + "/cookies";
  server.route("/307", [target](const testing::RecordedRequest&, FaultServer::Connection& connection) {
    connection.send("HTTP/1.1 307 Temporary Redirect\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n");
  });
  auto request = get("/307");
  request->appendPostData(Data::make("body"));
  auto follower = std::make_shared<FollowingDelegate>();  // a body goes to another host only by choice
  request->setDelegate(follower);
  request->startSynchronous();
  ASSERT_FALSE(request->error());
  auto records = other.requests();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].method, "POST");
  EXPECT_EQ(records[0].body, "body");
  EXPECT_FALSE(records[0].header("Cookie")) << records[0].header("Cookie").value_or("");
  net::CookieStore::sharedInstance()->removeAllCookies();
}

TEST_F(RequestNetwork, ABodyFollowsA307OnlyWhereItIsSafe) {
  auto run = [](const Ref<HTTPRequest>& request) {
    auto outcome = recordOutcome(request);
    request->startAsynchronous();
    return waitForOutcome(outcome, 20) && outcome->total() == 1;
  };
  // The target's address is asked for when the redirect is sent (after the servers started).
  auto redirectTo = [](FaultServer& from, const std::string& path, FaultServer& to) {
    from.route(path, [&to](const testing::RecordedRequest&, FaultServer::Connection& connection) {
      connection.send("HTTP/1.1 307 Temporary Redirect\r\nLocation: " + to.url("/echo") + "\r\nContent-Length: 0\r\n\r\n");
    });
  };
  // A body streamed from its temporary file goes again, whole, to the new address (a form's too,
  // which could be built again from its fields).
  redirectTo(server, "/307-echo", server);
  auto streamed = get("/307-echo");
  streamed->setShouldStreamPostDataFromDisk(true);
  streamed->appendPostData(Data::make("streamed body"));
  auto form = HTTPFormDataRequest::requestWithURL(URL::make(server.url("/307-echo")));
  form->setTimeOutSeconds(5);
  form->setShouldStreamPostDataFromDisk(true);
  form->setPostValue(box("streamed body"), "field");
  for (const Ref<HTTPRequest>& request : {streamed, Ref<HTTPRequest>(form)}) {
    ASSERT_TRUE(run(request));
    ASSERT_FALSE(request->error()) << request->error()->description();
    EXPECT_EQ(request->responseString().value_or(""), server.requests().back().body);
    EXPECT_NE(server.requests().back().body.find("streamed"), std::string::npos);
  }

  testing::TestCertificateAuthority authority("Redirect Test CA");
  net::addTrustedCertificate(net::Certificate::fromPEM(authority.certificatePEM()));
  auto localhost = authority.issue("localhost", {"DNS:localhost"});
  FaultServer secure(localhost), otherSecure(localhost);
  redirectTo(secure, "/to-plain", server);
  redirectTo(secure, "/to-other", otherSecure);
  ASSERT_TRUE(secure.start());
  ASSERT_TRUE(otherSecure.start());
  auto post = [&](const std::string& path) {
    auto request = HTTPRequest::requestWithURL(URL::make(secure.url(path)));
    request->setTimeOutSeconds(5);
    request->appendPostData(Data::make("user=u&password=p"));
    return request;
  };
  // From https to plain http the password would travel in clear text: refused, nothing sent.
  std::size_t plainBefore = server.requests().size();
  auto downgraded = post("/to-plain");
  ASSERT_TRUE(run(downgraded));
  ASSERT_TRUE(downgraded->error());
  EXPECT_EQ(downgraded->error()->code(), RequestErrorTooManyRedirects);
  EXPECT_EQ(server.requests().size(), plainBefore);
  // ... unless the request's owner chose to follow.
  auto chosen = post("/to-plain");
  auto follower = std::make_shared<FollowingDelegate>();
  chosen->setDelegate(follower);
  ASSERT_TRUE(run(chosen));
  ASSERT_FALSE(chosen->error()) << chosen->error()->description();
  EXPECT_EQ(server.requests().back().body, "user=u&password=p");
  // Nor does it go to another https origin unasked ...
  auto unasked = post("/to-other");
  ASSERT_TRUE(run(unasked));
  ASSERT_TRUE(unasked->error());
  EXPECT_EQ(unasked->error()->code(), RequestErrorTooManyRedirects);
  EXPECT_TRUE(otherSecure.requests().empty());
  // ... where the owner may send it, without the first origin's credentials.
  auto moved = post("/to-other");
  moved->setDelegate(follower);
  moved->addRequestHeader("Authorization", "Bearer first-origin");
  moved->addRequestHeader("Proxy-Authorization", "Basic cHJveHk6c2VjcmV0");
  ASSERT_TRUE(run(moved));
  ASSERT_FALSE(moved->error()) << moved->error()->description();
  auto arrived = otherSecure.requests();
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0].method, "POST");
  EXPECT_EQ(arrived[0].body, "user=u&password=p");
  EXPECT_FALSE(arrived[0].header("Authorization"));
  EXPECT_FALSE(arrived[0].header("Proxy-Authorization"));
  net::removeAllAddedTrustedCertificates();
}

TEST_F(RequestNetwork, DownloadsToAFileAndIgnoresRedirectBodies) {
  testing::TemporaryDirectory directory;
  auto destination = (directory / "out.bin").string();
  auto request = get("/redirect?to=" + percentEncode(server.url("/big/300000")));
  request->setDownloadDestinationPath(destination);
  request->startSynchronous();
  ASSERT_FALSE(request->error());
  EXPECT_EQ(testing::readFile(destination).size(), 300000u);
  EXPECT_FALSE(request->temporaryFileDownloadPath());

  auto gz = get("/gzip");
  gz->setDownloadDestinationPath(destination);
  gz->startSynchronous();
  ASSERT_FALSE(gz->error());
  EXPECT_EQ(testing::readFile(destination).size(), 17u * 50);
}

TEST_F(RequestNetwork, BodiesOfAnswersFollowedByAnotherAttemptReachNoCallbackAndNoFile) {
  server.route("/moved-with-body", [this](const testing::RecordedRequest&, FaultServer::Connection& c) {
    c.send("HTTP/1.1 302 Found\r\nLocation: " + server.url("/ok") + "\r\nContent-Length: 5\r\n\r\nmoved");
  });
  testing::TemporaryDirectory directory;
  for (const char* path : {"/auth", "/moved-with-body"}) {
    SCOPED_TRACE(path);
    std::string expected = std::string(path) == "/auth" ? "welcome" : "hello";
    // Credentials come only once the challenge has been answered.
    auto answerChallenge = [](const Ref<HTTPRequest>& request) {
      std::weak_ptr<HTTPRequest> weak = request;
      request->setAuthenticationNeededBlock([weak] {
        auto challenged = weak.lock();
        challenged->setUsername("user");
        challenged->setPassword("secret");
        challenged->retryUsingSuppliedCredentials();
      });
    };
    HTTPRequest::clearSession();
    auto toCallback = get(path);
    answerChallenge(toCallback);
    auto received = std::make_shared<std::string>();
    toCallback->setDataReceivedBlock([received](const Ref<Data>& data) { received->append(data->view()); });
    auto outcome = recordOutcome(toCallback);
    toCallback->startAsynchronous();
    ASSERT_TRUE(waitForOutcome(outcome));
    EXPECT_EQ(outcome->finished, 1);
    EXPECT_EQ(*received, expected);

    auto destination = (directory / "out.txt").string();
    HTTPRequest::clearSession();
    auto toFile = get(path);
    answerChallenge(toFile);
    toFile->setDownloadDestinationPath(destination);
    toFile->setAllowResumeForFileDownloads(true);
    auto fileOutcome = recordOutcome(toFile);
    toFile->startAsynchronous();
    ASSERT_TRUE(waitForOutcome(fileOutcome));
    ASSERT_FALSE(toFile->error()) << toFile->error()->description();
    EXPECT_EQ(testing::readFile(destination), expected);
    std::filesystem::remove(destination);
  }
  // Each challenge was answered by a second attempt.
  EXPECT_EQ(server.requests().size(), 8u);
}

TEST_F(RequestNetwork, DataCallbacksReceiveTheBodyInsteadOfMemory) {
  auto request = get("/big/100000");
  auto received = std::make_shared<std::string>();
  auto onMain = std::make_shared<bool>(true);
  request->setDataReceivedBlock([received, onMain](const Ref<Data>& data) {
    if (!RunLoop::isMainThread()) *onMain = false;
    received->append(data->view());
  });
  auto outcome = recordOutcome(request);
  request->startAsynchronous();
  ASSERT_TRUE(waitForOutcome(outcome));
  EXPECT_EQ(received->size(), 100000u);
  EXPECT_TRUE(*onMain);
  EXPECT_EQ(request->rawResponseData()->length(), 0u);
}

TEST_F(RequestNetwork, ATimeoutIsRetriedAsOftenAsAsked) {
  auto request = get("/stall");
  request->setTimeOutSeconds(0.4);
  request->setNumberOfTimesToRetryOnTimeout(1);
  auto outcome = recordOutcome(request);
  request->startAsynchronous();
  ASSERT_TRUE(waitForOutcome(outcome, 5));
  EXPECT_EQ(outcome->failed, 1);
  EXPECT_EQ(request->error()->code(), 2);
  EXPECT_EQ(request->retryCount(), 1);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(RequestNetwork, BodiesOfLostAttemptsNeverReachDataCallbacksTwice) {
  // The server sends 100 of 1000 announced bytes and closes; repeating the attempt would hand
  // the same 100 bytes to the callback again.
  auto request = get("/drop-mid-body");
  auto received = std::make_shared<std::size_t>(0);
  request->setDataReceivedBlock([received](const Ref<Data>& data) { *received += data->length(); });
  auto outcome = recordOutcome(request);
  request->startAsynchronous();
  ASSERT_TRUE(waitForOutcome(outcome));
  EXPECT_EQ(outcome->failed, 1);
  EXPECT_EQ(request->error()->code(), 1);
  // Whether the first 100 bytes come through before the loss is the stream's business; they
  // never come twice, as a connection lost after the answer began is never tried again.
  EXPECT_LE(*received, 100u);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(request->retryCount(), 0);

  // Into memory the same: one attempt, and no mix of attempts in the answer.
  auto inMemory = get("/drop-mid-body");
  inMemory->startSynchronous();
  EXPECT_EQ(inMemory->error()->code(), 1);
  EXPECT_EQ(inMemory->retryCount(), 0);
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(RequestNetwork, BodiesGoOutCompressedOrStreamedFromDisk) {
  auto compressed = get("/echo");
  std::string text(5000, 'z');
  compressed->appendPostData(Data::make(text));
  compressed->setShouldCompressRequestBody(true);
  compressed->startSynchronous();
  ASSERT_FALSE(compressed->error());
  auto records = server.requests();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].header("Content-Encoding").value_or(""), "gzip");
  EXPECT_EQ(testing::gzipText(text).substr(0, 2), records[0].body.substr(0, 2));
  EXPECT_EQ(std::string(HTTPDataDecompressor::uncompressData(Data::make(records[0].body), nullptr)->view()), text);

  auto form = HTTPFormDataRequest::requestWithURL(URL::make(server.url("/echo")));
  form->setPostValue(box("v"), "k");
  form->addData(Data::make(std::string(300000, 'd')), "blob");
  form->startSynchronous();
  ASSERT_FALSE(form->error());
  records = server.requests();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].body.size(), form->postLength());
  EXPECT_NE(records[1].body.find(std::string(300000, 'd')), std::string::npos);
  // The temporary body file is gone once the request is over.
  EXPECT_FALSE(form->postBodyFilePath());
}

TEST_F(RequestNetwork, TheProxyRequestLineCarriesNoUserInformation) {
  // A stand-in proxy: it records the request line it is sent (and answers 404).
  FaultServer proxy;
  ASSERT_TRUE(proxy.start());
  auto request = HTTPRequest::requestWithURL(URL::make("http://ada:secret@origin.example:8080/x?q=1"));
  request->setTimeOutSeconds(5);
  request->setProxyHost("127.0.0.1");
  request->setProxyPort(proxy.port());
  auto outcome = recordOutcome(request);
  request->startAsynchronous();
  ASSERT_TRUE(waitForOutcome(outcome));
  auto recorded = proxy.requests();
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(recorded[0].target, "http://origin.example:8080/x?q=1");
}

TEST_F(RequestNetwork, ABodyThatCannotBeWrittenWholeFailsBeforeAnythingIsSent) {
  // A child process whose files may not grow past 64 KB stands for a full disk. The child must
  // see this thread as its main thread, as the parent does, so that reports reach its loop.
  RunLoop::setMainThreadToCurrent();
  testing::TemporaryDirectory directory;
  auto upload = directory / "upload";
  testing::writeFile(upload, std::string(200000, 'f'));
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    EXPECT_TRUE(testing::runInChildWithFileSizeLimit(64 << 10, [&] {
      Ref<HTTPRequest> request;
      if (kind == 0) {  // a PUT streamed from disk
        request = get("/echo");
        request->setRequestMethod("PUT");
        request->setShouldStreamPostDataFromDisk(true);
        request->appendPostData(Data::make(std::string(200000, 'p')));
      } else if (kind == 1) {  // the same from a file
        request = get("/echo");
        request->setShouldStreamPostDataFromDisk(true);
        request->appendPostDataFromFile(upload.string());
      } else {  // a form with a file
        auto form = HTTPFormDataRequest::requestWithURL(URL::make(server.url("/echo")));
        form->setPostValue(box("secret"), "password");
        form->addFile(upload.string(), "file");
        request = form;
      }
      auto outcome = recordOutcome(request);
      request->startSynchronous();
      waitForOutcome(outcome);
      auto error = request->error();
      bool ok = outcome->failed == 1 && outcome->finished == 0 && error &&
                error->code() == RequestErrorFileManagement && error->underlyingError() &&
                error->underlyingError()->code() == EFBIG;
      if (!ok) std::fprintf(stderr, "failed %d, finished %d, error %s\n", outcome->failed.load(), outcome->finished.load(),
                            error ? error->description().c_str() : "none");
      return ok;
    }));
  }
  // Nothing reached the server.
  EXPECT_TRUE(server.requests().empty());
}

// What a request writes while it runs (a streamed body with a password, a partial download) only
// the user can read, in a folder only the user can open.
TEST_F(RequestNetwork, BodyFilesAndPartialDownloadsArePrivate) {
  testing::TemporaryDirectory directory;
  auto modeOf = [](const std::filesystem::path& path) {
    return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
  };
  constexpr auto kPrivateFile = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  auto upload = get("/stall");
  upload->setShouldStreamPostDataFromDisk(true);
  upload->appendPostData(Data::make(std::string("password=secret")));
  auto download = get("/stall-body");
  download->setDownloadDestinationPath((directory / "download").string());
  auto uploaded = recordOutcome(upload);
  auto downloaded = recordOutcome(download);
  upload->startAsynchronous();
  download->startAsynchronous();
  ASSERT_TRUE(pumpRunLoopUntil([&] {
    auto partial = download->temporaryFileDownloadPath();
    return partial && std::filesystem::exists(*partial) && std::filesystem::file_size(*partial) == 10;
  }, 10));
  for (const auto& path : {std::filesystem::path(*upload->postBodyFilePath()),
                           std::filesystem::path(*download->temporaryFileDownloadPath())}) {
    EXPECT_EQ(modeOf(path), kPrivateFile) << path;
    EXPECT_EQ(modeOf(path.parent_path()), std::filesystem::perms::owner_all) << path;
    EXPECT_EQ(modeOf(ApplicationEnvironment::shared().temporaryDirectory()), std::filesystem::perms::owner_all);
  }
  upload->cancel();
  download->cancel();
  EXPECT_TRUE(waitForOutcome(uploaded) && waitForOutcome(downloaded));
}

TEST_F(RequestNetwork, AChallengeWithoutCredentialsFailsWithCodeThree) {
  auto request = get("/auth");
  auto outcome = recordOutcome(request);
  request->startAsynchronous();
  ASSERT_TRUE(waitForOutcome(outcome));
  EXPECT_EQ(outcome->failed, 1);
  EXPECT_EQ(request->responseStatusCode(), 401);
  EXPECT_EQ(request->error()->code(), 3);
  EXPECT_EQ(request->error()->localizedDescription(), "Authentication needed");
}

TEST_F(RequestNetwork, FiveRequestsRunFourAtATime) {
  std::vector<Ref<HTTPRequest>> requests;
  std::vector<std::shared_ptr<testing::RequestOutcome>> outcomes;
  for (int i = 0; i < 5; ++i) {
    auto request = get("/stall");
    request->setTimeOutSeconds(30);
    outcomes.push_back(recordOutcome(request));
    requests.push_back(request);
    request->startAsynchronous();
  }
  EXPECT_TRUE(pumpRunLoopUntil([&] { return server.requests().size() == 4; }, 3));
  pumpRunLoopFor(0.3);
  EXPECT_EQ(server.requests().size(), 4u);
  requests[0]->cancel();
  EXPECT_TRUE(pumpRunLoopUntil([&] { return server.requests().size() == 5; }, 3));
  for (auto& request : requests) request->cancel();
  EXPECT_TRUE(pumpRunLoopUntil([&] {
    for (auto& o : outcomes)
      if (o->total() == 0) return false;
    return true;
  }));
  for (auto& o : outcomes) EXPECT_EQ(o->failed, 1);
}

}  // namespace
}  // namespace zv
