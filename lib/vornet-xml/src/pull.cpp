// The pull reader drives expat over a byte input in small pieces and suspends
// the parser after every event, so that events come out one at a time. Text
// pieces are joined into one run; expat's own well-formedness errors are turned
// into the reader's refusal texts.
#include "vornet-xml/pull.hpp"

#include <algorithm>
#include <deque>
#include <optional>

#include "expat_util.hpp"
#include "vornet-xml/utf8.hpp"

namespace vornet::xml {

namespace {

// Folds only the letters A to Z and ignores the locale, so "uTf-8" equals "utf-8". The size test
// comes first because std::equal reads as many bytes from b as a has.
bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Whether the text begins with an XML 1.0 character (input is UTF-8 already).
bool xml_char_at(std::string_view s) {
  // The view must not be empty, as its first byte is read without a check.
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return is_xml_char(b);
  if (b == 0xEF && s.size() >= 3 && static_cast<unsigned char>(s[1]) == 0xBF &&
      (static_cast<unsigned char>(s[2]) == 0xBE || static_cast<unsigned char>(s[2]) == 0xBF))
    return false;  // U+FFFE, U+FFFF
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Rebuilds the name as the document spells it: the triplet "urn:p\nother\np" gives "p:other", and
// a name without a prefix gives just its local part.
std::string qualified(const detail::QName& q) {
  if (q.prefix.empty()) return std::string(q.local);
  return std::string(q.prefix) + ":" + std::string(q.local);
}

Error malformed(std::string detail, std::optional<ByteRange> at = std::nullopt) {
  return make_error(ErrorKind::Malformed, "Malformed XML: " + detail, at);
}

// Whole multiples of 1048576 are shown in MiB: 1048576 gives "1 MiB", while 1048577 gives "1048577
// bytes".
std::string budget_text(std::uint64_t bytes) {
  if (bytes % (1 << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

}  // namespace

// State shared by the expat handlers and advance(). The handlers put events on the queue or set
// error, advance() feeds or resumes the parser until one of the two is there, and next() hands it
// out. Expat keeps a pointer to this object as user data, so it must stay at one address.
struct PullReader::Impl {
  Input input;
  PullLimits limits;
  // Null when expat could not allocate a parser; next() tests for that before it calls advance().
  detail::ParserHandle parser{XML_ParserCreateNS("UTF-8", detail::kNsSep)};
  // Can hold two events at once: a finished text run and the markup that ended it.
  std::deque<Event> queue;
  std::optional<Event> pending;   // text or CDATA still growing
  bool in_cdata = false;
  std::optional<Error> error;
  bool started = false;           // input has been fed at least once
  bool finished = false;          // the final piece was parsed
  // Set from the status expat returns, not by suspend(). It tells advance() to resume the parser
  // before feeding more input.
  bool suspended = false;
  bool root_seen = false;
  std::uint32_t depth = 0;
  std::uint64_t fed = 0;          // input bytes given to the parser
  // Lets advance() measure how many fed bytes no handler has reported yet.
  std::uint64_t last_end = 0;     // end of the last reported piece
  std::vector<std::string> prefixes;  // declared prefixes, innermost last ("" is the default)

  // The first error wins. A stop that cannot be resumed makes the running parse call return
  // XML_STATUS_ERROR, and advance() then keeps the error stored here instead of deriving one from
  // expat's code.
  void fail(Error e) {
    if (error) return;
    error = std::move(e);
    XML_StopParser(parser, XML_FALSE);
  }

  // Stops the parser only while it is running, because expat treats a second suspension of a
  // suspended parser as an error.
  void suspend() {
    XML_ParsingStatus status;
    XML_GetParsingStatus(parser, &status);
    if (status.parsing == XML_PARSING) XML_StopParser(parser, XML_TRUE);
  }

  ByteRange here() const { return ByteRange{detail::event_start(parser), detail::event_end(parser)}; }

  // Ends a text run once other markup follows. An open CDATA section stays pending, since
  // cdata_end() completes it.
  void flush_text() {
    if (pending && !in_cdata) {
      queue.push_back(std::move(*pending));
      pending.reset();
    }
  }

  // The text run is queued first to keep document order: for "hi<b>" the queue gets Text "hi" and
  // then Start.
  void emit(Event e) {
    flush_text();
    last_end = std::max(last_end, e.range.end);
    queue.push_back(std::move(e));
    suspend();
  }

  // The limit is inclusive and counts the bytes of the qualified name, prefix and colon included.
  // On false, fail() has already run and the caller must return.
  bool check_name(std::string_view name) {
    if (name.size() > limits.name_bytes) {
      fail(make_error(ErrorKind::ResourceLimit, fmt::format("XML name exceeds {} bytes", limits.name_bytes),
                      here()));
      return false;
    }
    return true;
  }

  void start(const XML_Char* name, const XML_Char** atts) {
    if (error) return;
    Event e;
    e.type = EventType::Start;
    e.range = here();
    e.raw = detail::event_bytes(parser);
    const auto q = detail::split_name(name);
    e.qname = qualified(q);
    e.ns = q.ns;
    e.local = q.local;
    if (!check_name(e.qname)) return;
    std::size_t count = 0;
    // The list alternates names and values and ends with a null pointer. Namespace declarations
    // are not in it, since expat reports them through on_ns_start, so they do not count towards
    // the limit.
    for (const XML_Char** a = atts; *a; a += 2) {
      if (++count > limits.attributes) {
        fail(make_error(ErrorKind::ResourceLimit,
                        fmt::format("XML element exceeds {} attributes", limits.attributes), here()));
        return;
      }
      const auto aq = detail::split_name(a[0]);
      PullAttribute attr{qualified(aq), std::string(aq.ns), std::string(aq.local), a[1]};
      if (!check_name(attr.qname)) return;
      e.attributes.push_back(std::move(attr));
    }
    root_seen = true;
    ++depth;
    emit(std::move(e));
  }

  void end(const XML_Char* name) {
    if (error) return;
    if (depth > 0) --depth;
    // An empty-element tag reports its end with no bytes of its own.
    if (XML_GetCurrentByteCount(parser) == 0 && !queue.empty() && queue.back().type == EventType::Start) {
      // For "<a/>" expat calls this handler straight after start(), before the suspension takes
      // effect. The Start is therefore still in the queue and becomes a single Empty event.
      queue.back().type = EventType::Empty;
      return;
    }
    Event e;
    e.type = EventType::End;
    e.range = here();
    e.raw = detail::event_bytes(parser);
    const auto q = detail::split_name(name);
    e.qname = qualified(q);
    e.ns = q.ns;
    e.local = q.local;
    emit(std::move(e));
  }

  void text(std::string_view s) {
    if (error) return;
    const auto r = here();
    if (!pending) {
      pending.emplace();
      pending->type = EventType::Text;
      pending->range = r;
    }
    // For "a&amp;b" expat reports three pieces; raw collects "a&amp;b" and text collects "a&b".
    // Inside a CDATA section, pending is that section's event and grows the same way.
    pending->raw += detail::event_bytes(parser);
    pending->text += s;
    pending->range.end = std::max(pending->range.end, r.end);
    last_end = std::max(last_end, r.end);
    // Checked on each piece, so an oversized run is refused while it grows. Exactly event_bytes of
    // raw input still passes.
    if (pending->raw.size() > limits.event_bytes)
      fail(make_error(ErrorKind::ResourceLimit, "XML token exceeds " + budget_text(limits.event_bytes),
                      pending->range));
  }

  void cdata_start() {
    if (error) return;
    // in_cdata must still be false here, or the text before the section would not be queued and
    // the new event would replace it.
    flush_text();
    pending.emplace();
    pending->type = EventType::CData;
    pending->range = here();
    pending->raw = detail::event_bytes(parser);
    in_cdata = true;
  }

  void cdata_end() {
    if (error || !pending) return;
    in_cdata = false;
    pending->raw += detail::event_bytes(parser);
    pending->range.end = detail::event_end(parser);
    Event e = std::move(*pending);
    // Emptied before emit(), whose flush_text() would otherwise queue the section a second time.
    // The event's raw runs from "<![CDATA[" to "]]>", its text holds the content alone.
    pending.reset();
    emit(std::move(e));
  }

  void simple(EventType type, std::string_view target, std::string_view data) {
    if (error) return;
    Event e;
    e.type = type;
    e.range = here();
    e.raw = detail::event_bytes(parser);
    e.qname = target;
    e.text = data;
    emit(std::move(e));
  }

  void declaration(const XML_Char* version, const XML_Char* encoding) {
    if (error) return;
    // The parser was created to read UTF-8 whatever the declaration says, so another encoding name
    // is refused rather than misread. A declaration without an encoding is accepted.
    const bool ok = version && std::string_view(version) == "1.0" &&
                    (!encoding || iequals_ascii(encoding, "utf-8"));
    if (!ok) {
      fail(make_error(ErrorKind::Unsupported, "Need XML 1.0 / UTF-8", here()));
      return;
    }
    Event e;
    e.type = EventType::Declaration;
    e.range = here();
    e.raw = detail::event_bytes(parser);
    e.version = version;
    if (encoding) e.encoding = encoding;
    emit(std::move(e));
  }

  // The prefix "xml" is bound by the namespace standard and needs no declaration.
  bool declared(std::string_view prefix) const {
    return prefix == "xml" || std::find(prefixes.begin(), prefixes.end(), prefix) != prefixes.end();
  }

  // Turns expat's error into the reader's refusal.
  Error expat_error() {
    // Codes with one clear meaning are mapped in the switch. The checks after it look at the bytes
    // around the error position, because expat uses one code for several faults; what none of them
    // recognises gets expat's own text.
    const auto code = XML_GetErrorCode(parser);
    const auto at = detail::event_start(parser);
    const ByteRange range{at, at};
    const auto [before, rest] = detail::around(parser);
    switch (code) {
      case XML_ERROR_UNDEFINED_ENTITY:
        return make_error(ErrorKind::Unsupported, "Custom XML entity unsupported", range);
      case XML_ERROR_BAD_CHAR_REF:
        return malformed("Invalid XML character", range);
      case XML_ERROR_DUPLICATE_ATTRIBUTE:
        return malformed("Duplicate expanded attribute name", range);
      case XML_ERROR_MISPLACED_XML_PI:
        return malformed("XML declaration must be first", range);
      case XML_ERROR_UNBOUND_PREFIX: {
        // Expat does not say whether the element or an attribute is at fault.
        auto name = rest.substr(std::min<std::size_t>(1, rest.size()));
        // For "<p:a/>" the name is "p:a", and an undeclared p puts the element at fault. For "<a
        // q:x='1'/>" the name "a" has no colon, which leaves an attribute as the cause.
        name = name.substr(0, name.find_first_of(" \t\r\n/>"));
        const auto colon = name.find(':');
        const bool element_bad = colon != std::string_view::npos && !declared(name.substr(0, colon));
        return malformed(element_bad ? "Undeclared element namespace prefix" : "Undeclared attribute namespace prefix",
                         range);
      }
      case XML_ERROR_JUNK_AFTER_DOC_ELEMENT:
        if (rest.starts_with("</")) return malformed("Unexpected XML end", range);
        // A "<" without "!" or "?" after it opens another element, as in "<a/><b/>". Other
        // leftovers count as text.
        if (rest.starts_with("<") && !rest.starts_with("<!") && !rest.starts_with("<?"))
          return make_error(ErrorKind::Malformed, "Multiple XML roots", range);
        return malformed("Text outside XML root", range);
      case XML_ERROR_NO_ELEMENTS:
      case XML_ERROR_UNCLOSED_TOKEN:
      case XML_ERROR_UNCLOSED_CDATA_SECTION:
      case XML_ERROR_PARTIAL_CHAR:
        // These codes stand for a truncated document only once the final, empty piece has been
        // parsed.
        if (finished) return malformed("Incomplete XML document", range);
        break;
      default:
        break;
    }
    // The empty test has to come first, since xml_char_at() reads the first byte.
    if (code == XML_ERROR_INVALID_TOKEN && !rest.empty() && !xml_char_at(rest))
      return malformed("Invalid XML character", range);
    // Covers an error position at the start of "]]>" as well as one at its ">".
    if (rest.starts_with("]]>") || (before.ends_with("]]") && rest.starts_with(">")))
      return malformed("CDATA terminator in XML text", range);
    // Matches an end tag with no open element when the error position is just past its "<".
    if (depth == 0 && before.ends_with("<") && rest.starts_with("/"))
      return malformed("Unexpected XML end", range);
    // If "x<r/>" stops the parser at "<", the byte before is "x", so text precedes the root. A
    // space, a ">" or a byte order mark there is legitimate and falls through to the general
    // message.
    if (!root_seen && !before.empty() && !is_space(before.back()) && before.back() != '>' &&
        !before.ends_with("\xEF\xBB\xBF"))
      return malformed("Text outside XML root", range);
    return malformed(detail::expat_message(parser), range);
  }

  // Parses until at least one event is queued or the reader fails.
  void advance() {
    // One parse step may yield no event, for example in the middle of a long text run, so the loop
    // continues until there is something to return.
    while (queue.empty() && !error) {
      XML_Status status;
      if (suspended) {
        suspended = false;
        status = XML_ResumeParser(parser);
      } else if (finished) {
        flush_text();
        // Reached again on each later call, so a reader at the end keeps returning Eof.
        Event eof;
        eof.type = EventType::Eof;
        eof.range = ByteRange{fed, fed};
        queue.push_back(std::move(eof));
        return;
      } else {
        void* buffer = XML_GetBuffer(parser, static_cast<int>(limits.chunk));
        if (!buffer) {
          error = make_error(ErrorKind::ResourceLimit, "cannot allocate XML input buffer");
          return;
        }
        auto got = input(std::span<char>(static_cast<char*>(buffer), limits.chunk));
        if (!got) {
          error = got.error();
          // Failures of the input source are reported as Input, whatever kind the source itself
          // chose; its message is kept.
          error->kind = ErrorKind::Input;
          return;
        }
        // Keeps the count given to expat within the buffer it handed out.
        const std::size_t n = std::min(*got, limits.chunk);
        fed += n;
        // A read of zero bytes marks the end of input; a short read does not.
        finished = n == 0;
        status = XML_ParseBuffer(parser, static_cast<int>(n), finished);
      }
      if (status == XML_STATUS_SUSPENDED) {
        suspended = true;
      } else if (status == XML_STATUS_ERROR) {
        if (!error) error = expat_error();
        return;
      }
      // Catches a token that expat is still buffering and no handler has seen, such as an endless
      // comment. The extra chunk allows for bytes fed beyond the token's limit by the last read,
      // and the inner min keeps the unsigned difference from wrapping.
      if (fed - std::min(fed, last_end) > limits.event_bytes + limits.chunk && !error) {
        error = make_error(ErrorKind::ResourceLimit, "XML token exceeds " + budget_text(limits.event_bytes),
                           ByteRange{last_end, fed});
      }
    }
  }
};

namespace {

PullReader::Impl& of(void* d) { return *static_cast<PullReader::Impl*>(d); }

void on_start(void* d, const XML_Char* name, const XML_Char** atts) { of(d).start(name, atts); }
void on_end(void* d, const XML_Char* name) { of(d).end(name); }
void on_text(void* d, const XML_Char* s, int n) { of(d).text(std::string_view(s, static_cast<std::size_t>(n))); }
void on_cdata_start(void* d) { of(d).cdata_start(); }
void on_cdata_end(void* d) { of(d).cdata_end(); }
void on_comment(void* d, const XML_Char* s) { of(d).simple(EventType::Comment, {}, s); }
void on_pi(void* d, const XML_Char* target, const XML_Char* data) {
  of(d).simple(EventType::ProcessingInstruction, target, data);
}
void on_decl(void* d, const XML_Char* version, const XML_Char* encoding, int) { of(d).declaration(version, encoding); }
void on_doctype(void* d, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto& r = of(d);
  // Refuses the document at the DOCTYPE itself, before the entity definitions in its internal
  // subset are processed.
  r.fail(make_error(ErrorKind::Unsupported, "XML DTD/entity definitions unsupported", r.here()));
}
// Expat passes a null prefix for the default namespace, stored as "". Each entry is removed again
// by on_ns_end when its element closes.
void on_ns_start(void* d, const XML_Char* prefix, const XML_Char*) { of(d).prefixes.emplace_back(prefix ? prefix : ""); }
void on_ns_end(void* d, const XML_Char*) {
  auto& r = of(d);
  if (!r.prefixes.empty()) r.prefixes.pop_back();
}

}  // namespace

PullReader::PullReader(Input input, PullLimits limits) : impl_(std::make_unique<Impl>()) {
  impl_->input = std::move(input);
  impl_->limits = limits;
  XML_Parser p = impl_->parser;
  XML_SetReturnNSTriplet(p, XML_TRUE);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  // The handlers receive the Impl, not the PullReader, so moving the reader leaves this pointer
  // valid.
  XML_SetUserData(p, impl_.get());
  XML_SetElementHandler(p, on_start, on_end);
  XML_SetCharacterDataHandler(p, on_text);
  XML_SetCdataSectionHandler(p, on_cdata_start, on_cdata_end);
  XML_SetCommentHandler(p, on_comment);
  XML_SetProcessingInstructionHandler(p, on_pi);
  XML_SetXmlDeclHandler(p, on_decl);
  XML_SetStartDoctypeDeclHandler(p, on_doctype);
  XML_SetNamespaceDeclHandler(p, on_ns_start, on_ns_end);
}

// Defaulted here, where Impl is complete, as unique_ptr needs the full type to delete it.
PullReader::~PullReader() = default;
PullReader::PullReader(PullReader&&) noexcept = default;
PullReader& PullReader::operator=(PullReader&&) noexcept = default;

PullReader PullReader::over(std::string_view bytes, PullLimits limits) {
  // The read position is shared so that it survives copies of the callable. The bytes themselves
  // are not copied and must outlive the reader.
  auto rest = std::make_shared<std::string_view>(bytes);
  return PullReader(
      [rest](std::span<char> buffer) -> std::expected<std::size_t, Error> {
        const std::size_t n = std::min(buffer.size(), rest->size());
        std::copy_n(rest->data(), n, buffer.data());
        rest->remove_prefix(n);
        return n;
      },
      limits);
}

std::expected<Event, Error> PullReader::next() {
  if (!impl_->parser) return std::unexpected(make_error(ErrorKind::ResourceLimit, "cannot allocate XML reader"));
  impl_->advance();
  // Events queued before a failure are delivered first. After that the error stays set and is
  // returned on each further call.
  if (!impl_->queue.empty()) {
    Event e = std::move(impl_->queue.front());
    impl_->queue.pop_front();
    return e;
  }
  return std::unexpected(*impl_->error);
}

}  // namespace vornet::xml
