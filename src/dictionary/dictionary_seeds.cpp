/*
 * Supplies the entries Dorvu brings along itself: a fixed table of technical terms, expanded into
 * one entry per term and language, and a single entry for the product's name. Each is a
 * function-local static, built at the first call and kept until the process ends, so references to
 * it stay valid. bundledITTerms hands out copies, filtered by the setting and the language. The
 * name's entry carries a seed id, which DictionaryStore::seed needs in order to offer it.
 */
#include <mutex>

#include "dictionary/dictionary_store.h"
#include "dictionary/internal/unicode_text.h"
#include "dictionary/setting_keys.h"
#include "platform/interface_text.h"
#include "platform/user_defaults.h"

namespace dorvu {

// The spelling and case here are what the entries carry as both term and replacement, so a change
// to a string changes both.
const std::vector<std::string>& bundledITTermTable() {
  static const std::vector<std::string> table{
      "Kubernetes",
      "Docker",
      "Docker Compose",
      "kubectl",
      "Helm",
      "Terraform",
      "Ansible",
      "Nginx",
      "AWS",
      "Azure",
      "Google Cloud",
      "DigitalOcean",
      "Cloudflare",
      "Vercel",
      "Netlify",
      "Heroku",
      "Firebase",
      "Supabase",
      "Lambda",
      "Oracle",
      "Kafka",
      "RabbitMQ",
      "Prometheus",
      "Grafana",
      "Jenkins",
      "CircleCI",
      "Sentry",
      "Datadog",
      "GitHub",
      "GitHub Actions",
      "GitHub Copilot",
      "GitLab",
      "Bitbucket",
      "Git",
      "TypeScript",
      "JavaScript",
      "Python",
      "Swift",
      "SwiftUI",
      "Kotlin",
      "Golang",
      "Rust",
      "PHP",
      "Ruby",
      "Java",
      "C#",
      "Scala",
      "Elixir",
      "Dart",
      "Objective-C",
      "Bash",
      "React",
      "Vue",
      "Angular",
      "Svelte",
      "Next.js",
      "Node.js",
      "Django",
      "Flask",
      "FastAPI",
      "Laravel",
      "Spring Boot",
      ".NET",
      "Express.js",
      "NestJS",
      "Remix",
      "Astro",
      "Tailwind CSS",
      "Ruby on Rails",
      "npm",
      "Yarn",
      "pnpm",
      "Webpack",
      "Vite",
      "Babel",
      "ESLint",
      "Prettier",
      "Gradle",
      "Maven",
      "Homebrew",
      "CocoaPods",
      "GraphQL",
      "REST API",
      "gRPC",
      "WebSocket",
      "OAuth",
      "JWT",
      "SSH",
      "TLS",
      "HTTP",
      "HTTPS",
      "WebRTC",
      "PostgreSQL",
      "Postgres",
      "MySQL",
      "MongoDB",
      "Redis",
      "SQLite",
      "Elasticsearch",
      "DynamoDB",
      "Cassandra",
      "MariaDB",
      "CockroachDB",
      "Snowflake",
      "OpenAI",
      "ChatGPT",
      "Claude",
      "Anthropic",
      "TensorFlow",
      "PyTorch",
      "Hugging Face",
      "LangChain",
      "Gemini",
      "Mistral",
      "Ollama",
      "DeepSeek",
      "Midjourney",
      "Perplexity",
      "VS Code",
      "Xcode",
      "JetBrains",
      "IntelliJ",
      "Slack",
      "Jira",
      "Confluence",
      "Figma",
      "Notion",
      "Postman",
      "Trello",
      "Asana",
      "Discord",
      "Miro",
      "API",
      "SDK",
      "CLI",
      "JSON",
      "YAML",
      "DNS",
      "CDN",
      "CI/CD",
      "DevOps",
      "SaaS",
      "URL",
      "UUID",
      "ORM",
      "CRUD",
      "MVC",
      "TDD",
      "IDE",
      "UI",
      "UX",
  };
  return table;
}

namespace {

// Built once per process, so that two calls give the same ids.
const std::vector<DictionaryEntry>& bundledITEntries() {
  // The language runs this initialiser once, even when several threads make the first call
  // together. The ids are random, so they differ from one run of the program to the next and are
  // no use as lasting references.
  static const std::vector<DictionaryEntry> entries = [] {
    std::vector<DictionaryEntry> out;
    const auto now = std::chrono::system_clock::now();
    for (const auto& t : bundledITTermTable()) {
      // Two separate entries per term, each with its own id: "Docker" gives one for "sv" and one
      // for "no".
      for (const char* language : {"sv", "no"}) {
        DictionaryEntry e;
        e.id = Uuid::random();
        e.term = t;
        if (!t.empty()) e.replacement = t;
        e.language = language;
        e.createdAt = now;
        out.push_back(std::move(e));
      }
    }
    return out;
  }();
  return entries;
}

}  // namespace

bool bundledITDictionaryEnabled(const UserDefaults& defaults) {
  // Absent, or stored as anything but a boolean, counts as on.
  return defaults.get(settings::kBundledITDictionaryEnabled);
}

std::vector<DictionaryEntry> bundledITTerms(const std::string& language, const UserDefaults& defaults) {
  // The setting is read at each call, so switching it takes effect at the next one without
  // rebuilding the entries. The language must match exactly: "sv-SE" or "SV" gives an empty list.
  if (!bundledITDictionaryEnabled(defaults) || (language != "sv" && language != "no")) return {};
  std::vector<DictionaryEntry> out;
  for (const auto& e : bundledITEntries())
    if (e.language == language) out.push_back(e);
  return out;
}

// The note is translated when the entry is first built and then stays in that language, so the
// interface's language has to be settled before the first call.
const DictionaryEntry& brandNameEntry() {
  static const DictionaryEntry entry = [] {
    DictionaryEntry e;
    e.id = Uuid::random();
    e.term = "Dorvu";
    // How speech models tend to write the name: as the Swedish verb it sounds like, or misheard.
    e.aliases = {"dörva", "darja", "derja", "dirva"};
    e.replacement = "Dorvu";
    e.matchCase = true;
    e.note = i18nc("Dictionary: note of the product name's entry",
                   "Dorvu is written with a capital D and a single v. If dictation writes the name another "
                   "way, add that spelling here as an alias.");
    e.createdAt = std::chrono::system_clock::now();
    // This id, not the random one above, identifies the entry across runs. DictionaryStore::seed
    // builds its "already offered" flag from it, ownEntryCount leaves out entries that have one,
    // and merged may replace such an entry with an imported one.
    e.seedID = kBrandNameSeedID;
    e.purpose = DictionaryEntry::Purpose::Spelling;
    return e;
  }();
  return entry;
}

}  // namespace dorvu
