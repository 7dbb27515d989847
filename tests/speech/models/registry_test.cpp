/*
 * Checks how hub addresses are built from code settings, environment variables and defaults, how
 * proxies are read, and how hub errors are worded and converted. The registry keeps its base
 * address and overrides in process-wide state, so its tests reset that state before and after each
 * run and start without the two address variables. The remaining tests are tables over pure
 * functions and error values.
 */
#include <gtest/gtest.h>

#include "hub_fixture.h"
#include "speech/models/model_hub.h"
#include "speech/models/model_registry.h"

namespace sonvexa::models {
namespace {

using test::ScopedEnv;

class RegistryTest : public ::testing::Test {
 protected:
  // Clears what an earlier test set in code, since a base address set that way would outrank every
  // variable these tests change.
  RegistryTest() { internal::resetRegistryForTesting(); }
  ~RegistryTest() override { internal::resetRegistryForTesting(); }
  // Null takes the variable away, so a setting in the developer's shell cannot hide the default
  // address that the tests start from.
  ScopedEnv registry{"REGISTRY_URL", nullptr};
  ScopedEnv modelRegistry{"MODEL_REGISTRY_URL", nullptr};
};

// Each step adds a source of higher rank while the lower ones stay in place, so every expectation
// also proves that the new source wins. The changes take effect at once because the environment is
// read again on each call.
TEST_F(RegistryTest, BaseURL_FollowsCodeThenEnvironmentThenDefault) {
  EXPECT_EQ(ModelRegistry::baseURL(), "https://huggingface.co");
  ::setenv("MODEL_REGISTRY_URL", "http://second", 1);
  EXPECT_EQ(ModelRegistry::baseURL(), "http://second");
  ::setenv("REGISTRY_URL", "http://first", 1);
  EXPECT_EQ(ModelRegistry::baseURL(), "http://first");
  ::setenv("REGISTRY_URL", "", 1);  // an existing variable wins even when empty
  EXPECT_EQ(ModelRegistry::baseURL(), "");
  ModelRegistry::setBaseURL("http://code");
  ::setenv("REGISTRY_URL", "http://later", 1);
  // An address set in code stays in force even if the variable changes afterwards.
  EXPECT_EQ(ModelRegistry::baseURL(), "http://code");
}

TEST_F(RegistryTest, Builders_AssembleAddressesAndRefuseBadText) {
  ::setenv("REGISTRY_URL", "http://hub/", 1);
  // The base address is used as it stands: its trailing slash is not removed, so two slashes
  // follow each other.
  EXPECT_EQ(*ModelRegistry::resolveModel("o/n", "a/b.bin", "main"), "http://hub//o/n/resolve/main/a/b.bin");
  ::setenv("REGISTRY_URL", "http://hub", 1);
  EXPECT_EQ(*ModelRegistry::apiModels("o/n", "tree/main"), "http://hub/api/models/o/n/tree/main");
  EXPECT_EQ(*ModelRegistry::apiDatasets("d/s", "x"), "http://hub/api/datasets/d/s/x");
  EXPECT_EQ(*ModelRegistry::resolveDataset("d/s", "x.json"), "http://hub/datasets/d/s/resolve/main/x.json");
  EXPECT_EQ(ModelRegistry::resolveDatasetBase("d/s"), "http://hub/datasets/d/s/resolve/main");
  // Text that does not belong in an address is refused, not encoded. Callers with such file names
  // have to use percentEncodePath first; the error shows the whole address so that the bad part
  // can be found.
  auto bad = ModelRegistry::resolveModel("o/n", "a b.bin", "main");
  ASSERT_FALSE(bad);
  EXPECT_EQ(test::hubError(bad.error()).kind, HubErrorKind::InvalidURL);
  EXPECT_EQ(bad.error().message, "Invalid URL construction: http://hub/o/n/resolve/main/a b.bin");
}

TEST_F(RegistryTest, Overrides_MatchWholeSegmentsLongestFirst) {
  // Both keys match owner/name/sub. The longer one has to win, giving copy/other/sub; with the
  // shorter one it would become mirror/name/sub. owner/name2 only shares letters with the longer
  // key, so it falls back to owner.
  ModelRegistry::setRepoOverrides({{"owner", "mirror"}, {"owner/name", "copy/other"}});
  struct Case {
    const char* id;
    const char* expected;
  };
  for (const Case& c : {Case{"owner/name/sub", "copy/other/sub"},
                        {"owner/name", "copy/other"},
                        {"owner/other", "mirror/other"},
                        {"owner/name2", "mirror/name2"},
                        {"ownerX/name", "ownerX/name"}}) {
    EXPECT_EQ(ModelRegistry::resolvedRepoPath(c.id), c.expected) << c.id;
  }
  ::setenv("REGISTRY_URL", "http://hub", 1);
  // Repository overrides apply to models only, so a dataset with the same name keeps its address.
  EXPECT_EQ(*ModelRegistry::resolveDataset("owner/name", "f"), "http://hub/datasets/owner/name/resolve/main/f");

  ModelRegistry::setRevisionOverrides({{"owner/name", "v2"}});
  EXPECT_EQ(ModelRegistry::resolvedRevision("owner/name/sub", "main"), "v2");
  EXPECT_EQ(ModelRegistry::resolvedRevision("owner/name2", "main"), "main");
  // The repository is replaced, but the revision is used as given, although an override to v2
  // exists. Whoever wants the override has to call resolvedRevision and pass on its result.
  EXPECT_EQ(*ModelRegistry::resolveModel("owner/name", "f", "pinned"), "http://hub/copy/other/resolve/pinned/f");
}

TEST_F(RegistryTest, Proxies_NeedHostAndPortAndOnlyLowerCaseNames) {
  test::LogCapture logs;
  // The three variables cover a usable entry, one without a port and one in upper case. The bad
  // entry is logged and left out without spoiling the good one, and the upper-case name must not
  // replace the lower-case value.
  ScopedEnv https("https_proxy", "http://proxy.example:3128");
  ScopedEnv http("http_proxy", "http://noport.example");
  ScopedEnv upper("HTTPS_PROXY", "http://ignored:1");
  auto settings = ModelRegistry::proxyConfiguration();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->https, (ProxyEntry{"proxy.example", 3128}));
  EXPECT_EQ(settings->http, std::nullopt);
  EXPECT_EQ(logs.startingWith("Configured HTTPS proxy: proxy.example:3128").size(), 1u);
  EXPECT_EQ(logs.startingWith("Invalid HTTP proxy URL: http://noport.example").size(), 1u);
}

TEST_F(RegistryTest, Proxies_NothingWhenNoUsableEntry) {
  ScopedEnv https("https_proxy", nullptr);
  ScopedEnv http("http_proxy", nullptr);
  ScopedEnv upper("HTTP_PROXY", "http://upper:8080");
  // With no usable entry the result is empty altogether, not a settings object with two empty
  // fields.
  EXPECT_EQ(ModelRegistry::proxyConfiguration(), std::nullopt);
}

TEST(RegistryTextTest, UrlCheckAndPathEncoding) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Escapes must be complete, so %20 passes and %2 does not. Characters outside ASCII are refused,
  // and an empty text counts as valid, so a caller that needs an address has to check for that
  // itself.
  for (const Case& c : {Case{"http://h/a%20b", true},
                        {"http://h/a b", false},
                        {"http://h/a%2", false},
                        {"http://h/<x>", false},
                        {"http://h/é", false},
                        {"", true}}) {
    EXPECT_EQ(ModelRegistry::isValidURL(c.text), c.valid) << c.text;
  }
  // Slashes stay because they separate segments. # and ? are encoded, as they would otherwise
  // begin a fragment or a query and cut the file name short.
  EXPECT_EQ(ModelRegistry::percentEncodePath("dir/a b#c?.bin"), "dir/a%20b%23c%3F.bin");
}

