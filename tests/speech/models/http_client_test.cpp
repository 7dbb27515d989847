/*
 * Checks the shared HTTP client from ModelHub::session() against a fake hub: redirects, the body
 * limit, header lookup and a host that does not answer. Apart from the header test, each builds an
 * HttpRequest by hand and examines the result of fetch.
 */
#include <gtest/gtest.h>

#include "hub_fixture.h"

namespace sonvexa::models {
namespace {

using test::HubAction;

class HttpClientTest : public test::HubTest {};

TEST_F(HttpClientTest, Redirects_AreFollowedToHttpOnly) {
  hub.addFile("o/n", "main", "real.bin", "the bytes");
  // Each fetch uses up one answer. The first leads to real.bin, and the response carries that
  // final address. The second points to a local file and must fail rather than be read.
  hub.script("/o/n/resolve/main/alias.bin",
             {HubAction::answer(302, "moved", {{"Location", hub.baseURL() + "/o/n/resolve/main/real.bin"}}),
              HubAction::answer(302, "", {{"Location", "file:///etc/hostname"}})});
  HttpRequest request;
  request.url = hub.baseURL() + "/o/n/resolve/main/alias.bin";
  auto r = ModelHub::session().fetch(request);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->response.status, 200);
  EXPECT_EQ(r->body, "the bytes");
  EXPECT_EQ(r->response.url, hub.baseURL() + "/o/n/resolve/main/real.bin");
  auto refused = ModelHub::session().fetch(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(test::hubError(refused.error()).kind, HubErrorKind::Transport);
}

TEST_F(HttpClientTest, WholeBody_LongerThanItsLimitFails) {
  hub.addFile("o/n", "main", "f.bin", std::string(5000, 'x'));
  HttpRequest request;
  request.url = hub.baseURL() + "/o/n/resolve/main/f.bin";
  // The limit is inclusive: 5000 bytes fail at 4999 and pass at 5000.
  request.maxBodyBytes = 4999;
  auto r = ModelHub::session().fetch(request);
  ASSERT_FALSE(r);
  EXPECT_EQ(test::hubError(r.error()).kind, HubErrorKind::Transport);
  request.maxBodyBytes = 5000;
  EXPECT_TRUE(ModelHub::session().fetch(request));
}

TEST_F(HttpClientTest, HeadersAreCaseInsensitiveAndRepeatsJoin) {
  HttpHeaders h;
  h.fields = {{"Link", "<a>; rel=prev"}, {"content-type", "text/plain"}, {"LINK", "<b>; rel=next"}};
  EXPECT_EQ(h.get("link"), "<a>; rel=prev, <b>; rel=next");
  EXPECT_EQ(h.get("Content-Type"), "text/plain");
  EXPECT_EQ(h.get("ETag"), std::nullopt);
  // Setting replaces the existing field whatever its case, so the count stays at 3.
  h.set("content-TYPE", "x");
  EXPECT_EQ(h.get("content-type"), "x");
  EXPECT_EQ(h.fields.size(), 3u);
}

TEST_F(HttpClientTest, UnreachableHost_IsATransientTransportFailure) {
  HttpRequest request;
  request.url = hub.baseURL() + "/x";
  {
    test::FakeHub gone;  // its port is free again once it is destroyed
    request.url = gone.baseURL() + "/x";
  }
  // By now nothing listens on that port, so connecting fails, an error the retry loop treats as
  // transient.
  auto r = ModelHub::session().fetch(request);
  ASSERT_FALSE(r);
  EXPECT_EQ(test::hubError(r.error()).transport, TransportFailure::CannotConnectToHost);
  EXPECT_TRUE(RetryPolicy::isTransientNetworkError(r.error()));
}

}  // namespace
}  // namespace sonvexa::models
