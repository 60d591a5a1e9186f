#pragma once
// A validating pull reader: one XML event at a time from a byte input read in
// small pieces, so memory stays bounded whatever the size of the document.
// Namespaces are resolved; DTDs, custom entities, other XML versions or
// encodings, oversized names, events and attribute lists are refused.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vornet-xml/error.hpp"

namespace vornet::xml {

enum class EventType : std::uint8_t {
  Declaration,            // <?xml ...?>
  Start,                  // <a ...>
  Empty,                  // <a .../>
  End,                    // </a>
  Text,                   // a run of character data (references still escaped in `raw`)
  CData,                  // <![CDATA[...]]>
  Comment,
  ProcessingInstruction,
  Eof,
};

struct PullAttribute {
  std::string qname;  // as written, prefix included
  std::string ns;     // namespace name, empty when unprefixed
  std::string local;
  std::string value;  // references replaced, whitespace normalised
};

struct Event {
  EventType type = EventType::Eof;
  ByteRange range;     // offsets of the event's bytes in the input
  std::string raw;     // the event's bytes exactly as written
  std::string qname;   // elements: name as written; processing instructions: target
  std::string ns;      // elements: namespace name
  std::string local;   // elements: local name
  std::vector<PullAttribute> attributes;
  std::string text;    // text, CDATA, comment and processing-instruction data, decoded
  std::string version, encoding;  // declaration
};

struct PullLimits {
  std::uint64_t event_bytes = 2'097'152;  // input one event may take
  std::uint32_t attributes = 256;         // attributes of one tag
  std::uint32_t name_bytes = 1'024;       // bytes of one qualified name
  std::size_t chunk = 8'192;              // size of each read from the input
};

class PullReader {
 public:
  // Fills the buffer with up to its size of the next input bytes; returns the
  // count, 0 at the end of the input, or an error (passed on with kind Input).
  using Input = std::function<std::expected<std::size_t, Error>(std::span<char>)>;

  explicit PullReader(Input input, PullLimits limits = {});
  ~PullReader();
  PullReader(PullReader&&) noexcept;
  PullReader& operator=(PullReader&&) noexcept;

  // A reader over bytes already in memory (they must outlive the reader).
  static PullReader over(std::string_view bytes, PullLimits limits = {});

  // The next event; Eof once the document ended well. After an error every
  // further call returns the same error.
  [[nodiscard]] std::expected<Event, Error> next();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vornet::xml
