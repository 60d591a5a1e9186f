// The streaming projection: one pass over a member with the validating pull
// reader, writing only the selected elements into a small XML text.
#include <algorithm>
#include <array>
#include <memory>

#include "vornet-bimx/xml.hpp"
#include "vornet-xml/pull.hpp"
#include "vornet-xml/utf8.hpp"

namespace vornet::bimx::xml::stream {

namespace {

using vornet::xml::Event;
using vornet::xml::EventType;

constexpr const char* kCanceled = "XML metadata reading canceled";

Issue malformed(const std::string& detail) { return error::make(IssueKind::Malformed, "Malformed XML: " + detail); }

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Whether an element at `depth` (root = 0) whose written parent is `parent` is kept.
bool selected(ProjectionKind kind, std::size_t depth, std::string_view name, std::string_view parent) {
  // The caller also requires the parent to be written, so refusing an element here drops its whole
  // subtree. A rule for one depth can therefore rely on the rules for the depths above it.
  switch (kind) {
    case ProjectionKind::Publication:
      return depth >= 2 || one_of(name, {"Stories", "Converter", "ACVersion", "RestrictedNavigation"});
    case ProjectionKind::Layouts:
      return depth == 1 && one_of(name, {"View", "Layout"});
    case ProjectionKind::Drawings:
      if (depth == 1) return one_of(name, {"View", "Layout", "RevisionList"});
      if (depth == 2 && parent == "Layout") return name == "Drawing";
      // Applies to deeper levels and to children of View and RevisionList, so ElemLinkList is
      // dropped wherever it appears from depth 2 down.
      return name != "ElemLinkList";
    case ProjectionKind::SheetLinks:
      if (depth == 1) return one_of(name, {"View", "Layout"});
      // A View directly under the root is kept without child elements, because its children fail
      // the parent test.
      if (depth == 2) return parent == "Layout" && name == "Drawing";
      if (depth == 3) return one_of(name, {"View", "FramePoly", "Transformation"});
      // Children of FramePoly and Transformation fall through to the final return and are kept
      // whole.
      if (depth == 4 && parent == "View") return name == "LinkList";
      return true;
    case ProjectionKind::LinkTargets:
      if (depth == 1) return one_of(name, {"View", "Layout"});
      if (depth == 2) return parent == "Layout" && name == "Drawing";
      if (depth == 3) return one_of(name, {"View", "FramePoly"});
      // A View inside a Drawing keeps its own tags and text but loses its child elements.
      // FramePoly keeps its subtree.
      if (depth == 4) return parent == "FramePoly";
      return true;
    case ProjectionKind::SheetElements:
      if (depth == 1) return one_of(name, {"View", "Layout"});
      if (depth == 2) return parent == "Layout" && name == "Drawing";
      if (depth == 3) return one_of(name, {"View", "FramePoly", "Transformation"});
      if (depth == 4 && parent == "View") return one_of(name, {"ZoneList", "ElemLinkList", "LabelList"});
      return true;
  }
  return false;
}

// One open element. The index in range has meaning only while drawing is true, and written decides
// whether the text and the end tag are copied too.
struct Frame {
  bool drawing = false;
  std::size_t range = 0;
  std::string name;
  bool written = false;
};

// Builds the projection from reader events. The stack mirrors the open elements, including dropped
// ones, so its size is the depth of the next element. Feed events in document order and call
// finish once, since it moves the results out.
class State {
 public:
  explicit State(ProjectionKind kind)
      : kind_(kind), budget_(kind == ProjectionKind::SheetElements ? 16'777'216 : 1'048'576) {}

