// Records of a model's own XML: the home camera, the bounding box and the
// environment with its sun.
#include <cmath>

#include "common.hpp"
#include "vornet-base/text.hpp"
#include "vornet-bimx/document.hpp"
#include "vornet-bimx/metadata/published.hpp"

namespace vornet::bimx::metadata {

using namespace detail;

namespace {

// The view does not own the bytes, so they must stay alive while it is in use.
std::string_view text_of(const source::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Shared entry for the three parsers below: bounded parsing, then a check of the root name. The
// caller passes the message for a wrong root.
Result<xml::Document> model_document(std::string_view bytes, const char* wrong_root) {
  auto doc = xml::bounded(bytes, vornet::xml::kStandard);
  if (!doc) return std::unexpected(doc.error());
  if (!plain(doc->root(), "PublisherItem")) return fail(IssueKind::Unsupported, wrong_root);
  return doc;
}

// The only child in no namespace named `name`; nothing or several give the message's kind.
std::optional<xml::Node> only_child(const xml::Node& parent, std::string_view name, std::size_t& count) {
  const auto list = plain_children(parent, name);
  // Set before the early return, so callers can tell none from several when no node comes back.
  count = list.size();
  if (count != 1) return std::nullopt;
  return list.front();
}

}  // namespace

namespace camera {

namespace {

Result<xml::Node> single(const xml::Node& parent, std::string_view name) {
  std::size_t n = 0;
  if (auto c = only_child(parent, name, n)) return *c;
  if (n == 0) return fail(IssueKind::Missing, "Missing camera " + std::string(name));
  return fail(IssueKind::Ambiguous, "Multiple camera " + std::string(name) + " records");
}

// Reads positions and angles alike, under the same finite limit of 1e12; the narrower angle limits
// are applied in parse.
Result<std::array<double, 3>> vector(const xml::Node& node) {
  std::array<double, 3> out{};
  const char* names[] = {"x", "y", "z"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto v = parse_f64(xml::attribute(node, names[i]).value_or(""));
    if (!v || !std::isfinite(*v) || std::fabs(*v) > 1e12) return fail(IssueKind::Malformed, "Invalid camera coordinate/angle");
    out[i] = *v;
  }
  return out;
}

// Does not fail: a missing angle leaves the camera's default state and an unusable one gives
// Invalid, so the position and direction remain available.
HomeCamera projection(const xml::Node& view) {
  HomeCamera c;
  std::optional<std::string_view> chosen = xml::attribute(view, "intrinsicScale");
  if (chosen) {
    const auto v = parse_f64(*chosen);
    // A value below 0.01 counts as absent and lets the second attribute decide. Text that is no
    // number is kept and ends as Invalid, even if the second attribute is good.
    if (v && *v < 0.01) chosen.reset();
  }
  // This name is matched exactly as spelled and differs from the one above; making them equal
  // would lose the fallback.
  if (!chosen) chosen = xml::attribute(view, "instrinsicScale");
  if (!chosen) return c;
  const auto v = parse_f64(*chosen);
  // The limits are 1 and 150 degrees in radians.
  if (!v || !std::isfinite(*v) || *v < 0.017453292519943295 || *v > 2.6179938779914944) {
    c.state = FieldOfView::Invalid;
    return c;
  }
  c.state = FieldOfView::Given;
  // Widens the angle through the tangent of its half, by a factor of about 1.2102. An input of
  // pi/2 has a half tangent of 1 and gives 2 * atan(1.2102), about 1.76. Multiplying the angle
  // itself would give a different result.
  c.field_of_view = 2 * std::atan(std::hypot(1.0, 0.6816409324152596) * std::tan(*v / 2));
  return c;
}

}  // namespace

Result<HomeCamera> parse(std::string_view bytes) {
  auto doc = model_document(bytes, "Unsupported model XML root");
  if (!doc) return std::unexpected(doc.error());
  auto view = single(doc->root(), "HomeView");
  if (!view) return std::unexpected(view.error());
  // An absent attribute compares unequal as well, so the projection has to be stated explicitly.
  if (xml::attribute(*view, "perspective") != std::optional<std::string_view>("1"))
    return fail(IssueKind::Unsupported, "Home camera projection is not perspective");
  auto key = single(*view, "KeyFrame");
  if (!key) return std::unexpected(key.error());
  HomeCamera c = projection(*view);
  auto translate = single(*key, "Translate");
  if (!translate) return std::unexpected(translate.error());
  auto position = vector(*translate);
  if (!position) return std::unexpected(position.error());
  auto rotate = single(*key, "Rotate");
  if (!rotate) return std::unexpected(rotate.error());
  auto angles = vector(*rotate);
  if (!angles) return std::unexpected(angles.error());
  const auto [rx, ry, rz] = *angles;
  // Roll must be exactly 0. The pitch limit is pi/2 - 0.02, which keeps cos(ry) away from zero,
  // where the heading rx would lose its effect.
  if (!(rz == 0) || !(std::fabs(ry) < 1.5507963267948965))
    return fail(IssueKind::Unsupported, "Published camera roll/pole pose is unsupported");
  c.position = *position;
  // Unit vector from heading and pitch. Both at 0 give (0, 1, 0), a heading of pi/2 gives (-1, 0,
  // 0), and a positive pitch looks up along z.
  c.direction = {-std::sin(rx) * std::cos(ry), std::cos(rx) * std::cos(ry), std::sin(ry)};
  return c;
}

}  // namespace camera

namespace bounds {

Result<Box> parse(std::string_view bytes) {
  auto doc = model_document(bytes, "Unsupported model XML root");
  if (!doc) return std::unexpected(doc.error());
  std::size_t n = 0;
  const auto node = only_child(doc->root(), "ModelBoundingBox", n);
  if (n == 0) return fail(IssueKind::Missing, "Missing model bounding box");
  if (n > 1) return fail(IssueKind::Ambiguous, "Multiple model bounding boxes");
  std::string_view text = trim(first_text(*node));
  Box box{};
  // Runs a seventh turn just to make sure that nothing follows the sixth value; it leaves before
  // box is indexed.
  for (std::size_t i = 0; i < 7; ++i) {
    const bool present = !text.data() ? false : true;
    if (i == 6) {
      if (present) return fail(IssueKind::Malformed, "Model bounding box has more than six values");
      break;
    }
    if (!present) return fail(IssueKind::Malformed, "Invalid model bounding box value");
    const auto semi = text.find(';');
    const auto value = parse_f64(trim(text.substr(0, semi)));
    if (!value || !std::isfinite(*value) || std::fabs(*value) > 1e12)
      return fail(IssueKind::Malformed, "Invalid model bounding box value");
    box[i] = *value;
    // A view with a null pointer marks the end of the text. After a trailing semicolon substr
    // gives an empty view whose pointer is not null, so "1;2;3;4;5;6;" is refused as having more
    // than six values.
    text = semi == std::string_view::npos ? std::string_view{} : text.substr(semi + 1);
  }
  // The first three values are minima and the last three maxima; equal values are allowed, so a
  // flat box passes.
  for (std::size_t k = 0; k < 3; ++k)
    if (box[k] > box[k + 3]) return fail(IssueKind::Malformed, "Inverted model bounding box");
  return box;
}

}  // namespace bounds

namespace environment {

// Once the document and its root are accepted, problems become notes and leave their field unset,
// so one bad setting does not hide the others.
Result<vornet::model::Environment> parse(std::string_view bytes) {
  auto doc = model_document(bytes, "Unsupported environment XML root");
  if (!doc) return std::unexpected(doc.error());
  const auto root = doc->root();
  vornet::model::Environment env;
  auto unique = [&](std::string_view name) -> std::optional<xml::Node> {
    std::size_t n = 0;
    auto c = only_child(root, name, n);
    if (n == 0) env.notes.push_back("Missing published " + std::string(name));
    if (n > 1) env.notes.push_back("Ambiguous published " + std::string(name));
    return c;
  };
  if (auto background = unique("Background")) {
    const auto t = trim(first_text(*background));
    using B = vornet::model::Background;
    // The order is that of the published digits: "3" picks White. The test for a single digit from
    // 0 to 4 keeps the index inside the table.
    static constexpr B kCodes[] = {B::Gradient, B::Black, B::Gray, B::White, B::Sky};
    if (t.size() == 1 && t[0] >= '0' && t[0] <= '4') {
      env.background = kCodes[t[0] - '0'];
      if (*env.background == B::Gray)
        env.notes.push_back("Published gray mode uses viewer 0.5 sRGB intensity; exact reference intensity unvalidated");
      if (*env.background == B::Sky || *env.background == B::Gradient)
        env.notes.push_back(
            "Published sky/gradient uses an original viewer approximation; source procedural parameters/assets "
            "unsupported");
    } else {
      // The text is cut to 64 characters before quoting, which bounds the length of the note.
      env.notes.push_back("Unsupported published Background value " + debug_quote(cut_chars(t, 64)));
    }
  }
  if (auto view = unique("HomeView")) {
    auto angle = [&](const char* name) -> std::optional<float> {
      const auto text = xml::attribute(*view, name);
      if (!text) return std::nullopt;
      const auto v = parse_f64(*text);
      if (!v) return std::nullopt;
      return static_cast<float>(*v);
    };
    const auto az = angle("sunAzimuth"), alt = angle("sunAltitude");
    const bool az_ok = az && std::isfinite(*az) && *az >= 0 && *az <= 360;
    const bool alt_ok = alt && std::isfinite(*alt) && *alt >= -90 && *alt <= 90;
    if (az_ok && alt_ok) {
      // Brings 360 to 0, so both ends of the accepted range give the same azimuth. Adding 0.0f
      // below turns a negative zero, which passes the range test, into a plain zero.
      float a = std::fmod(*az, 360.0f);
      if (a < 0) a += 360;
      env.sun = vornet::model::Sun{a + 0.0f, *alt};
    } else if (xml::attribute(*view, "sunAzimuth") && xml::attribute(*view, "sunAltitude")) {
      env.notes.push_back("Invalid published Home sun angles");
    } else {
      env.notes.push_back("Missing published Home sun angles");
    }
    std::vector<Issue> issues;
    env.sun_by_date = published_time::flag(*view, "sunGivenByDate", issues);
    env.sun_time = published_time::sun_date_time(*view, issues);
    env.summer_time = published_time::flag(*view, "sunSummerTime", issues);
    for (const auto& i : issues) env.notes.push_back(i.message);
    // The stored angles are kept even when the sun is meant to follow the date.
    if (env.sun_by_date == true)
      env.notes.push_back("Date-driven sun recomputation unsupported (M3b); using published static angles when valid");
  }
  for (const auto& c : root.elements()) {
    const auto name = c.name();
    if (name == "SunSettings" || name == "Environment" || name == "Skybox" || name == "Sky")
      env.notes.push_back("Unsupported environment metadata " + std::string(name));
  }
  return env;
}

}  // namespace environment

Result<camera::HomeCamera> home_camera(const document::BimxDocument& doc, IdentityIndex& index, std::size_t occurrence) {
  auto xml_bytes = model_metadata::model_xml(doc, index, occurrence);
  if (!xml_bytes) return std::unexpected(xml_bytes.error());
  auto c = camera::parse(text_of(xml_bytes->bytes));
  // The parser sees bytes alone, so the member path is added to its error here.
  if (!c) return std::unexpected(with_path(std::move(c.error()), xml_bytes->path));
  return c;
}

Result<bounds::Box> model_bounds(const document::BimxDocument& doc, IdentityIndex& index, std::size_t occurrence) {
  auto xml_bytes = model_metadata::model_xml(doc, index, occurrence);
  if (!xml_bytes) return std::unexpected(xml_bytes.error());
  auto box = bounds::parse(text_of(xml_bytes->bytes));
  if (!box) return std::unexpected(with_path(std::move(box.error()), xml_bytes->path));
  // Checks the source once more after parsing, so a box from a changed document is not returned.
  if (auto v = doc.validate_source(); !v) return std::unexpected(v.error());
  return box;
}

// An error here means that the XML could not be fetched or parsed or has the wrong root; lesser
// problems arrive as notes in the result.
Result<vornet::model::Environment> environment_of(const document::BimxDocument& doc, IdentityIndex& index,
                                          std::size_t occurrence) {
  auto xml_bytes = model_metadata::model_xml(doc, index, occurrence);
  if (!xml_bytes) return std::unexpected(xml_bytes.error());
  auto env = environment::parse(text_of(xml_bytes->bytes));
  if (!env) return std::unexpected(with_path(std::move(env.error()), xml_bytes->path));
  return env;
}

}  // namespace vornet::bimx::metadata
