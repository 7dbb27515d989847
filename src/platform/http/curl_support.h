#pragma once

#include <curl/curl.h>

#include <mutex>
#include <string>

#include "platform/http/http_client.h"

namespace dorvu::http::internal {

inline void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

inline bool schemeAllowed(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

inline TransportError transportError(CURLcode rc) {
  if (rc == CURLE_OPERATION_TIMEDOUT) return TransportError::TimedOut;
  if (rc == CURLE_ABORTED_BY_CALLBACK) return TransportError::Cancelled;
  if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) return TransportError::InvalidURL;
  if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST) return TransportError::CannotConnect;
  return TransportError::Failed;
}

}  // namespace dorvu::http::internal
