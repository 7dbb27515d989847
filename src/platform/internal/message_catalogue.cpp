/*
 * Turns the bytes of a compiled gettext catalogue into a sorted table of entries and answers
 * lookups in it by binary search. Loading checks the bounds of the tables and strings before
 * anything is read through them, and takes the plural rule from the entry whose key is empty.
 * Entries are offsets into the bytes the catalogue keeps, so the views that lookups return are
 * good only while it lives. The plural rule is kept as text and evaluated afresh for each count,
 * by a parser that computes as it reads.
 */
#include "platform/internal/message_catalogue.h"

#include "platform/interface_text.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>

namespace dorvu::internal {

namespace {

enum class CatalogueError { Unreadable, Damaged };

// The same four bytes in either order: which one is read tells whether every other word must be
// swapped.
constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::uint32_t kSwappedMagic = 0xde120495;
// A rule is one short expression; this bounds the parser's recursion on a damaged header.
constexpr int kMaxRuleDepth = 64;
constexpr size_t kMaxRuleLength = 512;

// The message is itself looked up with i18n. While use() is loading a catalogue, the earlier
// choice is still in place, so that one answers.
Unexpected damaged(const std::string& why) {
  return fail(CatalogueError::Damaged, i18n("The interface's texts could not be read."), "catalogue: " + why);
}

// The caller must have checked that four bytes lie at `at`. They are copied out because the
// position need not be aligned for a 32-bit read.
std::uint32_t word(const std::string& bytes, size_t at, bool swapped) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return swapped ? __builtin_bswap32(v) : v;
}

// The plural rule's grammar is C's, as gettext's own parser has it: ?: below ||, &&, equality,
// relations, sums, products and the unary !; n, unsigned numbers and parentheses.
class RuleParser {
 public:
  RuleParser(std::string_view rule, std::uint64_t n) : m_s(rule), m_n(n) {}

  // The rule must be used up to its end: "n 1" yields a value for "n" but is refused for what is
  // left over.
  std::optional<std::uint64_t> run() {
    auto v = conditional(0);
    skipBlanks();
    if (!v || m_at != m_s.size()) return std::nullopt;
    return v;
  }

 private:
  void skipBlanks() {
    while (m_at < m_s.size() && std::isspace(static_cast<unsigned char>(m_s[m_at]))) ++m_at;
  }
  // Moves the cursor only on a match, so callers can try one operator after another from the same
  // place.
  bool take(std::string_view token) {
    skipBlanks();
    if (m_s.substr(m_at, token.size()) != token) return false;
    m_at += token.size();
    return true;
  }
  // One of `tokens` that is not the start of a longer operator ("<" before "<=", "!" before "!=").
  bool takeAlone(std::string_view token, std::string_view notFollowedBy) {
    skipBlanks();
    if (m_s.substr(m_at, token.size()) != token) return false;
    const size_t next = m_at + token.size();
    if (next < m_s.size() && notFollowedBy.find(m_s[next]) != std::string_view::npos) return false;
    m_at = next;
    return true;
  }

