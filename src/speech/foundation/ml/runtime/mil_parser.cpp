/*
 * Turns the text of a MIL program into a Program value, or into an error that names the line at
 * fault. The Lexer first cuts the whole text into tokens; the Parser then walks them by recursive
 * descent, with one method per grammar form and a shared cursor that moves forward through next().
 * Syntax errors are thrown as ParseFailure from any depth and caught in parseMilProgram, so the
 * methods in between carry no error results. Weights kept in a blob file are recorded as a path
 * and an offset, not read here.
 */
#include "speech/foundation/ml/runtime/mil_parser.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace sonvexa::runtime {
namespace {

// "->" is a single Punct token, so the parser can expect it in one step.
enum class Tok { Ident, Number, String, Punct, End };

// Holds its own copy of the text; a String has its quotes removed and its escapes resolved.
struct Token {
  Tok kind;
  std::string text;
  // For a string that spans lines this is the line of the closing quote, since the braced
  // initialiser runs string() before it reads m_line.
  int line;
};

// A separate type, so that parseMilProgram turns syntax errors into a result while other
// exceptions, such as std::bad_alloc, still pass through.
struct ParseFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Generous limits: they only stop hostile text from exhausting memory or the stack.
constexpr int kMaxDepth = 64;
// Bounds both the dims in types and the flexible sizes. As a power of two it is exact as a double,
// which the comparison in sizes() needs.
constexpr int64_t kMaxDim = int64_t{1} << 40;

class Lexer {
 public:
  explicit Lexer(std::string_view s) : m_s(s) {}

  // The order of the tests settles what a '-' means: before a digit or '.' it starts a number,
  // before '>' it makes an arrow, and otherwise it stands alone, as in "-inf". A '+' that starts
  // no number is an unexpected character.
  std::vector<Token> run() {
    std::vector<Token> out;
    while (true) {
      skipSpace();
      if (m_i >= m_s.size()) break;
      const char c = m_s[m_i];
      if (isIdentStart(c)) {
        size_t j = m_i;
        while (j < m_s.size() && isIdentChar(m_s[j])) ++j;
        out.push_back({Tok::Ident, std::string(m_s.substr(m_i, j - m_i)), m_line});
        m_i = j;
      } else if (isDigit(c) ||
                 ((c == '-' || c == '+') && m_i + 1 < m_s.size() && (isDigit(m_s[m_i + 1]) || m_s[m_i + 1] == '.'))) {
        out.push_back({Tok::Number, number(), m_line});
      } else if (c == '"') {
        out.push_back({Tok::String, string(), m_line});
      } else if (c == '-' && m_i + 1 < m_s.size() && m_s[m_i + 1] == '>') {
        out.push_back({Tok::Punct, "->", m_line});
        m_i += 2;
      } else if (std::string_view("()[]{}<>,=;-?").find(c) != std::string_view::npos) {
        out.push_back({Tok::Punct, std::string(1, c), m_line});
        ++m_i;
      } else {
        throw ParseFailure("line " + std::to_string(m_line) + ": unexpected character '" + std::string(1, c) + "'");
      }
    }
    // The parser relies on this closing token: it makes the list non-empty and gives peek()
    // something to stop at.
    out.push_back({Tok::End, "", m_line});
    return out;
  }

 private:
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }
  static bool isIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
  // '@' may appear inside a name but cannot start one.
  static bool isIdentChar(char c) { return isIdentStart(c) || isDigit(c) || c == '@'; }

  // A comment is skipped up to its newline but not past it, so the next turn of the outer loop
  // counts that line.
  void skipSpace() {
    while (m_i < m_s.size()) {
      const char c = m_s[m_i];
      if (c == '\n') {
        ++m_line;
        ++m_i;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++m_i;
      } else if (c == '/' && m_i + 1 < m_s.size() && m_s[m_i + 1] == '/') {
        while (m_i < m_s.size() && m_s[m_i] != '\n') ++m_i;
      } else {
        break;
      }
    }
  }

