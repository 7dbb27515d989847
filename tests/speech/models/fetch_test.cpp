/*
 * Exercises the request side of ModelHub against a fake hub: token lookup, Retry-After parsing,
 * markup checks, the retry loop, checked fetches and offline mode. A test scripts answers for a
 * path; the hub gives those first, then serves the file added there, and the requests it recorded
 * are compared afterwards. The fixture's `sleeps` and `logs` collect waits and warnings, so
 * backoff is checked without sleeping. Sleeper and log sink are process-wide slots: a recorder
 * made inside a test replaces the fixture's and leaves the slot empty when it ends.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "hub_fixture.h"

namespace sonvexa::models {
namespace {

using test::HubAction;
using test::ScopedEnv;

class FetchTest : public test::HubTest {
 protected:
  // For "f.bin" this is the base URL followed by kPath, so a request sent here is found again
  // under kPath.
  std::string fileURL(const std::string& path) { return hub.baseURL() + "/o/n/resolve/main/" + path; }
  const std::string kPath = "/o/n/resolve/main/f.bin";
};

// The search stops at the first variable that is set, not at the first with text: unset, "", "c"
// gives "" and never reaches "c". Only three unset variables give no token.
TEST_F(FetchTest, AccessToken_FirstSetVariableInOrderEvenWhenEmpty) {
  struct Case {
    const char *first, *second, *third;
    std::optional<std::string> expected;
  };
  // A nullptr makes ScopedEnv unset the variable, while "" sets it to an empty value; the two must
  // stay distinct here.
  const Case cases[] = {
      {"a", "b", "c", "a"},   {"", "b", "c", ""},  // a set but empty value ends the search and is the token
      {nullptr, "", "c", ""}, {nullptr, nullptr, "c", "c"}, {"", "", "", ""}, {nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    // The guards need names, since an unnamed one would restore the old value before accessToken
    // runs. They end with each row, so no row sees the values of the one before.
    ScopedEnv a("HF_TOKEN", c.first), b("HUGGING_FACE_HUB_TOKEN", c.second), d("HUGGINGFACEHUB_API_TOKEN", c.third);
    EXPECT_EQ(ModelHub::accessToken(), c.expected);
  }
}

// Three fetches of the same file are told apart only by their order in the hub's record. The
// fixture has unset all token variables, so the first goes out without the header.
TEST_F(FetchTest, Requests_CarryBearerOnlyWithAToken) {
  hub.addFile("o/n", "main", "f.bin", "payload");
  ASSERT_TRUE(ModelHub::fetchFile(fileURL("f.bin"), "f.bin"));
  {
    // The empty first variable hides "later", so the header is sent as "Bearer " with nothing
    // after the space.
    ScopedEnv empty("HF_TOKEN", "");
    ScopedEnv later("HUGGING_FACE_HUB_TOKEN", "later");
    ASSERT_TRUE(ModelHub::fetchFile(fileURL("f.bin"), "f.bin"));
  }
  {
    ScopedEnv token("HF_TOKEN", "secret");
    ASSERT_TRUE(ModelHub::fetchFile(fileURL("f.bin"), "f.bin"));
  }
  auto reqs = hub.requestsTo(kPath);
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].header("authorization"), std::nullopt);
  EXPECT_EQ(reqs[1].header("authorization"), "Bearer ");
  EXPECT_EQ(reqs[2].header("authorization"), "Bearer secret");
}

// A number is taken as seconds and a date as the time left until it. Negative numbers and past
// dates become 0, while a leading space or a word gives no value at all.
TEST(RetryAfterTest, ReadsSecondsOrHttpDates) {
  auto with = [](const char* value) {
    HttpResponse r;
    if (value) r.headers.set("Retry-After", value);
    return ModelHub::retryAfterSeconds(r);
  };
  EXPECT_EQ(with(nullptr), std::nullopt);
  EXPECT_EQ(with("120"), 120.0);
  EXPECT_EQ(with("0.5"), 0.5);
  EXPECT_EQ(with("-5"), 0.0);
  EXPECT_EQ(with(" 5"), std::nullopt);
  EXPECT_EQ(with("soon"), std::nullopt);
  EXPECT_EQ(with("Thu, 01 Jan 1970 00:00:00 GMT"), 0.0);
  // The date takes 29 characters and a terminator. %a and %b give the English names HTTP needs as
  // long as the program stays in the C locale.
  char future[64];
  std::time_t t = std::time(nullptr) + 3600;
  std::strftime(future, sizeof future, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&t));
  auto seconds = with(future);
  ASSERT_TRUE(seconds);
  // Time passes between building the date and reading it, so the result may fall below 3600 but
  // not above it. The lower bound leaves a slow machine 100 seconds.
  EXPECT_GT(*seconds, 3500.0);
  EXPECT_LE(*seconds, 3600.0);
}

TEST(MarkupTest, SniffersRecogniseMarkup) {
  struct Case {
    std::string bytes;
    bool html;
  };
  // Leading blanks and letter case do not matter, and an XML declaration counts as markup. The
  // last row gives its length, 2 + 6 bytes, and shows that a tag behind those two bytes is not
  // recognised.
  const Case cases[] = {
      {"\n\n  <!DOCTYPE HTML><html>", true},
      {"<html><body>", true},
      {"<?xml version='1.0'?>", true},
      {"[{\"path\":\"a\"}]", false},
      {"\x89PNG binary", false},
      {"", false},
      {std::string("\xff\xfe<html>", 8), false},
  };
  for (const Case& c : cases) EXPECT_EQ(ModelHub::looksLikeHTML(c.bytes), c.html) << c.bytes;

  auto xml = ModelHub::checkNotHTML("  <Error>" + std::string(200, 'x') + "</Error>", "folder");
  ASSERT_FALSE(xml);
  EXPECT_EQ(test::hubError(xml.error()).kind, HubErrorKind::HtmlErrorResponse);
  // The message is the body without its leading blanks, cut to 100 characters: 7 for "<Error>" and
  // 93 of the 200 x's.
  EXPECT_EQ(test::hubError(xml.error()).message, "<Error>" + std::string(93, 'x'));
  // The byte 0xff cannot occur in UTF-8. The body is still refused as markup, but no excerpt of it
  // reaches the message.
  auto invalid = ModelHub::checkNotHTML(std::string("<html>\xff", 7), "p");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(test::hubError(invalid.error()).message, "");
  EXPECT_TRUE(ModelHub::checkNotHTML("[]", "p"));
  // The length is passed because the zero byte would otherwise end the string after one byte.
  EXPECT_TRUE(ModelHub::checkNotHTML(std::string("\xff\x00json", 6), "p"));
}

TEST_F(FetchTest, WithRetry_BacksOffExponentiallyAndHonoursRetryAfterUpToThirtySeconds) {
  struct Case {
    std::vector<std::optional<double>> hints;  // per failing attempt
    std::vector<double> waits;
    int serverSuffixes;
  };
  // The wait is the larger of the backoff and the hint, with the hint capped at 30: 120 gives 30,
  // and 0.5 gives way to 1.0. A hint of 2.0 that only equals the second backoff is not logged as
  // the server's. Four failures give three waits, as nothing follows the last attempt.
  const Case cases[] = {
      {{std::nullopt, std::nullopt, std::nullopt, std::nullopt}, {1.0, 2.0, 4.0}, 0},
      {{120.0}, {30.0}, 1},
      {{0.5}, {1.0}, 0},
      {{std::nullopt, 2.0}, {1.0, 2.0}, 0},
  };
  for (const Case& c : cases) {
    test::LogCapture captured;
    test::SleepRecorder recorder;
    int calls = 0;
    auto r = ModelHub::withRetry<int>("f.bin", 4, 1.0, [&](int attempt) -> Result<int> {
      // Attempts count from 1, hence the index attempt - 1 into the hints. The first attempt past
      // the hints succeeds with 7.
      EXPECT_EQ(attempt, calls + 1);
      ++calls;
      if (static_cast<size_t>(attempt) <= c.hints.size()) {
        HubError e = HubError::transportFailure(TransportFailure::TimedOut, "timed out");
        e.retryAfterHint = c.hints[attempt - 1];
        return fail(e);
      }
      return 7;
    });
    EXPECT_EQ(recorder.waits(), c.waits);
    auto warnings = captured.startingWith("Download attempt ");
    int suffixes = 0;
    for (auto& w : warnings) suffixes += w.message.find(" (server Retry-After).") != std::string::npos;
    EXPECT_EQ(suffixes, c.serverSuffixes);
    // Four hints use up all four attempts, so the last error comes back. Only the three failures
    // that were followed by a wait are logged.
    if (c.hints.size() >= 4) {
      ASSERT_FALSE(r);
      EXPECT_EQ(test::hubError(r.error()).kind, HubErrorKind::Transport);
      EXPECT_FALSE(test::hubError(r.error()).retryAfterHint) << "the hint never leaves the loop";
      EXPECT_EQ(warnings.size(), 3u);
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, 7);
    }
  }
}

TEST_F(FetchTest, WithRetry_StopsAtOnceOnNonTransientErrorsAndSingleAttempts) {
  int calls = 0;
  auto notFound = ModelHub::withRetry<int>("p", 4, 1.0, [&](int) -> Result<int> {
    ++calls;
    return fail(HubError::downloadFailedHttp("p", 404));
  });
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(notFound);
  calls = 0;
  // A stall is transient, so it is the limit of one attempt that ends this loop.
  auto single = ModelHub::withRetry<int>("p", 1, 1.0, [&](int) -> Result<int> {
    ++calls;
    return fail(HubError::stalled("p", 1));
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(test::hubError(single.error()).kind, HubErrorKind::Stalled);
  EXPECT_TRUE(sleeps.waits().empty());
  EXPECT_TRUE(logs.startingWith("Download attempt").empty());
}

// A sleeper that returns false reports a cancelled wait. The caller then gets a cancellation, not
// the rate limit error that led to the wait.
TEST_F(FetchTest, WithRetry_CancelledWaitEndsTheLoop) {
  ModelHub::setRetrySleeper([](double, std::stop_token) { return false; });
  int calls = 0;
  auto r = ModelHub::withRetry<int>("p", 4, 1.0, [&](int) -> Result<int> {
    ++calls;
    return fail(HubError::rateLimited(429, "x"));
  });
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(RetryPolicy::isCancellation(r.error()));
}

TEST(RetryPolicyTest, TransientErrors) {
  struct Case {
    HubError error;
    bool transient;
  };
  // Both ends of the 5xx range are transient and 404 is not. An invalid artifact counts as
  // transient too, so a bad page is asked for again. A cancellation must not be, or the loop would
  // carry on after it.
  const Case cases[] = {
      {HubError::transportFailure(TransportFailure::TimedOut, ""), true},
      {HubError::transportFailure(TransportFailure::NetworkConnectionLost, ""), true},
      {HubError::transportFailure(TransportFailure::Other, ""), false},
      {HubError::rateLimited(429, ""), true},
      {HubError::stalled("p", 1), true},
      {HubError::invalidArtifact("p", "r"), true},
      {HubError::downloadFailedHttp("p", 500), true},
      {HubError::downloadFailedHttp("p", 599), true},
      {HubError::downloadFailedHttp("p", 404), false},
      {HubError::cancelled(), false},
      {HubError::modelNotFound("p"), false},
      {HubError::networkDisabled("x"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RetryPolicy::isTransientNetworkError(c.error), c.transient) << c.error.description();
  }
  EXPECT_TRUE(RetryPolicy::isCancellation(HubError::cancelled()));
  EXPECT_FALSE(RetryPolicy::isCancellation(HubError::modelLoadFailed("x")));
}

TEST_F(FetchTest, FetchCheckedData_TurnsBadAnswersIntoErrors) {
  struct Case {
    HubAction action;
    HubErrorKind kind;
    std::string detail;
    std::optional<double> hint;
  };
  // 503 is treated as a rate limit like 429, with or without a hint. The fourth row is refused for
  // its Content-Type, which is reported in lower case, and the last for the body itself.
  const Case cases[] = {
      {HubAction::answer(429, "", {{"Retry-After", "7"}}), HubErrorKind::RateLimited,
       "Rate limited while fetching f.bin (HTTP 429)", 7.0},
      {HubAction::answer(503, ""), HubErrorKind::RateLimited, "Rate limited while fetching f.bin (HTTP 503)",
       std::nullopt},
      {HubAction::answer(404, "gone"), HubErrorKind::DownloadFailed, "", std::nullopt},
      {HubAction::answer(200, "<p>hi</p>", {{"Content-Type", "Text/HTML; charset=UTF-8"}}),
       HubErrorKind::InvalidArtifact, "server returned Content-Type: text/html; charset=utf-8", std::nullopt},
      {HubAction::answer(200, ""), HubErrorKind::InvalidArtifact, "empty file", std::nullopt},
      {HubAction::answer(200, "\n<!DOCTYPE html><html>"), HubErrorKind::InvalidArtifact,
       "response body begins with HTML markup", std::nullopt},
  };
  for (const Case& c : cases) {
    hub.script(kPath, {c.action});
    auto r = ModelHub::fetchCheckedData(ModelHub::hubRequest(fileURL("f.bin"), 30), ModelHub::session(), "f.bin");
    ASSERT_FALSE(r) << c.detail;
    EXPECT_EQ(test::hubError(r.error()).kind, c.kind) << c.detail;
    if (c.kind == HubErrorKind::DownloadFailed) {
      EXPECT_EQ(test::hubError(r.error()).statusCode, 404);
    } else {
      EXPECT_EQ(test::hubError(r.error()).message, c.detail);
    }
    EXPECT_EQ(test::hubError(r.error()).retryAfterHint, c.hint) << c.detail;
  }
}

// Three scripted failures use up the three waits and the added file answers the fourth request.
// The hint of 3 loses to the third backoff of 4.
TEST_F(FetchTest, FetchFile_RetriesTransientFailuresThenSucceeds) {
  hub.addFile("o/n", "main", "f.bin", "payload");
  hub.script(kPath,
             {HubAction::answer(500, "boom"), HubAction::drop(), HubAction::answer(429, "", {{"Retry-After", "3"}})});
  auto body = ModelHub::fetchFile(fileURL("f.bin"), "f.bin", 4, 1.0);
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(*body, "payload");
  EXPECT_EQ(sleeps.waits(), (std::vector<double>{1.0, 2.0, 4.0}));
  EXPECT_EQ(hub.requestsTo(kPath).size(), 4u);
}

TEST_F(FetchTest, FetchFile_NotFoundIsNotRetried) {
  auto r = ModelHub::fetchFile(fileURL("missing.bin"), "missing.bin");
  ASSERT_FALSE(r);
  EXPECT_EQ(test::hubError(r.error()).kind, HubErrorKind::DownloadFailed);
  EXPECT_EQ(test::hubError(r.error()).statusCode, 404);
  EXPECT_EQ(hub.requests().size(), 1u);
}

// An HTTP error status is still a successful result here, so callers must look at the status
// themselves.
TEST_F(FetchTest, FetchWithAuth_ReturnsErrorStatusesUnchecked) {
  auto r = ModelHub::fetchWithAuth(fileURL("missing.bin"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->response.status, 404);
  EXPECT_EQ(r->body, "Entry not found");
}

// Each error names the blocked call. listTree reports only the path of its URL, while
// fetchWithAuth reports the URL in full.
TEST_F(FetchTest, OfflineMode_BlocksEveryRequestBeforeItIsSent) {
  ModelHub::setOfflineMode(true);
  auto a = ModelHub::fetchFile(fileURL("f.bin"), "f.bin");
  auto b = ModelHub::fetchWithAuth(fileURL("f.bin"));
  auto c = ModelHub::listTree(hub.baseURL() + "/api/models/o/n/tree/main", ModelHub::session());
  ASSERT_FALSE(a);
  ASSERT_FALSE(b);
  ASSERT_FALSE(c);
  EXPECT_EQ(a.error().message, "Sonvexa offline mode: fetchFile(f.bin) blocked");
  EXPECT_EQ(test::hubError(b.error()).path, "fetchWithAuth(" + fileURL("f.bin") + ")");
  EXPECT_EQ(test::hubError(c.error()).path, "listTree(/api/models/o/n/tree/main)");
  EXPECT_TRUE(hub.requests().empty());
  ModelHub::setOfflineMode(false);
  // No file was added, so the hub answers 404, which still counts as success for fetchWithAuth. It
  // shows that requests go out again.
  EXPECT_TRUE(ModelHub::fetchWithAuth(fileURL("f.bin")));
}

TEST(SessionTest, IsOneObjectForEveryCaller) {
  const HttpClient* first = nullptr;
  std::vector<std::thread> threads;
  std::mutex m;
  std::set<const HttpClient*> seen;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      // The session is taken outside the lock so that the calls can overlap; the lock guards only
      // the set.
      const HttpClient* s = &ModelHub::session();
      std::lock_guard lock(m);
      seen.insert(s);
    });
  }
  for (auto& t : threads) t.join();
  first = &ModelHub::session();
  EXPECT_EQ(seen, std::set<const HttpClient*>{first});
}

}  // namespace
}  // namespace sonvexa::models
