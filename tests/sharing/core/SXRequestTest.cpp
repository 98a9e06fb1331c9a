#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/foundation/Log.h"
#include "platform/foundation/Values.h"
#include "platform/net/URLRequest.h"
#include "platform/runloop/RunLoopPump.h"
#include "sharing/core/SXRequest.h"
#include "support/net/ChildProcess.h"
#include "support/net/FaultServer.h"
#include "support/net/LoopbackPorts.h"

namespace zv {
namespace {

std::string reply(int status, const std::string& body, const std::string& extraHeaders = "") {
  return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + extraHeaders + "Connection: close\r\n\r\n" + body;
}

class SXRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int status : {200, 201, 204, 404}) {
      server_.route("/status/" + std::to_string(status), [status](const testing::RecordedRequest& r,
                                                                  testing::FaultServer::Connection& c) {
        c.send(reply(status, status == 204 ? "" : "got " + r.method + " " + r.body, "X-Reply: yes\r\n"));
      });
    }
    server_.route("/moved", [this](const testing::RecordedRequest&, testing::FaultServer::Connection& c) {
      c.send(reply(307, "", "Location: " + server_.url("/status/200") + "\r\n"));
    });
    ASSERT_TRUE(server_.start());
  }

  struct Outcome {
    int calls = 0;
    Ref<SXRequest> request;
  };

  // Runs `request` (already made, not started) until its finish callback has run.
  std::shared_ptr<Outcome> run(const Ref<SXRequest>& request) {
    auto outcome = std::make_shared<Outcome>();
    request->setIsFinishedSelector([outcome](const Ref<SXRequest>& r) {
      ++outcome->calls;
      outcome->request = r;
    });
    request->start();
    EXPECT_TRUE(pumpRunLoopUntil([&] { return outcome->calls > 0; }, 20.0));
    return outcome;
  }

  Ref<SXRequest> make(const std::string& path, std::optional<std::string> params, std::optional<std::string> method) {
    return SXRequest::make(URL::make(server_.url(path)), std::move(params), nullptr, nullptr, std::move(method), false);
  }

  testing::FaultServer server_;
};

TEST_F(SXRequestTest, SuccessIsOnly200Or201) {
  for (auto [status, expected] : {std::pair{200, true}, {201, true}, {204, false}, {404, false}}) {
    auto request = make("/status/" + std::to_string(status), std::nullopt, std::nullopt);
    auto outcome = run(request);
    ASSERT_EQ(outcome->calls, 1) << status;
    EXPECT_EQ(outcome->request, request);
    EXPECT_EQ(request->success(), expected) << status;
    ASSERT_TRUE(request->response());
    EXPECT_EQ(request->response()->statusCode(), status);
    ASSERT_TRUE(request->headers());
    EXPECT_EQ(request->headers()->stringForKey("X-Reply"), "yes");
  }
}

TEST_F(SXRequestTest, BodyGoesWithItsMethodIncludingDeleteAndNonAsciiText) {
  std::string text = "title=Gr\xC3\xBC\xC3\x9F" "e&id=7";
  for (std::string method : {"POST", "PUT", "DELETE"}) {
    auto request = make("/status/200", text, method);
    auto outcome = run(request);
    ASSERT_EQ(outcome->calls, 1);
    EXPECT_EQ(request->getResult(), "got " + method + " " + text);
  }
  auto recorded = server_.requests();
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[2].method, "DELETE");
  EXPECT_EQ(recorded[2].body, text);
  EXPECT_EQ(recorded[2].header("Content-Length"), std::to_string(text.size()));
}

TEST_F(SXRequestTest, WithoutBodyTheMethodStillGoesOutAndNoMethodIsAPlainGet) {
  run(make("/status/200", std::nullopt, "DELETE"));
  run(make("/status/200", std::nullopt, std::nullopt));
  auto recorded = server_.requests();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].method, "DELETE");
  EXPECT_EQ(recorded[0].body, "");
  EXPECT_EQ(recorded[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(recorded[1].method, "GET");
}

TEST_F(SXRequestTest, HeaderFieldsAreSent) {
  auto request = make("/status/201", "{}", "POST");
  request->setHeaderFields(Dictionary::make({{"Content-Type", box("application/json")}, {"X-Key", box("k1")}}));
  run(request);
  auto recorded = server_.requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].header("Content-Type"), "application/json");
  EXPECT_EQ(recorded[0].header("X-Key"), "k1");
}

TEST_F(SXRequestTest, ABodyWithoutItsOwnContentTypeGoesAsAForm) {
  run(make("/status/200", "a=1&b=2", "POST"));
  auto caller = make("/status/200", "{}", "PUT");
  caller->setHeaderFields(Dictionary::make({{"content-type", box("application/json")}}));
  run(caller);
  run(make("/status/200", std::nullopt, "POST"));
  auto recorded = server_.requests();
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(recorded[1].header("Content-Type"), "application/json");
  EXPECT_EQ(std::count_if(recorded[1].headers.begin(), recorded[1].headers.end(),
                          [](const auto& field) { return strcasecmp(field.first.c_str(), "Content-Type") == 0; }),
            1);
  EXPECT_EQ(recorded[2].header("Content-Type"), std::nullopt);
}

