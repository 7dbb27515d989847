#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/log_sink.h"

namespace dorvu {
class UserDefaults;
}

namespace dorvu::meeting {

// Which sections the AI writes when it makes notes: four built-in templates whose titles follow
// the notes language, and the user's own.
struct NotesTemplate {
  enum class Kind { Summary, Points, Actions };  // stored as "summary", "points", "actions"

  struct Section {
    std::string title;
    std::string instruction;  // may be empty
    Kind kind = Kind::Points;
    bool operator==(const Section&) const = default;
  };

  // The section titles the built-in templates use beside the headings.
  struct Words {
    std::string updates, feedback, needs, concerns, nextSteps, done, next, blockers;
    static Words of(std::string_view languageCode);
    bool operator==(const Words&) const = default;
  };

  std::string id;
  std::string name;
  std::vector<Section> custom;  // empty for the built-in templates
  bool operator==(const NotesTemplate&) const = default;

  static constexpr size_t kMaxSections = 8;
  static constexpr size_t kMaxTitleCharacters = 60;

  // Standard, One-on-One, Customer Call, Stand-up, named in the interface's language.
  static std::vector<NotesTemplate> builtIns();
  static NotesTemplate standard();
  static bool isBuiltIn(std::string_view id);

  // The custom sections of a user's template; for a built-in id, its sections in the language.
  std::vector<Section> sections(std::string_view languageCode) const;

  // One heading per line, "Heading: instruction", at most eight, repeats (ignoring case) dropped.
  static std::vector<Section> parse(std::string_view text);
  // The sections as that text; the kinds are not written.
  static std::string text(const std::vector<Section>& sections);
  static Kind guessKind(std::string_view title, bool first);

  static std::string rawValue(Kind kind);
  static std::optional<Kind> kindFromRaw(std::string_view raw);
};

nlohmann::json toJson(const NotesTemplate& t);
// Every key required; nothing for anything else.
std::optional<NotesTemplate> notesTemplateFromJson(const nlohmann::json& j);

// The user's templates and the selected one, kept in the settings ("notesTemplatesCustom" as
// JSON bytes, "notesTemplateSelected"). Stored templates that cannot be read are moved to
// "notesTemplatesCustomSetAside" at load, with a WARN line, so that the next save, which writes
// only the readable ones, loses nothing. Interface thread.
class NotesTemplates {
 public:
  explicit NotesTemplates(UserDefaults& defaults, LogSink log = {});

  const std::vector<NotesTemplate>& custom() const { return m_custom; }
  const std::string& selectedID() const { return m_selectedID; }
  void setSelectedID(const std::string& id);
  // The built-in or custom template of the selected id; Standard when none has it.
  NotesTemplate selected() const;
  // Built-ins first, then the user's.
  std::vector<NotesTemplate> all() const;
  std::optional<NotesTemplate> find(const std::string& id) const;

  // A new template "My Template" with three starter sections, appended and stored.
  NotesTemplate add();
  // Replaces the custom template with the same id; nothing for any other id.
  void update(const NotesTemplate& t);
  // Removes it; when it was selected, Standard is selected and stored.
  void remove(const std::string& id);
  void save();
  void storeSelection();

  // Told after every change of the list or the selection.
  std::function<void()> onChange;

 private:
  void load();
  void changed();

  UserDefaults& m_defaults;
  LogSink m_log;
  std::vector<NotesTemplate> m_custom;
  std::string m_selectedID;
};

}  // namespace dorvu::meeting
