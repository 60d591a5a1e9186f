// Recursive-descent reader of Fluent resources. A broken entry is recorded as
// an error with its line and skipped up to the next line that can start an
// entry, as Fluent's junk recovery does; the rest of the resource still reads.
#include <algorithm>
#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "vornet-base/utf8.hpp"
#include "vornet-l10n/fluent.hpp"

namespace vornet::localization::fluent {
namespace {

// Thrown by fail() from any depth of the parser and caught in run(), which turns it into an entry
// of Resource::errors. The functions in between need no error returns of their own.
struct Failed {
  std::string message;
};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_id_char(char c) { return is_alpha(c) || is_digit(c) || c == '_' || c == '-'; }
// Function names take no lower-case letters: "NUMBER" passes, "Number" does not.
bool is_callee_char(char c) { return (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-'; }

// One piece of a pattern before indentation is removed.
struct Piece {
  enum class Kind { Text, Indent, Placeable } kind;
  std::string text;          // Text: the text; Indent: the line breaks before the indent
  std::size_t indent = 0;    // Indent: spaces at the start of the line
  // Set for Placeable pieces and null for the other kinds; dedent() moves it into the finished
  // pattern.
  std::unique_ptr<Expression> expression;
};

// Works on a view of the source, which must stay alive until run() returns. Each reading function
// starts at pos_ and leaves it just behind what it consumed, or throws.
class Parser {
 public:
  explicit Parser(std::string_view source) : s_(source) {}

  Resource run() {
    Resource resource;
    while (!eof()) {
      // Looks ahead with a separate index, so the spaces of a line that is not blank stay unread.
      // An indented line at this level therefore reaches message() with its space in front and
      // fails as an identifier.
      std::size_t at = pos_;
      while (at < s_.size() && s_[at] == ' ') ++at;
      if (at_line_end(at)) {  // a blank line
        next_line();
        continue;
      }
      const std::size_t line = line_;
      const std::size_t start = pos_;
      try {
        if (peek() == '#') {
          comment();
        } else {
          resource.messages.push_back(message());
        }
      } catch (const Failed& failed) {
        resource.errors.push_back({line, failed.message});
        // Go back to the entry's first line, since the failed attempt may have read into the next
        // entry. In "a = {" followed by "b = c", the placeable reads "b" before it fails; after
        // the rewind only the first line is skipped and "b = c" is still read as a message.
        pos_ = start;
        skip_junk();
      }
    }
    return resource;
  }

 private:
  [[nodiscard]] bool eof() const { return pos_ >= s_.size(); }
  // Past the end this gives '\0', so loops that wait for a certain character stop there without a
  // bounds check. A NUL in the source looks the same, which is why the loop over free text in
  // pattern() tests eof() too.
  [[nodiscard]] char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0';
  }
  // The end of the source counts as a line end; a carriage return without a line feed does not.
  [[nodiscard]] bool at_line_end(std::size_t at) const {
    return at >= s_.size() || s_[at] == '\n' || (s_[at] == '\r' && at + 1 < s_.size() && s_[at + 1] == '\n');
  }
  // Needs pos_ inside the source. Callers ensure this by peeking at a character first or by
  // checking the length.
  void advance() {
    if (s_[pos_] == '\n') ++line_;
    ++pos_;
  }
  void next_line() {
    while (!eof() && peek() != '\n') advance();
    if (!eof()) advance();
  }
  [[noreturn]] static void fail(std::string message) { throw Failed{std::move(message)}; }
  void expect(char c) {
    if (peek() != c) fail(fmt::format("Expected token: \"{}\"", c));
    advance();
  }
  void skip_inline_blank() {
    while (peek() == ' ') advance();
  }
  // Spaces and line breaks.
  void skip_blank() {
    while (peek() == ' ' || peek() == '\n' || (peek() == '\r' && peek(1) == '\n')) advance();
  }
  // Skips at least one line before testing, otherwise run() would try the same broken entry
  // forever. Only the first column is tested, so indented lines belong to the junk. A line
  // starting with '-' stops the skipping although message() rejects it, which gives each term its
  // own error.
  void skip_junk() {
    next_line();
    while (!eof()) {
      const char c = peek();
      if (is_alpha(c) || c == '#' || c == '-') return;
      next_line();
    }
  }

  // Accepts one to three hashes followed by a space or the line end; "####" and "#text" fail. The
  // text is dropped and leaves nothing in the Resource.
  void comment() {
    std::size_t hashes = 0;
    while (peek() == '#') {
      ++hashes;
      advance();
    }
    if (hashes > 3 || !(peek() == ' ' || at_line_end(pos_))) fail("Expected a comment");
    next_line();
  }

  // Must start with a letter, then takes letters, digits, '_' and '-'. It also reads variable
  // names, variant keys and the names of functions and their arguments.
  std::string identifier() {
    if (!is_alpha(peek())) fail("Expected an identifier");
    const std::size_t start = pos_;
    while (is_id_char(peek())) advance();
    return std::string(s_.substr(start, pos_ - start));
  }

  // A message needs a value: "foo =" with no indented text after it is an error.
  Message message() {
    if (peek() == '-') fail("Terms are not supported");
    Message m;
    m.id = identifier();
    skip_inline_blank();
    expect('=');
    m.value = pattern();
    if (!m.value) fail(fmt::format("Expected a value for message \"{}\"", m.id));
    return m;
  }

  // Looks past the line break at pos_: blank lines, then an indented line that
  // continues the pattern. Returns the position of the first non-space
  // character of that line, or npos when the pattern ends here.
  [[nodiscard]] std::size_t continuation(std::string& breaks, std::size_t& indent) const {
    // Works on a local index because the lines looked at may not belong to the pattern; pattern()
    // moves pos_ only after a position comes back. For "a", an empty line and "  b", breaks
    // becomes two line feeds and indent becomes 2.
    std::size_t at = pos_;
    breaks.clear();
    while (true) {
      if (at >= s_.size()) return std::string_view::npos;
      // Steps over the carriage return of a CRLF pair, so the stored breaks hold plain line feeds.
      if (s_[at] == '\r' && at + 1 < s_.size() && s_[at + 1] == '\n') ++at;
      if (s_[at] != '\n') return std::string_view::npos;
      ++at;
      breaks.push_back('\n');
      std::size_t spaces = 0;
      while (at < s_.size() && s_[at] == ' ') {
        ++at;
        ++spaces;
      }
      if (at_line_end(at)) continue;  // a blank line inside the pattern, or its end
      if (spaces == 0) return std::string_view::npos;
      const char c = s_[at];
      // These characters begin a variant, a default variant, an attribute or the end of a select
      // expression. Text that should start a continuation line with one of them has to be written
      // as a string literal in a placeable.
      if (c == '[' || c == '*' || c == '.' || c == '}') return std::string_view::npos;
      indent = spaces;
      return at;
    }
  }

  // Cuts the value into pieces and lets dedent() join them. A value written as an indented line
  // "Hi {$x}" with 4 spaces and a line "there" with 6 gives Indent 4, Text "Hi ", Placeable,
  // Indent 6, Text "there".
  std::optional<Pattern> pattern() {
    skip_inline_blank();
    std::vector<Piece> pieces;
    while (!eof()) {
      const char c = peek();
      if (c == '\n' || c == '\r') {
        if (c == '\r' && peek(1) != '\n') fail("Unexpected carriage return");
        std::string breaks;
        std::size_t indent = 0;
        const std::size_t at = continuation(breaks, indent);
        // pos_ stays on the line break, where run() or variants() carries on.
        if (at == std::string_view::npos) break;
        while (pos_ < at) advance();
        pieces.push_back({Piece::Kind::Indent, std::move(breaks), indent, nullptr});
      } else if (c == '{') {
        advance();
        pieces.push_back({Piece::Kind::Placeable, {}, 0, std::make_unique<Expression>(placeable())});
      } else if (c == '}') {
        // Variant values are read here too, so the brace that closes a select expression has to
        // start a line of its own; behind a variant's text it ends up here.
        fail("Unbalanced closing brace");
      } else {
        // The current character is none of the stop characters, so the run holds at least one
        // character and the outer loop moves on.
        const std::size_t start = pos_;
        while (!eof() && peek() != '{' && peek() != '}' && peek() != '\n' && peek() != '\r') advance();
        pieces.push_back({Piece::Kind::Text, std::string(s_.substr(start, pos_ - start)), 0, nullptr});
      }
    }
    return dedent(std::move(pieces));
  }

  static std::optional<Pattern> dedent(std::vector<Piece> pieces) {
    if (pieces.empty()) return std::nullopt;
    // The smallest indent of the continuation lines. It stays npos when there is no Indent piece,
    // and then nothing is subtracted from it; otherwise it is at most p.indent, so the subtraction
    // below cannot wrap. Text on the same line as '=' has no indent and does not count.
    std::size_t common = std::string::npos;
    for (const auto& p : pieces) {
      if (p.kind == Piece::Kind::Indent) common = std::min(common, p.indent);
    }
    Pattern out;
    // Joins neighbouring texts, so that the finished pattern has no two text elements in a row.
    auto append_text = [&](std::string text) {
      if (text.empty()) return;
      if (!out.empty() && !out.back().expression) {
        out.back().text += text;
      } else {
        out.push_back({std::move(text), nullptr});
      }
    };
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      auto& p = pieces[i];
      if (p.kind == Piece::Kind::Indent) {
        // A block pattern starts at its first line's content.
        std::string text = i == 0 ? std::string() : p.text;
        // Keeps the indent beyond the common one: with indents of 4 and 6, the second line keeps 2
        // spaces.
        text.append(p.indent - common, ' ');
        append_text(std::move(text));
      } else if (p.kind == Piece::Kind::Text) {
        append_text(std::move(p.text));
      } else {
        out.push_back({{}, std::move(p.expression)});
      }
    }
    // Trailing blank characters of the pattern are not part of it.
    if (!out.empty() && !out.back().expression) {
      auto& text = out.back().text;
      while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
      // Happens for a value such as "{$x} ", where the text after the placeable is a single space.
      if (text.empty()) out.pop_back();
    }
    if (out.empty()) return std::nullopt;
    return out;
  }

  // After "{".
  Expression placeable() {
    skip_blank();
    Expression inner = inline_expression();
    skip_blank();
    if (peek() == '-' && peek(1) == '>') {
      if (inner.kind == Expression::Kind::Select) fail("Expected a simple selector");
      advance();
      advance();
      skip_inline_blank();
      Expression select;
      select.kind = Expression::Kind::Select;
      // The selector is kept as the first argument of the Select expression.
      select.arguments.push_back(std::move(inner));
      select.variants = variants();
      skip_blank();
      expect('}');
      return select;
    }
    expect('}');
    return inner;
  }

  // Reads variants in source order until something other than '[' or '*' follows. At least one is
  // required, and exactly one of them must carry the '*'.
  std::vector<Variant> variants() {
    std::vector<Variant> out;
    bool has_default = false;
    while (true) {
      skip_blank();
      bool is_default = false;
      if (peek() == '*') {
        advance();
        is_default = true;
      }
      if (peek() != '[') {
        if (is_default) fail("Expected token: \"[\"");
        break;
      }
      advance();
      skip_blank();
      Variant v;
      v.is_default = is_default;
      // An identifier cannot start with a digit or '-', so the first character settles the kind of
      // key. A key such as "[1]" is kept both as the text "1" and as the number 1.
      if (is_digit(peek()) || peek() == '-') {
        const Expression n = number_literal();
        v.key = n.name;
        v.number = std::strtod(n.name.c_str(), nullptr);
      } else {
        v.key = identifier();
      }
      skip_blank();
      expect(']');
      // The value runs to a line that starts with the next key or the closing brace. In "[one] x
      // [other] y" on one line, all of "x [other] y" is the value of "one".
      auto value = pattern();
      if (!value) fail("Expected a value for a variant");
      v.value = std::move(*value);
      if (is_default) {
        if (has_default) fail("A select expression can only have one default variant");
        has_default = true;
      }
      out.push_back(std::move(v));
    }
    if (out.empty()) fail("Expected at least one variant after \"->\"");
    if (!has_default) fail("Expected one of the variants to be marked as default (*)");
    return out;
  }

  // Keeps the number as written, so "1.50" does not lose its final zero. "1." and a lone "-" fail.
  Expression number_literal() {
    const std::size_t start = pos_;
    if (peek() == '-') advance();
    if (!is_digit(peek())) fail("Expected a number literal");
    while (is_digit(peek())) advance();
    if (peek() == '.') {
      advance();
      if (!is_digit(peek())) fail("Expected a number literal");
      while (is_digit(peek())) advance();
    }
    Expression e;
    e.kind = Expression::Kind::Number;
    e.name = std::string(s_.substr(start, pos_ - start));
    return e;
  }

  // Called with pos_ on the opening quote. The result is in the expression's name with the escapes
  // decoded, and a literal cannot run over a line end.
  Expression string_literal() {
    advance();  // opening quote
    Expression e;
    e.kind = Expression::Kind::String;
    while (true) {
      if (eof() || at_line_end(pos_)) fail("Unterminated string literal");
      const char c = peek();
      if (c == '"') {
        advance();
        return e;
      }
      if (c == '\\') {
        advance();
        const char k = peek();
        if (k == '\\' || k == '"') {
          e.name.push_back(k);
          advance();
        } else if (k == 'u' || k == 'U') {
          const std::size_t digits = k == 'u' ? 4 : 6;
          advance();
          if (pos_ + digits > s_.size()) fail("Invalid unicode escape sequence");
          unsigned value = 0;
          const auto* first = s_.data() + pos_;
          const auto [end, ec] = std::from_chars(first, first + digits, value, 16);
          if (ec != std::errc() || end != first + digits || value > 0x10FFFF ||
              (value >= 0xD800 && value <= 0xDFFF)) {
            fail("Invalid unicode escape sequence");
          }
          for (std::size_t i = 0; i < digits; ++i) advance();
          append_utf8(e.name, static_cast<char32_t>(value));
        } else {
          fail("Unknown escape sequence");
        }
        continue;
      }
      e.name.push_back(c);
      advance();
    }
  }

  // The first character decides the kind. A name has to be a function call, so the parenthesis
  // after it is checked before the case of the name.
  Expression inline_expression() {
    const char c = peek();
    if (c == '"') return string_literal();
    if (is_digit(c) || c == '-') {
      if (c == '-' && !is_digit(peek(1))) fail("Terms are not supported");
      return number_literal();
    }
    if (c == '$') {
      advance();
      Expression e;
      e.kind = Expression::Kind::Variable;
      e.name = identifier();
      return e;
    }
    if (c == '{') fail("Nested placeables are not supported");
    if (!is_alpha(c)) fail("Expected an inline expression");
    const std::size_t start = pos_;
    std::string name = identifier();
    skip_inline_blank();
    if (peek() != '(') fail("Message references are not supported");
    if (!std::all_of(name.begin(), name.end(), is_callee_char)) {
      pos_ = start;
      fail("Expected a function name in upper case");
    }
    Expression call;
    call.kind = Expression::Kind::Function;
    call.name = std::move(name);
    advance();
    skip_blank();
    // At the end of the source peek() is '\0', so inline_expression() fails and the loop ends. A
    // comma may stand before the closing parenthesis.
    while (peek() != ')') {
      // A letter always means a named argument here, so a call cannot be an argument: "F(G($x))"
      // fails for the missing ':' after "G".
      if (is_alpha(peek())) {
        // A named argument: kept out of the call, as the functions here take none.
        identifier();
        skip_blank();
        expect(':');
        skip_blank();
        if (peek() == '"') {
          string_literal();
        } else {
          number_literal();
        }
      } else {
        Expression argument = inline_expression();
        call.arguments.push_back(std::move(argument));
      }
      skip_blank();
      if (peek() == ',') {
        advance();
        skip_blank();
      } else if (peek() != ')') {
        fail("Expected token: \")\"");
      }
    }
    advance();
    return call;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

}  // namespace

// Syntax errors do not escape as exceptions; they are returned in the Resource beside the messages
// that could be read.
Resource parse(std::string_view source) { return Parser(source).run(); }

// Gives "[]" for no errors, and for one error a text like [ParseError { line: 3, kind: "Expected
// an identifier" }]. The doubled braces are fmt's escape for single ones.
std::string debug_listing(std::span<const ParseError> errors) {
  std::string out = "[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("ParseError {{ line: {}, kind: \"{}\" }}", errors[i].line, errors[i].message);
  }
  out += "]";
  return out;
}

}  // namespace vornet::localization::fluent