  // Takes a generous run of characters and checks no syntax: "1.2.3" or "12f" comes out as one
  // token, and the strtod or strtoll call that converts it must refuse it.
  std::string number() {
    size_t j = m_i;
    if (m_s[j] == '-' || m_s[j] == '+') ++j;
    while (j < m_s.size()) {
      const char c = m_s[j];
      // A sign belongs to the number right after an exponent letter. In "1e-5" the '-' follows an
      // exponent and is kept; in "0x1e-5" the 'e' is a hex digit, so the token ends at "0x1e".
      // "0x1p-3" is kept whole, because 'p' marks a hex exponent.
      const bool expSign = (c == '-' || c == '+') && j > m_i &&
                           (m_s[j - 1] == 'e' || m_s[j - 1] == 'E' || m_s[j - 1] == 'p' || m_s[j - 1] == 'P') &&
                           !(m_s[j - 1] == 'e' && isHexNumber(m_i, j));
      if (isDigit(c) || c == '.' || c == 'x' || c == 'X' || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
          c == 'p' || c == 'P' || expSign) {
        ++j;
      } else {
        break;
      }
    }
    std::string t(m_s.substr(m_i, j - m_i));
    m_i = j;
    return t;
  }

  // Searches the characters before `to` for "0x" rather than testing the first two, so a leading
  // sign does not hide it.
  bool isHexNumber(size_t from, size_t to) const {
    for (size_t k = from; k + 1 < to; ++k)
      if (m_s[k] == '0' && (m_s[k + 1] == 'x' || m_s[k + 1] == 'X')) return true;
    return false;
  }

  // Starts on the opening quote and leaves m_i just past the closing one.
  std::string string() {
    std::string out;
    size_t j = m_i + 1;
    while (true) {
      if (j >= m_s.size()) throw ParseFailure("line " + std::to_string(m_line) + ": unterminated string");
      const char c = m_s[j];
      if (c == '"') break;
      if (c == '\n') ++m_line;
      if (c == '\\' && j + 1 < m_s.size()) {
        const char e = m_s[j + 1];
        // Only n and t have a special meaning; any other escaped character stands for itself,
        // which covers \" and \\.
        out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        j += 2;
        continue;
      }
      out += c;
      ++j;
    }
    m_i = j + 1;
    return out;
  }

  // A view, so the caller's text must outlive the lexer; the tokens do not depend on it.
  std::string_view m_s;
  size_t m_i = 0;
  int m_line = 1;
};

bool isScalarTypeName(const std::string& s) { return dtypeFromName(s).has_value(); }

class Parser {
 public:
  // The list must end with an End token, as Lexer::run makes it; an empty one would make the
  // size() - 1 in peek() wrap round.
  explicit Parser(std::vector<Token> toks) : m_t(std::move(toks)) {}

  // Reads program(version)[attributes]{functions}, where the attributes may be absent. At least
  // one function is required, and nothing may follow the closing brace.
  Program program() {
    Program p;
    expectIdent("program");
    expect("(");
    if (peek().kind != Tok::Number) fail("program version expected");
    // Kept as text, so the version is stored just as it was written.
    p.version = next().text;
    expect(")");
    if (isPunct("[")) skipAttributes();
    expect("{");
    while (!isPunct("}")) {
      if (peek().kind == Tok::End) fail("missing '}' at the end of the program");
      p.functions.push_back(function());
    }
    expect("}");
    if (peek().kind != Tok::End) fail("text after the end of the program");
    if (p.functions.empty()) fail("program has no function");
    return p;
  }

 private:
  // Reports the token at the cursor. A check made after next() therefore names the token that
  // follows the bad one, which is why such messages also quote the bad value.
  [[noreturn]] void fail(const std::string& what) const {
    throw ParseFailure("line " + std::to_string(peek().line) + ": " + what +
                       (peek().kind == Tok::End ? " (at end of text)" : " near '" + peek().text + "'"));
  }

  // Looking past the end gives the End token again, so callers can look ahead without a bounds
  // check.
  const Token& peek(size_t ahead = 0) const {
    const size_t i = std::min(m_p + ahead, m_t.size() - 1);
    return m_t[i];
  }
  // The cursor stays on End once it gets there. The reference returned points into m_t, which does
  // not change while parsing, so it remains valid after further calls.
  const Token& next() {
    const Token& t = m_t[m_p];
    if (m_p + 1 < m_t.size()) ++m_p;
    return t;
  }
  bool isPunct(std::string_view p, size_t ahead = 0) const {
    return peek(ahead).kind == Tok::Punct && peek(ahead).text == p;
  }
  void expect(std::string_view p) {
    if (!isPunct(p)) fail("expected '" + std::string(p) + "'");
    next();
  }
  void expectIdent(std::string_view s) {
    if (peek().kind != Tok::Ident || peek().text != s) fail("expected '" + std::string(s) + "'");
    next();
  }
  std::string ident() {
    if (peek().kind != Tok::Ident) fail("name expected");
    return next().text;
  }

