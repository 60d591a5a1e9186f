// Layout descriptors, model entries and the shared catalog helpers.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include "kit/bimx_book.hpp"
#include "kit/bxpk_writer.hpp"
#include "kit/mem_source.hpp"
#include "vornet-bimx/container.hpp"
#include "vornet-bimx/catalog/catalog.hpp"

namespace {

using namespace vornet::bimx;
using vornet::model::ModelId;
namespace book = kit::book;

const std::string kItem = book::guid(5);
const std::string kSheet = book::sheet_guid(5);
// The parse result is dereferenced unchecked, so kItem has to remain a valid GUID.
ModelId item_id() { return *ModelId::parse(kItem); }

// Both arguments go in verbatim, so attributes must arrive already quoted and children already
// escaped.
std::string publisher(std::string_view root_attrs, std::string_view children) {
  return fmt::format("<?xml version=\"1.0\"?><PublisherItem {}>{}</PublisherItem>", root_attrs, children);
}
// Pages and width are passed as text so that a test can write values no number type would hold,
// such as an empty string or "abc".
std::string root(std::string_view pages = "1", std::string_view width = "0.5") {
  return fmt::format(R"(bimxFile_FormatVersion="1.0" id="{}" pages="{}" width="{}" height="0.25")", kItem, pages, width);
}
// The extra text replaces both the name and the number, so a caller that passes only one of them
// builds a node lacking the other.
std::string node(std::string_view name = "Layout", std::string_view extra = R"(name="Plan" number="A-1")") {
  return fmt::format(R"(<{} id="{}" {}/>)", name, kSheet, extra);
}

TEST(LayoutDescriptor, ReadsLayoutsAndViews) {
  // A leading plus sign is accepted in a page count, so "+3" reads as 3.
  auto layout = catalog::layout::parse_descriptor(publisher(root("+3"), node()), item_id());
  ASSERT_TRUE(layout) << to_string(layout.error());
  EXPECT_FALSE(layout->view);
  EXPECT_EQ(layout->pages, 3u);
  EXPECT_EQ(layout->name, "Plan");
  EXPECT_EQ(layout->number, "A-1");
  EXPECT_EQ(layout->sheet, *ModelId::parse(kSheet));
  EXPECT_EQ(layout->width, 0.5);
  auto view = catalog::layout::parse_descriptor(publisher(root(), node("View")), item_id());
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->view);
  // Upper-case digits in the item id name the same GUID.
  std::string upper = kItem;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF, and plain char may be signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // 1e-320 lies below the smallest normal double, about 2.2e-308, yet is still above zero. Reading
  // it must neither flush it to 0 nor reject it as out of range, or the positive width check would
  // fail.
  auto shouted = catalog::layout::parse_descriptor(
      publisher(fmt::format(R"(bimxFile_FormatVersion="1.1" id="{}" pages="1" width="1e-320" height="1")", upper), node()),
      item_id());
  ASSERT_TRUE(shouted) << to_string(shouted.error());
  EXPECT_GT(shouted->width, 0.0);
}

