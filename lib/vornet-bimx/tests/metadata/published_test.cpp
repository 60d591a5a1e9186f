// Published model records (camera, bounds, environment, publication facts),
// browser facts, the project's site and texts, and published times.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <cmath>
#include <numbers>

#include "fixture.hpp"
#include "kit/zres.hpp"
#include "vornet-bimx/metadata/published.hpp"

namespace {

using namespace metadata_test;
using namespace vornet::bimx;
namespace ml = vornet::bimx::metadata;

// Wraps one record in the PublisherItem root that the readers below expect, so a case spells out
// nothing but the part it tests.
std::string item(const std::string& body) { return "<PublisherItem>" + body + "</PublisherItem>"; }
// Builds a view with a single KeyFrame. The defaults are a valid pose, position 1, 2, 3 with no
// rotation, so a case can break one part and leave the rest acceptable. The attrs text must bring
// perspective="1" itself, because the camera reader refuses a view without it.
std::string home(const std::string& attrs, const std::string& translate = R"(x="1" y="2" z="3")",
                 const std::string& rotate = R"(x="0" y="0" z="0")") {
  return item("<HomeView " + attrs + "><KeyFrame><Translate " + translate + "/><Rotate " + rotate +
              "/></KeyFrame></HomeView>");
}

// Checks that the pose is read even when the field of view is not usable. The two are judged
// apart: a bad scale changes the state of the result but does not make the parse fail.
TEST(HomeCamera, PoseAndFieldOfView) {
  // The scale is pi/2, which would be 90 degrees if it were passed on as an angle, yet the
  // expected field of view is 100.87 degrees. The reader therefore derives the angle from the
  // attribute. The x rotation is also pi/2, and the z rotation of -0 must count as no roll.
  auto c = ml::camera::parse(home(R"(perspective="1" intrinsicScale="1.5707963267948966")", R"(x="1" y="2" z="3")",
                                  R"(x="1.5707963267948966" y="0" z="-0")"));
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->state, ml::camera::FieldOfView::Given);
  // The result is in radians, so it is turned into degrees before the comparison, and a hundredth
  // of a degree is allowed for the rounded expected value.
  EXPECT_NEAR(c->field_of_view * 180 / std::numbers::pi, 100.87, 0.01);
  EXPECT_EQ(c->position, (std::array<double, 3>{1, 2, 3}));
  EXPECT_NEAR(c->direction[0], -1, 1e-12);  // a quarter turn of heading looks along -x
  // The cosine of a double near pi/2 is tiny but not exactly zero, hence the tolerance here, while
  // the position above is compared exactly because it is copied text.
  EXPECT_NEAR(c->direction[1], 0, 1e-12);

  struct Fov {
    const char* attrs;
    ml::camera::FieldOfView state;
  };
  // A scale of zero means that none was given: alone it yields Absent, but next to the second
  // spelling, instrinsicScale, the value of that attribute is used and the state is Given. The
  // values 0.015 and 2.7 lie outside the accepted range and end as Invalid, the same as text that
  // is no number.
  const Fov fovs[] = {{R"(intrinsicScale="0" instrinsicScale="1.0")", ml::camera::FieldOfView::Given},
                      {R"(intrinsicScale="0")", ml::camera::FieldOfView::Absent},
                      {R"(intrinsicScale="0.015")", ml::camera::FieldOfView::Invalid},
                      {R"(intrinsicScale="2.7")", ml::camera::FieldOfView::Invalid},
                      {R"(intrinsicScale="abc")", ml::camera::FieldOfView::Invalid}};
  for (const auto& f : fovs) {
    auto cam = ml::camera::parse(home(std::string("perspective=\"1\" ") + f.attrs));
    ASSERT_TRUE(cam) << f.attrs;
    EXPECT_EQ(cam->state, f.state) << f.attrs;
  }
}