  // Counts the nested calls of type, attributeValue, argument and elements together. With a limit
  // of 64, the 65th guard alive at once ends the parse with an error before the stack runs out.
  struct DepthGuard {
    explicit DepthGuard(Parser& p) : parser(p) {
      if (++parser.m_depth > kMaxDepth) parser.fail("nesting too deep");
    }
    ~DepthGuard() { --parser.m_depth; }
    Parser& parser;
  };

  void skipAttributes() {
    // Program-level attributes (build information) carry nothing the runtime needs.
    expect("[");
    // Starts at 1 for the "[" just taken. The three bracket kinds share one count, and brackets
    // inside strings do not disturb it, as those are String tokens.
    int depth = 1;
    while (depth > 0) {
      if (peek().kind == Tok::End) fail("unterminated attribute list");
      const Token& t = next();
      if (t.kind == Tok::Punct && (t.text == "[" || t.text == "(" || t.text == "{")) ++depth;
      if (t.kind == Tok::Punct && (t.text == "]" || t.text == ")" || t.text == "}")) --depth;
    }
  }

  // Reads func name<opset>(type name, ...)[attributes]{statements} -> (names); where the opset,
  // the attributes and the last semicolon are optional. The list loops here and below ask for a
  // comma unless the closing bracket is next, so a trailing comma is accepted.
  Function function() {
    Function f;
    expectIdent("func");
    f.name = ident();
    if (isPunct("<")) {
      next();
      f.opset = ident();
      expect(">");
    }
    expect("(");
    while (!isPunct(")")) {
      NamedValue v;
      v.type = type();
      v.name = ident();
      for (const auto& q : f.params)
        if (q.name == v.name) fail("parameter '" + v.name + "' declared twice");
      f.params.push_back(std::move(v));
      if (!isPunct(")")) expect(",");
    }
    expect(")");
    if (isPunct("[")) functionAttributes(f);
    expect("{");
    while (!isPunct("}")) {
      if (peek().kind == Tok::End) fail("missing '}' at the end of function '" + f.name + "'");
      f.ops.push_back(statement());
    }
    expect("}");
    expect("->");
    expect("(");
    while (!isPunct(")")) {
      f.outputs.push_back(ident());
      if (!isPunct(")")) expect(",");
    }
    expect(")");
    if (isPunct(";")) next();
    if (f.outputs.empty()) fail("function '" + f.name + "' returns nothing");
    return f;
  }

  // A value of a function attribute: tuples, dicts and lists all read as lists.
  struct Node {
    // Booleans are stored as Num, with 1 for true and 0 for false.
    enum class Kind { List, Str, Num } kind = Kind::List;
    std::string str;
    double num = 0;
    std::vector<Node> items;
  };

  Node attributeValue() {
    DepthGuard guard(*this);
    Node n;
    if (isPunct("(") || isPunct("[") || isPunct("{")) {
      const std::string close = isPunct("(") ? ")" : isPunct("[") ? "]" : "}";
      next();
      while (!isPunct(close)) {
        if (peek().kind == Tok::End) fail("unterminated attribute value");
        n.items.push_back(attributeValue());
        if (!isPunct(close)) expect(",");
      }
      next();
      return n;
    }
    // The type is dropped and the bracket after it is read as a list, so int32(5) becomes a list
    // holding the number 5, not the number itself.
    if (startsType() && (isPunct("<", 1) || isPunct("(", 1))) {
      (void)type();
      return attributeValue();
    }
    if (peek().kind == Tok::String) {
      n.kind = Node::Kind::Str;
      n.str = next().text;
      return n;
    }
    if (peek().kind == Tok::Number) {
      n.kind = Node::Kind::Num;
      n.num = parseNumber(next().text);
      return n;
    }
    if (peek().kind == Tok::Ident && (peek().text == "true" || peek().text == "false")) {
      n.kind = Node::Kind::Num;
      n.num = next().text == "true" ? 1 : 0;
      return n;
    }
    fail("attribute value expected");
  }