// The row with version 1.2 has no id, pages or width, so the version must be judged before those
// are asked for. A Layout and a View together count as two candidates although their element names
// differ. 4294967296 is 2^32, one more than 32 bits can hold. For pages, "0" parses and fails the
// positive check, while "-1" and "3.0" do not parse at all. Likewise "inf" and "NaN" parse as
// widths and fail the finite check, while "abc" is no number.
TEST(LayoutDescriptor, RefusalsKeepTheirKindAndMessage) {
  struct Case {
    std::string xml;
    IssueKind kind;
    std::string message;
  } cases[] = {
      {"<?xml version=\"1.0\"?><Item/>", IssueKind::Unsupported, "Need PublisherItem XML root"},
      {publisher(R"(bimxFile_FormatVersion="1.2")", node()), IssueKind::Unsupported,
       "unsupported bimxFile_FormatVersion: need 1.0 or 1.1"},
      {publisher(root(), "<Inner>" + node() + "</Inner>"), IssueKind::Missing, "missing Layout or direct View"},
      {publisher(root(), node() + node("View")), IssueKind::Ambiguous,
       "ambiguous sheet descriptor: multiple Layout/View nodes"},
      {publisher(root("0"), node()), IssueKind::Malformed, "pages must be positive"},
      {publisher(root("-1"), node()), IssueKind::Malformed, "invalid pages"},
      {publisher(root("3.0"), node()), IssueKind::Malformed, "invalid pages"},
      {publisher(root(""), node()), IssueKind::Malformed, "invalid pages"},
      {publisher(root("4294967296"), node()), IssueKind::Malformed, "invalid pages"},
      {publisher(root("1", "0"), node()), IssueKind::Malformed, "width must be positive and finite"},
      {publisher(root("1", "-5"), node()), IssueKind::Malformed, "width must be positive and finite"},
      {publisher(root("1", "inf"), node()), IssueKind::Malformed, "width must be positive and finite"},
      {publisher(root("1", "NaN"), node()), IssueKind::Malformed, "width must be positive and finite"},
      {publisher(root("1", "abc"), node()), IssueKind::Malformed, "invalid width"},
      {publisher(root(), node("Layout", R"(name="Plan")")), IssueKind::Malformed, "Layout missing required number"},
      {publisher(root(), node("View", R"(number="1")")), IssueKind::Malformed, "View missing required name"},
      {publisher(fmt::format(R"(bimxFile_FormatVersion="1.0" id="{}" pages="1" width="1" height="1")", book::guid(6)),
                 node()),
       IssueKind::Malformed, "PublisherItem id does not match member GUID"},
  };
  for (const auto& c : cases) {
    auto layout = catalog::layout::parse_descriptor(c.xml, item_id());
    ASSERT_FALSE(layout) << c.xml;
    EXPECT_EQ(layout.error().kind, c.kind) << c.xml;
    EXPECT_EQ(layout.error().message, c.message) << c.xml;
  }
}

// The layout record of one member holding `text`.
catalog::LayoutRecord record_of(std::string text) {
  kit::bxpk::Writer w;
  w.add(kItem + ".xml", kit::bxpk::text(text));
  kit::MemSource src(w.build());
  auto members = container::inspect_source(src);
  EXPECT_TRUE(members);
  return catalog::layout::layout_record(src, members->front(), 4, item_id());
}

// A record is returned even when the descriptor is refused: the failure becomes its single issue
// and the layout stays empty. Text and layout are separate results, so unparsable XML can still be
// shown to a reader.
TEST(LayoutRecord, KeepsTheTextAndAtMostOneIssueWithTheMemberPath) {
  auto good = record_of(publisher(root(), node()));
  EXPECT_TRUE(good.issues.empty());
  EXPECT_TRUE(good.layout);
  EXPECT_EQ(good.member, 4u);
  ASSERT_TRUE(good.xml);

  auto broken = record_of("<?xml version=\"1.0\"?><PublisherItem>");
  ASSERT_EQ(broken.issues.size(), 1u);
  EXPECT_EQ(broken.issues[0].kind, IssueKind::Malformed);
  EXPECT_TRUE(broken.xml);  // valid UTF-8 text is kept though the XML is not well formed
  EXPECT_FALSE(broken.layout);

  auto wrong_root = record_of("<?xml version=\"1.0\"?><Item/>");
  ASSERT_EQ(wrong_root.issues.size(), 1u);
  EXPECT_EQ(wrong_root.issues[0].message, "need PublisherItem XML root");
  EXPECT_EQ(wrong_root.issues[0].path, (Path{kItem + ".xml"}));

  auto no_number = record_of(publisher(root(), node("Layout", R"(name="Plan")")));
  ASSERT_EQ(no_number.issues.size(), 1u);
  EXPECT_EQ(no_number.issues[0].kind, IssueKind::Malformed);
  EXPECT_EQ(no_number.issues[0].message, "Layout missing required number");
}