// Lists what makes the whole camera fail, in contrast to the field of view, whose errors are kept
// in the state.
TEST(HomeCamera, Refusals) {
  struct Case {
    std::string xml;
    const char* message;
  };
  // Each case departs from a good document in one respect. A KeyFrame in a foreign namespace does
  // not count, so that view has none, while two plain ones are refused instead of the first being
  // taken. Coordinates are not trimmed: the leading space in " 1" is enough to refuse the pose. A
  // z rotation of 0.1 is a roll, which the camera record does not support.
  const Case cases[] = {
      {home(R"(perspective="0")"), "Home camera projection is not perspective"},
      {home(""), "Home camera projection is not perspective"},
      {item(R"(<HomeView perspective="1"><KeyFrame/><KeyFrame/></HomeView>)"), "Multiple camera KeyFrame records"},
      {item(R"(<HomeView perspective="1" xmlns:n="urn:n"><n:KeyFrame/></HomeView>)"), "Missing camera KeyFrame"},
      {home(R"(perspective="1")", R"(x=" 1" y="2" z="3")"), "Invalid camera coordinate/angle"},
      {home(R"(perspective="1")", R"(x="1" y="2" z="3")", R"(x="0" y="1.551" z="0")"),
       "Published camera roll/pole pose is unsupported"},
      {home(R"(perspective="1")", R"(x="1" y="2" z="3")", R"(x="0" y="0" z="0.1")"),
       "Published camera roll/pole pose is unsupported"},
      {"<Item/>", "Unsupported model XML root"},
  };
  for (const auto& c : cases) {
    auto cam = ml::camera::parse(c.xml);
    ASSERT_FALSE(cam) << c.xml;
    EXPECT_EQ(cam.error().message, c.message);
  }
  // Together with the 1.551 case above this pins the pitch limit: 1.55 is accepted and 1.551 is
  // not. Both are just short of pi/2, about 1.5708, where the view would point straight along the
  // vertical axis and heading would lose its meaning.
  EXPECT_TRUE(ml::camera::parse(home(R"(perspective="1")", R"(x="1" y="2" z="3")", R"(x="0" y="1.55" z="0")")));
}

// The six numbers are three minimum values followed by three maximum values, so value 0 is
// compared with value 3, 1 with 4 and 2 with 5.
TEST(ModelBounds, SixTrimmedValuesInOrder) {
  struct Case {
    const char* text;
    const char* message;  // empty: accepted
  };
  // Spaces around a number are dropped. A box may be flat: in the second case minimum and maximum
  // x are both 0 and it passes, whereas 0 against -1 is inverted. A closing semicolon starts a
  // seventh, empty value and is reported as too many, not ignored. Five values and an infinite one
  // share the message for an invalid value.
  const Case cases[] = {{" 0; 1 ;2;3;4;5 ", ""},
                        {"0;1;2;0;4;5", ""},
                        {"0;1;2;3;4;5;", "Model bounding box has more than six values"},
                        {"0;1;2;3;4", "Invalid model bounding box value"},
                        {"0;1;2;3;4;inf", "Invalid model bounding box value"},
                        {"0;1;2;-1;4;5", "Inverted model bounding box"}};
  for (const auto& c : cases) {
    auto box = ml::bounds::parse(item(std::string("<ModelBoundingBox>") + c.text + "</ModelBoundingBox>"));
    if (*c.message == 0) {
      // The error text is streamed on failure alone, which matters because a successful result has
      // no error to read.
      ASSERT_TRUE(box) << c.text << ": " << box.error().message;
      continue;
    }
    ASSERT_FALSE(box) << c.text;
    EXPECT_EQ(box.error().message, c.message);
  }
  // No element and two elements are told apart. With two, neither is chosen, even though both here
  // are empty.
  EXPECT_EQ(ml::bounds::parse(item("")).error().message, "Missing model bounding box");
  EXPECT_EQ(ml::bounds::parse(item("<ModelBoundingBox/><ModelBoundingBox/>")).error().message,
            "Multiple model bounding boxes");
}

