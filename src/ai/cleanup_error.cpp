/*
 * Turns a CleanupErrorKind into the words the user reads, in a long form and a short one. Both
 * functions switch over every kind without a default label, so a compiler that checks enum
 * switches can point out a new kind that has no text yet. Texts are looked up at each call, and
 * only the long form inserts details carried by the error object. The first argument of i18nc is
 * context for translators and is not part of the shown message.
 */
#include "ai/cleanup_error.h"

#include "platform/interface_text.h"

namespace dorvu::ai {

std::string CleanupError::text() const {
  switch (kind) {
    // The description is filled by CleanupError::network(); an error made with of(Network) has an
    // empty one, and the message then ends after the colon.
    case CleanupErrorKind::Network: return i18nc("AI error message", "Network error: %1", transportDescription);
    case CleanupErrorKind::SerializationFailed: return i18nc("AI error message", "Failed to build API request.");
    case CleanupErrorKind::InvalidResponse:
    // Shares its words with InvalidResponse because the user can do nothing different about it;
    // code that needs the distinction must compare `kind`, not the text.
    case CleanupErrorKind::TaskUnknown: return i18nc("AI error message", "Unexpected response from server.");
    case CleanupErrorKind::ApiKeyRejected:
      return i18nc("AI error message", "Anthropic rejected your API key (401). Update or remove it on the AI page.");
    case CleanupErrorKind::RateLimited: return i18nc("AI error message", "Rate limit hit. Try again in a moment.");
    case CleanupErrorKind::ServerUnavailable: return i18nc("AI error message", "Server temporarily unavailable.");
    case CleanupErrorKind::KeychainUnreadable:
      // The adjacent literals join into one message, so the space that ends the first piece is
      // needed to keep "was" and "denied" apart.
      return i18nc("AI error message",
                   "Your Anthropic API key couldn't be read from the keyring (locked, or access was "
                   "denied). Nothing was sent. Unlock the keyring or re-enter the key on the AI page.");
    case CleanupErrorKind::AnswerCutOff:
      return i18nc("AI error message", "The AI answer was cut off before it was done.");
    case CleanupErrorKind::InstructionTooLong:
      return i18nc("AI error message", "This mode is too long to run. Shorten its instruction or examples.");
    case CleanupErrorKind::AuthorFailed:
      // Worded as a notice and not as a failure, since the mode still works with the user's own
      // text; hence the different translator context.
      return i18nc("Custom modes: notice when the mode is used as written",
                   "Dorvu couldn't phrase the mode; it's used as you wrote it.");
    case CleanupErrorKind::AuthorDailyLimit:
      return i18nc("AI error message", "You've written a lot of modes today. Try again tomorrow.");
    case CleanupErrorKind::DescriptionEmpty: return i18nc("AI error message", "Describe the mode first.");
    case CleanupErrorKind::DescriptionTooLong:
      // The limit is written out in the message, so changing the limit means changing this text
      // and its translations too.
      return i18nc("AI error message", "The description is too long. Keep it to 500 characters.");
    case CleanupErrorKind::LocalMode:
      return i18nc("AI error message", "Local Mode is on, so nothing was sent to Claude.");
    case CleanupErrorKind::EndpointRefused:
      // The reason comes from CleanupError::refused(), which sets `refusal` together with this
      // kind.
      return i18nc("AI error message", "Nothing was sent: the AI server address was refused (%1).", refusal);
  }
  // Reached only when `kind` holds a value outside the enumerators; without it the function would
  // run off its end, which is undefined behaviour.
  return i18nc("AI error message", "Unexpected response from server.");
}

// chooseDelivery hands this text on as the reason for falling back to the dictated words. It
// leaves out the transport description and the refusal reason to stay short.
std::string CleanupError::pillText() const {
  switch (kind) {
    case CleanupErrorKind::Network: return i18nc("Pill toast when AI fails", "Network error");
    case CleanupErrorKind::SerializationFailed:
    case CleanupErrorKind::InvalidResponse:
    case CleanupErrorKind::TaskUnknown: return i18nc("Pill toast when AI fails", "AI cleanup failed");
    case CleanupErrorKind::ApiKeyRejected:
      return i18nc("Pill toast when AI fails", "API key rejected. See the AI page");
    case CleanupErrorKind::RateLimited: return i18nc("Pill toast when AI fails", "Rate limit. Try again");
    case CleanupErrorKind::ServerUnavailable: return i18nc("Pill toast when AI fails", "Server unavailable");
    case CleanupErrorKind::KeychainUnreadable:
      return i18nc("Pill toast when AI fails", "API key unreadable. Nothing sent");
    case CleanupErrorKind::AnswerCutOff: return i18nc("Pill toast when AI fails", "AI answer cut off");
    case CleanupErrorKind::InstructionTooLong: return i18nc("Pill toast when AI fails", "Mode too long");
    case CleanupErrorKind::AuthorFailed: return i18nc("Pill toast when AI fails", "Couldn't phrase the mode");
    case CleanupErrorKind::AuthorDailyLimit: return i18nc("Pill toast when AI fails", "Daily limit. Try tomorrow");
    case CleanupErrorKind::DescriptionEmpty: return i18nc("Pill toast when AI fails", "Describe the mode first");
    case CleanupErrorKind::DescriptionTooLong: return i18nc("Pill toast when AI fails", "Description too long");
    case CleanupErrorKind::LocalMode: return i18nc("Pill toast when AI fails", "Local Mode: nothing sent");
    case CleanupErrorKind::EndpointRefused: return i18nc("Pill toast when AI fails", "Server address refused");
  }
  return i18nc("Pill toast when AI fails", "AI cleanup failed");
}

}  // namespace dorvu::ai