  Status event(const Event& e) {
    switch (e.type) {
      case EventType::Start:
      case EventType::Empty:
        return element(e);
      case EventType::Text:
      case EventType::CData:
        if (frames_.empty()) {
          // White space between top-level constructs is legal and is dropped, while other text
          // there fails the scan.
          if (e.raw.find_first_not_of(" \t\r\n") != std::string::npos) return std::unexpected(malformed("Text outside XML root"));
          return {};
        }
        return frames_.back().written ? write(e.raw) : Status{};
      case EventType::End: {
        if (frames_.empty()) return std::unexpected(malformed("Unexpected XML end"));
        // The frame is moved out before the pop because its flags are still needed for the end tag
        // and the drawing range.
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        if (f.written)
          if (auto ok = write(e.raw); !ok) return ok;
        if (f.drawing) {
          if (f.range >= ranges_.size()) return std::unexpected(malformed("Invalid drawing range"));
          // The range was opened with the start tag alone and now stretches to the end of the
          // closing tag.
          ranges_[f.range].end = e.range.end;
        }
        return {};
      }
      case EventType::Declaration:
        // Only a byte-order mark may come before the declaration.
        if (e.range.start > 3 || root_seen_) return std::unexpected(malformed("XML declaration must be first"));
        return {};
      default:
        return {};
    }
  }

  Result<Projection> finish() {
    // A self-closing root leaves no frame behind, so a document such as <a/> counts as complete.
    if (!root_seen_ || !frames_.empty()) return std::unexpected(malformed("Incomplete XML document"));
    // Covers the selected output, not the text that was dropped on the way.
    if (auto bad = vornet::xml::check_utf8(out_)) return std::unexpected(malformed(bad->describe()));
    return Projection{std::move(out_), std::move(ranges_)};
  }

 private:
  Status element(const Event& e) {
    bool written = false;
    bool drawing = false;
    std::size_t range = 0;
    if (frames_.empty()) {
      if (root_seen_) return error::fail(IssueKind::Malformed, "Multiple XML roots");
      root_seen_ = true;
      written = true;
    } else {
      // The new element's depth equals the number of open frames, so this refuses a child once
      // kMaxDepth elements are open.
      if (frames_.size() >= vornet::xml::kMaxDepth)
        return error::fail(IssueKind::ResourceLimit, "XML depth resource limit exceeded (32)");
      const Frame& parent = frames_.back();
      written = parent.written && selected(kind_, frames_.size(), e.qname, parent.name);
      // Selection has already limited children of Layout to Drawing at this depth, so the name
      // needs no second test.
      if (written && kind_ == ProjectionKind::Drawings && frames_.size() == 2 && parent.name == "Layout") {
        if (ranges_.size() >= kMaxDrawings)
          return error::fail(IssueKind::WorkLimit, "Drawing count exceeds 512 selected records");
        drawing = true;
        range = ranges_.size();
        // Positions refer to the XML input, not to the projected text. For a self-closing drawing
        // this range is already final, as no end event will extend it.
        ranges_.push_back(ByteRange{e.range.start, e.range.end});
      }
    }
    if (written)
      if (auto ok = write(e.raw); !ok) return ok;
    // Self-closing elements get no end event, so pushing a frame for them would leave the stack
    // unbalanced.
    if (e.type == EventType::Start) frames_.push_back(Frame{drawing, range, e.qname, written});
    return {};
  }

  Status write(std::string_view raw) {
    // Keeps 16 bytes of headroom. Under the 1,048,576 byte budget, a 10-byte token is refused once
    // the output exceeds 1,048,550 bytes.
    if (out_.size() + raw.size() + 16 > budget_)
      return error::fail(IssueKind::ResourceLimit, budget_ == 1'048'576 ? "Selected XML exceeds 1 MiB output budget"
                                                                        : "Selected XML exceeds 16 MiB output budget");
    out_.append(raw);
    return {};
  }