// Environment data is optional, so a defect in it becomes a note and the remaining fields are
// still returned. The root element is the exception: with the wrong one the parse fails.
TEST(Environment, BackgroundSunAndNotes) {
  // One document mixes good and bad fields. The background is trimmed before it is read, an
  // azimuth of 360 is accepted and comes out as 0, and 29 February 2000 exists because 2000 is
  // divisible by 400. The text "yes" is no valid flag, so it yields a note and no summer time.
  auto env = ml::environment::parse(
      item(R"(<Background> 3 </Background><HomeView sunAzimuth="360" sunAltitude="45" sunGivenByDate="1" )"
           R"(sunDateTime="2000-02-29T12:00:00" sunSummerTime="yes"/><Sky/><Skybox/><n:SunSettings xmlns:n="urn:n"/>)"));
  ASSERT_TRUE(env) << env.error().message;
  EXPECT_EQ(env->background, vornet::model::Background::White);
  ASSERT_TRUE(env->sun);
  EXPECT_EQ(env->sun->azimuth, 0.0f);
  EXPECT_EQ(env->sun->altitude, 45.0f);
  EXPECT_EQ(env->sun_by_date, true);
  EXPECT_EQ(env->sun_time, vornet::model::LocalDateTime::valid(2000, 2, 29, 12, 0, 0));
  EXPECT_FALSE(env->summer_time);
  // The whole list is compared, so both the order and the number of notes are part of the
  // contract. The date-driven note appears although the published angles are good, and those
  // angles are still the ones returned. SunSettings is reported by its local name, without the
  // prefix.
  EXPECT_EQ(env->notes, (std::vector<std::string>{
                            "Invalid sunSummerTime flag",
                            "Date-driven sun recomputation unsupported (M3b); using published static angles when valid",
                            "Unsupported environment metadata Sky", "Unsupported environment metadata Skybox",
                            "Unsupported environment metadata SunSettings"}));

  // An unknown background is quoted in the note, cut from 70 to 64 characters so that a long text
  // cannot swell the message. An azimuth of -10 is refused and not wrapped to 350, although 360
  // was taken as 0 above.
  auto odd = ml::environment::parse(item(std::string("<Background>") + std::string(70, 'x') +
                                         R"(</Background><HomeView sunAzimuth="-10" sunAltitude="10"/>)"));
  ASSERT_TRUE(odd);
  EXPECT_FALSE(odd->background);
  EXPECT_EQ(odd->notes, (std::vector<std::string>{"Unsupported published Background value \"" +
                                                      std::string(64, 'x') + "\"",
                                                  "Invalid published Home sun angles"}));
  // Two backgrounds cancel each other: none is picked. A document without a HomeView still parses,
  // with a note that it is missing.
  auto bare = ml::environment::parse(item("<Background>2</Background><Background>1</Background>"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->notes, (std::vector<std::string>{"Ambiguous published Background", "Missing published HomeView"}));
  EXPECT_EQ(ml::environment::parse("<Other/>").error().message, "Unsupported environment XML root");
}

// These helpers return nothing for a value they cannot read and append an issue to the caller's
// list. An attribute that is not there at all is no error for a flag and leaves the list alone.
TEST(PublishedTime, StrictTextsAddTheirIssue) {
  // The dates sit on calendar edges. 1900 was no leap year, since it is divisible by 100 but not
  // by 400, so its 29 February is refused, and April has no day 31. Day 366 with minute 1439, the
  // last of a day at 24 * 60 - 1, is the highest accepted ordinal pair tried here.
  auto doc = vornet::bimx::xml::bounded(
      R"(<P a="true" b="1" sunDateTime="1900-02-29T00:00:00" dayOfYear="366" minuteOfDay="1439" year="2024" month="4" day="31" hour="1" minute="1" second="1"/>)",
      vornet::xml::kSmall);
  ASSERT_TRUE(doc);
  // The list is shared by the six calls below, so the issues appear in the order of the calls.
  // Three calls fail and add one each; the valid flag, the absent flag and the valid ordinal date
  // add none.
  std::vector<Issue> issues;
  const auto root = doc->root();
  // A flag here is written as a digit: "true" is refused and "1" is accepted.
  EXPECT_FALSE(ml::published_time::flag(root, "a", issues));
  EXPECT_EQ(ml::published_time::flag(root, "b", issues), true);
  EXPECT_FALSE(ml::published_time::flag(root, "absent", issues));
  EXPECT_FALSE(ml::published_time::sun_date_time(root, issues));
  EXPECT_EQ(ml::published_time::project_ordinal(root, issues), (vornet::model::OrdinalDate{366, 1439}));
  EXPECT_FALSE(ml::published_time::project_calendar(root, issues));
  ASSERT_EQ(issues.size(), 3u);
  EXPECT_EQ(issues[0].message, "Invalid a flag");
  EXPECT_EQ(issues[1].message, "Invalid or unsupported sunDateTime; need YYYY-MM-DDTHH:MM:SS");
  EXPECT_EQ(issues[2].message, "Invalid or incomplete project calendar components");
  EXPECT_TRUE(issues[0].range);

  // Each record lacks one part: the ordinal date has no minuteOfDay and the calendar date has no
  // second. A partly given set is an error, and each reader reports it once, without filling the
  // gap with zero.
  auto half = vornet::bimx::xml::bounded(R"(<P dayOfYear="1" year="2024" month="1" day="1" hour="1" minute="1"/>)",
                                         vornet::xml::kSmall);
  issues.clear();
  EXPECT_FALSE(ml::published_time::project_ordinal(half->root(), issues));
  EXPECT_FALSE(ml::published_time::project_calendar(half->root(), issues));
  EXPECT_EQ(issues.size(), 2u);
}

// The root element decides which version rule applies, and a document that mixes two producers'
// rules is refused.
TEST(Provenance, ProducerFormats) {
  struct Case {
    const char* xml;
    const char* message;  // empty: accepted
  };
  // Metadata states its version in bimxFile_FormatVersion, bimx_metadata in version, and
  // PublisherItem needs none. The legacy root with version 1 is valid alone but conflicts once the
  // newer attribute stands beside it. A prefixed Metadata root is refused with its own message,
  // even though its local name matches.
  const Case cases[] = {{R"(<Metadata bimxFile_FormatVersion="1.1"/>)", ""},
                        {R"(<Metadata bimxFile_FormatVersion="1.2"/>)",
                         "unsupported bimxFile_FormatVersion: need 1.0 or 1.1"},
                        {R"(<bimx_metadata version="1"/>)", ""},
                        {R"(<bimx_metadata version="2"/>)", "Unsupported or conflicting legacy metadata schema"},
                        {R"(<bimx_metadata version="1" bimxFile_FormatVersion="1.0"/>)",
                         "Unsupported or conflicting legacy metadata schema"},
                        {R"(<PublisherItem/>)", ""},
                        {R"(<x:Metadata xmlns:x="urn:x"/>)", "Unsupported namespaced producer metadata root"},
                        {R"(<Other/>)", "Unsupported producer metadata XML root"}};
  for (const auto& c : cases) {
    auto doc = vornet::bimx::xml::bounded(c.xml, vornet::xml::kSmall);
    // The XML must parse first, so that a failure further down can come from the format rule and
    // not from malformed text.
    ASSERT_TRUE(doc);
    auto f = ml::provenance::format(doc->root());
    if (*c.message == 0) {
      EXPECT_TRUE(f) << c.xml;
    } else {
      ASSERT_FALSE(f) << c.xml;
      EXPECT_EQ(f.error().message, c.message);
    }
  }
}

// Publication facts are stricter than the environment: a malformed scalar or a repeated Converter
// fails the read. Story records are more lenient, and a poor one does not stop the others.
TEST(Publication, FactsAndStories) {
  std::string stories;
  // The 1100 good stories, plus Basement in front of them, exceed the 1024 that are kept. Those
  // beyond the limit are dropped without an error.
  for (int i = 0; i < 1100; ++i) stories += "<Story number=\"" + std::to_string(i) + "\" name=\"S\"/>";
  // The comment inside ACVersion does not count as content, so the text is still the plain 27; a
  // child element in the same place is refused below. Among the stories, "x" is no number,
  // 3000000000 is beyond the signed 32-bit maximum of 2147483647, and the last of the four has no
  // name.
  auto p = ml::publication::parse_selected(item(
      "<RestrictedNavigation> 1 </RestrictedNavigation><Converter version=\"24\"/><ACVersion>27<!-- c --></ACVersion>"
      "<Stories><Story number=\" -2 \" name=\"  Basement \"/><Story number=\"x\" name=\"n\"/>"
      "<Story number=\"3000000000\" name=\"n\"/><Story number=\"1\"/>" +
      stories + "</Stories>"));
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->restricted_navigation, true);
  EXPECT_EQ(p->converter_version, "24");
  EXPECT_EQ(p->ac_version, "27");
  ASSERT_EQ(p->stories.size(), 1024u);
  // Both the number " -2 " and the name are trimmed, and a storey below ground keeps its negative
  // number.
  EXPECT_EQ(p->stories[0], (ml::publication::Story{-2, "Basement"}));

  struct Case {
    std::string body;
    const char* message;
  };
  // RestrictedNavigation accepts the digits 0 and 1, so "true" and an empty element both fail. The
  // last case is one byte over the limit; the same field with 4096 bytes is accepted after the
  // loop.
  const Case cases[] = {
      {"<RestrictedNavigation>true</RestrictedNavigation>", "RestrictedNavigation must be 0 or 1"},
      {"<RestrictedNavigation/>", "RestrictedNavigation must be 0 or 1"},
      {"<Converter/><Converter/>", "Ambiguous published Converter"},
      {"<ACVersion><b/></ACVersion>", "Expected scalar publication field"},
      {"<ACVersion>" + std::string(4097, 'v') + "</ACVersion>", "Publication field exceeds 4096 UTF-8 bytes"},
  };
  for (const auto& c : cases) {
    auto bad = ml::publication::parse_selected(item(c.body));
    ASSERT_FALSE(bad) << c.body;
    EXPECT_EQ(bad.error().message, c.message);
  }
  EXPECT_TRUE(ml::publication::parse_selected(item("<ACVersion>" + std::string(4096, 'v') + "</ACVersion>")));
  // Two Stories lists yield no stories but no failure either, unlike the two Converter elements
  // above.
  auto two = ml::publication::parse_selected(item("<Stories/><Stories/>"));
  ASSERT_TRUE(two);
  EXPECT_TRUE(two->stories.empty());
  EXPECT_EQ(ml::publication::parse_selected("<Model/>").error().message,
            "Expected PublisherItem or bimx_metadata publication root");
}

