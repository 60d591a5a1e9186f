/*
 * Turns navigation commands into values and back: read_navigation builds a Navigation from parsed
 * content, write emits the same JSON form, and navigation_schema describes it to clients. Reading
 * checks only names, types and array shapes; the numeric ranges are checked separately by
 * Navigation::valid(), which the reader does not call, so a freshly read command can still be out
 * of range. The name tables tie the parts together, since a position in them serves as reader
 * case, variant index and enum value. An action that changes has to change in the tables, reader,
 * writer, valid() and schema alike.
 */
#include "vornet-control/navigation.hpp"

#include <cmath>

#include "de.hpp"
#include "schema_kit.hpp"

namespace vornet::control {

namespace {

// Indexed by FrameRegion::Kind: the reader casts a position to the enum and the writer casts it
// back, so both must keep the same order.
constexpr std::string_view region_kinds[] = {"rect", "zone", "label"};
// The order matters twice: read_navigation switches on the position, and write looks the name up
// by the index of the active variant alternative. A new action inserted in the middle shifts both.
constexpr std::string_view actions[] = {"fit", "pixel", "reset", "pan", "orbit", "fly", "zoom", "frame", "zoom_at"};
// Covers positions 0 to 2 of actions and is used only to name the variant in an error message.
constexpr std::string_view unit_names[] = {"Fit", "Pixel", "Reset"};
// In this table and the two below, the position is the member number passed to the field callback,
// and the required mask given to variant_body counts its bits in the same order.
constexpr std::string_view fly_members[] = {"travel", "look"};
constexpr std::string_view frame_members[] = {"region", "sheet", "margin"};
constexpr std::string_view zoom_at_members[] = {"factor", "anchor"};


// The members of a struct variant, which must be written as an object.
template <typename Field>
de::Read<void> variant_body(const Content& v, std::string_view expecting, de::Names names, std::uint64_t required,
                            Field field) {
  // Three stages that stop at the first error: the content must be a map, then walk hands the
  // members to field and records them in seen, and last the required bits are compared with seen.
  // The last check has to follow the walk, because seen is filled there.
  if (auto r = de::expect_map(v, expecting); !r) return r;
  std::uint64_t seen = 0;
  if (auto r = de::walk(v, names, seen, field); !r) return r;
  return de::require(names, required, seen);
}

// The nearest float to 2π lies slightly above the exact value, so a full turn computed in float
// still passes the inclusive limit.
constexpr float two_pi = 6.2831855f;

// Inclusive on both sides: with a limit of 2, both -2 and 2 pass, while NaN and infinities fail.
bool within(float x, float limit) { return std::isfinite(x) && std::fabs(x) <= limit; }
// Both ends are allowed, and so is negative zero, because -0.0 does not compare below 0.
bool unit_interval(float x) { return std::isfinite(x) && !(x < 0.0f) && x <= 1.0f; }
bool zoom_factor(float x) { return std::isfinite(x) && x >= 0.01f && x <= 100.0f; }

}  // namespace

// Expects an object with one member whose name picks the kind, so {"zone": 3} gives variant 1 and
// index 3. A kind named without a payload is refused, as each of them needs data.
std::expected<FrameRegion, std::string> read_frame_region(const Content& v) {
  auto e = de::externally_tagged(v, region_kinds);
  if (!e) return std::unexpected(e.error());
  if (!e->payload) return std::unexpected("invalid type: unit variant, expected newtype variant");
  FrameRegion out;
  out.kind = static_cast<FrameRegion::Kind>(e->variant);
  // Only the rectangle has its own field; zone and label both store their number in index, and
  // kind tells them apart. The field not in use keeps its default.
  de::Read<void> r = e->variant == 0 ? de::assign(out.rect, de::array<4, std::uint32_t>(*e->payload, de::u32))
                                     : de::assign(out.index, de::usize(*e->payload));
  if (!r) return std::unexpected(r.error());
  return out;
}

// For {"action": "pan", "value": [0.5, 0]} the tag resolves to k = 3, the payload is read as two
// floats, and step becomes a nav::Pan. Each case fills a local value and stores it in step only
// once it has been read whole.
std::expected<Navigation, std::string> read_navigation(const Content& v) {
  Navigation out;
  auto r = de::adjacently_tagged(
      v, "action", "value", actions, "adjacently tagged enum Navigation",
      [&](std::size_t k, const Content* value) -> de::Read<void> {
        // The first three actions carry no data. A missing value and an explicit null are both
        // accepted, and anything else is an error.
        if (k <= 2) {
          if (value && !value->is_null())
            return std::unexpected(de::invalid_type(*value, "unit variant Navigation::" + std::string(unit_names[k])));
          if (k == 0) out.step = nav::Fit{};
          if (k == 1) out.step = nav::Pixel{};
          if (k == 2) out.step = nav::Reset{};
          return {};
        }
        // From here on value is dereferenced in each case, so this check must stay ahead of the
        // switch.
        if (!value) return std::unexpected(de::missing_field("value"));
        switch (k) {
          case 3: {
            nav::Pan p;
            if (auto a = de::assign(p.by, de::floats<2>(*value)); !a) return a;
            out.step = p;
            return {};
          }
          case 4: {
            nav::Orbit o;
            if (auto a = de::assign(o.by, de::floats<2>(*value)); !a) return a;
            out.step = o;
            return {};
          }
          case 5: {
            nav::Fly f;
            // The mask 0b11 makes both travel and look mandatory.
            auto a = variant_body(*value, "struct variant Navigation::Fly", fly_members, 0b11,
                                  [&](std::size_t m, const Content& x) -> de::Read<void> {
                                    if (m == 0) return de::assign(f.travel, de::floats<3>(x));
                                    return de::assign(f.look, de::floats<2>(x));
                                  });
            if (!a) return a;
            out.step = f;
            return {};
          }
          case 6: {
            nav::Zoom z;
            if (auto a = de::assign(z.factor, de::f32(*value)); !a) return a;
            out.step = z;
            return {};
          }
          case 7: {
            nav::Frame f;
            // Only bit 0 is required, so region must be present while sheet and margin may be left
            // out. The writer relies on this when it omits them.
            auto a = variant_body(*value, "struct variant Navigation::Frame", frame_members, 0b1,
                                  [&](std::size_t m, const Content& x) -> de::Read<void> {
                                    if (m == 0) return de::assign(f.region, read_frame_region(x));
                                    if (m == 1) return de::assign(f.sheet, de::optional(x, de::usize));
                                    return de::assign(f.margin, de::optional(x, de::f32));
                                  });
            if (!a) return a;
            out.step = f;
            return {};
          }
          // Takes the one remaining position, 8, which is zoom_at. An action added to the table
          // without its own case would land here and be read as a ZoomAt.
          default: {
            nav::ZoomAt z;
            auto a = variant_body(*value, "struct variant Navigation::ZoomAt", zoom_at_members, 0b11,
                                  [&](std::size_t m, const Content& x) -> de::Read<void> {
                                    if (m == 0) return de::assign(z.factor, de::f32(x));
                                    return de::assign(z.anchor, de::floats<2>(x));
                                  });
            if (!a) return a;
            out.step = z;
            return {};
          }
        }
      });
  if (!r) return std::unexpected(r.error());
  return out;
}

// Checks ranges only, by the type of the active step. Whether a sheet, zone or label index exists
// is not decided here.
bool Navigation::valid() const {
  return std::visit(
      [](const auto& s) -> bool {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, nav::Pan>) {
          return within(s.by[0], 2.0f) && within(s.by[1], 2.0f);
        } else if constexpr (std::is_same_v<S, nav::Orbit>) {
          return within(s.by[0], two_pi) && within(s.by[1], two_pi);
        } else if constexpr (std::is_same_v<S, nav::Fly>) {
          // Every component is tested before the length is computed, so NaN or infinity ends the
          // check here.
          for (float t : s.travel)
            if (!std::isfinite(t)) return false;
          // The limit applies to the straight-line distance and not to each axis: (48, 0, 64) has
          // length 80 and passes, while (60, 60, 0) is about 84.9 and fails. Finite components so
          // large that the length overflows to infinity fail as well.
          const float length = std::hypot(std::hypot(s.travel[0], s.travel[1]), s.travel[2]);
          return length <= 80.0f && within(s.look[0], two_pi) && within(s.look[1], two_pi);
        } else if constexpr (std::is_same_v<S, nav::Zoom>) {
          return zoom_factor(s.factor);
        } else if constexpr (std::is_same_v<S, nav::Frame>) {
          // The rectangle is left, top, right, bottom, and both comparisons are strict, so one
          // with no width such as [10, 10, 10, 20] is invalid. The test applies only to Rect,
          // since rect is not filled for the other kinds.
          if (s.region.kind == FrameRegion::Kind::Rect &&
              !(s.region.rect[0] < s.region.rect[2] && s.region.rect[1] < s.region.rect[3]))
            return false;
          // An absent margin is valid; a given one must lie in 0 to 1.
          return !s.margin || unit_interval(*s.margin);
        } else if constexpr (std::is_same_v<S, nav::ZoomAt>) {
          return zoom_factor(s.factor) && unit_interval(s.anchor[0]) && unit_interval(s.anchor[1]);
        } else {
          // Fit, Pixel and Reset have no parameters to check.
          return true;
        }
      },
      step);
}

