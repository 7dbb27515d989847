#include "ai/cleanup_error.h"

namespace dorvu::ai {

std::string CleanupError::text() const {
  switch (kind) {
    case CleanupErrorKind::Network: return "Network error: " + transportDescription;
    case CleanupErrorKind::SerializationFailed: return "Failed to build API request.";
    case CleanupErrorKind::InvalidResponse:
    case CleanupErrorKind::TaskUnknown: return "Unexpected response from server.";
    case CleanupErrorKind::ApiKeyRejected:
      return "Anthropic rejected your API key (401). Update or remove it on the AI page.";
    case CleanupErrorKind::RateLimited: return "Rate limit hit. Try again in a moment.";
    case CleanupErrorKind::ServerUnavailable: return "Server temporarily unavailable.";
    case CleanupErrorKind::KeychainUnreadable:
      return "Your Anthropic API key couldn't be read from the keyring (locked, or access was "
             "denied). Nothing was sent. Unlock the keyring or re-enter the key on the AI page.";
    case CleanupErrorKind::AnswerCutOff: return "The AI answer was cut off before it was done.";
    case CleanupErrorKind::InstructionTooLong:
      return "This mode is too long to run. Shorten its instruction or examples.";
    case CleanupErrorKind::AuthorFailed: return "Dorvu couldn't phrase the mode; it's used as you wrote it.";
    case CleanupErrorKind::AuthorDailyLimit: return "You've written a lot of modes today. Try again tomorrow.";
    case CleanupErrorKind::DescriptionEmpty: return "Describe the mode first.";
    case CleanupErrorKind::DescriptionTooLong: return "The description is too long. Keep it to 500 characters.";
    case CleanupErrorKind::LocalMode: return "Local Mode is on, so nothing was sent to Claude.";
    case CleanupErrorKind::EndpointRefused:
      return "Nothing was sent: the AI server address was refused (" + refusal + ").";
  }
  return "Unexpected response from server.";
}

std::string CleanupError::pillText() const {
  switch (kind) {
    case CleanupErrorKind::Network: return "Network error";
    case CleanupErrorKind::SerializationFailed:
    case CleanupErrorKind::InvalidResponse:
    case CleanupErrorKind::TaskUnknown: return "AI cleanup failed";
    case CleanupErrorKind::ApiKeyRejected: return "API key rejected. See the AI page";
    case CleanupErrorKind::RateLimited: return "Rate limit. Try again";
    case CleanupErrorKind::ServerUnavailable: return "Server unavailable";
    case CleanupErrorKind::KeychainUnreadable: return "API key unreadable. Nothing sent";
    case CleanupErrorKind::AnswerCutOff: return "AI answer cut off";
    case CleanupErrorKind::InstructionTooLong: return "Mode too long";
    case CleanupErrorKind::AuthorFailed: return "Couldn't phrase the mode";
    case CleanupErrorKind::AuthorDailyLimit: return "Daily limit. Try tomorrow";
    case CleanupErrorKind::DescriptionEmpty: return "Describe the mode first";
    case CleanupErrorKind::DescriptionTooLong: return "Description too long";
    case CleanupErrorKind::LocalMode: return "Local Mode: nothing sent";
    case CleanupErrorKind::EndpointRefused: return "Server address refused";
  }
  return "AI cleanup failed";
}

}  // namespace dorvu::ai