  // Both branches are parsed whatever the test gave, since the cursor has to pass them. With n =
  // 5, "n==1 ? 0 : 1" reads 0 and 1 and returns 1. The last branch is a conditional again, so
  // chains such as "a ? 0 : b ? 1 : 2" group to the right as in C.
  std::optional<std::uint64_t> conditional(int depth) {
    if (depth > kMaxRuleDepth) return std::nullopt;
    auto test = logicalOr(depth + 1);
    if (!test) return std::nullopt;
    if (!take("?")) return test;
    auto yes = conditional(depth + 1);
    if (!yes || !take(":")) return std::nullopt;
    auto no = conditional(depth + 1);
    if (!no) return std::nullopt;
    return *test ? yes : no;
  }
  // No short cut when the left side already decides: the right side must still be read to move the
  // cursor. The binary levels pass `depth` on unchanged because they repeat by looping; it grows
  // at conditionals, "!" and parentheses.
  std::optional<std::uint64_t> logicalOr(int depth) {
    auto v = logicalAnd(depth);
    while (v && take("||")) {
      auto r = logicalAnd(depth);
      if (!r) return std::nullopt;
      v = (*v || *r) ? 1 : 0;
    }
    return v;
  }
  std::optional<std::uint64_t> logicalAnd(int depth) {
    auto v = equality(depth);
    while (v && take("&&")) {
      auto r = equality(depth);
      if (!r) return std::nullopt;
      v = (*v && *r) ? 1 : 0;
    }
    return v;
  }
  std::optional<std::uint64_t> equality(int depth) {
    auto v = relation(depth);
    while (v) {
      bool equal;
      if (take("==")) equal = true;
      else if (take("!=")) equal = false;
      else break;
      auto r = relation(depth);
      if (!r) return std::nullopt;
      // The result becomes the next left side, so "n == 1 == 0" means "(n == 1) == 0".
      v = ((*v == *r) == equal) ? 1 : 0;
    }
    return v;
  }
  std::optional<std::uint64_t> relation(int depth) {
    auto v = sum(depth);
    while (v) {
      int op;
      // The two-character operators are tried first, so "<=" is taken as one token.
      if (take("<=")) op = 0;
      else if (take(">=")) op = 1;
      else if (takeAlone("<", "=")) op = 2;
      else if (takeAlone(">", "=")) op = 3;
      else break;
      auto r = sum(depth);
      if (!r) return std::nullopt;
      const bool holds = op == 0 ? *v <= *r : op == 1 ? *v >= *r : op == 2 ? *v < *r : *v > *r;
      v = holds ? 1 : 0;
    }
    return v;
  }
  std::optional<std::uint64_t> sum(int depth) {
    auto v = product(depth);
    while (v) {
      bool plus;
      if (take("+")) plus = true;
      else if (take("-")) plus = false;
      else break;
      auto r = product(depth);
      if (!r) return std::nullopt;
      // Unsigned arithmetic wraps: "n-1" with n = 0 gives the largest 64-bit value, which
      // pluralIndex() turns into form 0.
      v = plus ? *v + *r : *v - *r;
    }
    return v;
  }
  std::optional<std::uint64_t> product(int depth) {
    auto v = unary(depth);
    while (v) {
      char op;
      if (take("*")) op = '*';
      else if (take("/")) op = '/';
      else if (take("%")) op = '%';
      else break;
      auto r = unary(depth);
      if (!r) return std::nullopt;
      // gettext's evaluator answers 0 where C would divide by zero.
      if (op == '*') v = *v * *r;
      else if (*r == 0) v = 0;
      else v = op == '/' ? *v / *r : *v % *r;
    }
    return v;
  }
  std::optional<std::uint64_t> unary(int depth) {
    // Checked here as well as in conditional(), because a run of "!" recurses through this method
    // alone.
    if (depth > kMaxRuleDepth) return std::nullopt;
    if (takeAlone("!", "=")) {
      auto v = unary(depth + 1);
      if (!v) return std::nullopt;
      return *v ? 0 : 1;
    }
    if (take("(")) {
      auto v = conditional(depth + 1);
      if (!v || !take(")")) return std::nullopt;
      return v;
    }
    skipBlanks();
    if (m_at < m_s.size() && m_s[m_at] == 'n') {
      ++m_at;
      return m_n;
    }
    if (m_at < m_s.size() && std::isdigit(static_cast<unsigned char>(m_s[m_at]))) {
      std::uint64_t v = 0;
      while (m_at < m_s.size() && std::isdigit(static_cast<unsigned char>(m_s[m_at]))) {
        // Refused while v * 10 + 9 still fits, so the next line cannot wrap whatever the digit is.
        if (v > (UINT64_MAX - 9) / 10) return std::nullopt;
        v = v * 10 + std::uint64_t(m_s[m_at++] - '0');
      }
      return v;
    }
    return std::nullopt;
  }