// Writes the single-member object that read_frame_region takes, with the kind as its key.
void write(Writer& w, const FrameRegion& v) {
  w.begin_object();
  w.key(region_kinds[static_cast<std::size_t>(v.kind)]);
  if (v.kind == FrameRegion::Kind::Rect)
    write_u32s(w, v.rect);
  else
    w.u64(v.index);
  w.end_object();
}

void write(Writer& w, const Navigation& v) {
  w.begin_object();
  w.key("action");
  // Correct only while the variant lists its alternatives in the order of actions.
  w.string(actions[v.step.index()]);
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        // Pan and Orbit share one payload shape, a pair named by. The actions without data match
        // no branch below, so their object ends after "action" with no "value" member.
        if constexpr (std::is_same_v<S, nav::Pan> || std::is_same_v<S, nav::Orbit>) {
          w.key("value");
          write_f32s(w, s.by);
        } else if constexpr (std::is_same_v<S, nav::Fly>) {
          w.key("value");
          w.begin_object();
          w.key("travel");
          write_f32s(w, s.travel);
          w.key("look");
          write_f32s(w, s.look);
          w.end_object();
        } else if constexpr (std::is_same_v<S, nav::Zoom>) {
          w.key("value");
          w.f32(s.factor);
        } else if constexpr (std::is_same_v<S, nav::Frame>) {
          w.key("value");
          w.begin_object();
          w.key("region");
          write(w, s.region);
          // Unset options are left out and not written as null.
          if (s.sheet) {
            w.key("sheet");
            w.u64(*s.sheet);
          }
          if (s.margin) {
            w.key("margin");
            w.f32(*s.margin);
          }
          w.end_object();
        } else if constexpr (std::is_same_v<S, nav::ZoomAt>) {
          w.key("value");
          w.begin_object();
          w.key("factor");
          w.f32(s.factor);
          w.key("anchor");
          write_f32s(w, s.anchor);
          w.end_object();
        }
      },
      v.step);
  w.end_object();
}

