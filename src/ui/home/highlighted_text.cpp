#include "ui/home/highlighted_text.h"

#include <QString>
#include <algorithm>

#include "platform/unicode_text.h"

namespace dorvu::ui {

namespace {

struct Pattern {
  QString text;
  size_t characters = 0;
  HighlightedText::SegmentKind kind;
  qsizetype next = -2;  // the first match at or after the cursor; -2 not searched, -1 none
};

}  // namespace

std::vector<HighlightedText::Segment> HighlightedText::segments(const std::string& text,
                                                                const std::vector<std::string>& vocabulary,
                                                                const std::vector<std::string>& replacements) {
  std::vector<Pattern> patterns;
  auto take = [&patterns](const std::vector<std::string>& list, SegmentKind kind) {
    for (const auto& p : list)
      if (!p.empty()) patterns.push_back({QString::fromStdString(p), unicode::graphemeCount(p), kind});
  };
  take(vocabulary, SegmentKind::Vocabulary);
  take(replacements, SegmentKind::Replacement);
  if (patterns.empty()) return {Segment{text, SegmentKind::Plain}};
  std::stable_sort(patterns.begin(), patterns.end(),
                   [](const Pattern& a, const Pattern& b) { return a.characters > b.characters; });

  // Positions are UTF-16 units, as the case-insensitive search reports them; a pattern's match
  // is as long as the pattern there. Each pattern remembers its next match, so the text is
  // searched once per pattern and match rather than once per pattern and step.
  const QString whole = QString::fromStdString(text);
  std::vector<Segment> out;
  auto append = [&out, &whole](qsizetype from, qsizetype length, SegmentKind kind) {
    if (length > 0) out.push_back({whole.mid(from, length).toStdString(), kind});
  };
  qsizetype cursor = 0;
  while (cursor < whole.size()) {
    const Pattern* best = nullptr;
    for (auto& p : patterns) {
      if (p.next == -1) continue;
      if (p.next < cursor) p.next = whole.indexOf(p.text, cursor, Qt::CaseInsensitive);
      if (p.next < 0) {
        p.next = -1;
        continue;
      }
      if (!best || p.next < best->next) best = &p;
    }
    if (!best) {
      append(cursor, whole.size() - cursor, SegmentKind::Plain);
      break;
    }
    append(cursor, best->next - cursor, SegmentKind::Plain);
    append(best->next, best->text.size(), best->kind);
    cursor = best->next + best->text.size();
  }
  return out;
}

}  // namespace dorvu::ui