  std::string_view m_s;
  std::uint64_t m_n;
  size_t m_at = 0;
};

// The header's value for `field` ("Plural-Forms"), up to its line's end.
std::string_view headerField(std::string_view header, std::string_view field) {
  // The ':' right after the name keeps a longer field with the same beginning from matching. The
  // value keeps the blank after the colon.
  for (size_t from = 0; from < header.size();) {
    size_t end = header.find('\n', from);
    if (end == std::string_view::npos) end = header.size();
    std::string_view line = header.substr(from, end - from);
    if (line.size() > field.size() && line.substr(0, field.size()) == field && line[field.size()] == ':')
      return line.substr(field.size() + 1);
    from = end + 1;
  }
  return {};
}

}  // namespace

std::optional<std::uint64_t> evaluatePluralRule(std::string_view rule, std::uint64_t n) {
  if (rule.size() > kMaxRuleLength) return std::nullopt;
  return RuleParser(rule, n).run();
}

Result<MessageCatalogue> MessageCatalogue::read(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec)
    return fail(CatalogueError::Unreadable, i18n("The interface's texts could not be read."),
                "catalogue: " + ec.message());
  // Tested before the buffer is allocated, so a huge file costs no memory.
  if (size > kMaxBytes) return damaged(std::to_string(size) + " bytes, more than a catalogue holds");
  std::ifstream in(file, std::ios::binary);
  std::string bytes(size, '\0');
  // A file that shrank after its size was taken gives a short read and fails here.
  if (!in.read(bytes.data(), std::streamsize(size)))
    return fail(CatalogueError::Unreadable, i18n("The interface's texts could not be read."), "catalogue: read failed");
  return parse(std::move(bytes));
}

Result<MessageCatalogue> MessageCatalogue::parse(std::string bytes) {
  if (bytes.size() > kMaxBytes) return damaged("more bytes than a catalogue holds");
  // The header words read below end at byte 20, so this check covers them all.
  if (bytes.size() < 28) return damaged("too short for a catalogue");
  std::uint32_t magic = 0;
  std::memcpy(&magic, bytes.data(), 4);
  if (magic != kMagic && magic != kSwappedMagic) return damaged("not a compiled catalogue");
  const bool swapped = magic == kSwappedMagic;
  // Major revisions 0 and 1 share the tables read here.
  if ((word(bytes, 4, swapped) >> 16) > 1) return damaged("an unknown revision");
  // Widened to 64 bits for the sums below: a count of 0x20000000 times 8 would wrap to 0 in 32
  // bits and pass the check.
  const std::uint64_t count = word(bytes, 8, swapped);
  const std::uint64_t originals = word(bytes, 12, swapped);
  const std::uint64_t translations = word(bytes, 16, swapped);
  if (originals + count * 8 > bytes.size() || translations + count * 8 > bytes.size())
    return damaged("its tables run past its end");

  MessageCatalogue catalogue;
  // The count is bounded by the table check above, so a damaged one can't reserve more than an
  // eighth of the file's size in entries.
  catalogue.m_entries.reserve(size_t(count));
  std::optional<Entry> header;
  // msgfmt writes each text once, so the texts hold no more bytes than the file. Entries that
  // share one long text would make the key scans and the sort below take time in the square of
  // the file's size.
  std::uint64_t claimed = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto stringAt = [&](std::uint64_t table) -> std::optional<std::pair<std::uint32_t, std::uint32_t>> {
      const std::uint64_t length = word(bytes, size_t(table + i * 8), swapped);
      const std::uint64_t offset = word(bytes, size_t(table + i * 8 + 4), swapped);
      // Each string ends with a NUL that its length leaves out.
      if (offset + length >= bytes.size() || bytes[size_t(offset + length)] != '\0') return std::nullopt;
      return std::pair{std::uint32_t(offset), std::uint32_t(length)};
    };
    const auto original = stringAt(originals);
    const auto translation = stringAt(translations);
    if (!original || !translation) return damaged("entry " + std::to_string(i) + " runs past its end");
    // The 2 stands for the two closing NULs, which the lengths leave out.
    claimed += std::uint64_t(original->second) + translation->second + 2;
    if (claimed > bytes.size()) return damaged("its texts claim more bytes than it holds");
    Entry e;
    e.original = original->first;
    // The key is the text up to the first NUL; a counted text's English plural follows it.
    e.originalLength = std::uint32_t(std::strlen(bytes.data() + original->first));
    e.translation = translation->first;
    e.translationLength = translation->second;
    // The empty key marks the catalogue's header. It stays out of the table, so a lookup never
    // returns it as a translation; if there are several, the last one counts.
    if (e.originalLength == 0) {
      header = e;
      continue;
    }
    catalogue.m_entries.push_back(e);
  }
  // Moved before the first use of original() or translation(), which resolve an entry's offsets in
  // these bytes. The offsets stay right across the move, where pointers might not.
  catalogue.m_bytes = std::move(bytes);
  if (header) {
    const std::string_view forms = headerField(catalogue.translation(*header), "Plural-Forms");
    if (!forms.empty()) {
      const size_t nplurals = forms.find("nplurals=");
      const size_t plural = forms.find("plural=", nplurals == std::string_view::npos ? 0 : nplurals + 9);
      if (nplurals == std::string_view::npos || plural == std::string_view::npos)
        return damaged("a plural rule without its parts");
      // From "nplurals=2; plural=n != 1;" this reads 2, and the rule below becomes "n != 1". At
      // most three characters reach atoi, so the number can't overflow.
      const int n = std::atoi(std::string(forms.substr(nplurals + 9, 3)).c_str());
      std::string_view rule = forms.substr(plural + 7);
      rule = rule.substr(0, rule.find(';'));
      // One trial count is enough: both branches and both operands are parsed whatever their
      // values, and dividing by zero gives 0, so a rule that reads for 1 reads for every n.
      if (n < 1 || n > 6 || !evaluatePluralRule(rule, 1)) return damaged("a plural rule that cannot be read");
      catalogue.m_pluralForms = n;
      catalogue.m_pluralRule = std::string(rule);
    }
  }
  // entry() searches with this same comparison, so the two must change together. Sorting here
  // means the order of the file doesn't matter.
  std::sort(catalogue.m_entries.begin(), catalogue.m_entries.end(),
            [&](const Entry& a, const Entry& b) { return catalogue.original(a) < catalogue.original(b); });
  return catalogue;
}

