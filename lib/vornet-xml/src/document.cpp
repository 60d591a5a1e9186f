// The bounded document tree: size and encoding checks, the pre-scan, then one
// namespace-aware expat pass that builds the nodes under the node limit.
#include <algorithm>

#include "expat_util.hpp"
#include "vornet-xml/document.hpp"
#include "vornet-xml/utf8.hpp"

namespace vornet::xml {

// Turns XML bytes into a flat vector of nodes that refer to each other by index. parse_bounded
// checks size, encoding and the pre-scan, then runs expat, whose C callbacks reach the TreeBuilder
// through the user-data pointer. The builder appends nodes in document order and tracks the open
// element and the text node still growing. Its first failure is stored and stops the parser, and
// parse_bounded reports it ahead of expat's own message. Afterwards Node handles, a document
// pointer plus an index, walk the finished links.
class TreeBuilder {
 public:
  // Parser and document are borrowed and must outlive the builder. The document must already hold
  // node 0, because open_ starts there.
  TreeBuilder(XML_Parser parser, Document& doc, std::uint32_t limit)
      : parser_(parser), doc_(doc), limit_(limit) {}

  // The first failure; once it is set, no more nodes are added.
  std::optional<Error> error;

  // Appends a node as the last child of the open element. If element 1 has child 3 and node 5 is
  // added, node 3 gets next_sibling 5 and node 1 gets last_child 5, with no walk over the
  // siblings.
  bool add(Document::Data data) {
    if (error) return false;
    // The document node counts too, so a limit of 4 allows three nodes besides it.
    if (doc_.nodes_.size() >= limit_) {
      fail(ErrorKind::ResourceLimit, "nodes limit reached");
      return false;
    }
    const auto index = static_cast<std::uint32_t>(doc_.nodes_.size());
    data.parent = open_;
    auto& parent = doc_.nodes_[open_];
    if (parent.last_child != Document::kNone)
      doc_.nodes_[parent.last_child].next_sibling = index;
    else
      parent.first_child = index;
    parent.last_child = index;
    // The push comes last because it may reallocate the vector and invalidate the parent reference
    // used above.
    doc_.nodes_.push_back(std::move(data));
    return true;
  }

  void fail(ErrorKind kind, const std::string& detail) {
    if (error) return;
    const auto at = detail::event_start(parser_);
    error = make_error(kind, "malformed or resource-limited XML: " + detail, ByteRange{at, at});
    // XML_FALSE makes the stop final, but expat may still deliver a callback or two afterwards,
    // which is why the handlers check error.
    XML_StopParser(parser_, XML_FALSE);
  }

  void start(const XML_Char* name, const XML_Char** atts) {
    // A new element ends the current text run, so "a<b/>c" gives a text node, an element and a
    // second text node.
    text_ = Document::kNone;
    Document::Data d;
    d.kind = NodeKind::Element;
    const auto q = detail::split_name(name);
    d.ns = q.ns;
    d.name = q.local;
    d.prefix = q.prefix;
    // Expat passes names and values alternately, ending with a null pointer.
    for (const XML_Char** a = atts; *a; a += 2) {
      const auto aq = detail::split_name(a[0]);
      d.attributes.push_back(Attribute{std::string(aq.ns), std::string(aq.prefix), std::string(aq.local), a[1]});
    }
    // Covers only the start tag for now; end() moves the end past the closing tag.
    d.range = ByteRange{detail::event_start(parser_), detail::event_end(parser_)};
    if (!add(std::move(d))) return;
    open_ = static_cast<std::uint32_t>(doc_.nodes_.size() - 1);
  }

  void end() {
    // A refused start tag never became the open element. If expat still reports its end, going on
    // would close the parent instead.
    if (error) return;
    text_ = Document::kNone;
    auto& node = doc_.nodes_[open_];
    node.range.end = detail::event_end(parser_);
    // Expat has already matched the tag names, so the open node is the one that ends here.
    open_ = node.parent;
  }

  void text(std::string_view s) {
    if (error) return;
    const auto start = detail::event_start(parser_);
    const auto end = detail::event_end(parser_);
    // Expat may deliver one run in pieces: "a&amp;b" can arrive as "a", "&" and "b". They are
    // joined into one node with the text "a&b", whose range covers the escaped bytes.
    if (text_ != Document::kNone) {
      auto& node = doc_.nodes_[text_];
      node.text.append(s);
      node.range.end = std::max(node.range.end, end);
      return;
    }
    Document::Data d;
    d.kind = NodeKind::Text;
    d.text = s;
    d.range = ByteRange{start, end};
    if (add(std::move(d))) text_ = static_cast<std::uint32_t>(doc_.nodes_.size() - 1);
  }

