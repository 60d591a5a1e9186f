// The streaming pre-scan: counts tokenizer items against the token budget,
// tracks nesting depth and refuses declarations the readers never accept,
// before any tree is built.
#include <strings.h>

#include <cstring>

#include "expat_util.hpp"
#include "vornet-xml/document.hpp"

namespace vornet::xml::detail {
namespace {

struct Scan {
  XML_Parser parser = nullptr;
  std::uint64_t limit = 0;
  std::uint64_t count = 0;
  std::uint32_t depth = 0;
  bool in_text = false;   // the last item was a text run still open
  bool in_cdata = false;
  std::optional<Error> error;

  void stop(ErrorKind kind, std::string message) {
    if (error) return;
    error = make_error(kind, std::move(message), ByteRange{event_start(parser), event_end(parser)});
    XML_StopParser(parser, XML_FALSE);
  }

  // One tokenizer item; false once the scan has been refused.
  bool item() {
    if (error) return false;
    if (count >= limit) {
      stop(ErrorKind::ResourceLimit, fmt::format("XML token resource limit exceeded ({})", limit));
      return false;
    }
    ++count;
    return true;
  }

  bool markup() {
    in_text = false;
    return item();
  }

  void end_item() {
    if (depth == 0) {
      stop(ErrorKind::Malformed, "unbalanced XML end tag");
      return;
    }
    --depth;
  }
};

Scan& scan_of(void* data) { return *static_cast<Scan*>(data); }

void scan_on_decl(void* data, const XML_Char* version, const XML_Char* encoding, int) {
  auto& s = scan_of(data);
  if (!s.markup()) return;
  const bool version_ok = version && std::strcmp(version, "1.0") == 0;
  const bool encoding_ok = !encoding || strcasecmp(encoding, "utf-8") == 0;
  if (!version_ok || !encoding_ok)
    s.stop(ErrorKind::Unsupported, "unsupported XML declaration: need XML 1.0 / UTF-8");
}

void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto& s = scan_of(data);
  if (!s.markup()) return;
  s.stop(ErrorKind::Unsupported, "unsupported XML DTD/entity definitions");
}

void scan_on_start(void* data, const XML_Char*, const XML_Char** atts) {
  auto& s = scan_of(data);
  if (!s.markup()) return;
  if (s.depth >= kMaxDepth) {
    s.stop(ErrorKind::ResourceLimit, fmt::format("XML depth resource limit exceeded ({})", kMaxDepth));
    return;
  }
  ++s.depth;
  for (const XML_Char** a = atts; *a; a += 2)
    if (!s.item()) return;
  // The '>' or '/>' that ends the start tag.
  s.item();
}

void scan_on_end(void* data, const XML_Char*) {
  auto& s = scan_of(data);
  if (s.error) return;
  s.in_text = false;
  // An empty-element tag reports its end with no bytes of its own: its '/>' was
  // counted with the start tag.
  if (XML_GetCurrentByteCount(s.parser) != 0 && !s.item()) return;
  s.end_item();
}

void scan_on_text(void* data, const XML_Char*, int) {
  auto& s = scan_of(data);
  if (s.in_cdata || s.in_text) return;
  if (s.item()) s.in_text = true;
}

void scan_on_cdata_start(void* data) {
  auto& s = scan_of(data);
  if (!s.markup()) return;
  s.in_cdata = true;
}

void scan_on_cdata_end(void* data) {
  auto& s = scan_of(data);
  s.in_cdata = false;
  s.in_text = false;
}

void scan_on_comment(void* data, const XML_Char*) { scan_of(data).markup(); }
void scan_on_pi(void* data, const XML_Char*, const XML_Char*) { scan_of(data).markup(); }

// Errors that a tokenizer alone does not see: they are left to the tree reader,
// whose message then reports them.
bool structural(XML_Parser p, std::string_view text) {
  switch (XML_GetErrorCode(p)) {
    case XML_ERROR_TAG_MISMATCH:
    case XML_ERROR_NO_ELEMENTS:
    case XML_ERROR_UNDEFINED_ENTITY:
    case XML_ERROR_DUPLICATE_ATTRIBUTE:
    case XML_ERROR_ASYNC_ENTITY:
      return true;
    case XML_ERROR_JUNK_AFTER_DOC_ELEMENT: {
      const auto at = event_start(p);
      return at + 1 < text.size() && text[at] == '<' && text[at + 1] != '/';
    }
    default:
      return false;
  }
}

}  // namespace

std::optional<Error> prescan(std::string_view text, std::uint64_t token_limit) {
  ParserHandle parser(XML_ParserCreate("UTF-8"));
  if (!parser) return make_error(ErrorKind::ResourceLimit, "cannot allocate XML tokenizer");
  Scan scan;
  scan.parser = parser;
  scan.limit = token_limit;
  XML_SetUserData(parser, &scan);
  XML_SetXmlDeclHandler(parser, scan_on_decl);
  XML_SetStartDoctypeDeclHandler(parser, on_doctype);
  XML_SetElementHandler(parser, scan_on_start, scan_on_end);
  XML_SetCharacterDataHandler(parser, scan_on_text);
  XML_SetCdataSectionHandler(parser, scan_on_cdata_start, scan_on_cdata_end);
  XML_SetCommentHandler(parser, scan_on_comment);
  XML_SetProcessingInstructionHandler(parser, scan_on_pi);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

  if (parse_all(parser, text)) return std::nullopt;
  if (scan.error) return scan.error;
  // The tokenizer's error is an item of its own.
  if (scan.count >= token_limit)
    return make_error(ErrorKind::ResourceLimit, fmt::format("XML token resource limit exceeded ({})", token_limit));
  if (structural(parser, text)) return std::nullopt;
  const auto at = event_start(parser);
  const auto ctx = around(parser);
  if (scan.depth == 0 && ctx.before.ends_with("<") && ctx.rest.starts_with("/"))
    return make_error(ErrorKind::Malformed, "unbalanced XML end tag", ByteRange{at, at});
  return make_error(ErrorKind::Malformed, "malformed XML: " + expat_message(parser), ByteRange{at, at});
}

}  // namespace vornet::xml::detail