// Members named by one model id, as the model entry reader sees them.
struct Package {
  std::vector<Member> members;
  catalog::ReferenceMap map;
};
// The source is gone when this returns, so only the inspected member data reaches the tests. The
// order of the files sets the member indices that the ambiguity checks compare.
Package package_of(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& files) {
  kit::bxpk::Writer w;
  for (const auto& [name, bytes] : files) w.add(name, bytes);
  kit::MemSource src(w.build());
  auto members = container::inspect_source(src);
  EXPECT_TRUE(members);
  Package p{std::move(*members), {}};
  // The map is built from the vector inside the package, because the inspected result has already
  // been moved from.
  p.map = catalog::lookup(p.members);
  return p;
}

// Issue order is kept, so comparing the lists also fixes the order in which problems are reported.
std::vector<std::string> messages(const catalog::Entry& e) {
  std::vector<std::string> out;
  for (const auto& i : e.issues) out.push_back(i.message);
  return out;
}

// The model reader gets no source, only the members and their map, so it must tell payload kinds
// apart by what inspection stored in each member. Each block builds its own package, while the
// template entry supplies the model id and the title. The range stands for the place of the
// publishing entry and ends up in issues that concern the entry as a whole.
TEST(ModelEntries, PayloadChoiceAndDiagnostics) {
  const auto sda = kit::bxpk::text("ADS.payload");
  // The ZRES mark comes at the end of these bytes, not at the front.
  const auto legacy = kit::bxpk::text("xxZRES");
  const auto png = book::solid_png(2, 2, {1, 2, 3});
  // A package without files still starts with the BXPK signature, which is all that is asked of an
  // MDP here.
  const auto mdp = kit::bxpk::Writer().build();
  const std::string id = kItem;
  const ByteRange range{10, 20};
  catalog::Entry templ;
  templ.model_id = item_id();
  templ.title = "Model";

  {  // all four members: two entries, SDA first, then the legacy archive with its notice
    auto p = package_of({{id + ".sda", sda}, {id + ".bimx", legacy}, {id + ".mdp", mdp}, {id + ".png", png}});
    auto entries = catalog::models::models(templ, range, p.map, p.members);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(std::get<catalog::Model>(entries[0].kind).selected, catalog::PayloadKind::Sda);
    EXPECT_EQ(std::get<catalog::Model>(entries[1].kind).selected, catalog::PayloadKind::Legacy);
    EXPECT_EQ(messages(entries[0]), std::vector<std::string>{catalog::models::kNotice});
    EXPECT_EQ(messages(entries[1]),
              (std::vector<std::string>{"Legacy ZRES/QLZ model detected; use model_geometry for the supported legacy profiles",
                                        catalog::models::kNotice}));
    // An issue about one payload carries that member's path, while the general notice carries the
    // entry's range.
    EXPECT_EQ(entries[1].issues[0].path, (Path{id + ".bimx"}));
    EXPECT_EQ(entries[0].issues[0].range, range);
  }
  {  // SDA alone: the MDP and the preview are reported missing
    auto p = package_of({{id + ".sda", sda}});
    auto entries = catalog::models::models(templ, range, p.map, p.members);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(messages(entries[0]), (std::vector<std::string>{"missing model MDP member",
                                                               "missing model preview (optional) member",
                                                               catalog::models::kNotice}));
  }
  {  // an MDP that is a PNG
    // The member is found by its name, so nothing is reported missing; only its signature is
    // wrong. The second issue is not compared here.
    auto p = package_of({{id + ".sda", sda}, {id + ".mdp", png}, {id + ".png", png}});
    auto entries = catalog::models::models(templ, range, p.map, p.members);
    ASSERT_EQ(entries[0].issues.size(), 2u);
    EXPECT_EQ(entries[0].issues[0].kind, IssueKind::Unsupported);
    EXPECT_EQ(entries[0].issues[0].message, "model MDP does not have the expected BXPK signature; payload not validated");
    EXPECT_EQ(entries[0].issues[0].path, (Path{id + ".mdp"}));
  }
  {  // two SDA candidates differing in the case of the extension
    auto p = package_of({{id + ".sda", sda}, {id + ".SDA", sda}, {id + ".mdp", mdp}, {id + ".png", png}});
    // The reference is kept in a variable because get_if returns a pointer into it, which would
    // dangle if taken from a temporary.
    const auto sda_ref = catalog::resolve(item_id(), "sda", p.map);
    const auto* many = std::get_if<catalog::Reference::Ambiguous>(&sda_ref.value);
    ASSERT_TRUE(many);
    EXPECT_EQ(*many->members, (std::vector<std::size_t>{0, 1}));
    auto entries = catalog::models::models(templ, range, p.map, p.members);
    ASSERT_EQ(entries.size(), 1u);
    // The entry still says SDA although neither candidate was chosen: the kind tells which payload
    // was looked for, not that one can be read.
    EXPECT_EQ(std::get<catalog::Model>(entries[0].kind).selected, catalog::PayloadKind::Sda);
    EXPECT_EQ(messages(entries[0]),
              (std::vector<std::string>{"ambiguous model SDA; no candidate selected", catalog::models::kNotice}));
    EXPECT_EQ(entries[0].issues[0].range, range);
  }
  {  // no model id at all
    // The package does hold an SDA, but without a model id nothing can be looked up, so all the
    // parts count as missing and one entry is still produced.
    auto p = package_of({{id + ".sda", sda}});
    catalog::Entry nameless;
    auto entries = catalog::models::models(nameless, range, p.map, p.members);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(messages(entries[0]), (std::vector<std::string>{"missing model geometry (SDA or legacy .bimx)",
                                                               "missing model MDP member",
                                                               "missing model preview (optional) member",
                                                               catalog::models::kNotice}));
    for (const auto& i : entries[0].issues) EXPECT_EQ(i.range, range);
  }
  {  // a legacy payload of an unknown kind
    // Only the first issue is compared, because this package also holds neither an MDP nor a
    // preview.
    auto p = package_of({{id + ".bimx", kit::bxpk::text("????")}});
    auto entries = catalog::models::models(templ, range, p.map, p.members);
    EXPECT_EQ(entries[0].issues[0].message,
              "Unrecognized legacy model .bimx signature; expected ZRES/QLZ; payload not decoded");
  }
}

