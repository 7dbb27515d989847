#include "transcripts/problem_report.h"

#include <cstdio>
#include <regex>

#include "platform/unicode_text.h"
#include "storage/transcript_exporter.h"

namespace dorvu::transcripts {

namespace fs = std::filesystem;

namespace {

// Whether a letter or a digit touches the stretch [at, end) of the text: then the stretch is part
// of a longer word ("perm" in "permission"), not the name on its own.
bool insideWord(const std::string& text, size_t at, size_t end) {
  if (at > 0) {
    size_t before = at - 1;
    while (before > 0 && (static_cast<unsigned char>(text[before]) & 0xC0) == 0x80) --before;
    size_t i = before;
    if (unicode::isLetterOrNumber(unicode::decode(text, i))) return true;
  }
  if (end < text.size()) {
    size_t i = end;
    if (unicode::isLetterOrNumber(unicode::decode(text, i))) return true;
  }
  return false;
}

// Replaces `what` where it stands as a name of its own, never inside a longer word.
void replaceName(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos;) {
    if (insideWord(text, at, at + what.size())) {
      at = text.find(what, at + 1);
      continue;
    }
    text.replace(at, what.size(), with);
    at = text.find(what, at + with.size());
  }
}

// UTF-8 to code points (back again through unicode::fromUtf32); a broken sequence becomes U+FFFD.
std::u32string utf32(const std::string& s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    bool ok = n >= 0 && i + size_t(n) < s.size();
    char32_t cp = n == 0 ? c : char32_t(c & (0x7F >> (n + 1)));
    for (int k = 1; ok && k <= n; ++k) {
      const auto next = static_cast<unsigned char>(s[i + size_t(k)]);
      ok = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    out.push_back(ok ? cp : char32_t(0xFFFD));
    i += ok ? size_t(n) + 1 : 1;
  }
  return out;
}

}  // namespace

std::string ProblemReport::subject(const std::string& version, const std::optional<std::string>& failureCode) {
  return "Dorvu transcription problem (" + version + (failureCode ? ", " + *failureCode : "") + ")";
}

std::string ProblemReport::anonymous(std::string message, const std::vector<fs::path>& files) {
  const std::string mark = "<file>";
  for (const auto& f : files) {
    replaceName(message, f.string(), mark);
    for (const std::string& part : {f.filename().string(), f.stem().string(), f.parent_path().filename().string()})
      if (part.size() > 2) replaceName(message, part, mark);
  }
  // Wide text, so that the curly quotes are single characters to the patterns. ECMAScript has
  // no look-behind: a path counts only at the start or after a character that is neither a word
  // character nor a dot, which the replacement keeps.
  static const std::vector<std::pair<std::wregex, std::wstring>> patterns = {
      {std::wregex(L"\u201C[^\u201D]*\u201D"), L"<file>"},
      {std::wregex(L"\"[^\"]*\""), L"<file>"},
      {std::wregex(L"\u2018[^\n]*\u2019"), L"<file>"},
      {std::wregex(L"file://[^\u201C\u201D\"\n]*"), L"<file>"},
      {std::wregex(L"(^|[^\\w.])~?/([^/\\s\u201C\u201D\"]+/)+[^\u201C\u201D\"\n]*"), L"$1<file>"},
  };
  std::u32string wide = utf32(message);
  std::wstring text(wide.begin(), wide.end());
  for (const auto& [re, with] : patterns) text = std::regex_replace(text, re, with);
  return unicode::fromUtf32(std::u32string(text.begin(), text.end()));
}

std::vector<std::string> ProblemReport::describeSource(const std::optional<fs::path>& file) {
  std::error_code ec;
  if (!file || !fs::is_regular_file(*file, ec)) return {"File: not found"};
  const auto size = fs::file_size(*file, ec);
  char mb[32];
  std::snprintf(mb, sizeof mb, "%.1f MB", ec ? 0.0 : double(size) / 1048576.0);
  std::string ext = unicode::asciiLowercased(file->extension().string());
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return {"File: ." + ext + ", " + mb};
}

std::string ProblemReport::body(const Transcript& t, const std::vector<std::string>& sourceLines,
                                const std::string& diagnostics, const std::optional<fs::path>& source) {
  std::vector<std::string> lines = {"What were you doing when it happened? (optional)", "", "", "---",
                                    "Transcription problem"};
  if (t.failureCode) lines.push_back("Error: " + *t.failureCode);
  if (t.status.kind == TranscriptStatus::Kind::Failed && !t.status.failureText.empty()) {
    std::vector<fs::path> files;
    if (t.source.file) files.emplace_back(t.source.file->path);
    if (source) files.push_back(*source);
    lines.push_back("Message: " + anonymous(t.status.failureText, files));
  }
  if (!t.pieces.empty())
    lines.push_back("Progress: " + std::to_string(t.piecesDone) + " of " + std::to_string(t.pieces.size()) + " pieces");
  lines.push_back("Model: " + t.modelID + " \u00B7 Language: " + t.language +
                  " \u00B7 Times: " + (t.timing == TimingQuality::Exact ? "exact" : "approximate"));
  if (t.duration > 0) lines.push_back("Length: " + TranscriptExporter::clock(t.duration));
  if (auto note = TranscriptExporter::damagedMomentsNote(t.skipped)) lines.push_back("Note: " + *note);
  lines.insert(lines.end(), sourceLines.begin(), sourceLines.end());
  lines.push_back("(The file's name and its text are not included.)");
  lines.push_back("---");
  lines.push_back(diagnostics);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

}  // namespace dorvu::transcripts