// The name carries spaces to show that it is trimmed. The extra text goes in front of Layout as
// its sibling, which is where the revision list is placed in the next test.
std::string layout_with(const std::string& drawings, const std::string& extra = "") {
  return "<PublisherItem>" + extra + "<Layout name=\" Ground \" number=\"A-1\">" + drawings + "</Layout></PublisherItem>";
}

// Writes a drawing whose matrix scales x and y by the same factor, so a plan at 1:100 is sx =
// 0.01. The settings scale is a separate text, which lets a case make the two disagree. The
// geometry type decides whether the drawing takes part in the comparison at all.
std::string scaled(double sx, const char* type = "Story", const char* settings = "100") {
  return "<Drawing><Transformation><Matrix><Row>" + fmt::format("{}", sx) + ",0,0,0</Row><Row>0," +
         fmt::format("{}", sx) + ",0,0</Row><Row>0,0,1,0</Row></Matrix></Transformation><View><Geometry type=\"" + type +
         "\"/><Settings scale=\"" + settings + "\"/></View></Drawing>";
}

// A layout has one drawing scale derived from the matrices and one settings scale derived from the
// texts. They are worked out independently, so one can be missing while the other is known.
TEST(BrowserFacts, DrawingAndSettingsScales) {
  using K = ml::browser::DrawingScale::Kind;
  // The second ratio is 100.05, close enough to 100 to leave the result exact. Its setting is
  // written "+100", and the sign is accepted, so both settings agree on 100.
  auto a = ml::browser::layout_metadata(layout_with(scaled(0.01) + scaled(1 / 100.05, "Detail", "+100")));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "Ground");
  EXPECT_EQ(a->number, "A-1");
  EXPECT_EQ(a->drawing_scale, (ml::browser::DrawingScale{K::Exact, 100, 0}));
  EXPECT_EQ(a->settings_scale, (ml::browser::SettingsScale{false, 100}));

  // Ratios 150.5 and 150.6 are near each other but not near a whole scale, so the result is
  // approximate. The value is that of the first drawing and not the mean of 150.55. The settings
  // 100 and 200 disagree, which sets the first member of the settings scale and leaves its number
  // at 0.
  auto approx = ml::browser::layout_metadata(layout_with(scaled(1 / 150.5) + scaled(1 / 150.6, "Story", "200")));
  ASSERT_TRUE(approx);
  ASSERT_TRUE(approx->drawing_scale);
  EXPECT_EQ(approx->drawing_scale->kind, K::Approximate);
  EXPECT_NEAR(approx->drawing_scale->approximate, 150.5, 1e-6);
  EXPECT_EQ(approx->settings_scale, (ml::browser::SettingsScale{true, 0}));

  // Here 100 and 150.5 are too far apart to share a scale, so the kind is Mixed and not an
  // average.
  auto mixed = ml::browser::layout_metadata(layout_with(scaled(0.01) + scaled(1 / 150.5)));
  EXPECT_EQ(mixed->drawing_scale->kind, K::Mixed);
  // A factor of 2 enlarges instead of reducing. It takes away the scale of the whole layout,
  // including the valid 1:100 of the first drawing.
  auto enlarged = ml::browser::layout_metadata(layout_with(scaled(0.01) + scaled(2)));
  EXPECT_FALSE(enlarged->drawing_scale);
  // A perspective has no scale of its own, so it is left out. Otherwise its factor 0.5 would be
  // mixed with 1:100 and its setting of 0 would spoil the settings scale.
  auto other = ml::browser::layout_metadata(layout_with(scaled(0.01) + scaled(0.5, "Perspective", "0")));
  EXPECT_EQ(other->drawing_scale, (ml::browser::DrawingScale{K::Exact, 100, 0}));
  EXPECT_TRUE(other->settings_scale);
  // The leading space makes this setting unreadable, while the plus sign was accepted earlier.
  auto bad_setting = ml::browser::layout_metadata(layout_with(scaled(0.01, "Story", " 200")));
  EXPECT_FALSE(bad_setting->settings_scale);
  // Without a matrix the setting stands in for the drawing scale: 50 gives an exact 1:50.
  auto untransformed = ml::browser::layout_metadata(
      layout_with(R"(<Drawing><View><Geometry type="Section"/><Settings scale="50"/></View></Drawing>)"));
  EXPECT_EQ(untransformed->drawing_scale, (ml::browser::DrawingScale{K::Exact, 50, 0}));
  // A drawing with two views leaves the layout without a drawing scale, since it is unclear which
  // view applies. The name comes from the layout element and survives.
  auto two_views = ml::browser::layout_metadata(layout_with(scaled(0.01) + "<Drawing><View/><View/></Drawing>"));
  EXPECT_FALSE(two_views->drawing_scale);
  EXPECT_EQ(two_views->name, "Ground");
}

