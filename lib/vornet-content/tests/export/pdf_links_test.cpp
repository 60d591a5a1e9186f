/*
 * Tests how hotspot areas given in paper metres become PDF link annotations, first step by step
 * and then in whole files. Region::of picks the clickable shape and fit picks the view a link
 * jumps to. write combines both into objects, leaving actions that need a target page's size
 * pending in Targets until page() records that size. The last two tests pass the same hotspots
 * through write_set, where qpdf and a rendered page confirm the result and the link limit is
 * counted over the set. The helpers state coordinates in page points, so expected values can be
 * compared directly with the PDF text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "kit/temp_env.hpp"
#include "pdf_fixture.hpp"
#include "vornet-content/export/sheet_pdf.hpp"
#include "vornet-content/export/sheet_pdf_links.hpp"

namespace pdf_links_test {

using namespace vornet::content::sheet_pdf;
using namespace vornet::content::sheet_pdf::links;
using namespace pdf_fixture;

namespace {
// The sides differ on purpose: a width used where the height belongs changes the expected numbers.
constexpr PageSize kPage{500, 400};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Page points (y up from the bottom) as paper metres (y down from the top).
std::array<double, 2> at(double x, double y, PageSize page = kPage) {
  // The flip needs the height of the page the point lies on. On the 400 point page, y = 360 is 40
  // points below the top, so the result is 40 / kPointsPerMetre metres.
  return {x / kPointsPerMetre, (page.height - y) / kPointsPerMetre};
}

// Points keep the order given, which the tests rely on: it decides the order of the quad points
// and of the drawn path. The target is an index into the page set, not an object number.
Hotspot area(std::vector<std::array<double, 2>> page_points, std::size_t target = 0) {
  Hotspot h;
  for (const auto& p : page_points) h.points.push_back(at(p[0], p[1]));
  h.target = target;
  return h;
}

// A target rectangle given in page points of the target page.
std::array<double, 4> target_rect(double x0, double y0, double x1, double y1, PageSize page = kPage) {
  // Paper y grows downwards, so the upper page edge y1 yields the smaller paper value. Pairing x0
  // with y1 and x1 with y0 therefore gives left, top, right, bottom in ascending order.
  const auto a = at(x0, y1, page), b = at(x1, y0, page);
  return {a[0], a[1], b[0], b[1]};
}

// The text of object `n` as written to the sink.
std::string object_text(const std::string& pdf, std::int32_t n) {
  // The leading newline stops a search for object 6 from matching inside "16 0 obj". An object
  // that was reserved but not yet written gives an empty string, which the tests use to prove that
  // an action is still waiting.
  const auto head = "\n" + std::to_string(n) + " 0 obj\n";
  const auto at = pdf.find(head);
  if (at == std::string::npos) return {};
  return pdf.substr(at + head.size(), pdf.find("endobj", at) - at - head.size());
}

std::string stream_text(const std::string& object) {
  // Seven is the length of the keyword with its newline. The first match is the opening keyword,
  // because "endstream" comes after the data.
  const auto start = object.find("stream\n") + 7;
  return object.substr(start, object.find("\nendstream") - start);
}
}  // namespace

TEST(PdfLinkRegion, KindsBoundsAndSkips) {
  const LinkStyle style;
  struct Case {
    const char* name;
    Hotspot hotspot;
    std::optional<Region::Kind> kind;  // none: skipped
    std::array<float, 4> bounds;
    std::size_t points;
  };
  // The hotspot is taken by value, so one square can serve several cases without a marker from one
  // leaking into the next.
  auto with_marker = [](Hotspot h, double x, double y) {
    h.marker = at(x, y);
    return h;
  };
  // The square touches the left page edge and spans x 0 to 40. A marker at x = 100 lies outside
  // it, so that case shows that a usable marker sets the bounds alone.
  const auto square = area({{0, 150}, {40, 150}, {40, 250}, {0, 250}});
  // A marker is 12 points in radius where there is room: at (100, 200) it covers 88 to 112 across.
  // Five points from the left edge it shrinks to radius 5, giving 0 to 10, and at one point the
  // area's own shape is used. Clamping comes before the size test: x values of 600 and 700 both
  // become 500, which leaves no width and so no region.
  const std::vector<Case> cases = {
      {"axis-aligned rectangle", area({{100, 100}, {200, 100}, {200, 160}, {100, 160}}), Region::Kind::Rectangle,
       {100, 100, 200, 160}, 4},
      {"skewed four points", area({{100, 100}, {200, 110}, {210, 160}, {95, 150}}), Region::Kind::Polygon,
       {95, 100, 210, 160}, 4},
      {"five points", area({{100, 100}, {200, 100}, {200, 160}, {150, 180}, {100, 160}}), Region::Kind::Polygon,
       {100, 100, 200, 180}, 5},
      {"marker 5 pt from the left edge", with_marker(square, 5, 200), Region::Kind::Marker, {0, 195, 10, 205}, 0},
      {"marker well inside", with_marker(square, 100, 200), Region::Kind::Marker, {88, 188, 112, 212}, 0},
      {"marker 1 pt from the edge falls back", with_marker(square, 1, 200), Region::Kind::Rectangle,
       {0, 150, 40, 250}, 4},
      {"non-finite marker falls back", [&] { auto h = square; h.marker = {{kNaN, 0.1}}; return h; }(),
       Region::Kind::Rectangle, {0, 150, 40, 250}, 4},
      {"points outside are clamped", area({{-3, -2}, {60, -2}, {60, 402}, {-3, 402}}), Region::Kind::Rectangle,
       {0, 0, 60, 400}, 4},
      {"top of the sheet is the top of the page", area({{10, 380}, {50, 380}, {50, 400}, {10, 400}}),
       Region::Kind::Rectangle, {10, 380, 50, 400}, 4},
      {"NaN point", [] { auto h = area({{1, 1}, {50, 1}, {50, 50}}); h.points[1][0] = kNaN; return h; }(),
       std::nullopt, {}, 0},
      {"infinite point",
       [] { auto h = area({{1, 1}, {50, 1}, {50, 50}}); h.points[2][1] = std::numeric_limits<double>::infinity(); return h; }(),
       std::nullopt, {}, 0},
      {"two points", area({{1, 1}, {50, 50}}), std::nullopt, {}, 0},
      {"no height", area({{1, 10}, {50, 10}, {80, 10}}), std::nullopt, {}, 0},
      {"entirely off the page collapses", area({{600, 10}, {700, 10}, {700, 50}}), std::nullopt, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto region = Region::of(c.hotspot, kPage, style);
    // This has to be an assertion that ends the test: the lines below dereference both optionals,
    // and a mismatch would leave one of them empty.
    ASSERT_EQ(region.has_value(), c.kind.has_value());
    if (!region) continue;
    EXPECT_EQ(region->kind, *c.kind);
    EXPECT_EQ(region->points.size(), c.points);
    // Bounds are floats computed from metres, so the trip from points and back is compared with a
    // small tolerance instead of exactly.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(region->bounds[i], c.bounds[i], 1e-3) << i;
  }
}

TEST(PdfLinkFit, ZoomOnlyIntoSmallVisibleTargets) {
  const std::array<double, 4> nan_rect = {kNaN, 0, 0.1, 0.1};
  // /FitR lists left, bottom, right, top. Both zoomed cases grow by 2 % of the target's height
  // before the page edge cuts them: 40 points high gives a margin of 0.8, so 360 becomes 359.2,
  // and 100 points high gives 2, so 100 becomes 98. The top then stays at 400 and the left edge at
  // 0.
  const std::vector<std::pair<std::array<double, 4>, std::string>> cases = {
      {target_rect(0, 0, 500, 380), "/Fit"},                  // 95 % of the page
      {target_rect(100, 100, 100, 200), "/Fit"},              // no width
      {target_rect(600, 100, 700, 200), "/Fit"},              // nothing of it on the page
      {nan_rect, "/Fit"},                                     // not finite
      {target_rect(100, 360, 200, 400), "/FitR 99.2 359.2 200.8 400"},  // at the top, grown and clamped
      {target_rect(-20, 100, 80, 200), "/FitR 0 98 82 202"},            // partly off the left edge
  };
  // The expected string doubles as the failure message, since the cases have no names.
  for (const auto& [rect, expected] : cases) EXPECT_EQ(fit(rect, kPage), expected) << expected;
}

TEST(PdfLinks, ObjectsAppearancesAndDeferredActions) {
  Memory out;
  auto objects = Objects::make(out);
  ASSERT_TRUE(objects);
  // Object numbers are handed out in sequence, so these five take 1 to 5 and the first link object
  // is 6. The fixed numbers in the rest of the test depend on this.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(objects->reserve());  // catalog, tree, three pages
  // Index in this list is the hotspot target and the value is that page's object number: target 2
  // leads to object 5. Target 3 therefore has no page.
  auto targets = Targets::make({3, 4, 5}, LinkStyle{});
  std::vector<Hotspot> hotspots;
  hotspots.push_back(area({{100, 100}, {200, 100}, {200, 160}, {100, 160}}, 2));  // to a later page, zoomed
  hotspots.back().target_rect = target_rect(100, 360, 200, 400);
  hotspots.push_back(area({{10, 10}, {25, 10}, {25, 25}, {10, 25}}, 0));  // to its own page, small
  hotspots.back().target_rect = target_rect(0, 0, 500, 400);
  hotspots.push_back(area({{300, 300}, {310, 290}, {330, 320}, {320, 340}, {300, 330}}, 1));  // no target rect
  hotspots.back().marker = at(310, 310);
  hotspots.push_back(area({{1, 1}, {50, 1}, {50, 50}}, 3));  // outside the set
  hotspots.push_back(area({{400, 10}, {450, 20}, {445, 60}, {395, 50}}, 1));  // skewed

  const auto numbers = write(*objects, kPage, hotspots, targets, nullptr);
  ASSERT_TRUE(numbers) << numbers.error();
  // Each link: [action], state, form, state, form, annotation.
  EXPECT_EQ(*numbers, (std::vector<std::int32_t>{11, 17, 22, 27}));
  // Just the two links with a target rectangle wait. Even the whole-page one does, because whether
  // it is a plain fit depends on the target page's size.
  EXPECT_EQ(targets.pending(), 2U);
  std::string pdf = out.text();
  // The annotation can already refer to action 6 although that object is unwritten: the number was
  // reserved first. Object 8 is the normal appearance and object 10 the rollover one.
  EXPECT_EQ(object_text(pdf, 11),
            "<< /Type /Annot /Subtype /Link /F 0 /Rect [100 100 200 160] /Border [0 0 0] /A 6 0 R "
            "/QuadPoints [100 100 200 100 200 160 100 160] /AP << /N 8 0 R /R 10 0 R >> >>\n");
  EXPECT_EQ(object_text(pdf, 7), "<< /Type /ExtGState /ca 0.16078432 >>\n");
  // A link without a target rectangle needs no page size, so its destination is written in place.
  // The box is the marker's circle, 310 plus and minus 12, and not the area's outline.
  EXPECT_EQ(object_text(pdf, 22),
            "<< /Type /Annot /Subtype /Link /F 0 /Rect [298 298 322 322] /Border [0 0 0] /Dest [4 0 R /Fit] "
            "/AP << /N 19 0 R /R 21 0 R >> >>\n");
  // Four points give quad points even when they are skewed, in the order of the hotspot.
  EXPECT_NE(object_text(pdf, 27).find("/Dest [4 0 R /Fit] /QuadPoints [400 10 450 20 445 60 395 50]"),
            std::string::npos);
  EXPECT_EQ(object_text(pdf, 6), "");  // waits for page 2's size

  // Appearance coordinates start at the lower left corner of the link's box, so the 100 to 200 by
  // 100 to 160 area is drawn as 0 to 100 by 0 to 60.
  const auto rect_form = object_text(pdf, 8);
  EXPECT_NE(rect_form.find("/BBox [0 0 100 60] /Resources << /ExtGState << /Fill 7 0 R >> >>"), std::string::npos);
  // The outline appears three times: as clip, as translucent fill and as stroke. The clip keeps
  // the inner half of the 2.5 wide stroke, so 1.25 points show. Corners have radius 2, and the
  // curve constant 0.5523 puts the control points 2 x 0.4477 = 0.8954 from the corner. The fill
  // state sits between q and Q so that stroke and tab stay opaque. The last path is the tab, 10
  // points along each edge from the top right corner.
  EXPECT_EQ(stream_text(rect_form),
            "2 0 m 98 0 l 99.10457 0 100 0.89543045 100 2 c 100 58 l 100 59.10457 99.10457 60 98 60 c 2 60 l "
            "0.89543045 60 0 59.10457 0 58 c 0 2 l 0 0.89543045 0.89543045 0 2 0 c h W n "
            "0.011764706 0.43137255 0.47058824 rg 0.011764706 0.43137255 0.47058824 RG 2.5 w q /Fill gs "
            "2 0 m 98 0 l 99.10457 0 100 0.89543045 100 2 c 100 58 l 100 59.10457 99.10457 60 98 60 c 2 60 l "
            "0.89543045 60 0 59.10457 0 58 c 0 2 l 0 0.89543045 0.89543045 0 2 0 c h f Q "
            "2 0 m 98 0 l 99.10457 0 100 0.89543045 100 2 c 100 58 l 100 59.10457 99.10457 60 98 60 c 2 60 l "
            "0.89543045 60 0 59.10457 0 58 c 0 2 l 0 0.89543045 0.89543045 0 2 0 c h S "
            "90 60 m 98 60 l 99.10457 60 100 59.10457 100 58 c 100 50 l h f");
  EXPECT_NE(stream_text(object_text(pdf, 10)).find(" 4 w "), std::string::npos);  // rollover width, doubled
  // 15 by 15 points is below twice the tab: no tab.
  EXPECT_TRUE(stream_text(object_text(pdf, 14)).ends_with("h S"));
  // The marker: a circle of radius 12 drawn from its right-hand point.
  const auto marker = stream_text(object_text(pdf, 19));
  // The curve's control point is 12 + 12 x 0.5523 = 18.627, measured from the centre of a 24 point
  // box.
  EXPECT_TRUE(marker.starts_with("24 12 m 24 18.627419 18.627419 24 12 24 c")) << marker;
  EXPECT_NE(marker.find(" 3 w "), std::string::npos);
  // The skewed polygon relative to its box.
  EXPECT_TRUE(stream_text(object_text(pdf, 24)).starts_with("5 0 m 55 10 l 50 50 l 0 40 l h W n")) << object_text(pdf, 24);

  // The link to its own page is resolved as soon as that page is recorded.
  ASSERT_TRUE(targets.page(*objects, 0, kPage));
  pdf = out.text();
  EXPECT_EQ(object_text(pdf, 12), "<< /Type /Action /S /GoTo /D [3 0 R /Fit] >>\n");
  EXPECT_EQ(object_text(pdf, 6), "");
  // No waiting action aims at this page, so the count stays at one.
  ASSERT_TRUE(targets.page(*objects, 1, {300, 300}));
  EXPECT_EQ(targets.pending(), 1U);
  ASSERT_TRUE(targets.page(*objects, 2, kPage));
  EXPECT_EQ(targets.pending(), 0U);
  pdf = out.text();
  EXPECT_EQ(object_text(pdf, 6), "<< /Type /Action /S /GoTo /D [5 0 R /FitR 99.2 359.2 200.8 400] >>\n");
  // Object 6 lands in the file after object 12. PDF readers find objects by offset, so numbers
  // need not follow file order.
  EXPECT_GT(pdf.find("\n6 0 obj"), pdf.find("\n12 0 obj"));

  int checks = 0;
  // The callback refuses from its third call on, so the error also shows that cancellation is
  // polled repeatedly during the work and not just at the start.
  const auto cancelled = write(*objects, kPage, hotspots, targets, [&] { return ++checks > 2; });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "PDF export canceled");
}

TEST(PdfDrawingSetLinks, QpdfAcceptsTheSetAndReadsTheLinksBack) {
  if (!have("qpdf") || !have("pdfinfo")) GTEST_SKIP() << "PDF tools are not installed";
  kit::TempDir dir;
  // Page sizes: 0.2 x 0.15 m is 566.93 x 425.2 points; 0.1 x 0.1 m is 283.46 points.
  const PageSize first{0.2 * kPointsPerMetre, 0.15 * kPointsPerMetre};
  const PageSize small{0.1 * kPointsPerMetre, 0.1 * kPointsPerMetre};
  std::vector<SetPage> pages;
  pages.push_back({"A-101", plan(400, 300, 0.2, 0.15), tiles(400, 300), nullptr});
  pages.push_back({"A-102", plan(200, 200, 0.1, 0.1), tiles(200, 200), nullptr});
  pages.push_back({"A-103", plan(200, 200, 0.1, 0.1), tiles(200, 200), nullptr});
  Hotspot zoomed;  // top-left of the first sheet to the top strip of the third
  // These points are paper metres, without the helpers: y = 0 is the top edge of the sheet.
  zoomed.points = {{0.01, 0.0}, {0.05, 0.0}, {0.05, 0.02}, {0.01, 0.02}};
  zoomed.target = 2;
  zoomed.target_rect = {{0.02, 0.0, 0.06, 0.01}};
  Hotspot marker;
  marker.points = {{0.1, 0.1}, {0.12, 0.1}, {0.11, 0.12}};
  marker.marker = {{0.11, 0.11}};
  marker.target = 1;
  // One list per page in page order. The second page keeps an empty list and must end up without
  // annotations.
  std::vector<std::vector<Hotspot>> hotspots(3);
  hotspots[0] = {zoomed, marker};
  Hotspot back;  // whole-page target: a plain fit
  back.points = {{0.01, 0.01}, {0.03, 0.01}, {0.03, 0.03}, {0.01, 0.03}};
  back.target = 0;
  back.target_rect = {{0, 0, 0.2, 0.15}};
  hotspots[2] = {back};

  Memory out;
  const SetLinks links{LinkStyle{}, hotspots};
  ASSERT_TRUE(write_set(out, pages, SetOptions{}, &links));
  const auto file = dir / "set.pdf";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the tools open the file.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(out.bytes.data()),
                                              static_cast<std::streamsize>(out.bytes.size()));
  // Comparing the complete output, with error output folded in, makes a mere warning fail the test
  // as well.
  EXPECT_EQ(run("qpdf --check " + file.string() + " 2>&1"),
            "checking " + file.string() +
                "\nPDF Version: 1.7\nFile is not encrypted\nFile is not linearized\nNo syntax or stream encoding "
                "errors found; the file may still contain\nerrors that qpdf cannot detect\n");
  EXPECT_NE(run("pdfinfo " + file.string()).find("Pages:           3"), std::string::npos);
  if (have("pdftoppm")) {
    // The appearances are drawn where the links were placed: at 144 dpi the
    // corner tab fills the top-right corner of the area (x 57 to 283 px, y 0 to
    // 113 px) in the link colour, and the marker's outline crosses its centre row.
    run(fmt::format("pdftoppm -png -r 144 -f 1 -l 1 -singlefile {} {}", file.string(), (dir / "page").string()));
    const auto img = read_png(dir / "page.png");
    // 144 dpi is two pixels per point, so 566.93 points give 1134 pixels. The index arithmetic
    // below relies on the image having at least the expected width, hence an assertion.
    ASSERT_EQ(img.w, 1134U);
    auto near_link_colour = [&](std::uint32_t x, std::uint32_t y) {
      const auto* p = &img.rgb[(static_cast<std::size_t>(y) * img.w + x) * 3];
      // 3, 110, 120 are the byte values of the link colour: 110 / 255 is the 0.43137255 seen in
      // the appearance stream. The margin of 25 allows for blended edge pixels.
      return std::abs(p[0] - 3) < 25 && std::abs(p[1] - 110) < 25 && std::abs(p[2] - 120) < 25;
    };
    EXPECT_TRUE(near_link_colour(278, 4));
    EXPECT_TRUE(near_link_colour(58, 56));   // left outline
    EXPECT_FALSE(near_link_colour(170, 56)); // translucent inside
    // The centre is 0.11 m or 623.6 pixels across and the radius is 24 pixels, so the left outline
    // begins near 599.6. Three neighbouring pixels are tried because rounding decides which one is
    // fully covered.
    EXPECT_TRUE(near_link_colour(600, 624) || near_link_colour(601, 624) || near_link_colour(602, 624));
    EXPECT_FALSE(near_link_colour(300, 4));  // outside the area
  }

  const auto json = nlohmann::json::parse(run("qpdf --json=2 --json-key=pages --json-key=qpdf " + file.string()));
  // In qpdf's JSON version 2 the second array element maps "obj:N G R" keys to objects. Streams
  // keep their dictionary under another key than plain values, which the lookup below hides.
  const auto& objs = json["qpdf"][1];
  auto value = [&](const std::string& reference) {
    const auto& o = objs["obj:" + reference];
    return o.contains("value") ? o["value"] : o["stream"]["dict"];
  };
  std::vector<std::string> page_refs;
  for (const auto& p : json["pages"]) page_refs.push_back(p["object"].get<std::string>());
  ASSERT_EQ(page_refs.size(), 3U);
  std::vector<nlohmann::json> annots[3];
  for (int i = 0; i < 3; ++i) {
    // Annotations are collected in page order and, within a page, in the order of the hotspots, so
    // annots[0][0] is the zoomed link and annots[0][1] the marker.
    const auto page = value(page_refs[static_cast<std::size_t>(i)]);
    if (page.contains("/Annots")) {
      for (const auto& a : page["/Annots"]) annots[i].push_back(value(a.get<std::string>()));
    }
  }
  ASSERT_EQ(annots[0].size(), 2U);
  EXPECT_EQ(annots[1].size(), 0U);
  ASSERT_EQ(annots[2].size(), 1U);
  for (const auto& list : annots) {
    for (const auto& a : list) {
      EXPECT_EQ(a["/Subtype"], "/Link");
      EXPECT_TRUE(a["/AP"].contains("/N") && a["/AP"].contains("/R"));
    }
  }
  // The area at the top of the first sheet sits at the top of its page.
  const auto& rect = annots[0][0]["/Rect"];
  EXPECT_NEAR(rect[1].get<double>(), first.height - 0.02 * kPointsPerMetre, 1e-3);
  EXPECT_NEAR(rect[3].get<double>(), first.height, 1e-3);
  // Its action zooms into the top of the third page.
  const auto zoom = value(annots[0][0]["/A"].get<std::string>())["/D"];
  EXPECT_EQ(zoom[0], page_refs[2]);
  EXPECT_EQ(zoom[1], "/FitR");
  EXPECT_NEAR(zoom[5].get<double>(), small.height, 1e-3);
  // The strip is 0.01 m high and touches the top. Growth upwards is cut off at the page edge, and
  // the bottom moves down by 2 %, hence the factor 1.02.
  EXPECT_NEAR(zoom[3].get<double>(), small.height - 0.01 * kPointsPerMetre * 1.02, 1e-2);
  // The marker link carries its destination; no quad points for three points.
  EXPECT_EQ(annots[0][1]["/Dest"], nlohmann::json::array({page_refs[1], "/Fit"}));
  EXPECT_FALSE(annots[0][1].contains("/QuadPoints"));
  EXPECT_NEAR(annots[0][1]["/Rect"][2].get<double>() - annots[0][1]["/Rect"][0].get<double>(), 24, 1e-3);
  // A target covering its whole page jumps to the page.
  EXPECT_EQ(value(annots[2][0]["/A"].get<std::string>())["/D"], nlohmann::json::array({page_refs[0], "/Fit"}));
}

TEST(PdfDrawingSetLinks, BudgetCoversTheWholeSet) {
  std::vector<SetPage> pages;
  pages.push_back({"A", plan(16, 16, 0.05, 0.05), tiles(16, 16), nullptr});
  pages.push_back({"B", plan(16, 16, 0.05, 0.05), tiles(16, 16), nullptr});
  // Areas without points are skipped when written but still count.
  std::vector<std::vector<Hotspot>> hotspots(2);
  hotspots[0].resize(40'000);
  // Neither page reaches the limit alone, so just a count over both pages can trip it. The first
  // export uses up the limit exactly and must pass.
  hotspots[1].resize(kMaxLinks - 40'000);
  Memory exact;
  const SetLinks links{LinkStyle{}, hotspots};
  EXPECT_TRUE(write_set(exact, pages, SetOptions{}, &links));
  // The search text is also the start of "/Annots", so this rules out annotation objects and page
  // entries alike.
  EXPECT_EQ(exact.text().find("/Annot"), std::string::npos);
  // The existing links object is reused below, and the expected error depends on it seeing this
  // one extra hotspot.
  hotspots[1].emplace_back();
  Memory over;
  const auto r = write_set(over, pages, SetOptions{}, &links);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "PDF link count limit exceeded");
}

}  // namespace pdf_links_test