  // Every value is parsed, because that is how the cursor gets past it, but only the flexible
  // shapes are kept.
  void functionAttributes(Function& f) {
    expect("[");
    while (!isPunct("]")) {
      const std::string key = ident();
      expect("=");
      if (startsType()) (void)type();
      const Node value = attributeValue();
      if (key == "FlexibleShapeInformation") flexibleShapes(value, f);
      if (!isPunct("]")) expect(",");
    }
    expect("]");
  }

  // Sizes arrive as doubles, so each must be whole and in range before the cast. With
  // allowUnbounded, -1 is let through as the mark for no upper limit.
  std::vector<int64_t> sizes(const Node& n, bool allowUnbounded) const {
    std::vector<int64_t> out;
    if (n.kind != Node::Kind::List) fail("flexible shapes: a list of sizes expected");
    for (const Node& e : n.items) {
      if (e.kind != Node::Kind::Num || e.num != std::floor(e.num) || e.num > static_cast<double>(kMaxDim) ||
          e.num < (allowUnbounded ? -1 : 0))
        fail("flexible shapes: bad size");
      out.push_back(static_cast<int64_t>(e.num));
    }
    return out;
  }

  // Entries are (name, value) pairs.
  template <class Fn>
  void entries(const Node& list, Fn fn) const {
    if (list.kind != Node::Kind::List) fail("flexible shapes: a list of entries expected");
    for (const Node& e : list.items) {
      if (e.kind != Node::Kind::List || e.items.size() != 2 || e.items[0].kind != Node::Kind::Str)
        fail("flexible shapes: an entry is not a (name, value) pair");
      fn(e.items[0].str, e.items[1]);
    }
  }

  // Searches the nested lists for a pair whose first item is one of the three known names. Other
  // lists are searched item by item, and strings and numbers end the search at once.
  void flexibleShapes(const Node& n, Function& f) {
    if (n.kind != Node::Kind::List) return;
    if (n.items.size() == 2 && n.items[0].kind == Node::Kind::Str) {
      const std::string& what = n.items[0].str;
      if (what == "DefaultShapes") {
        entries(n.items[1],
                [&](const std::string& name, const Node& v) { f.flexibleShapes[name].defaultShape = sizes(v, false); });
        return;
      }
      if (what == "RangeDims") {
        entries(n.items[1], [&](const std::string& name, const Node& v) {
          auto& ranges = f.flexibleShapes[name].ranges;
          // A second entry for the same input replaces its earlier ranges instead of adding to
          // them.
          ranges.clear();
          if (v.kind != Node::Kind::List) fail("flexible shapes: ranges expected");
          for (const Node& r : v.items) {
            const auto b = sizes(r, true);
            // (1, -1) means one or more and passes; (4, 2) fails because the upper bound is below
            // the lower; (-1, 5) fails because a lower bound cannot be open.
            if (b.size() != 2 || b[0] < 0 || (b[1] >= 0 && b[1] < b[0]))
              fail("flexible shapes: a range of input '" + name + "' is not (lower, upper)");
            ranges.emplace_back(b[0], b[1]);
          }
        });
        return;
      }
      if (what == "EnumeratedShapes") {
        // Either (input, shape) pairs or named configurations of (input, shape) pairs.
        entries(n.items[1], [&](const std::string& name, const Node& v) {
          // Told apart by the first item: in ("x", [1, 80]) it is a number, so the name is an
          // input. In ("c", [("x", [1, 80])]) it is a pair, so "c" is only a label and is dropped.
          const bool shape = v.kind == Node::Kind::List && (v.items.empty() || v.items[0].kind == Node::Kind::Num);
          if (shape) {
            f.flexibleShapes[name].enumerated.push_back(sizes(v, false));
            return;
          }
          entries(v, [&](const std::string& input, const Node& s) {
            f.flexibleShapes[input].enumerated.push_back(sizes(s, false));
          });
        });
        return;
      }
    }
    for (const Node& e : n.items) flexibleShapes(e, f);
  }

