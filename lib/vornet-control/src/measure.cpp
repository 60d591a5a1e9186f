/*
 * Turns measurement edits from parsed content into a MeasureAction, writes them back out, and
 * describes the accepted form as a JSON schema. The `kind` string is looked up in one table, and
 * its index selects both the case that reads the members and, on writing, the name for the
 * variant's current alternative. Reader, writer and schema are kept in step by hand, so a new kind
 * or member has to be added to each of them. Reading checks types and required members; the limits
 * on counts and values stand here as schema descriptions.
 */
#include "vornet-control/measure.hpp"

#include "de.hpp"
#include "schema_kit.hpp"

namespace vornet::control {

namespace {

// Indexed by the numeric value of MagnifierMode in both directions, so the order must follow the
// enumerators.
constexpr std::string_view magnifier_names[] = {"beside_pointer", "at_pointer", "off"};
// The index of a name is its case number in read_measure_action and the position of its type in
// the `edit` variant. Inserting a name in the middle shifts those after it, and edits would then
// be read or written under the wrong kind.
constexpr std::string_view kinds[] = {"add",          "mode",         "select",       "select_point",
                                      "move_point",   "insert_point", "remove_point", "delete",
                                      "clear",        "custom_scale", "start_calibration",
                                      "cancel_calibration", "calibrate", "magnifier"};

// In these lists the position of a name is the `k` its reader receives and its bit in the required
// mask: `points` is 0 and 0b1, `finish` 1 and 0b10, `close` 2 and 0b100.
constexpr std::string_view add_fields[] = {"points", "finish", "close"};
constexpr std::string_view mode_fields[] = {"active"};
constexpr std::string_view index_fields[] = {"index"};
constexpr std::string_view index_point_fields[] = {"index", "point"};
// Starts with the same two names as index_point_fields, which lets move_point share the
// index_point reader for them.
constexpr std::string_view move_fields[] = {"index", "point", "to"};
constexpr std::string_view insert_fields[] = {"index", "side", "at"};
constexpr std::string_view scale_fields[] = {"denominator"};
constexpr std::string_view points_fields[] = {"points"};
constexpr std::string_view calibrate_fields[] = {"from", "to", "metres"};
constexpr std::string_view magnifier_fields[] = {"mode"};

// A pixel is a pair of unsigned 32-bit numbers, column first as the schema tells clients.
de::Read<Pixel> pixel(const Content& v) { return de::array<2, std::uint32_t>(v, de::u32); }
de::Read<std::vector<Pixel>> pixels(const Content& v) { return de::list<Pixel>(v, pixel); }

// Reads the members of one variant into `out`.
template <typename T, typename Field>
de::Read<void> fields(const Content& rest, de::Names names, std::uint64_t required, T& out, Field field) {
  // Gathers a bit for each member met, which require then compares with the mask. A member outside
  // the mask may be missing, and `out` then keeps the value it was constructed with.
  std::uint64_t seen = 0;
  // `out` is handed to the callback as an argument, so one generic lambda can fill several types.
  if (auto r = de::walk(rest, names, seen, [&](std::size_t k, const Content& x) { return field(out, k, x); }); !r)
    return r;
  return de::require(names, required, seen);
}

void write_pixel(Writer& w, const Pixel& p) { write_u32s(w, p); }
void write_pixels(Writer& w, const std::vector<Pixel>& ps) {
  w.begin_array();
  for (const auto& p : ps) write_pixel(w, p);
  w.end_array();
}

}  // namespace

std::expected<MagnifierMode, std::string> read_magnifier_mode(const Content& v) {
  auto k = de::unit_choice(v, magnifier_names);
  if (!k) return std::unexpected(k.error());
  // The cast holds because unit_choice picks from magnifier_names, whose order is that of the
  // enumerators.
  return static_cast<MagnifierMode>(*k);
}

// Splits off the tag, lets the matching case fill a local of its own type, and stores that in
// `out.edit`. For {"kind": "move_point", "index": 0, "point": 2, "to": [5, 7]} the variant is 4; k
// 0 and 1 go through index_point and k 2 is read as a pixel.
std::expected<MeasureAction, std::string> read_measure_action(const Content& v) {
  using namespace measure;
  // The tag is taken out first, which is why no field list above names `kind`.
  auto tagged = de::internally_tagged(v, "kind", kinds, "internally tagged enum MeasureAction");
  if (!tagged) return std::unexpected(tagged.error());
  const Content& rest = tagged->rest;
  MeasureAction out;
  de::Read<void> r;
  // Generic over the target, since SelectPoint, MovePoint and RemovePoint each have an `index` and
  // a `point`. It takes any k but 0 for `point`, so a caller with further members must deal with
  // those first.
  auto index_point = [](auto& o, std::size_t k, const Content& x) {
    return k == 0 ? de::assign(o.index, de::usize(x)) : de::assign(o.point, de::usize(x));
  };
  switch (tagged->variant) {
    case 0: {
      Add a;
      // Only `points` is required. With "close": true and no `finish`, k is 2 for the former, and
      // `finish` keeps its initial value.
      r = fields(rest, add_fields, 0b1, a, [](Add& o, std::size_t k, const Content& x) {
        if (k == 0) return de::assign(o.points, pixels(x));
        return de::assign(k == 1 ? o.finish : o.close, de::boolean(x));
      });
      // Moved because the edit holds a vector of pixels; the same goes for StartCalibration below.
      out.edit = std::move(a);
      break;
    }
    case 1: {
      Mode m;
      r = fields(rest, mode_fields, 0b1, m,
                 [](Mode& o, std::size_t, const Content& x) { return de::assign(o.active, de::boolean(x)); });
      out.edit = m;
      break;
    }
    case 2: {
      Select s;
      // The mask is 0, so `index` may be left out as well as be null, in line with the schema,
      // where `select` lists no required member but its kind.
      r = fields(rest, index_fields, 0, s, [](Select& o, std::size_t, const Content& x) {
        return de::assign(o.index, de::optional(x, de::usize));
      });
      out.edit = s;
      break;
    }
    case 3: {
      SelectPoint s;
      r = fields(rest, index_point_fields, 0b11, s, index_point);
      out.edit = s;
      break;
    }
    case 4: {
      MovePoint m;
      // The third member is handled here before index_point could take it for `point`.
      r = fields(rest, move_fields, 0b111, m, [&](MovePoint& o, std::size_t k, const Content& x) {
        return k == 2 ? de::assign(o.to, pixel(x)) : index_point(o, k, x);
      });
      out.edit = m;
      break;
    }
    case 5: {
      InsertPoint p;
      r = fields(rest, insert_fields, 0b111, p, [](InsertPoint& o, std::size_t k, const Content& x) {
        if (k == 0) return de::assign(o.index, de::usize(x));
        if (k == 1) return de::assign(o.side, de::usize(x));
        return de::assign(o.at, pixel(x));
      });
      out.edit = p;
      break;
    }
    case 6: {
      RemovePoint p;
      r = fields(rest, index_point_fields, 0b11, p, index_point);
      out.edit = p;
      break;
    }
    case 7: {
      Delete d;
      // Shares its field list with `select` but not its mask: here the index is required and
      // cannot be null.
      r = fields(rest, index_fields, 0b1, d,
                 [](Delete& o, std::size_t, const Content& x) { return de::assign(o.index, de::usize(x)); });
      out.edit = d;
      break;
    }
    case 8: {
      Clear c;
      // No names and no required bits: the callback is there to satisfy the template, and assigns
      // nothing.
      r = fields(rest, {}, 0, c, [](Clear&, std::size_t, const Content&) { return de::Read<void>{}; });
      out.edit = c;
      break;
    }
    case 9: {
      CustomScale s;
      r = fields(rest, scale_fields, 0b1, s,
                 [](CustomScale& o, std::size_t, const Content& x) { return de::assign(o.denominator, de::f64(x)); });
      out.edit = s;
      break;
    }
    case 10: {
      StartCalibration s;
      // Calibration may start without ends, so a missing `points` is accepted and leaves the list
      // as constructed.
      r = fields(rest, points_fields, 0, s,
                 [](StartCalibration& o, std::size_t, const Content& x) { return de::assign(o.points, pixels(x)); });
      out.edit = std::move(s);
      break;
    }
    case 11: {
      CancelCalibration c;
      r = fields(rest, {}, 0, c, [](CancelCalibration&, std::size_t, const Content&) { return de::Read<void>{}; });
      out.edit = c;
      break;
    }
    case 12: {
      Calibrate c;
      // All three members are needed. The two ends are read alike, and whether they differ is not
      // looked at here.
      r = fields(rest, calibrate_fields, 0b111, c, [](Calibrate& o, std::size_t k, const Content& x) {
        if (k == 0) return de::assign(o.from, pixel(x));
        if (k == 1) return de::assign(o.to, pixel(x));
        return de::assign(o.metres, de::f64(x));
      });
      out.edit = c;
      break;
    }
    // Stands for index 13, the last kind. A name appended to `kinds` would land here until it gets
    // a case of its own.
    default: {
      Magnifier m;
      r = fields(rest, magnifier_fields, 0b1, m,
                 [](Magnifier& o, std::size_t, const Content& x) { return de::assign(o.mode, read_magnifier_mode(x)); });
      out.edit = m;
      break;
    }
  }
  // One check serves every case. A case stores its edit even when reading failed, so `out` must
  // not be returned before this.
  if (!r) return std::unexpected(r.error());
  return out;
}

// The value must be one of the named enumerators, as it is used as an index without a bounds
// check.
void write(Writer& w, MagnifierMode v) { w.string(magnifier_names[static_cast<std::size_t>(v)]); }

// Writes an edit in the form read_measure_action takes, with `kind` first. The members come from a
// compile-time choice on the type held; Clear and CancelCalibration match no branch, so their
// object holds nothing but `kind`.
void write(Writer& w, const MeasureAction& v) {
  using namespace measure;
  w.begin_object();
  w.key("kind");
  // Relies on the variant listing its types in the order of `kinds`.
  w.string(kinds[v.edit.index()]);
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Add>) {
          w.key("points");
          write_pixels(w, e.points);
          // Both flags are written even when false, although a reader may do without them.
          w.key("finish");
          w.boolean(e.finish);
          w.key("close");
          w.boolean(e.close);
        } else if constexpr (std::is_same_v<E, Mode>) {
          w.key("active");
          w.boolean(e.active);
        } else if constexpr (std::is_same_v<E, Select>) {
          // A cleared selection is written as an explicit null instead of leaving the member out.
          w.key("index");
          if (e.index)
            w.u64(*e.index);
          else
            w.null();
        } else if constexpr (std::is_same_v<E, SelectPoint> || std::is_same_v<E, RemovePoint>) {
          w.key("index");
          w.u64(e.index);
          w.key("point");
          w.u64(e.point);
        } else if constexpr (std::is_same_v<E, MovePoint>) {
          w.key("index");
          w.u64(e.index);
          w.key("point");
          w.u64(e.point);
          w.key("to");
          write_pixel(w, e.to);
        } else if constexpr (std::is_same_v<E, InsertPoint>) {
          w.key("index");
          w.u64(e.index);
          w.key("side");
          w.u64(e.side);
          w.key("at");
          write_pixel(w, e.at);
        } else if constexpr (std::is_same_v<E, Delete>) {
          w.key("index");
          w.u64(e.index);
        } else if constexpr (std::is_same_v<E, CustomScale>) {
          w.key("denominator");
          w.f64(e.denominator);
        } else if constexpr (std::is_same_v<E, StartCalibration>) {
          w.key("points");
          write_pixels(w, e.points);
        } else if constexpr (std::is_same_v<E, Calibrate>) {
          w.key("from");
          write_pixel(w, e.from);
          w.key("to");
          write_pixel(w, e.to);
          w.key("metres");
          w.f64(e.metres);
        } else if constexpr (std::is_same_v<E, Magnifier>) {
          w.key("mode");
          // Picks the MagnifierMode overload above, so the text is again one that
          // read_magnifier_mode knows.
          write(w, e.mode);
        }
      },
      v.edit);
  w.end_object();
}

