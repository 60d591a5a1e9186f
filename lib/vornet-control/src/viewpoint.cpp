/*
 * Turns viewpoints and their nested cameras, suns, looks and drawing overlays from decoded Content
 * into values, writes such values out through a Writer, and builds the JSON schema of the same
 * shapes. A reader checks the shape or the `kind` tag, walks the members by their index in a name
 * table, then asks for the required ones; the first error ends it and goes up as text.
 * read_viewpoint reaches the other readers through its members, and the write overloads nest the
 * same way. Tables, branches, masks, writers and schema lists repeat one another by hand and have
 * to change together.
 */
#include "vornet-control/viewpoint.hpp"

#include "de.hpp"
#include "schema_kit.hpp"

namespace vornet::control {

namespace {

// Position carries the meaning: tagged->variant is the index into this list, so 0 selects the
// model branch in read_camera and what is left is the sheet. The names also turn up in refusals,
// as in "unknown variant `orbit`, expected `model` or `sheet`".
constexpr std::string_view camera_kinds[] = {"model", "sheet"};
// The order gives the case numbers of the switch in read_camera and the bits of its mask. Required
// names come first, so 0b111 stands for angles, target and zoom, while distance and diagonal_fov
// at bits 3 and 4 may be left out. `kind` is not listed because the tag is taken off before the
// walk.
constexpr std::string_view camera_model_members[] = {"angles", "target", "zoom", "distance", "diagonal_fov"};
constexpr std::string_view camera_sheet_members[] = {"fitted", "center", "width"};
constexpr std::string_view sun_kinds[] = {"fixed", "site"};
constexpr std::string_view fixed_members[] = {"degrees"};
constexpr std::string_view site_members[] = {"instant", "summer_time"};
constexpr std::string_view overlay_members[] = {"choice", "cut"};
// Background and sun fill the two low bits that read_look requires; drawing follows them because
// it is optional.
constexpr std::string_view look_members[] = {"background", "sun", "drawing"};
// `look` stands last so that 0b1111 covers schema to camera and a viewpoint without a look passes.
constexpr std::string_view viewpoint_members[] = {"schema", "fingerprint", "entry", "camera", "look"};


}  // namespace

// The tag is taken off first and tagged->rest holds the remaining members. The walk is given the
// chosen kind's names alone, so `angles` in a sheet camera is refused as an unknown field instead
// of being ignored.
std::expected<Camera, std::string> read_camera(const Content& v) {
  auto tagged = de::internally_tagged(v, "kind", camera_kinds, "internally tagged enum Camera");
  if (!tagged) return std::unexpected(tagged.error());
  // walk records here which members it met and require looks at it afterwards, so both must be
  // handed the same variable, starting at zero.
  std::uint64_t seen = 0;
  if (tagged->variant == 0) {
    ModelCamera c;
    auto r = de::walk(tagged->rest, camera_model_members, seen, [&](std::size_t k, const Content& x) -> de::Read<void> {
      switch (k) {
        case 0: return de::assign(c.angles, de::floats<2>(x));
        case 1: return de::assign(c.target, de::floats<3>(x));
        case 2: return de::assign(c.zoom, de::f32(x));
        case 3: return de::assign(c.distance, de::optional(x, de::f32));
        default: return de::assign(c.diagonal_fov, de::optional(x, de::f32));
      }
    });
    if (!r) return std::unexpected(r.error());
    // Has to follow the walk, when `seen` is complete. A model camera with just angles and target
    // leaves bit 2 clear and is refused for zoom.
    if (auto q = de::require(camera_model_members, 0b111, seen); !q) return std::unexpected(q.error());
    return c;
  }
  SheetCamera c;
  auto r = de::walk(tagged->rest, camera_sheet_members, seen, [&](std::size_t k, const Content& x) -> de::Read<void> {
    if (k == 0) return de::assign(c.fitted, de::boolean(x));
    if (k == 1) return de::assign(c.center, de::floats<2>(x));
    // Three names are listed, so an index that is neither 0 nor 1 is 2, the width.
    return de::assign(c.width, de::f32(x));
  });
  if (!r) return std::unexpected(r.error());
  if (auto q = de::require(camera_sheet_members, 0b111, seen); !q) return std::unexpected(q.error());
  return c;
}

std::expected<Sun, std::string> read_sun(const Content& v) {
  auto tagged = de::internally_tagged(v, "kind", sun_kinds, "internally tagged enum Sun");
  if (!tagged) return std::unexpected(tagged.error());
  std::uint64_t seen = 0;
  if (tagged->variant == 0) {
    FixedSun s;
    // With one name in the table the index has nothing to tell apart, so it is left unnamed.
    auto r = de::walk(tagged->rest, fixed_members, seen,
                      [&](std::size_t, const Content& x) { return de::assign(s.degrees, de::floats<2>(x)); });
    if (!r) return std::unexpected(r.error());
    if (auto q = de::require(fixed_members, 0b1, seen); !q) return std::unexpected(q.error());
    return s;
  }
  SiteSun s;
  auto r = de::walk(tagged->rest, site_members, seen, [&](std::size_t k, const Content& x) -> de::Read<void> {
    if (k == 0) return de::assign(s.instant, de::i64(x));
    return de::assign(s.summer_time, de::optional(x, de::boolean));
  });
  if (!r) return std::unexpected(r.error());
  // Bit 0 is instant. summer_time at bit 1 may be missing, and the empty optional then says that
  // no correction was chosen, which is not the same as false.
  if (auto q = de::require(site_members, 0b1, seen); !q) return std::unexpected(q.error());
  return s;
}

std::expected<DrawingOverlay, std::string> read_drawing_overlay(const Content& v) {
  if (auto r = de::expect_map(v, "struct DrawingOverlay"); !r) return std::unexpected(r.error());
  DrawingOverlay d;
  std::uint64_t seen = 0;
  auto r = de::walk(v, overlay_members, seen, [&](std::size_t k, const Content& x) -> de::Read<void> {
    if (k == 0) return de::assign(d.choice, de::usize(x));
    return de::assign(d.cut, de::boolean(x));
  });
  if (!r) return std::unexpected(r.error());
  if (auto q = de::require(overlay_members, 0b11, seen); !q) return std::unexpected(q.error());
  return d;
}

std::expected<Look, std::string> read_look(const Content& v) {
  if (auto r = de::expect_map(v, "struct Look"); !r) return std::unexpected(r.error());
  Look l;
  std::uint64_t seen = 0;
  auto r = de::walk(v, look_members, seen, [&](std::size_t k, const Content& x) -> de::Read<void> {
    if (k == 0) return de::assign(l.background, de::string(x));
    // A failed read_sun becomes the walk's own error through assign, so a site sun without its
    // instant surfaces unchanged as "missing field `instant`".
    if (k == 1) return de::assign(l.sun, read_sun(x));
    return de::assign(l.drawing, de::optional(x, read_drawing_overlay));
  });
  if (!r) return std::unexpected(r.error());
  if (auto q = de::require(look_members, 0b11, seen); !q) return std::unexpected(q.error());
  return l;
}

std::expected<Viewpoint, std::string> read_viewpoint(const Content& v) {
  // There is no tag whose reader would check the shape, so a map is asked for explicitly. An array
  // such as [1,"f"] is refused here as a sequence before a member is looked at.
  if (auto r = de::expect_map(v, "struct Viewpoint"); !r) return std::unexpected(r.error());
  Viewpoint p;
  std::uint64_t seen = 0;
  auto r = de::walk(v, viewpoint_members, seen, [&](std::size_t k, const Content& x) -> de::Read<void> {
    switch (k) {
      case 0: return de::assign(p.schema, de::u32(x));
      case 1: return de::assign(p.fingerprint, de::string(x));
      case 2: return de::assign(p.entry, read_target(x));
      case 3: return de::assign(p.camera, read_camera(x));
      default: return de::assign(p.look, de::optional(x, read_look));
    }
  });
  if (!r) return std::unexpected(r.error());
  if (auto q = de::require(viewpoint_members, 0b1111, seen); !q) return std::unexpected(q.error());
  return p;
}

// Members go out in a fixed order with the tag first. An optional without a value is left out, not
// written as null, and read_camera accepts that because its mask does not ask for it.
void write(Writer& w, const Camera& v) {
  w.begin_object();
  w.key("kind");
  if (const auto* m = std::get_if<ModelCamera>(&v)) {
    w.string("model");
    w.key("angles");
    write_f32s(w, m->angles);
    w.key("target");
    write_f32s(w, m->target);
    w.key("zoom");
    w.f32(m->zoom);
    if (m->distance) {
      w.key("distance");
      w.f32(*m->distance);
    }
    if (m->diagonal_fov) {
      w.key("diagonal_fov");
      w.f32(*m->diagonal_fov);
    }
  } else {
    // std::get throws when the variant holds something else, so a third kind of camera needs its
    // own branch ahead of this one.
    const auto& s = std::get<SheetCamera>(v);
    w.string("sheet");
    w.key("fitted");
    w.boolean(s.fitted);
    w.key("center");
    write_f32s(w, s.center);
    w.key("width");
    w.f32(s.width);
  }
  w.end_object();
}

void write(Writer& w, const Sun& v) {
  w.begin_object();
  w.key("kind");
  if (const auto* f = std::get_if<FixedSun>(&v)) {
    w.string("fixed");
    w.key("degrees");
    write_f32s(w, f->degrees);
  } else {
    const auto& s = std::get<SiteSun>(v);
    w.string("site");
    w.key("instant");
    w.i64(s.instant);
    // Asks whether a value is held, not what it is: a chosen false is still written.
    if (s.summer_time) {
      w.key("summer_time");
      w.boolean(*s.summer_time);
    }
  }
  w.end_object();
}

void write(Writer& w, const DrawingOverlay& v) {
  w.begin_object();
  w.key("choice");
  w.u64(v.choice);
  w.key("cut");
  w.boolean(v.cut);
  w.end_object();
}

void write(Writer& w, const Look& v) {
  w.begin_object();
  w.key("background");
  w.string(v.background);
  w.key("sun");
  // The key waits for one value, and the nested overload supplies it as a complete object.
  write(w, v.sun);
  if (v.drawing) {
    w.key("drawing");
    write(w, *v.drawing);
  }
  w.end_object();
}

void write(Writer& w, const Viewpoint& v) {
  w.begin_object();
  w.key("schema");
  w.u64(v.schema);
  w.key("fingerprint");
  w.string(v.fingerprint);
  w.key("entry");
  write(w, v.entry);
  w.key("camera");
  write(w, v.camera);
  if (v.look) {
    w.key("look");
    write(w, *v.look);
  }
  w.end_object();
}

nlohmann::json camera_schema() {
  using namespace schema;
  // Unlike the reader's table, the record names `kind` as a property and as required, since a
  // schema describes the object with its tag still on. The required list must equal the mask in
  // read_camera plus the tag: 0b111 and `kind` give these four names.
  auto model = record(
      {{"kind", tag("model")},
       {"angles", described(fixed(float32(), 2), "Yaw and pitch in radians.")},
       {"target", described(fixed(float32(), 3), "Target in units of the model's bounding radius.")},
       {"zoom", described(float32(), "Multiplier relative to the fixed distance when present, otherwise the fitted one.")},
       {"distance", described(nullable(float32()), "Optional radius-relative fixed orbit distance.")},
       {"diagonal_fov",
        described(nullable(float32()), "Diagonal field of view in radians; absent uses the viewer's 60\u00b0 vertical one.")}},
      {"kind", "angles", "target", "zoom"}, "Y-up orbit camera in units of the model's bounding radius.");
  // No member is optional: center and width have to be sent even when fitted is true and they are
  // ignored.
  auto sheet = record({{"kind", tag("sheet")},
                       {"fitted", described(boolean(), "Fit follows the window; center and width are then ignored.")},
                       {"center", described(fixed(float32(), 2), "Center displacement from the source center, in source pixels.")},
                       {"width", described(float32(), "Source pixels across the view's width.")}},
                      {"kind", "fitted", "center", "width"},
                      "A sheet region by its center and the source width across the view.");
  // The two branches demand different `kind` values, so a camera can match one of them at most, as
  // oneOf needs.
  return {{"description", "A camera that does not depend on the window's size."},
          {"oneOf", json::array({model, sheet})}};
}

nlohmann::json sun_schema() {
  using namespace schema;
  // The variable cannot be called `fixed`: its own initializer calls the schema helper of that
  // name, which the new variable would hide.
  auto fixed_sun = record({{"kind", tag("fixed")}, {"degrees", described(fixed(float32(), 2), "Azimuth and altitude.")}},
                          {"kind", "degrees"}, "Fixed azimuth and altitude in source-model degrees.");
  auto site = record({{"kind", tag("site")},
                      {"instant", described(int64(), "UTC Unix seconds.")},
                      {"summer_time", described(nullable(boolean()), "One-hour summer-time correction, when one was chosen.")}},
                     {"kind", "instant"}, "The sun at a moment for the model's published site.");
  return {{"description", "Where the sun stands."}, {"oneOf", json::array({fixed_sun, site})}};
}

nlohmann::json drawing_overlay_schema() {
  using namespace schema;
  return record({{"choice", described(uint(), "Drawing choice index from `drawings`.")},
                 {"cut", described(boolean(), "Whether the drawing's clipping plane cuts the model.")}},
                {"choice", "cut"}, "A drawing shown in the model, with or without its cut.");
}

nlohmann::json look_schema() {
  using namespace schema;
  // ref points to a definition by name, so the document that takes this in has to define Sun and
  // DrawingOverlay too.
  return record({{"background", described(text(), "white, black, gray, gradient, sky or environment (the model's own).")},
                 {"sun", ref("Sun")},
                 {"drawing", described(nullable(ref("DrawingOverlay")), "The drawing shown in the model, if any.")}},
                {"background", "sun"},
                "How a model looks from the viewpoint. Shadow and shading quality are the\n"
                "user's saved preferences, so viewpoints neither carry nor change them.");
}

nlohmann::json viewpoint_schema() {
  using namespace schema;
  // The required names mirror 0b1111 in read_viewpoint. Leaving look out of both is what lets a
  // sheet's viewpoint go without one.
  return record(
      {{"schema", described(uint32(), "Viewpoint format revision; 1.")},
       {"fingerprint", described(text(), "BLAKE3 hex digest of the source file's content.")},
       {"entry", described(ref("Target"), "The model or sheet it belongs to.")},
       {"camera", described(ref("Camera"), "Where the view stands.")},
       {"look", described(nullable(ref("Look")), "Background, sun and drawing overlay of a model view; absent for sheets.")}},
      {"schema", "fingerprint", "entry", "camera"},
      "A position an agent can keep and restore in a later session of the same file.");
}

}  // namespace vornet::control