  // Reads one type and rebuilds its text from the parsed parts, so spacing in the source does not
  // affect it.
  ValueType type() {
    DepthGuard guard(*this);
    ValueType t;
    const int startLine = peek().line;
    (void)startLine;
    const std::string head = ident();
    if (head == "tensor") {
      expect("<");
      const std::string dt = ident();
      auto d = dtypeFromName(dt);
      if (!d) fail("unknown element type '" + dt + "'");
      t.dtype = *d;
      expect(",");
      if (isPunct("?")) {
        next();
        // Kept apart from empty dims, which mean a tensor of rank 0 that holds one value.
        t.unknownRank = true;
      } else {
        expect("[");
        while (!isPunct("]")) {
          if (peek().kind == Tok::Number) {
            const std::string& n = next().text;
            char* end = nullptr;
            errno = 0;
            const long long v = std::strtoll(n.c_str(), &end, 10);
            // errno catches a value too big for long long, and *end catches a token that is not
            // plain decimal, such as "1.5" or "0x10", where strtoll stops early.
            if (errno || *end || v < 0 || v > kMaxDim) fail("bad dimension '" + n + "'");
            t.dims.push_back(v);
          } else if (peek().kind == Tok::Ident) {
            next();  // a symbolic dimension
            // The symbol's name is not kept: like '?', it becomes -1, so two dims that share a
            // symbol are not tied together.
            t.dims.push_back(-1);
          } else if (isPunctQuestion()) {
            next();
            t.dims.push_back(-1);
          } else {
            fail("dimension expected");
          }
          if (!isPunct("]")) expect(",");
        }
        expect("]");
      }
      expect(">");
      t.text = "tensor<" + dt + ", " + dimsText(t) + ">";
    } else if (head == "state") {
      expect("<");
      ValueType inner = type();
      expect(">");
      if (inner.kind != ValueType::Kind::Tensor) fail("state must wrap a tensor");
      // The element type and dims are those of the wrapped tensor; just the kind and the text
      // differ.
      t = inner;
      t.kind = ValueType::Kind::State;
      t.text = "state<" + inner.text + ">";
    } else if (head == "dict" || head == "list" || head == "tuple") {
      expect("<");
      while (!isPunct(">")) {
        // The inner types are checked for syntax and then dropped, so the result records no more
        // than the word list, dict or tuple.
        if (isPunct("?")) next();  // a list of unknown length
        else (void)type();
        if (!isPunct(">")) expect(",");
      }
      expect(">");
      t.kind = ValueType::Kind::Other;
      t.text = head;
    } else if (auto d = dtypeFromName(head)) {
      t.dtype = *d;
      t.scalar = true;
      t.text = head;
    } else {
      fail("type expected");
    }
    return t;
  }

  bool isPunctQuestion() const { return peek().kind == Tok::Punct && peek().text == "?"; }

  static std::string dimsText(const ValueType& t) {
    std::string s = "[";
    for (size_t i = 0; i < t.dims.size(); ++i) {
      if (i) s += ", ";
      s += t.dims[i] < 0 ? "?" : std::to_string(t.dims[i]);
    }
    return s + "]";
  }

  // Looks without consuming. A value may itself be called "list" or "state", so argument() and
  // attributeValue() also want "<" or "(" next before they read a type.
  bool startsType() const {
    if (peek().kind != Tok::Ident) return false;
    const std::string& s = peek().text;
    return s == "tensor" || s == "state" || s == "dict" || s == "list" || s == "tuple" || isScalarTypeName(s);
  }

  NamedValue typedName() {
    NamedValue v;
    v.type = type();
    v.name = ident();
    return v;
  }

