#pragma once

#include <string>
#include <variant>

#include "platform/http/http_client.h"

namespace dorvu::ai {

enum class CleanupErrorKind {
  Network,
  SerializationFailed,
  InvalidResponse,
  TaskUnknown,
  ApiKeyRejected,
  RateLimited,
  ServerUnavailable,
  KeychainUnreadable,
  AnswerCutOff,
  InstructionTooLong,
  AuthorFailed,
  AuthorDailyLimit,
  DescriptionEmpty,
  DescriptionTooLong,
  LocalMode,
  EndpointRefused,  // the address is one the key and texts must not go to; nothing was sent
};

// The failure of every cloud AI task. `Network` carries the transport failure.
struct CleanupError {
  CleanupErrorKind kind = CleanupErrorKind::InvalidResponse;
  http::TransportError transport = http::TransportError::Failed;  // with Network
  std::string transportDescription;                               // with Network
  std::string refusal;                                            // with EndpointRefused

  static CleanupError of(CleanupErrorKind k) { return CleanupError{k, {}, {}, {}}; }
  static CleanupError network(http::TransportError t, std::string description) {
    return CleanupError{CleanupErrorKind::Network, t, std::move(description), {}};
  }
  static CleanupError refused(std::string reason) {
    return CleanupError{CleanupErrorKind::EndpointRefused, {}, {}, std::move(reason)};
  }

  // The long text shown in alerts and toasts.
  std::string text() const;
  // The short text under the recording pill.
  std::string pillText() const;
  bool operator==(const CleanupError& o) const {
    return kind == o.kind && (kind != CleanupErrorKind::Network || transport == o.transport);
  }
};

// A cloud task's answer text or its failure.
using CleanupOutcome = std::variant<std::string, CleanupError>;

inline bool succeeded(const CleanupOutcome& o) { return o.index() == 0; }

}  // namespace dorvu::ai
