#include "vornet-control/view.hpp"

#include "de.hpp"
#include "schema_kit.hpp"

namespace vornet::control {

namespace {

constexpr std::string_view target_kinds[] = {"model", "sheet"};
constexpr std::string_view view_value_kinds[] = {"sheet", "model"};
constexpr std::string_view sheet_members[] = {"fitted", "zoom", "center"};
constexpr std::string_view model_members[] = {"angles", "distance", "diagonal_fov", "target", "zoom"};
constexpr std::string_view view_members[] = {"schema", "session", "fingerprint", "occurrence",
                                             "viewport", "scale", "value"};


}  // namespace

std::expected<Target, std::string> read_target(const Content& v) {
  Target out;
  auto r = de::adjacently_tagged(v, "kind", "index", target_kinds, "adjacently tagged enum Target",
                                 [&](std::size_t kind, const Content* index) -> de::Read<void> {
                                   if (!index) return std::unexpected(de::missing_field("index"));
                                   out.kind = kind == 0 ? Target::Kind::Model : Target::Kind::Sheet;
                                   return de::assign(out.index, de::usize(*index));
                                 });
  if (!r) return std::unexpected(r.error());
  return out;
}

std::expected<ViewValue, std::string> read_view_value(const Content& v) {
  auto tagged = de::internally_tagged(v, "kind", view_value_kinds, "internally tagged enum ViewValue");
  if (!tagged) return std::unexpected(tagged.error());
  std::uint64_t seen = 0;
  if (tagged->variant == 0) {
    SheetView s;
    auto r = de::walk(tagged->rest, sheet_members, seen, [&](std::size_t k, const Content& x) -> de::Read<void> {
      if (k == 0) return de::assign(s.fitted, de::boolean(x));
      if (k == 1) return de::assign(s.zoom, de::f32(x));
      return de::assign(s.center, de::floats<2>(x));
    });
    if (!r) return std::unexpected(r.error());
    if (auto q = de::require(sheet_members, 0b111, seen); !q) return std::unexpected(q.error());
    return s;
  }
  ModelView m;
  auto r = de::walk(tagged->rest, model_members, seen, [&](std::size_t k, const Content& x) -> de::Read<void> {
    switch (k) {
      case 0: return de::assign(m.angles, de::floats<2>(x));
      case 1: return de::assign(m.distance, de::optional(x, de::f32));
      case 2: return de::assign(m.diagonal_fov, de::optional(x, de::f32));
      case 3: return de::assign(m.target, de::floats<3>(x));
      default: return de::assign(m.zoom, de::f32(x));
    }
  });
  if (!r) return std::unexpected(r.error());
  if (auto q = de::require(model_members, 0b11001, seen); !q) return std::unexpected(q.error());
  return m;
}

std::expected<View, std::string> read_view(const Content& v) {
  if (auto r = de::expect_map(v, "struct View"); !r) return std::unexpected(r.error());
  View out;
  std::uint64_t seen = 0;
  auto r = de::walk(v, view_members, seen, [&](std::size_t k, const Content& x) -> de::Read<void> {
    switch (k) {
      case 0: return de::assign(out.schema, de::u32(x));
      case 1: return de::assign(out.session, de::u64(x));
      case 2: return de::assign(out.fingerprint, de::string(x));
      case 3: return de::assign(out.occurrence, de::usize(x));
      case 4: return de::assign(out.viewport, de::array<2, std::uint32_t>(x, de::u32));
      case 5: return de::assign(out.scale, de::f32(x));
      default: return de::assign(out.value, read_view_value(x));
    }
  });
  if (!r) return std::unexpected(r.error());
  if (auto q = de::require(view_members, 0b1111111, seen); !q) return std::unexpected(q.error());
  return out;
}

void write(Writer& w, const Target& v) {
  w.begin_object();
  w.key("kind");
  w.string(v.kind == Target::Kind::Model ? "model" : "sheet");
  w.key("index");
  w.u64(v.index);
  w.end_object();
}

void write(Writer& w, const ViewValue& v) {
  w.begin_object();
  w.key("kind");
  if (const auto* s = std::get_if<SheetView>(&v)) {
    w.string("sheet");
    w.key("fitted");
    w.boolean(s->fitted);
    w.key("zoom");
    w.f32(s->zoom);
    w.key("center");
    write_f32s(w, s->center);
  } else {
    const auto& m = std::get<ModelView>(v);
    w.string("model");
    w.key("angles");
    write_f32s(w, m.angles);
    if (m.distance) {
      w.key("distance");
      w.f32(*m.distance);
    }
    if (m.diagonal_fov) {
      w.key("diagonal_fov");
      w.f32(*m.diagonal_fov);
    }
    w.key("target");
    write_f32s(w, m.target);
    w.key("zoom");
    w.f32(m.zoom);
  }
  w.end_object();
}

void write(Writer& w, const View& v) {
  w.begin_object();
  w.key("schema");
  w.u64(v.schema);
  w.key("session");
  w.u64(v.session);
  w.key("fingerprint");
  w.string(v.fingerprint);
  w.key("occurrence");
  w.u64(v.occurrence);
  w.key("viewport");
  write_u32s(w, v.viewport);
  w.key("scale");
  w.f32(v.scale);
  w.key("value");
  write(w, v.value);
  w.end_object();
}

nlohmann::json target_schema() {
  using namespace schema;
  auto alt = [](std::string_view kind, std::string_view description) {
    return record({{"kind", tag(kind)}, {"index", uint()}}, {"kind", "index"}, description);
  };
  return {{"description", "Exact occurrence kind and zero-based publishing index."},
          {"oneOf", json::array({alt("model", "Model occurrence."), alt("sheet", "Sheet occurrence.")})}};
}

nlohmann::json view_value_schema() {
  using namespace schema;
  auto sheet = record({{"kind", tag("sheet")},
                       {"fitted", described(boolean(), "Whether Fit follows viewport size.")},
                       {"zoom", described(float32(), "Positive physical pixels per source pixel.")},
                       {"center", described(fixed(float32(), 2), "Center displacement from the source center.")}},
                      {"kind", "fitted", "zoom", "center"},
                      "Physical pixels per source pixel, center displacement in source pixels.");
  auto model = record(
      {{"kind", tag("model")},
       {"angles", described(fixed(float32(), 2), "Yaw and pitch in radians.")},
       {"distance",
        described(nullable(float32()), "Optional radius-relative fixed orbit distance; absent uses aspect-aware fit.")},
       {"diagonal_fov",
        described(nullable(float32()), "Diagonal FOV in radians; absent uses the viewer's 60\u00b0 vertical FOV.")},
       {"target", described(fixed(float32(), 3), "Target in units of the model's bounding radius.")},
       {"zoom", described(float32(), "Multiplier relative to fixed distance when present, otherwise fitted distance.")}},
      {"kind", "angles", "target", "zoom"}, "Y-up centered orbit camera; source coordinates are Z-up metres.");
  return {{"description", "Units are source pixels for sheets and normalized model-radius units for models."},
          {"oneOf", json::array({sheet, model})}};
}

nlohmann::json view_schema() {
  using namespace schema;
  return record({{"schema", described(uint32(), "View schema revision.")},
                 {"session", described(uint64(), "Process-local document session.")},
                 {"fingerprint", described(text(), "Source fingerprint from the pinned read-only handle.")},
                 {"occurrence", described(uint(), "Publishing occurrence index.")},
                 {"viewport", described(fixed(uint32(), 2), "Physical viewport width and height.")},
                 {"scale", described(float32(), "Physical pixels per logical point.")},
                 {"value", described(ref("ViewValue"), "Sheet transform or model camera.")}},
                {"schema", "session", "fingerprint", "occurrence", "viewport", "scale", "value"},
                "Numeric view scoped to a source session, occurrence and physical viewport.");
}

}  // namespace vornet::control