nlohmann::json frame_region_schema() {
  using namespace schema;
  // Each alternative is a record with exactly one named member, which is also required, mirroring
  // the tagging used by the reader.
  auto alt = [](std::string_view member, json s, std::string_view description) {
    return record({{std::string(member), std::move(s)}}, {member}, description);
  };
  return {{"description", "A region of a sheet to frame."},
          {"oneOf", json::array({alt("rect", fixed(uint32(), 4),
                                     "Source-pixel rectangle `[left, top, right, bottom]`, as in cutouts and\n"
                                     "`bounds_source_px`."),
                                 alt("zone", uint(), "Zone by its `index` from `sheet_zones`: its box and stamp."),
                                 alt("label", uint(),
                                     "Label by its `index` from `sheet_labels`: the label and its element.")})}};
}

// Array lengths are part of the schema, but limits such as 80 m or 0.01..100 are stated in the
// description text, while valid() enforces them. Change the two together.
nlohmann::json navigation_schema() {
  using namespace schema;
  // Describes an action without data; valued below is its counterpart, where "value" is required
  // too.
  auto bare = [](std::string_view action, std::string_view description) {
    return record({{"action", tag(action)}}, {"action"}, description);
  };
  auto valued = [](std::string_view action, json value, std::string_view description) {
    return record({{"action", tag(action)}, {"value", std::move(value)}}, {"action", "value"}, description);
  };
  auto fly = record({{"travel", described(fixed(float32(), 3),
                                          "Local right/building-up/forward travel in metres; total length at most 80 m.")},
                     {"look", described(fixed(float32(), 2),
                                        "Yaw/pitch deltas in radians, each within \u00b12\u03c0. Negative yaw turns right.")}},
                    {"travel", "look"}, "");
  // Refers to the region schema by name, so the document that embeds this one has to define
  // FrameRegion. The required list holds only region, matching the mask in the reader.
  auto frame = record(
      {{"region", described(ref("FrameRegion"), "The region, in the sheet's source pixels.")},
       {"sheet", described(nullable(uint()), "Sheet entry (catalog index); absent frames the displayed sheet.")},
       {"margin", described(nullable(float32()),
                            "Margin on every edge as a fraction of the region's longer side, 0..=1;\nabsent uses 0.1.")}},
      {"region"}, "");
  auto zoom_at = record({{"factor", described(float32(), "Positive zoom multiplier in 0.01..100.")},
                         {"anchor", described(fixed(float32(), 2),
                                              "Normalized viewport anchor, top-left `[0,0]`, bottom-right `[1,1]`.")}},
                        {"factor", "anchor"}, "");
  return {{"description", "Navigation units shared by both external interfaces."},
          {"oneOf",
           json::array({bare("fit", "Fit visible content."), bare("pixel", "Sheet physical pixel mapping."),
                        bare("reset", "Model initial oblique camera."),
                        valued("pan", fixed(float32(), 2), "Screen displacement in viewport-height fractions."),
                        valued("orbit", fixed(float32(), 2), "Model yaw/pitch delta in radians."),
                        valued("fly", fly, "Model eye-based flight; turns first, then moves, without pointer capture."),
                        valued("zoom", float32(), "Positive multiplier, anchored at the viewport center."),
                        valued("frame", frame,
                               "Show a region of a sheet with a margin, switching to `sheet` first when\n"
                               "another entry is shown (one history step, like following a link)."),
                        valued("zoom_at", zoom_at,
                               "Sheet zoom around a normalized top-left anchor in `[0,1]` on each axis.")})}};
}

}  // namespace vornet::control