// The key is the GUID together with the extension, ignoring case, so the two XML members share one
// key and the map has size 1. A lookup without an id gives Missing and not an error.
TEST(CatalogHelpers, LookupKeysOnlyTopLevelGuidNames) {
  kit::bxpk::Writer inner;
  inner.add(kItem + ".png", {1});
  auto p = package_of({{kItem + ".xml", {1}}, {kItem + ".XML", {2}}, {"noextension", {3}}, {"not-a-guid.xml", {4}},
                       {"nested.bxp", inner.build()}});
  const auto xml_ref = catalog::resolve(item_id(), "xml", p.map);
  const auto* many = std::get_if<catalog::Reference::Ambiguous>(&xml_ref.value);
  ASSERT_TRUE(many);
  EXPECT_EQ(*many->members, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(p.map.size(), 1u);  // neither the odd names nor the nested member make a key
  EXPECT_TRUE(std::holds_alternative<catalog::Reference::Missing>(catalog::resolve(std::nullopt, "xml", p.map).value));

  auto doc = vornet::xml::parse_bounded(
      R"(<Root bimxFile_FormatVersion="1.2"><A/><A/><ns:B xmlns:ns="urn:x"/></Root>)", vornet::xml::kSmall);
  ASSERT_TRUE(doc);
  const auto r = doc->root();
  EXPECT_EQ(catalog::required(r, "id").error(), "Root missing required id");
  EXPECT_EQ(catalog::single(r, "A").error().message, "ambiguous A: multiple nodes");
  EXPECT_EQ(catalog::single(r, "A").error().kind, IssueKind::Ambiguous);
  // The element ns:B has a namespace, so a search for plain B does not find it.
  EXPECT_EQ(catalog::single(r, "B").error().message, "missing B");
  EXPECT_EQ(catalog::profile(r).error(), "unsupported bimxFile_FormatVersion: need 1.0 or 1.1");
}

}  // namespace