TEST_F(SXRequestTest, TransportFailureFinishesUnsuccessfullyAndReleasesTheDelegate) {
  auto delegate = std::make_shared<Object>();
  std::weak_ptr<Object> watched = delegate;
  testing::HeldLoopbackPort refusing;
  auto request = SXRequest::make(URL::make(refusing.url()), std::nullopt, std::move(delegate), nullptr, std::nullopt, false);
  EXPECT_FALSE(watched.expired());  // kept while the request runs
  auto outcome = run(request);
  ASSERT_EQ(outcome->calls, 1);
  EXPECT_FALSE(request->success());
  EXPECT_FALSE(request->response());
  EXPECT_TRUE(request->error());
  EXPECT_TRUE(watched.expired());
  EXPECT_FALSE(request->isFinishedSelector());  // let go too, so a sharer holding the request is freed
  EXPECT_EQ(request->getResult(), "");
}

TEST_F(SXRequestTest, RedirectsAreFollowedOnlyOverHTTPSToTheHostOrOneTheSharerNames) {
  // Even to its own host, a plain-http redirect is not followed: the request fails and nothing
  // reaches the target.
  auto request = make("/moved", "password=secret", "POST");
  auto outcome = run(request);
  ASSERT_EQ(outcome->calls, 1);
  EXPECT_FALSE(request->success());
  ASSERT_TRUE(request->error());
  EXPECT_EQ(request->error()->domain(), kSXRequestErrorDomain);
  EXPECT_EQ(request->error()->code(), kSXRequestErrorRedirectRefused);
  for (const auto& recorded : server_.requests()) EXPECT_NE(recorded.path(), "/status/200");

  const auto from = URL::make("https://api.example.org/v1/add");
  auto follows = [&](const char* to, std::vector<std::string> named = {}) {
    return SXRequest::mayFollowRedirect(*from, *URL::make(to), named);
  };
  EXPECT_TRUE(follows("https://API.Example.org/v2/add"));
  EXPECT_FALSE(follows("http://api.example.org/v2/add"));
  EXPECT_FALSE(follows("https://www.example.org/v2/add"));
  EXPECT_TRUE(follows("https://www.example.org/v2/add", {"WWW.example.org"}));
  EXPECT_FALSE(follows("http://www.example.org/v2/add", {"www.example.org"}));
}

TEST_F(SXRequestTest, AddressesAreLoggedWithoutTheirQueryOrUserInformation) {
  // A service that redirects a request carrying its token (in the query, as Foursquare's do) to
  // another host: the refusal is logged, the token is not.
  server_.route("/checkins", [this](const testing::RecordedRequest&, testing::FaultServer::Connection& c) {
    c.send(reply(302, "", "Location: https://elsewhere.example.org:" + std::to_string(server_.port()) +
                              "/v2/checkins?oauth_token=SECRET-TOKEN&v=1#SECRET-FRAGMENT\r\n"));
  });
  LogCapture logs;
  auto request = SXRequest::make(URL::make(server_.url("/checkins") + "?oauth_token=SECRET-TOKEN"), std::nullopt,
                                 nullptr, nullptr, "GET", false);
  run(request);
  EXPECT_FALSE(request->success());
  bool namedTheTarget = false;
  for (const auto& line : logs.lines()) {
    EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    namedTheTarget = namedTheTarget || line.find("https://elsewhere.example.org:" + std::to_string(server_.port()) +
                                                 "/v2/checkins?...") != std::string::npos;
  }
  EXPECT_TRUE(namedTheTarget);
  EXPECT_EQ(request->description().find("SECRET"), std::string::npos) << request->description();
  // Every description of a request names its address the same way.
  auto url = URL::make("https://ann:hunter2@api.example.org/v2/add?oauth_token=SECRET-TOKEN#SECRET-FRAGMENT");
  EXPECT_EQ(loggableURLString(*url), "https://api.example.org/v2/add?...#...");
  EXPECT_EQ(net::URLRequest::requestWithURL(url)->description(), "<URLRequest GET https://api.example.org/v2/add?...#...>");
  EXPECT_EQ(loggableURLString(*URL::make("mailto:ann@example.org?subject=secret")), "mailto:...");
  EXPECT_EQ(loggableURLString(nullptr), "(null)");
}

TEST_F(SXRequestTest, DescriptionNamesTheExchangeButNeverABody) {
  auto request = make("/status/404", "user=ann&password=hunter2", "POST");
  run(request);
  std::string text = request->description();
  EXPECT_NE(text.find("method: POST\n"), std::string::npos) << text;
  EXPECT_NE(text.find("url: " + server_.url("/status/404")), std::string::npos) << text;
  EXPECT_NE(text.find("params: 25 bytes"), std::string::npos) << text;
  EXPECT_NE(text.find("response: 404 not found"), std::string::npos) << text;
  EXPECT_NE(text.find("data: "), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;  // neither the body sent nor the reply echoing it
}

}  // namespace
}  // namespace zv