  Operation statement() {
    Operation op;
    // Taken before the outputs are read, so it is the line where the statement begins.
    op.line = peek().line;
    // Forms: `T a, T b = op(...)`, `(T a, T b) = op(...)`, `op(...)` (no outputs).
    if (isPunct("(")) {
      next();
      while (!isPunct(")")) {
        op.outputs.push_back(typedName());
        if (!isPunct(")")) expect(",");
      }
      expect(")");
      expect("=");
    } else if (!(peek().kind == Tok::Ident && isPunct("(", 1) && !isScalarTypeName(peek().text))) {
      // Reached when the statement does not open with a plain name and "(", which is the form
      // without outputs. A scalar type name before "(" is not taken for an operation.
      while (true) {
        op.outputs.push_back(typedName());
        if (isPunct("=")) break;
        expect(",");
      }
      expect("=");
    }
    op.type = ident();
    expect("(");
    while (!isPunct(")")) {
      std::string key = ident();
      expect("=");
      // Inputs are kept as a list in source order, so repeats are looked for one by one; the same
      // goes for attributes.
      for (const auto& in : op.inputs)
        if (in.first == key) fail("input '" + key + "' given twice");
      op.inputs.emplace_back(std::move(key), argument());
      if (!isPunct(")")) expect(",");
    }
    expect(")");
    if (isPunct("[")) {
      next();
      while (!isPunct("]")) {
        std::string key = ident();
        expect("=");
        Argument a = argument();
        // The name goes to op.name and does not appear among the attributes.
        if (key == "name") {
          if (a.kind != Argument::Kind::Literal || a.literal.strings.size() != 1)
            fail("operation name must be a string");
          op.name = a.literal.strings[0];
        } else {
          for (const auto& at : op.attributes)
            if (at.first == key) fail("attribute '" + key + "' given twice");
          op.attributes.emplace_back(std::move(key), std::move(a));
        }
        if (!isPunct("]")) expect(",");
      }
      expect("]");
    }
    // Tested before the semicolon so that an operation with a body gets a clear message instead of
    // "expected ';'".
    if (isPunct("{")) fail("nested blocks (op '" + op.type + "') are not supported");
    expect(";");
    return op;
  }

  // An argument is a tuple in parentheses, a literal that starts with its type, or the name of
  // another value. Tuples may nest.
  Argument argument() {
    DepthGuard guard(*this);
    Argument a;
    if (isPunct("(")) {
      next();
      a.kind = Argument::Kind::Tuple;
      while (!isPunct(")")) {
        a.elements.push_back(argument());
        if (!isPunct(")")) expect(",");
      }
      expect(")");
      return a;
    }
    if (startsType() && (isPunct("<", 1) || isPunct("(", 1))) {
      a.kind = Argument::Kind::Literal;
      a.literal = literal();
      return a;
    }
    a.kind = Argument::Kind::Name;
    a.name = ident();
    return a;
  }

  // After the type come parentheses holding a blob reference, a braced body, a list of values or
  // nothing.
  Literal literal() {
    Literal lit;
    lit.type = type();
    expect("(");
    if (peek().kind == Tok::Ident && peek().text == "BLOBFILE") {
      next();
      lit.blob = blobRef();
    } else if (isPunct("{")) {
      // The braced content is skipped, so such a literal carries no values.
      skipBraces();
    } else if (!isPunct(")")) {
      elements(lit);
    }
    expect(")");
    // Blob literals have no values here to count, and dict, list and tuple types have no shape to
    // count against.
    if (!lit.blob && lit.type.kind == ValueType::Kind::Tensor) checkCount(lit);
    return lit;
  }

  void skipBraces() {
    // The caller stands on "{", so the first turn raises the count to 1; testing at the bottom
    // keeps the loop from ending before that.
    int depth = 0;
    do {
      if (peek().kind == Tok::End) fail("unterminated '{'");
      const Token& t = next();
      if (t.kind == Tok::Punct && t.text == "{") ++depth;
      if (t.kind == Tok::Punct && t.text == "}") --depth;
    } while (depth > 0);
  }

  void checkCount(const Literal& lit) {
    // elements() fills one of the two vectors, chosen by the element type, so only that one is
    // counted.
    const size_t have = lit.type.dtype == DType::String ? lit.strings.size() : lit.numbers.size();
    if (lit.type.scalar || (!lit.type.unknownRank && lit.type.dims.empty())) {
      if (have != 1) fail("a scalar literal needs exactly one value");
      return;
    }
    if (lit.type.unknownRank) fail("a literal needs a known shape");
    int64_t n = 1;
    for (int64_t d : lit.type.dims) {
      if (d < 0) fail("a literal needs a known shape");
      // Dividing first keeps the product from overflowing: with n = 2^39 and d = 3 the limit is
      // about 0.67 · 2^39, so it fails before the multiply. A zero dim skips the division, makes n
      // 0, and the literal must then be empty.
      if (d != 0 && n > (int64_t{1} << 40) / d) fail("literal too large");
      n *= d;
    }
    if (static_cast<int64_t>(have) != n)
      fail("literal has " + std::to_string(have) + " values for shape " + dimsText(lit.type));
  }