// The three values repeat magnifier_names by hand: a mode added there has to be added here before
// clients can learn of it.
nlohmann::json magnifier_mode_schema() {
  using namespace schema;
  auto alt = [](std::string_view value, std::string_view description) { return described(tag(value), description); };
  return {{"description", "Where the measuring pixel magnifier appears."},
          {"oneOf", json::array({alt("beside_pointer", "A round 15 \u00d7 15 pixel specimen beside the pointer (default)."),
                                 alt("at_pointer", "An 11 \u00d7 11 pixel specimen that replaces the pointer."),
                                 alt("off", "No specimen; a crosshair pointer.")})}};
}

// Builds one alternative for each kind, in the order of `kinds`. The required list of each mirrors
// the mask in read_measure_action: `move_point` names three members where the reader has 0b111,
// `select` none where it has 0.
nlohmann::json measure_action_schema() {
  using namespace schema;
  const json px = fixed(uint32(), 2);
  const json index = described(uint(), "Zero-based measurement index from `measurements`.");
  const json point = described(uint(), "Zero-based point index within the measurement.");
  // Adds the `kind` tag to the given properties and puts it at the head of the required list, so
  // callers list just the members of their own. For `select_point` the result requires kind, index
  // and point; for `clear`, kind alone.
  auto variant = [](std::string_view kind, json properties, std::initializer_list<std::string_view> required,
                    std::string_view description) {
    properties["kind"] = tag(kind);
    json s = record(std::move(properties), {}, description);
    auto r = json::array({"kind"});
    for (auto n : required) r.push_back(std::string(n));
    // Set after record has built the object, replacing any required list it made from the empty
    // one passed in.
    s["required"] = std::move(r);
    return s;
  };
  // Built ahead of the table because the default is added to the finished object. These defaults
  // tell a client what leaving a flag out means, so they have to agree with the initial values in
  // Add.
  json finish = described(boolean(), "Finish the measurement after adding the points.");
  finish["default"] = false;
  json close = described(boolean(), "Close the shape back to its first point and finish (three or more points).");
  close["default"] = false;
  json calibration_points = described(list(px), "Up to two `[column, row]` pixels already picked.");
  // An empty list as default matches the reader, which lets `points` be absent.
  calibration_points["default"] = json::array();
  return {
      {"description", "Measurement edit on the active drawing; points are finest-raster pixel indices."},
      {"oneOf",
       json::array({
           variant("add",
                   {{"points", described(list(px), "Top-left-origin pixel indices; each denotes its pixel centre.")},
                    {"finish", finish},
                    {"close", close}},
                   {"points"}, "Append `[column, row]` pixels to the unfinished measurement (at most 1,024)."),
           variant("mode", {{"active", described(boolean(), "Whether clicks on the drawing add points.")}}, {"active"},
                   "Turn measure mode on or off; turning it off finishes a usable draft."),
           variant("select", {{"index", described(nullable(uint()), "Zero-based index from `measurements`, or null.")}},
                   {}, "Select a finished measurement by index, or clear the selection with null."),
           variant("select_point", {{"index", index}, {"point", point}}, {"index", "point"},
                   "Select a finished measurement and one of its points."),
           variant("move_point", {{"index", index}, {"point", point}, {"to", described(px, "New `[column, row]` pixel.")}},
                   {"index", "point", "to"},
                   "Move a point of a finished measurement; it cannot land on a neighbouring point."),
           variant("insert_point",
                   {{"index", index},
                    {"side", described(uint(), "Side from point `side` to the next one; a closed outline's last side\n"
                                               "returns to the first point.")},
                    {"at", described(px, "`[column, row]` pixel of the new point.")}},
                   {"index", "side", "at"},
                   "Insert a point into a side of a finished measurement (at most 1,024 points)."),
           variant("remove_point", {{"index", index}, {"point", point}}, {"index", "point"},
                   "Remove a point; a measurement keeps at least two, and a closed outline\nleft with two points opens."),
           variant("delete", {{"index", described(uint(), "Zero-based index from `measurements`.")}}, {"index"},
                   "Delete one finished measurement by index."),
           variant("clear", json::object(), {}, "Delete every measurement on the drawing."),
           variant("custom_scale",
                   {{"denominator",
                     described(float64(), "Real length per paper length, from 1 to 1,000,000; decimals allowed.")}},
                   {"denominator"},
                   "Measure the drawing at a custom scale `1:denominator`, as the Scale\npanel's Custom choice does."),
           variant("start_calibration", {{"points", calibration_points}}, {},
                   "Start Calibrate from a length, finishing a measurement in progress, and\n"
                   "optionally pick its ends; the panel then asks for the real length."),
           variant("cancel_calibration", json::object(), {}, "Stop calibrating without changing the scale."),
           variant("calibrate",
                   {{"from", described(px, "`[column, row]` pixel at one end of the known length.")},
                    {"to", described(px, "`[column, row]` pixel at the other end; not the same pixel.")},
                    {"metres", described(float64(), "Real distance between them in metres, above zero; the resulting\n"
                                                    "scale must lie from 1:1 to 1:1,000,000.")}},
                   {"from", "to", "metres"},
                   "Calibrate the Custom scale from two pixels a known real distance apart,\n"
                   "as Calibrate from a length does; the scale is noted as calibrated."),
           variant("magnifier", {{"mode", described(ref("MagnifierMode"), "Magnifier mode.")}}, {"mode"},
                   "Choose where the pixel magnifier appears while measuring; remembered as\na preference."),
       })}};
}

}  // namespace vornet::control