  void cdata_start() {
    // A CDATA section joins the text around it; its opening bytes start a run.
    if (error || text_ != Document::kNone) return;
    Document::Data d;
    d.kind = NodeKind::Text;
    d.range = ByteRange{detail::event_start(parser_), detail::event_end(parser_)};
    // The node is made before any data arrives, so an empty CDATA section still leaves a text node
    // with empty text.
    if (add(std::move(d))) text_ = static_cast<std::uint32_t>(doc_.nodes_.size() - 1);
  }

  // Takes the closing brackets into the node's range. The run stays open, so x<![CDATA[y]]>z
  // becomes one node with the text "xyz".
  void cdata_end() {
    if (error || text_ == Document::kNone) return;
    doc_.nodes_[text_].range.end = detail::event_end(parser_);
  }

  void other(NodeKind kind, std::string_view name, std::string_view data) {
    // Comments and processing instructions split text as well: "a<!--c-->b" gives two text nodes,
    // which child_text joins as "ab".
    text_ = Document::kNone;
    Document::Data d;
    d.kind = kind;
    d.name = name;
    d.text = data;
    d.range = ByteRange{detail::event_start(parser_), detail::event_end(parser_)};
    add(std::move(d));
  }

 private:
  XML_Parser parser_;
  Document& doc_;
  std::uint32_t limit_;
  std::uint32_t open_ = 0;                 // innermost open element (or the document)
  std::uint32_t text_ = Document::kNone;   // text node still growing
};

namespace {

TreeBuilder& tree_of(void* data) { return *static_cast<TreeBuilder*>(data); }

void tree_on_start(void* d, const XML_Char* name, const XML_Char** atts) { tree_of(d).start(name, atts); }
void tree_on_end(void* d, const XML_Char*) { tree_of(d).end(); }
// The characters are not null-terminated, so the length has to come from n.
void tree_on_text(void* d, const XML_Char* s, int n) { tree_of(d).text(std::string_view(s, static_cast<std::size_t>(n))); }
void tree_on_cdata_start(void* d) { tree_of(d).cdata_start(); }
void tree_on_cdata_end(void* d) { tree_of(d).cdata_end(); }
void tree_on_comment(void* d, const XML_Char* s) { tree_of(d).other(NodeKind::Comment, {}, s); }
void tree_on_pi(void* d, const XML_Char* target, const XML_Char* data) {
  tree_of(d).other(NodeKind::ProcessingInstruction, target, data);
}
// Lets the tree pass refuse a DOCTYPE by itself, without relying on the pre-scan.
void tree_on_doctype(void* d, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  tree_of(d).fail(ErrorKind::Malformed, "document type declarations are not allowed");
}

}  // namespace

std::expected<Document, Error> parse_bounded(std::string_view bytes, const Budget& budget) {
  // Input of exactly the budgeted size is accepted.
  if (bytes.size() > budget.bytes)
    return std::unexpected(make_error(ErrorKind::ResourceLimit,
                                      fmt::format("XML byte resource limit exceeded ({} bytes)", budget.bytes)));
  if (auto bad = check_utf8(bytes)) {
    const auto at = static_cast<std::uint64_t>(bad->valid_up_to);
    return std::unexpected(make_error(ErrorKind::Malformed, "XML must be UTF-8: " + bad->describe(),
                                      ByteRange{at, at}));
  }
  // Runs before any node is allocated, so input over the token limit is refused without building a
  // tree.
  if (auto refused = detail::prescan(bytes, budget.tokens)) return std::unexpected(std::move(*refused));

  detail::ParserHandle parser(XML_ParserCreateNS("UTF-8", detail::kNsSep));
  if (!parser) return std::unexpected(make_error(ErrorKind::ResourceLimit, "cannot allocate XML reader"));
  // Adds the prefix to the namespace and local name in each reported name. Without it the prefix
  // as written would be lost.
  XML_SetReturnNSTriplet(parser, XML_TRUE);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

  Document doc;
  // A budget of zero leaves no room even for the document node, which the builder takes for
  // granted.
  if (budget.nodes == 0)
    return std::unexpected(make_error(ErrorKind::ResourceLimit, "malformed or resource-limited XML: nodes limit reached"));
  doc.nodes_.emplace_back();
  doc.nodes_[0].range = ByteRange{0, bytes.size()};
  TreeBuilder builder(parser, doc, budget.nodes);
  XML_SetUserData(parser, &builder);
  XML_SetElementHandler(parser, tree_on_start, tree_on_end);
  XML_SetCharacterDataHandler(parser, tree_on_text);
  XML_SetCdataSectionHandler(parser, tree_on_cdata_start, tree_on_cdata_end);
  XML_SetCommentHandler(parser, tree_on_comment);
  XML_SetProcessingInstructionHandler(parser, tree_on_pi);
  XML_SetStartDoctypeDeclHandler(parser, tree_on_doctype);

  if (!detail::parse_all(parser, bytes)) {
    // A stopped parser reports only that parsing was aborted, so the builder's own reason comes
    // first.
    if (builder.error) return std::unexpected(std::move(*builder.error));
    const auto at = detail::event_start(parser);
    return std::unexpected(make_error(ErrorKind::Malformed,
                                      "malformed or resource-limited XML: " + detail::expat_message(parser),
                                      ByteRange{at, at}));
  }
  return doc;
}

// A prefixed attribute never matches: asking for "lang" does not find xml:lang. The returned view
// points into the Document's storage and is valid only as long as that is.
std::optional<std::string_view> attribute(const Node& node, std::string_view name) {
  if (!node.is_element()) return std::nullopt;
  for (const auto& a : node.attributes())
    if (a.ns.empty() && a.prefix.empty() && a.local == name) return std::string_view(a.value);
  return std::nullopt;
}

// Node accessors.

NodeKind Node::kind() const { return doc_->nodes_[index_].kind; }
// The string accessors return views into the Document and don't check doc_, so a
// default-constructed Node must not be asked for anything.
std::string_view Node::name() const { return doc_->nodes_[index_].name; }
std::string_view Node::ns() const { return doc_->nodes_[index_].ns; }
std::string_view Node::prefix() const { return doc_->nodes_[index_].prefix; }
std::string_view Node::text() const { return doc_->nodes_[index_].text; }
ByteRange Node::range() const { return doc_->nodes_[index_].range; }
const std::vector<Attribute>& Node::attributes() const { return doc_->nodes_[index_].attributes; }

namespace {
// Turns the sentinel index into an empty optional. The sentinel is passed in because kNone is
// private to Document and this free function is not a friend.
std::optional<Node> link(const Document* doc, std::uint32_t i, std::uint32_t none) {
  if (i == none) return std::nullopt;
  return Node(doc, i);
}
}  // namespace

// The root element's parent is the document node; only the document node itself has none.
std::optional<Node> Node::parent() const { return link(doc_, doc_->nodes_[index_].parent, Document::kNone); }
std::optional<Node> Node::first_child() const {
  return link(doc_, doc_->nodes_[index_].first_child, Document::kNone);
}
std::optional<Node> Node::next_sibling() const {
  return link(doc_, doc_->nodes_[index_].next_sibling, Document::kNone);
}

std::vector<Node> Node::elements() const {
  std::vector<Node> out;
  for (auto c = first_child(); c; c = c->next_sibling())
    if (c->is_element()) out.push_back(*c);
  return out;
}

std::optional<Node> Node::child(std::string_view local) const {
  // A default namespace counts as a namespace: under <a xmlns="u"><b/></a>, asking for "b" finds
  // nothing.
  for (auto c = first_child(); c; c = c->next_sibling())
    if (c->is_element() && c->ns().empty() && c->name() == local) return c;
  return std::nullopt;
}

// Text inside child elements is left out: <p>a<b>c</b>d</p> gives "ad".
std::string Node::child_text() const {
  std::string out;
  for (auto c = first_child(); c; c = c->next_sibling())
    if (c->is_text()) out += c->text();
  return out;
}

Node Document::root() const {
  // Comments and processing instructions may stand before the root element, so the first child is
  // not always the root.
  for (auto c = document().first_child(); c; c = c->next_sibling())
    if (c->is_element()) return *c;
  return document();
}

}  // namespace vornet::xml