TEST(BrowserFacts, RevisionNamesAndSheetNodes) {
  // The revision is reported when its Issue has content. With an empty Issue, the same revID gives
  // no revision.
  const std::string revision = R"(<RevisionList><Revision revID="R3"><Issue> x </Issue></Revision></RevisionList>)";
  EXPECT_EQ(ml::browser::layout_metadata(layout_with("", revision))->revision, "R3");
  EXPECT_FALSE(ml::browser::layout_metadata(layout_with(
                                                "", R"(<RevisionList><Revision revID="R3"><Issue/></Revision></RevisionList>)"))
                   ->revision);
  // One Layout beside one View leaves two equal candidates, which is an error. In the next case
  // there are two Layouts, so that kind is no longer unique and the single View is used.
  EXPECT_EQ(ml::browser::layout_metadata("<P><Layout/><View/></P>").error().message, "Ambiguous sheet Layout/View");
  auto two_layouts = ml::browser::layout_metadata(R"(<P><Layout/><Layout/><View name="V"/></P>)");
  ASSERT_TRUE(two_layouts);
  EXPECT_EQ(two_layouts->name, "V");
  // One character over the limit of 1024. Such a name is dropped whole, not shortened, and the
  // read still succeeds; removing the first character brings it back within the limit.
  const std::string long_name(1025, 'n');
  EXPECT_FALSE(ml::browser::layout_metadata("<P><View name=\"" + long_name + "\"/></P>")->name);
  EXPECT_TRUE(ml::browser::layout_metadata("<P><View name=\"" + long_name.substr(1) + "\"/></P>")->name);
}