  ProjectionKind kind_;
  std::uint64_t budget_;
  std::vector<Frame> frames_;
  std::vector<ByteRange> ranges_;
  std::string out_;
  bool root_seen_ = false;
};

// The scan shared by both entry points; `cancelled` is polled before every event.
Result<Projection> scan(vornet::xml::PullReader& reader, ProjectionKind kind, const CancelCheck& cancelled) {
  State state(kind);
  std::uint64_t events = kEventLimit;
  for (;;) {
    if (auto ok = operation::check_cancelled(cancelled, kCanceled); !ok) return std::unexpected(ok.error());
    auto e = reader.next();
    if (!e) return std::unexpected(issue_of(e.error()));
    // Checked before the event is handled, so an oversized token fails even if it would have been
    // dropped.
    if (e->raw.size() > kEventInput) return error::fail(IssueKind::ResourceLimit, "XML token exceeds 2 MiB");
    if (e->type == EventType::Eof) return state.finish();
    if (auto ok = state.event(*e); !ok) return std::unexpected(ok.error());
    // The end event returns earlier and is not counted. The event that brings the counter to zero
    // fails, so a document must have fewer than kEventLimit events.
    if (--events == 0) return error::fail(IssueKind::WorkLimit, "XML metadata scan exceeds 16 million events");
  }
}

vornet::xml::PullLimits limits() {
  vornet::xml::PullLimits l;
  l.event_bytes = kEventInput;
  return l;
}

}  // namespace

// For text already in memory. The empty check passed here means there is no cancellation callback
// to supply.
Result<Projection> bytes(std::string_view text, ProjectionKind kind) {
  auto reader = vornet::xml::PullReader::over(text, limits());
  return scan(reader, kind, {});
}

Result<Projection> member(source::ReadAt& source, const Member& m, ProjectionKind kind, const CancelCheck& cancelled) {
  if (auto ok = source.validate(); !ok) return std::unexpected(ok.error());
  if (m.storage != Storage::Direct)
    return error::fail(IssueKind::Unsupported, "Streaming XML requires a direct member address");
  // The first test keeps the sum in the second from wrapping around.
  if (m.offset > UINT64_MAX - m.length || source.length() < m.offset + m.length)
    return error::fail(IssueKind::Malformed, "XML member range outside source");

  // The input: reads of the member, each after a cancellation check; the issue
  // of a failed read is kept, because it names the real cause.
  struct Input {
    std::uint64_t position;
    std::uint64_t end;
    std::optional<Issue> slot;
  };
  // Shared because the reader's callback updates it while this function looks at the failure slot
  // after the scan.
  auto input = std::make_shared<Input>(Input{m.offset, m.offset + m.length, std::nullopt});
  vornet::xml::PullReader reader(
      [&source, &cancelled, input](std::span<char> buffer) -> std::expected<std::size_t, vornet::xml::Error> {
        const std::uint64_t available = input->end > input->position ? input->end - input->position : 0;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(available, buffer.size()));
        // Zero bytes tells the reader that the input has ended, which happens at the member's end
        // and not at the source's.
        if (n == 0) return std::size_t{0};
        Status ok = operation::check_cancelled(cancelled, kCanceled);
        if (ok) ok = source.read_exact_at(input->position,
                                          std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buffer.data()), n));
        if (!ok) {
          // The reader's own error type can carry this failure only as text, so the original issue
          // is set aside for the caller.
          input->slot = ok.error();
          return std::unexpected(vornet::xml::make_error(vornet::xml::ErrorKind::Input, to_string(ok.error())));
        }
        input->position += n;
        return n;
      },
      limits());
  auto result = scan(reader, kind, cancelled);
  // Runs even after a failed scan and takes precedence, since a source that no longer validates
  // makes the parse result meaningless.
  if (auto ok = source.validate(); !ok) return std::unexpected(error::at(ok.error(), m.path));
  // Puts the original read or cancellation issue back in place of the reader's translated error.
  if (input->slot) result = std::unexpected(*input->slot);
  if (!result) return std::unexpected(error::at(std::move(result.error()), m.path));
  return result;
}

}  // namespace vornet::bimx::xml::stream
