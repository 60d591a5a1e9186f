#pragma once
// Bounded XML documents: a whole member parsed into a read-only tree after a
// streaming pre-scan has enforced the caller's byte, token and depth budgets and
// refused DTDs, entity definitions and other XML versions or encodings.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vornet-xml/error.hpp"

namespace vornet::xml {

struct Budget {
  std::uint64_t bytes = 0;
  std::uint64_t tokens = 0;
  std::uint32_t nodes = 0;
};

// The budget sets the readers choose from.
inline constexpr Budget kSmall{65'536, 8'192, 4'096};
inline constexpr Budget kStandard{1'048'576, 131'072, 32'768};
inline constexpr Budget kLarge{8'388'608, 1'000'000, 250'000};
inline constexpr Budget kSheetElements{16'777'216, 2'000'000, 600'000};

// Deepest element nesting that a document may have.
inline constexpr std::uint32_t kMaxDepth = 32;

enum class NodeKind : std::uint8_t { Document, Element, Text, Comment, ProcessingInstruction };

class Document;
struct Budget;

struct Attribute {
  std::string ns;      // namespace name, empty when unprefixed
  std::string prefix;  // as written, empty when unprefixed
  std::string local;
  std::string value;   // references replaced, whitespace normalised
};

// A light handle to one node of a Document; valid while the Document lives.
class Node {
 public:
  Node() = default;
  Node(const Document* doc, std::uint32_t index) : doc_(doc), index_(index) {}

  [[nodiscard]] NodeKind kind() const;
  [[nodiscard]] bool is_element() const { return kind() == NodeKind::Element; }
  [[nodiscard]] bool is_text() const { return kind() == NodeKind::Text; }
  // Element: local name; processing instruction: target; otherwise empty.
  [[nodiscard]] std::string_view name() const;
  [[nodiscard]] std::string_view ns() const;       // element namespace name
  [[nodiscard]] std::string_view prefix() const;   // element prefix as written
  // Text, comment or processing-instruction data (references replaced).
  [[nodiscard]] std::string_view text() const;
  // Byte range of the node in the input: start tag through end tag for elements.
  [[nodiscard]] ByteRange range() const;
  [[nodiscard]] const std::vector<Attribute>& attributes() const;
  [[nodiscard]] std::optional<Node> parent() const;
  [[nodiscard]] std::optional<Node> first_child() const;
  [[nodiscard]] std::optional<Node> next_sibling() const;
  // Element children only, in document order.
  [[nodiscard]] std::vector<Node> elements() const;
  // First child element with this local name and no namespace.
  [[nodiscard]] std::optional<Node> child(std::string_view local) const;
  // Concatenated text of the direct text children.
  [[nodiscard]] std::string child_text() const;
  [[nodiscard]] std::uint32_t index() const { return index_; }

  friend bool operator==(const Node& a, const Node& b) { return a.doc_ == b.doc_ && a.index_ == b.index_; }

 private:
  const Document* doc_ = nullptr;
  std::uint32_t index_ = 0;
};

class Document {
 public:
  [[nodiscard]] Node document() const { return Node(this, 0); }
  [[nodiscard]] Node root() const;  // the root element
  [[nodiscard]] std::size_t node_count() const { return nodes_.size(); }

 private:
  friend class Node;
  friend class TreeBuilder;
  friend std::expected<Document, Error> parse_bounded(std::string_view, const Budget&);
  static constexpr std::uint32_t kNone = 0xFFFF'FFFF;
  struct Data {
    NodeKind kind = NodeKind::Document;
    std::string ns, prefix, name, text;
    std::vector<Attribute> attributes;
    ByteRange range;
    std::uint32_t parent = kNone, first_child = kNone, last_child = kNone, next_sibling = kNone;
  };
  std::vector<Data> nodes_;
};

// Parses a whole document under a budget. Refusals carry these kinds and messages:
// byte limit (ResourceLimit "XML byte resource limit exceeded (N bytes)"), bad UTF-8
// (Malformed "XML must be UTF-8: ..."), token limit (ResourceLimit "XML token resource
// limit exceeded (N)"), tokenizer error (Malformed "malformed XML: ..."), other version
// or encoding (Unsupported), DTD or entity definitions (Unsupported), depth above 32
// (ResourceLimit), tree errors (Malformed, or ResourceLimit at the node limit, both
// "malformed or resource-limited XML: ..."). Errors carry the byte range where known.
[[nodiscard]] std::expected<Document, Error> parse_bounded(std::string_view bytes, const Budget& budget);

// The value of the element's first attribute without a namespace whose local
// name is `name`; none for other nodes or when absent.
[[nodiscard]] std::optional<std::string_view> attribute(const Node& node, std::string_view name);

namespace detail {
// The streaming pre-scan alone (budget checks and refusals, no tree).
[[nodiscard]] std::optional<Error> prescan(std::string_view text, std::uint64_t token_limit);
}  // namespace detail

}  // namespace vornet::xml