// Site attributes are read one by one, so a bad one costs its own field and a note.
TEST(ProjectSite, PlaceAttributesAndNotes) {
  book::Book b;
  b.sheets.push_back({});
  b.project = book::Project{};
  // The coordinates are the extreme permitted values, surrounded by spaces. A north direction of
  // 361 exceeds a full turn, month 13 spoils the date, and a city made of spaces counts as not
  // given. Summer time is accepted as " true " here, although the flag helper tested above refuses
  // that word.
  b.project->place = R"(coordinates=" 90 , -180 " northDirection="361" timeZone="+60" summerTime=" true " )"
                     R"(altitude="12.5" city="   " year="2024" month="13" day="1" hour="0" minute="0" second="0")";
  auto doc = open(b);
  auto loc = ml::project_location(doc.catalog());
  ASSERT_TRUE(loc) << to_string(loc.error());
  ASSERT_TRUE(loc->coordinates);
  EXPECT_EQ(loc->coordinates->latitude, 90);
  EXPECT_EQ(loc->coordinates->longitude, -180);
  EXPECT_FALSE(loc->north);
  EXPECT_EQ(loc->utc_offset, 60);
  EXPECT_EQ(loc->summer_time, true);
  EXPECT_EQ(loc->altitude, 12.5);
  EXPECT_FALSE(loc->city);
  EXPECT_FALSE(loc->date_time);
  // The calendar note precedes the one for northDirection even though the attributes stand the
  // other way round: notes follow the reader's order, not the text.
  EXPECT_EQ(loc->notes, (std::vector<std::string>{"Invalid or incomplete project calendar components",
                                                   "Invalid published Place/@northDirection"}));
  auto meta = ml::project_metadata(doc.catalog());
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->title, "Riverside Library");
  EXPECT_EQ(meta->author, "Studio North");

  // The project already has one Place, so this adds a second. The book must be opened again,
  // because doc was built before the change. Neither place is used, and the refusal is a note.
  b.project->extra = "<Place/>";  // two places
  auto two = ml::project_location(open(b).catalog());
  ASSERT_TRUE(two);
  EXPECT_FALSE(two->coordinates);
  EXPECT_EQ(two->notes, (std::vector<std::string>{"Need one published ProjectInfo/Place for project location"}));

  // The catalog itself refuses another root; the readers are checked on the text alone.
  catalog::Catalog renamed;
  // The index text is set directly on a catalog that was never opened. Location insists on the
  // Metadata root, but the title reader does not look at the root and takes the first of the two
  // HyperModel texts.
  renamed.form = catalog::form::Index{"<Index><HyperModel>A</HyperModel><HyperModel>B</HyperModel></Index>"};
  auto refused = ml::project_location(renamed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Need Metadata XML root for project location");
  EXPECT_EQ(refused.error().path, (Path{"index.xml"}));
  EXPECT_EQ(ml::project_metadata(renamed)->title, "A");
  // With no index there is nothing to complain about: both readers succeed and return empty
  // values.
  catalog::Catalog archive;  // BXCN: no index text
  EXPECT_TRUE(ml::project_location(archive)->empty());
  EXPECT_EQ(*ml::project_metadata(archive), vornet::document::ProjectMetadata{});
}