// lower_bound stops at the first key not less than the one sought, which may be a different key,
// hence the equality test. The pointer goes into m_entries.
const MessageCatalogue::Entry* MessageCatalogue::entry(std::string_view key) const {
  auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                             [&](const Entry& e, std::string_view k) { return original(e) < k; });
  if (it == m_entries.end() || original(*it) != key) return nullptr;
  return &*it;
}

std::optional<std::string_view> MessageCatalogue::find(std::string_view key) const {
  const Entry* e = entry(key);
  // msgfmt leaves untranslated texts out; an empty translation is one too.
  if (!e || e->translationLength == 0) return std::nullopt;
  const std::string_view forms = translation(*e);
  // A counted text holds its forms one after another with NULs between; a plain lookup gets the
  // first.
  return forms.substr(0, forms.find('\0'));
}

// A rule may give a number beyond the declared forms. With two forms, an index of 2 falls back to
// 0 rather than reaching past them.
size_t MessageCatalogue::pluralIndex(std::uint64_t n) const {
  const auto index = evaluatePluralRule(m_pluralRule, n);
  return index && *index < std::uint64_t(m_pluralForms) ? size_t(*index) : 0;
}

std::optional<std::string_view> MessageCatalogue::findPlural(std::string_view key, std::uint64_t n) const {
  const Entry* e = entry(key);
  if (!e || e->translationLength == 0) return std::nullopt;
  std::string_view forms = translation(*e);
  // Drops one form for each step: with "a", "b" and "c" joined by NULs and index 2, "a" and then
  // "b" go, and "c" is left.
  for (size_t index = pluralIndex(n); index > 0; --index) {
    const size_t nul = forms.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;  // fewer forms than the rule names
    forms.remove_prefix(nul + 1);
  }
  forms = forms.substr(0, forms.find('\0'));
  // A form left empty counts as untranslated, so lookupPlural() shows the English text instead of
  // nothing.
  if (forms.empty()) return std::nullopt;
  return forms;
}

}  // namespace dorvu::internal
