#include "platform/http/http_client.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <atomic>

#include "fake_server.h"

namespace dorvu::http {
namespace {

TEST(HttpClientTest, SendsMethodHeadersAndBodyAndReturnsAnyStatus) {
  test::FakeServer server;
  server.reply(418, "teapot");
  Request r;
  r.method = "POST";
  r.url = server.base() + "/p?q=1";
  r.headers = {{"X-One", "1"}, {"Content-Type", "text/plain"}};
  r.body = std::string(5000, 'b');  // large enough that curl would ask to continue
  Result<Response> res = perform(r);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 418);
  EXPECT_EQ(res->body, "teapot");
  auto got = server.requests().at(0);
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.path, "/p");
  EXPECT_EQ(got.header("X-One"), "1");
  EXPECT_EQ(got.body, r.body);
  EXPECT_FALSE(got.hasHeader("Expect"));

  Request g;
  g.url = server.base() + "/health";
  ASSERT_TRUE(perform(g));
  EXPECT_EQ(server.requests().at(1).method, "GET");
}

TEST(HttpClientTest, TransportFailuresHaveTheirKinds) {
  test::FakeServer server;
  struct Case {
    std::string url;
    TransportError kind;
    int cause;  // libcurl's code; none for what is refused before curl sees it
  };
  int closedPort;
  {
    test::FakeServer gone;
    closedPort = gone.port();
  }
  for (const Case& c :
       {Case{"ftp://127.0.0.1/x", TransportError::InvalidURL, 0}, Case{"no url", TransportError::InvalidURL, 0},
        Case{"http://127.0.0.1:" + std::to_string(closedPort) + "/", TransportError::CannotConnect,
             CURLE_COULDNT_CONNECT}}) {
    Request r;
    r.url = c.url;
    Result<Response> res = perform(r);
    ASSERT_FALSE(res) << c.url;
    EXPECT_TRUE(res.error().is(c.kind)) << c.url << " " << res.error().detail;
    EXPECT_EQ(res.error().cause, c.cause) << c.url;
  }
}

TEST(HttpClientTest, OversizedAnswer_FailsInsteadOfFillingMemory) {
  test::FakeServer server;
  server.reply(200, std::string(2048, 'x'));
  Request r;
  r.url = server.base() + "/";
  r.maxResponseBytes = 1024;
  Result<Response> res = perform(r);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().is(TransportError::TooLarge));
  r.maxResponseBytes = 2048;
  EXPECT_TRUE(perform(r));
}

TEST(HttpClientTest, CancelCheck_EndsAHeldExchange) {
  test::FakeServer server;
  server.reply(test::FakeServer::Reply{200, "late", "application/json", true});
  Request r;
  r.url = server.base() + "/";
  r.timeoutSeconds = 60;
  // Cancelled once the server holds the request, so the outcome does not depend on timing.
  r.isCancelled = [&server] { return !server.requests().empty(); };
  Result<Response> res = perform(r);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().is(TransportError::Cancelled));
}

}  // namespace
}  // namespace dorvu::http