// The readers tested above on plain text are now called through an opened document, which adds the
// step of finding the right XML for an entry.
TEST(ModelRecords, DocumentReadsGoThroughTheModelXml) {
  book::Book b;
  book::Model m;
  m.xml = book::ModelXml{};
  m.xml->extra = "<Skybox/>";
  b.models.push_back(m);
  book::Model bare;
  // A different seed gives the second model its own identity, so that entry_of can find each of
  // the two.
  bare.seed = 2000;
  bare.mdp = false;
  bare.xml = book::ModelXml{};
  // The last coordinate is deliberately no number. It shows further down whether the bounds of
  // this model were parsed at all.
  bare.xml->bounds = "0;0;0;1;1;x";
  bare.top_level_xml = true;
  b.models.push_back(bare);
  auto doc = open(b);
  ml::IdentityIndex index;
  const auto first = entry_of(doc, 1000), second = entry_of(doc, 2000);
  auto box = ml::model_bounds(doc, index, first);
  ASSERT_TRUE(box) << to_string(box.error());
  EXPECT_EQ(*box, (ml::bounds::Box{-1, -2, 0, 30, 40, 12}));
  auto env = ml::environment_of(doc, index, first);
  ASSERT_TRUE(env);
  EXPECT_EQ(env->background, vornet::model::Background::White);
  // Checks the last note alone, since the model's default XML may bring notes of its own before
  // it.
  EXPECT_EQ(env->notes.back(), "Unsupported environment metadata Skybox");
  auto publication = ml::publication_metadata(doc, index, first);
  ASSERT_TRUE(publication) << to_string(publication.error());
  EXPECT_EQ(publication->stories.size(), 2u);
  EXPECT_EQ(publication->ac_version, "27");
  // A model without a package: its publication XML sits at the top level.
  auto top = ml::publication_metadata(doc, index, second);
  ASSERT_TRUE(top) << to_string(top.error());
  EXPECT_EQ(top->converter_version, "24.0.1");
  // If the box had been parsed, the "x" would have given the message for an invalid value. This
  // message shows that the lookup ends earlier: top-level XML serves the publication facts but not
  // the bounds.
  EXPECT_EQ(ml::model_bounds(doc, index, second).error().message, "Model metadata unavailable or ambiguous");
  auto browser = ml::browser_metadata(doc, index, first);
  ASSERT_TRUE(browser);
  EXPECT_EQ(browser->renovation_filter, "New Construction");
  // Entry 99 does not exist in this book, and the reader answers with an error instead of reading
  // out of range.
  EXPECT_EQ(ml::browser_metadata(doc, index, 99).error().message, "Missing publishing occurrence");
  auto cam = ml::home_camera(doc, index, first);
  ASSERT_TRUE(cam) << to_string(cam.error());
  EXPECT_EQ(cam->position, (std::array<double, 3>{1, 2, 1.7}));
}

}  // namespace