TEST(HubErrorTest, Descriptions) {
  struct Case {
    HubError error;
    const char* text;
  };
  // Users and logs see these texts, so they are compared in full. Seconds are shown as whole
  // numbers, which turns 0.5 into 0, and an empty list of missing models leaves nothing after the
  // colon.
  const Case cases[] = {
      {HubError::stalled("a/b.bin", 120.0),
       "Download of a/b.bin stalled (no meaningful progress for 120s); cancelled for retry."},
      {HubError::stalled("a/b.bin", 0.5),
       "Download of a/b.bin stalled (no meaningful progress for 0s); cancelled for retry."},
      {HubError::rateLimited(429, "x"), "Hugging Face rate limit encountered: x"},
      {HubError::modelMissing("r", {}), "Sonvexa offline mode: required models missing for r: "},
      {HubError::modelMissing("r", {"a", "b"}), "Sonvexa offline mode: required models missing for r: a, b"},
      {HubError::invalidArtifact("p", "empty file"),
       "Downloaded artifact for p is invalid (empty file); refusing to cache it."},
      {HubError::modelNotFound("m.mlmodelc"), "Model file not found: m.mlmodelc"},
      {HubError::htmlErrorResponse("f", "<html>"),
       "HuggingFace returned HTML instead of JSON for f (rate limit or server issue): <html>"},
      {HubError::networkDisabled("download(x)"), "Sonvexa offline mode: download(x) blocked"},
      {HubError::invalidResponse(), "Received an invalid response from Hugging Face."},
      {HubError::downloadFailedHttp("p", 404), "Failed to download p: HTTP error 404"},
      {HubError::assetResponse("lexicon", 404), "Unexpected response (status 404) while downloading lexicon"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.description(), c.text);
}

TEST(HubErrorTest, PackageErrorCarriesEveryFieldAndForeignErrorsStayForeign) {
  HubError e = HubError::rateLimited(503, "busy");
  // The byte 0xff never occurs in valid UTF-8. File names may contain such bytes, so the
  // conversion has to cope with them.
  e.path = "p/\xff.bin";
  e.missing = {"a", "b"};
  e.retryAfterHint = 2.5;
  e.transport = TransportFailure::TimedOut;
  const Error error = e.toError();
  EXPECT_TRUE(error.is(HubErrorKind::RateLimited));
  // The general error carries the full sentence for display, while converting it back restores the
  // bare "busy". Otherwise the introductory words would be added again with every round trip.
  EXPECT_EQ(error.message, e.description());
  const HubError back = HubError::from(error);
  EXPECT_EQ(back.kind, HubErrorKind::RateLimited);
  EXPECT_EQ(back.statusCode, 503);
  EXPECT_EQ(back.message, "busy");
  EXPECT_EQ(back.missing, e.missing);
  EXPECT_EQ(back.retryAfterHint, 2.5);
  EXPECT_EQ(back.transport, TransportFailure::TimedOut);

  enum class OtherError { Broken };
  const Error foreign = Error::of(OtherError::Broken, "bundle is broken", "detail");
  // An error from another enum is marked Foreign and keeps its text. It counts neither as a
  // network problem nor as a cancellation, the two answers that would make recovery keep the
  // cache.
  EXPECT_EQ(HubError::from(foreign).kind, HubErrorKind::Foreign);
  EXPECT_EQ(HubError::from(foreign).message, "bundle is broken");
  EXPECT_FALSE(RetryPolicy::isTransientNetworkError(foreign));
  EXPECT_FALSE(RetryPolicy::isCancellation(foreign));
}

TEST(DownloadConfigTest, DefaultsAreTheDocumentedValues) {
  // Compares the whole structure at once, so a change to any default shows up here.
  EXPECT_EQ(DownloadConfig::defaults(), (DownloadConfig{1800.0, 1048576, 120.0, 4}));
}

}  // namespace
}  // namespace sonvexa::models