  // Flattens nested lists in reading order, so [[1, 2], [3, 4]] is stored as 1, 2, 3, 4;
  // checkCount then compares the total with the shape.
  void elements(Literal& lit) {
    DepthGuard guard(*this);
    if (isPunct("[")) {
      next();
      while (!isPunct("]")) {
        elements(lit);
        if (!isPunct("]")) expect(",");
      }
      expect("]");
      return;
    }
    const Token& t = peek();
    if (t.kind == Tok::String) {
      if (lit.type.dtype != DType::String) fail("string value in a non-string literal");
      lit.strings.push_back(next().text);
      return;
    }
    if (lit.type.dtype == DType::String) fail("string value expected");
    double v;
    if (t.kind == Tok::Ident && (t.text == "true" || t.text == "false")) {
      v = t.text == "true" ? 1 : 0;
      next();
    } else if (t.kind == Tok::Ident && (t.text == "inf" || t.text == "nan" || t.text == "NaN")) {
      v = t.text == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
      next();
    } else if (isPunct("-") && peek(1).kind == Tok::Ident && peek(1).text == "inf") {
      // Two steps, because the lexer joins a '-' only to a digit or '.', so "-inf" arrives as a
      // sign and a name.
      next();
      next();
      v = -std::numeric_limits<double>::infinity();
    } else if (t.kind == Tok::Number) {
      v = parseNumber(next().text);
    } else {
      fail("value expected");
    }
    // Booleans are stored as numbers, so both true and 1 are accepted and end up as 1.
    if (lit.type.dtype == DType::Bool && v != 0 && v != 1) fail("bool literal must be 0 or 1");
    lit.numbers.push_back(v);
  }

  double parseNumber(const std::string& s) {
    // strtod reads C99 hex floats exactly; decimal values round once from double to the
    // element type, which is exact for every value an fp16/fp32 printer writes.
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // The whole token must be used up: for "1.2.3" strtod stops at the second point, and the rest
    // makes it an error.
    if (end == s.c_str() || *end != '\0') fail("bad number '" + s + "'");
    return v;
  }

  // Reads (path = ..., offset = ...) in either order; both are required, and any other field is an
  // error.
  BlobRef blobRef() {
    BlobRef ref;
    bool havePath = false, haveOffset = false;
    expect("(");
    while (!isPunct(")")) {
      const std::string key = ident();
      expect("=");
      Literal v = literal();
      if (key == "path") {
        if (v.strings.size() != 1) fail("BLOBFILE path must be a string");
        ref.path = v.strings[0];
        havePath = true;
      } else if (key == "offset") {
        // The offset passes through a double. The cap of 9.0e15 lies below 2^53, about 9.007e15,
        // up to which a double holds every integer exactly, so the cast loses nothing.
        if (v.numbers.size() != 1 || !isInteger(v.type.dtype) || v.numbers[0] < 0 || v.numbers[0] > 9.0e15)
          fail("BLOBFILE offset must be a non-negative integer");
        ref.offset = static_cast<uint64_t>(v.numbers[0]);
        haveOffset = true;
      } else {
        fail("unknown BLOBFILE field '" + key + "'");
      }
      if (!isPunct(")")) expect(",");
    }
    expect(")");
    if (!havePath || !haveOffset) fail("BLOBFILE needs a path and an offset");
    return ref;
  }

  std::vector<Token> m_t;
  // Index of the current token; it stays below m_t.size(), as next() does not step past the last
  // one.
  size_t m_p = 0;
  int m_depth = 0;
};

}  // namespace

Outcome<Program> parseMilProgram(std::string_view text) {
  try {
    std::vector<Token> toks = Lexer(text).run();
    Parser p(std::move(toks));
    return p.program();
  } catch (const ParseFailure& e) {
    return runtimeError(RuntimeErrorCode::MalformedProgram, std::string("model.mil: ") + e.what());
  }
}

}  // namespace sonvexa::runtime