namespace {

// A bare model archive carries its publication facts in its own metadata XML.
TEST(StandaloneModel, PublicationFactsComeFromTheArchivesMetadataXml) {
  const std::string xml =
      R"(<PublisherItem><Converter version="24.0.1"/>)"
      R"(<Stories><Story number="0" name="Ground"/><Story number="1" name="First"/></Stories></PublisherItem>)";
  // The same settings go into each archive below, so the archives differ in their Metadata.xml
  // alone.
  const kit::zres::Bytes settings = kit::zres::settings(3);
  auto with_xml = kit::zres::archive({{"Settings.bin", settings}, {"Metadata.xml", {xml.begin(), xml.end()}}});
  auto doc = open(with_xml);
  ASSERT_EQ(doc.catalog().entries.size(), 1u);
  ml::IdentityIndex index;
  auto xml_file = ml::standalone_metadata_xml(doc, 0);
  ASSERT_TRUE(xml_file) << to_string(xml_file.error());
  // The path names the archive first and the resource inside it second, so a message can point
  // into the archive.
  EXPECT_EQ(xml_file->path, (Path{"standalone.bimx", "Metadata.xml"}));
  auto publication = ml::publication_metadata(doc, index, 0);
  ASSERT_TRUE(publication) << to_string(publication.error());
  EXPECT_EQ(publication->converter_version, "24.0.1");
  ASSERT_EQ(publication->stories.size(), 2u);
  EXPECT_EQ(publication->stories[1], (ml::publication::Story{1, "First"}));

  // A damaged XML keeps the archive entry's path.
  const std::string bad = "<PublisherItem><Stories>";
  auto broken = open(kit::zres::archive({{"Settings.bin", settings}, {"Metadata.xml", {bad.begin(), bad.end()}}}));
  auto failed = ml::publication_metadata(broken, index, 0);
  ASSERT_FALSE(failed);

  // Without the resource, or with an empty one, the read says what is missing.
  for (const auto& archive : {kit::zres::archive({{"Settings.bin", settings}}),
                              kit::zres::archive({{"Settings.bin", settings}, {"Metadata.xml", {}}})}) {
    auto bare = open(archive);
    auto missing = ml::publication_metadata(bare, index, 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IssueKind::Missing);
    EXPECT_EQ(missing.error().message, "Missing legacy metadata resource");
  }
}

}  // namespace
