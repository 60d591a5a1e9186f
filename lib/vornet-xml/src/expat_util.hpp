#pragma once
// Small helpers around the expat tokenizer shared by the tree, the pre-scan and
// the pull reader.
#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace vornet::xml::detail {

// The hash salt of every parser in this process: drawn once from the system's
// random source, so names still hash unpredictably for whoever writes the file,
// without a random-number system call for each of the thousands of small
// documents a package holds.
unsigned long process_hash_salt();

struct ParserHandle {
  XML_Parser parser = nullptr;
  explicit ParserHandle(XML_Parser p) : parser(p) {
    if (parser) XML_SetHashSalt(parser, process_hash_salt());
  }
  ~ParserHandle() {
    if (parser) XML_ParserFree(parser);
  }
  ParserHandle(const ParserHandle&) = delete;
  ParserHandle& operator=(const ParserHandle&) = delete;
  operator XML_Parser() const { return parser; }  // NOLINT
};

// Separator between namespace name, local name and prefix in expat's names. A
// line feed cannot occur in a name, and expat refuses namespace names holding it.
inline constexpr char kNsSep = '\n';

// The expat error of the parser with its line and column, e.g. "mismatched tag at 1:7".
inline std::string expat_message(XML_Parser p) {
  return fmt::format("{} at {}:{}", XML_ErrorString(XML_GetErrorCode(p)),
                     XML_GetCurrentLineNumber(p), XML_GetCurrentColumnNumber(p) + 1);
}

inline std::uint64_t event_start(XML_Parser p) {
  const auto i = XML_GetCurrentByteIndex(p);
  return i < 0 ? 0 : static_cast<std::uint64_t>(i);
}

inline std::uint64_t event_end(XML_Parser p) {
  return event_start(p) + static_cast<std::uint64_t>(XML_GetCurrentByteCount(p));
}

// The bytes of the event being reported, when expat keeps its input context.
inline std::string_view event_bytes(XML_Parser p) {
  int offset = 0, size = 0;
  const char* ctx = XML_GetInputContext(p, &offset, &size);
  const int count = XML_GetCurrentByteCount(p);
  if (!ctx || count <= 0 || offset < 0 || offset + count > size) return {};
  return std::string_view(ctx + offset, static_cast<std::size_t>(count));
}

// The input around the current position (after an error: the error position),
// as far as expat still holds it.
struct Around {
  std::string_view before, rest;
};
inline Around around(XML_Parser p) {
  int offset = 0, size = 0;
  const char* ctx = XML_GetInputContext(p, &offset, &size);
  if (!ctx || offset < 0 || offset > size) return {};
  return Around{std::string_view(ctx, static_cast<std::size_t>(offset)),
                std::string_view(ctx + offset, static_cast<std::size_t>(size - offset))};
}

// Parses the whole text as the final input, in pieces so that int-sized
// lengths are never exceeded; false at the first error, which the parser keeps.
inline bool parse_all(XML_Parser p, std::string_view text) {
  constexpr std::size_t kPiece = 1 << 20;
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min(kPiece, text.size() - pos);
    const bool last = pos + n == text.size();
    if (XML_Parse(p, text.data() + pos, static_cast<int>(n), last) != XML_STATUS_OK) return false;
    pos += n;
  } while (pos < text.size());
  return true;
}

struct QName {
  std::string_view ns, local, prefix;
};

// Splits an expat namespace triplet "ns\nlocal\nprefix" (parts may be absent).
inline QName split_name(std::string_view name) {
  QName q;
  const auto a = name.find(kNsSep);
  if (a == std::string_view::npos) {
    q.local = name;
    return q;
  }
  q.ns = name.substr(0, a);
  const auto rest = name.substr(a + 1);
  const auto b = rest.find(kNsSep);
  if (b == std::string_view::npos) {
    q.local = rest;
  } else {
    q.local = rest.substr(0, b);
    q.prefix = rest.substr(b + 1);
  }
  return q;
}

}  // namespace vornet::xml::detail
