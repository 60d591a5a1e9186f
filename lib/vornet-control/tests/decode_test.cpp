// Request lines as agents send them, with the exact refusal texts (message,
// line and column) or the values they decode to.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "vornet-control/request.hpp"

namespace vornet::control {
namespace {

// Follows the decoder's order, not the catalog's: `home` is at index 14 here and at index 10 in
// catalog_test. Refusals of an unknown tag quote the list whole, so adding or moving an operation
// changes the messages built from it.
const std::string all_ops =
    "one of `capabilities`, `state`, `list`, `open`, `activate`, `navigate`, `view_set`, `viewpoint`, "
    "`viewpoint_set`, `viewport`, `render_options`, `lighting`, `environment`, `sunlight`, `home`, `operation`, "
    "`cancel`, `capture`, `render_still`, `still_status`, `still_cancel`, `diagnostics`, `drawings`, `drawing`, "
    "`link_models`, `show_link_in_3d`, `measurements`, `measure`, `sheet_links`, `open_sheet_link`, "
    "`activate_sheet_link`, `sheet_zones`, `cutout`, `export_sheets`, `sheet_labels`, `activate_sheet_label`, "
    "`sheet_rows`, `activate_sheet_row`, `show_element_in_3d`, `find_elements`, `summarize_elements`, "
    "`project_info`, `element`, `appearance`";

// Puts 19 bytes of envelope before the command, so the command begins at column 20. The columns in
// the table below count from there: in {"op":"State"} the tag's value fills columns 26 to 32, and
// the refusal names 32. A change to this prefix shifts them.
std::string wrap(std::string_view command) { return R"({"api":1,"command":)" + std::string(command) + "}"; }

// For commands that should be accepted. A fatal assertion needs a void function, so a failure is
// recorded with EXPECT_TRUE and an empty Command is returned; the caller's member lookups then run
// on that one.
Command decoded(std::string_view command) {
  auto r = read_request(wrap(command));
  EXPECT_TRUE(r.has_value()) << command << " -> " << (r ? "" : r.error().text());
  return r ? r->command : Command{};
}

// A command refused once the whole request has been read.
void expect_refused(const std::string& command, const std::string& message) {
  const std::string line = wrap(command);
  auto r = read_request(line);
  // ASSERT leaves this helper and not the calling test, so a loop over cases goes on with the next
  // one.
  ASSERT_FALSE(r.has_value()) << line;
  // Columns start at 1, so the length of the line is the column of its last byte, the request's
  // closing brace. For {"op":"element"} that is 19 + 16 + 1 = 36.
  EXPECT_EQ(r.error().text(), message + " at line 1 column " + std::to_string(line.size())) << line;
}

// The message is a std::string where the command is a plain pointer, because some messages are
// joined with all_ops at run time. It holds the text without its position.
struct Refusal {
  const char* command;
  std::string message;
  std::size_t column = 0;  // 0: after the request's closing brace
};

// Errors of the command value itself, its tag and its members.
TEST(CommandDecoding, RefusesWithTheReadersMessageAndPosition) {
  // Mistakes in the tag are found while the command is being read and carry their own column. A
  // repeated `op` is refused just before its colon: at 37 when the colon follows directly, at 39
  // when a blank comes first in a line that is also one blank longer. An array as the tag's value
  // is refused before its bracket is consumed, hence 25 and not 26. A missing tag is known at the
  // command's closing brace, 32 for {"session":1}. Rows about members give no column.
  const Refusal cases[] = {
      // the tag
      {R"({"op":"State"})", "unknown variant `State`, expected " + all_ops, 32},
      {R"({"op":"get_state"})", "unknown variant `get_state`, expected " + all_ops, 36},
      {R"({"op":"view-set"})", "unknown variant `view-set`, expected " + all_ops, 35},
      {R"({"op":"state","op":"state"})", "duplicate field `op`", 37},
      {R"({"op":"state", "op" :"state"})", "duplicate field `op`", 39},
      {R"({"session":1})", "missing field `op`", 32},
      {R"({"op":3})", "invalid type: integer `3`, expected variant identifier", 26},
      {R"({"op":null})", "invalid type: null, expected variant identifier", 29},
      {R"({"op":["state"]})", "invalid type: sequence, expected variant identifier", 25},
      {R"(null)", "invalid type: null, expected internally tagged enum Command", 23},
      {R"("state")", "invalid type: string \"state\", expected internally tagged enum Command", 26},
      {R"(1.5)", "invalid type: floating point `1.5`, expected internally tagged enum Command", 22},
      {R"([])", "missing field `op`", 21},
      {R"([7])", "invalid type: integer `7`, expected variant identifier", 21},
      // members: unknown, repeated, missing
      {R"({"op":"state","session":1})", "unknown field `session`, there are no fields"},
      {R"({"op":"cancel","job":1})", "unknown field `job`, expected `operation`"},
      {R"({"op":"open","mode":1})", "unknown field `mode`, expected `path` or `target`"},
      {R"({"op":"open_sheet_link","session":1,"occurrence":2,"Region":3})",
       "unknown field `Region`, expected one of `session`, `occurrence`, `region`"},
      {R"({"op":"export_sheets","occurrence":1})",
       "unknown field `occurrence`, expected one of `session`, `sheets`, `format`, `path`, `measurements`"},
      {R"({"op":"summarize_elements","group-by":"type"})",
       "unknown field `group-by`, expected one of `session`, `model`, `kind`, `name`, `floor`, `storey`, "
       "`property`, `value`, `group_by`, `group_property`, `sum`"},
      {R"({"op":"cancel","operation":1,"operation":2})", "duplicate field `operation`"},
      {R"({"op":"environment","background":null,"background":"sky"})", "duplicate field `background`"},
      {R"({"op":"list","offset":0,"limit":1})", "missing field `session`"},
      {R"({"op":"appearance","session":3})", "missing field `occurrence`"},
      {R"({"op":"element"})", "missing field `session`"},
      {R"({"op":"still_cancel","operation":1})", "unknown field `operation`, expected `job`"},
      {R"({"op":"navigate","action":{"action":"fit"},"speed":2})", "unknown field `speed`, expected `action`"},
      // member values
      {R"({"op":"list","session":1,"offset":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"op":"list","session":1,"offset":1.5})", "invalid type: floating point `1.5`, expected usize"},
      {R"({"op":"list","session":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"op":"list","session":"7"})", "invalid type: string \"7\", expected u64"},
      {R"({"op":"list","session":-0})", "invalid type: floating point `-0.0`, expected u64"},
      {R"({"op":"list","session":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"op":"list","session":1,"limit":null})", "invalid type: null, expected usize"},
      {R"({"op":"activate","session":1,"target":null})", "invalid type: null, expected adjacently tagged enum Target"},
      {R"({"op":"activate","session":1,"target":{"kind":"sheet"}})", "missing field `index`"},
      {R"({"op":"open","path":"/a","target":{"kind":"model","kind":"sheet","index":0}})", "duplicate field `kind`"},
      {R"({"op":"open","path":"/a","target":{"kind":"model","index":0,"page":1}})",
       "unknown field `page`, expected `kind` or `index`"},
      {R"({"op":"open","path":"/a","target":{"kind":"drawing","index":0}})",
       "unknown variant `drawing`, expected `model` or `sheet`"},
      {R"({"op":"render_still","operation":1,"options":null})", "invalid type: null, expected struct StillOptions"},
      {R"({"op":"render_still","operation":1,"options":"fast"})",
       "invalid type: string \"fast\", expected struct StillOptions"},
      {R"({"op":"render_still","operation":1,"options":{"Samples":256}})",
       "unknown field `Samples`, expected one of `size`, `samples`, `denoise`, `exposure`, `max_bounces`, "
       "`sky_light`, `indirect_light`, `sun_strength`, `sun_softness`, `shadows`, `midtones`, `highlights`, "
       "`white_balance`"},
      {R"({"op":"render_still","operation":1,"options":{"samples":256.0}})",
       "invalid type: floating point `256.0`, expected u32"},
      {R"({"op":"render_still","operation":1,"options":{"samples":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"op":"render_still","operation":1,"options":{"size":[1920]}})",
       "invalid length 1, expected an array of length 2"},
      {R"({"op":"render_still","operation":1,"options":{"size":[1920,1080,1]}})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"op":"render_still","operation":1,"options":[null,null,null,null,null,null,null,null,null,null,null,null,null,null]})",
       "invalid length 14, expected 13 elements in sequence"},
      {R"({"op":"still_status","job":1,"image":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"op":"still_status","job":1,"image":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"op":"capture","operation":1,"options":{}})", "unknown field `options`, expected `operation`"},
      {R"({"op":"viewpoint","home":null})", "invalid type: null, expected a boolean"},
      {R"({"op":"viewport","size":[64]})", "invalid length 1, expected an array of length 2"},
      {R"({"op":"viewport","size":[1,2,3]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"op":"viewport","size":[-1,2]})", "invalid value: integer `-1`, expected u32"},
      {R"({"op":"viewport","size":[4294967296,2]})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"op":"viewport","size":"1280x800"})", "invalid type: string \"1280x800\", expected an array of length 2"},
      {R"({"op":"view_set","view":{"schema":1,"session":1,"fingerprint":"","occurrence":0,"viewport":[1,1],"scale":1,"value":{"kind":"sheet","fitted":true,"zoom":1,"center":[0,0]}},"view":{}})",
       "duplicate field `view`"},
      {R"({"op":"render_options","color":1,"mipmaps":"x"})", "invalid type: string \"x\", expected a boolean"},
      {R"({"op":"render_options","color":1})", "unknown field `color`"},
      {R"({"op":"render_options","Mipmaps":true})", "unknown field `Mipmaps`"},
      {R"({"op":"render_options","mipmaps":null,"mipmaps":true})", "duplicate field `mipmaps`"},
      {R"({"op":"lighting"})", "missing field `lit`"},
      {R"({"op":"lighting","lit":null})", "invalid type: null, expected a boolean"},
      {R"({"op":"environment","reset":null})", "invalid type: null, expected a boolean"},
      {R"({"op":"environment","sun":[180]})", "invalid length 1, expected an array of length 2"},
      {R"({"op":"environment","sun":[180,"45"]})", "invalid type: string \"45\", expected f32"},
      {R"({"op":"environment","background":"grey"})",
       "unknown variant `grey`, expected one of `white`, `black`, `gray`, `gradient`, `sky`, `environment`"},
      {R"({"op":"environment","background":" gray"})",
       "unknown variant ` gray`, expected one of `white`, `black`, `gray`, `gradient`, `sky`, `environment`"},
      {R"({"op":"environment","background":{"sky":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"op":"environment","background":{}})", "invalid value: map, expected map with a single key"},
      {R"({"op":"environment","background":{"sky":null,"white":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"op":"environment","background":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"op":"environment","quality":8192.0})", "data did not match any variant of untagged enum ShadowQuality"},
      {R"({"op":"environment","quality":-1})", "data did not match any variant of untagged enum ShadowQuality"},
      {R"({"op":"environment","quality":4294967296})", "data did not match any variant of untagged enum ShadowQuality"},
      {R"({"op":"environment","quality":true})", "data did not match any variant of untagged enum ShadowQuality"},
      {R"({"op":"sunlight","instant":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"op":"sunlight","instant":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"op":"drawing","session":1,"occurrence":2,"cut":null})", "invalid type: null, expected a boolean"},
      {R"({"op":"activate_sheet_link","session":1,"occurrence":2,"regions":3})",
       "invalid type: integer `3`, expected a sequence"},
      {R"({"op":"cutout","session":1,"occurrence":2,"rect":[0,0,1]})", "invalid length 3, expected an array of length 4"},
      {R"({"op":"cutout","session":1,"occurrence":2,"rect":[0,0,1,1,1]})",
       "invalid length 5, expected 4 elements in sequence"},
      {R"({"op":"cutout","session":1,"occurrence":2,"rect":[0,0,1,4294967296]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"op":"export_sheets","session":1,"sheets":[],"format":"PDF","path":"/a"})",
       "unknown variant `PDF`, expected `pdf` or `png`"},
      {R"({"op":"export_sheets","session":1,"sheets":[],"format":null,"path":"/a"})",
       "invalid type: null, expected string or map"},
      {R"({"op":"export_sheets","session":1,"sheets":[],"path":"/a"})", "missing field `format`"},
      {R"({"op":"export_sheets","session":1,"sheets":[],"format":"png","path":"/a","measurements":null})",
       "invalid type: null, expected a boolean"},
      {R"({"op":"find_elements","session":1,"model":0,"floor":3000000000})",
       "invalid value: integer `3000000000`, expected i32"},
      {R"({"op":"find_elements","session":1,"model":0,"floor":2.0})", "invalid type: floating point `2.0`, expected i32"},
      {R"({"op":"find_elements","session":1,"model":null})", "invalid type: null, expected usize"},
      {R"({"op":"find_elements","session":1,"model":0,"kind":null,"kind":"Wall"})", "duplicate field `kind`"},
      {R"({"op":"summarize_elements","session":1,"model":0,"group_by":"storey"})",
       "unknown variant `storey`, expected one of `type`, `name`, `floor`, `property`"},
      {R"({"op":"activate_sheet_label","session":1,"occurrence":2,"label":null,"label":2})", "duplicate field `label`"},
      {R"({"op":"measurements","session":1,"Occurrence":2})",
       "unknown field `Occurrence`, expected `session` or `occurrence`"},
      // the positional form
      {R"(["state",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["open","/a"])", "invalid length 1, expected struct variant Command::Open with 2 elements"},
      {R"(["capture",1,2])", "invalid length 2, expected 1 element in sequence"},
      {R"(["navigate"])", "invalid length 0, expected struct variant Command::Navigate with 1 element"},
      {R"(["render_options"])", "invalid type: sequence, expected struct variant Command::RenderOptions"},
      {R"(["sunlight",null,null])", "invalid length 2, expected struct variant Command::Sunlight with 5 elements"},
      {R"(["drawing",1,2])", "invalid length 2, expected struct variant Command::Drawing with 4 elements"},
      {R"(["sheet_zones",1])", "invalid length 1, expected struct variant Command::SheetZones with 2 elements"},
      {R"(["activate_sheet_label",1,2])",
       "invalid length 2, expected struct variant Command::ActivateSheetLabel with 3 elements"},
      {R"(["activate_sheet_row",1,2])",
       "invalid length 2, expected struct variant Command::ActivateSheetRow with 4 elements"},
      {R"(["sheet_rows",1,2,3])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["show_element_in_3d",1,2,3,4])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["list","x"])", "invalid type: string \"x\", expected u64"},
  };
  // The wording separates two failures. "invalid value" is an integer outside the range, such as
  // -1 for a usize; "invalid type" is another kind of value, such as 1.5. Integers that 64 bits
  // cannot hold have become floating point by then: 18446744073709551616, which is 2 to the 64th,
  // is refused as 1.8446744073709552e19, and -0 as -0.0.
  for (const auto& c : cases) {
    // The number of known names shapes the message for an unknown one: none gives "there are no
    // fields", one is named alone, two are joined by "or", and three or more follow "one of".
    // render_options is different: `color` is named without a list, and when a known member behind
    // it is wrong as well, that member's error is the one reported.
    const std::string line = wrap(c.command);
    // Zero can stand for the end of the line because the columns in this table start at 1.
    const std::size_t column = c.column ? c.column : line.size();
    // Too short and too long read differently. A size of [1920] gives "expected an array of length
    // 2", while [1920,1080,1] gives "expected 2 elements in sequence". Commands in array form do
    // likewise: ["open","/a"] is told that Command::Open has 2 elements, and ["sheet_rows",1,2,3]
    // that 2 elements were expected. A null counts as a first occurrence, so `background` given as
    // null and then as "sky" is a duplicate.
    auto r = read_request(line);
    // Fatal because error() must not be called on an accepted request. Here it ends the whole
    // test, so later rows are not tried.
    ASSERT_FALSE(r.has_value()) << line;
    EXPECT_EQ(r.error().text(), c.message + " at line 1 column " + std::to_string(column)) << line;
  }
}

// Value types inside commands report their own messages.
TEST(CommandDecoding, ValueTypeMessagesSurfaceUnchanged) {
  // An action without a value, such as fit, refuses even a 0, while pan insists on one. Names are
  // checked at the level where they stand: `extra` sits beside `action` and `value`, `pivot`
  // inside the value of zoom_at, and each message lists the names of its own level.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"action":"spin"})",
       "unknown variant `spin`, expected one of `fit`, `pixel`, `reset`, `pan`, `orbit`, `fly`, `zoom`, `frame`, `zoom_at`"},
      {R"({"action":"pan"})", "missing field `value`"},
      {R"({"action":"fit","value":0})", "invalid type: integer `0`, expected unit variant Navigation::Fit"},
      {R"({"action":"pan","value":[0.25,0],"extra":1})", "unknown field `extra`, expected `action` or `value`"},
      {R"({"value":[1,1]})", "missing field `action`"},
      {R"({"action":"fly","value":{"travel":[0,0,0]}})", "missing field `look`"},
      {R"({"action":"fly","value":[1]})", "invalid type: sequence, expected struct variant Navigation::Fly"},
      {R"({"action":"frame","value":{"region":"rect"}})", "invalid type: unit variant, expected newtype variant"},
      {R"({"action":"frame","value":{"region":{"frame":3}}})",
       "unknown variant `frame`, expected one of `rect`, `zone`, `label`"},
      {R"({"action":"frame","value":{"region":{"rect":[0,0,10,10],"zone":1}}})",
       "invalid value: map, expected map with a single key"},
      {R"({"action":"zoom_at","value":{"factor":2,"anchor":[0.5,0.5],"pivot":1}})",
       "unknown field `pivot`, expected `factor` or `anchor`"},
      {R"({"action":"zoom","value":"2"})", "invalid type: string \"2\", expected f32"},
  };
  // The action goes into an otherwise valid navigate command, so the message comes from the
  // action. The column stays the end of the request however deep the mistake lies.
  for (const auto& [action, message] : cases)
    expect_refused(R"({"op":"navigate","action":)" + std::string(action) + "}", message);
  // A point is a pair of u32 numbers, refused in three ways: [1,2,3] is too long, -1 is out of
  // range and 1.5 is of the wrong kind. Tags are case-sensitive, so `Add` is unknown although
  // `add` is in the list. `clear` has no members besides its tag, so the message has no names to
  // offer.
  const std::pair<const char*, std::string> measures[] = {
      {R"({"kind":"clear","index":0})", "unknown field `index`, there are no fields"},
      {R"({"kind":"add"})", "missing field `points`"},
      {R"({"kind":"add","points":[[1,2,3]]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"kind":"add","points":[[-1,0]]})", "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"add","points":[[1.5,0]]})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"kind":"magnifier","mode":"beside"})",
       "unknown variant `beside`, expected one of `beside_pointer`, `at_pointer`, `off`"},
      {R"({"kind":"Add","points":[]})",
       "unknown variant `Add`, expected one of `add`, `mode`, `select`, `select_point`, `move_point`, "
       "`insert_point`, `remove_point`, `delete`, `clear`, `custom_scale`, `start_calibration`, "
       "`cancel_calibration`, `calibrate`, `magnifier`"},
      {R"({"points":[]})", "missing field `kind`"},
      {R"(7)", "invalid type: integer `7`, expected internally tagged enum MeasureAction"},
  };
  // Session and occurrence are filled in and valid, which leaves the action as the one thing to
  // refuse.
  for (const auto& [action, message] : measures)
    expect_refused(R"({"op":"measure","session":1,"occurrence":0,"action":)" + std::string(action) + "}", message);
  // These run through read_viewpoint and the readers below it. For the site sun, the walk goes to
  // look and then to sun, where read_sun finds bit 0 of its mask clear and reports `instant`.
  // Expected names leave `kind` out because the tag was taken off first: a sheet camera lists
  // fitted, center and width. A camera without `kind` fails on the tag before its angles are
  // looked at.
  const std::pair<const char*, std::string> viewpoints[] = {
      {R"({"schema":1,"fingerprint":"f","entry":{"kind":"sheet","index":0},"camera":{"kind":"sheet","fitted":true,"center":[0,0],"width":1,"angles":[0,0]}})",
       "unknown field `angles`, expected one of `fitted`, `center`, `width`"},
      {R"({"schema":1,"fingerprint":"f","entry":{"kind":"model","index":0},"camera":{"kind":"orbit"}})",
       "unknown variant `orbit`, expected `model` or `sheet`"},
      {R"({"schema":1,"fingerprint":"f","entry":{"kind":"model","index":0},"camera":{"angles":[0,0]}})",
       "missing field `kind`"},
      {R"({"schema":1,"fingerprint":"f","entry":{"kind":"model","index":0},"camera":{"kind":"model","angles":[0,0,0],"target":[0,0,0],"zoom":1}})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"schema":1,"fingerprint":"f","entry":{"kind":"model","index":0},"camera":{"kind":"model","angles":[0,0],"target":[0,0,0],"zoom":1},"look":{"background":"sky","sun":{"kind":"site"}}})",
       "missing field `instant`"},
      {R"({"schema":1,"fingerprint":"f","entry":{"kind":"model","index":0},"camera":{"kind":"model","angles":[0,0],"target":[0,0,0],"zoom":1},"look":{"background":"sky","sun":{"kind":"fixed","degrees":[0,0],"instant":1}}})",
       "unknown field `instant`, expected `degrees`"},
      {R"({"schema":1,"fingerprint":"f","entry":{"kind":"model","index":0},"camera":{"kind":"model","angles":[0,0],"target":[0,0,0],"zoom":1},"look":{"background":"sky","sun":{"kind":"fixed","degrees":[0,0]},"drawing":{"choice":-1,"cut":false}}})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"schema":1,"fingerprint":"f","entry":{"kind":"model","index":0},"camera":{"kind":"model","angles":[0,0],"target":[0,0,0],"zoom":1},"look":{"background":"sky","sun":{"kind":"fixed","degrees":[0,0]},"drawing":{"choice":1,"cut":false,"alpha":1}}})",
       "unknown field `alpha`, expected `choice` or `cut`"},
      {R"([1,"f"])", "invalid type: sequence, expected struct Viewpoint"},
  };
  // The last row is an array. A command may be written in that form, but a viewpoint may not:
  // read_viewpoint asks for a map.
  for (const auto& [viewpoint, message] : viewpoints)
    expect_refused(R"({"op":"viewpoint_set","viewpoint":)" + std::string(viewpoint) + "}", message);
  // A wrong member is reported ahead of a missing one. The view that stops after session -1 is
  // refused for that number and not for the five members it lacks, and a viewport of [1] is
  // reported although `value` is absent too. The last row has no wrong member, so there the
  // missing `value` comes up.
  const std::pair<const char*, std::string> views[] = {
      {R"({"schema":1,"session":1,"fingerprint":"","occurrence":0,"viewport":[1,1],"scale":1,"value":{"kind":"sheet","fitted":true,"zoom":1,"center":[0,0]},"extra":0})",
       "unknown field `extra`, expected one of `schema`, `session`, `fingerprint`, `occurrence`, `viewport`, `scale`, `value`"},
      {R"({"schema":1,"session":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"schema":1,"session":1,"fingerprint":"","occurrence":0,"viewport":[1,1],"scale":1,"value":{"kind":"drawing"}})",
       "unknown variant `drawing`, expected `sheet` or `model`"},
      {R"({"schema":1,"session":1,"fingerprint":"","occurrence":0,"viewport":[1,1],"scale":1,"value":{"kind":"sheet","fitted":true,"zoom":1,"center":[0,0],"angles":[0,0]}})",
       "unknown field `angles`, expected one of `fitted`, `zoom`, `center`"},
      {R"({"schema":1,"session":1,"fingerprint":"","occurrence":0,"viewport":[1],"scale":1})",
       "invalid length 1, expected an array of length 2"},
      {R"({"schema":1,"session":1,"fingerprint":"","occurrence":0,"viewport":[1,1],"scale":1})",
       "missing field `value`"},
  };
  // A view's kinds read "`sheet` or `model`" and a viewpoint camera's "`model` or `sheet`". The
  // two have separate lists, so the order in one message says nothing about the other.
  for (const auto& [view, message] : views)
    expect_refused(R"({"op":"view_set","view":)" + std::string(view) + "}", message);
}

// Unlike a command's members, the envelope's own members are refused on the spot: for "api":-1 the
// column is 9, where the number ends, and not the end of the line. An array in place of the number
// stops before its bracket, at 7. A missing member is known at the closing brace, which gives 26
// without `api` and 9 without `command`.
TEST(RequestDecoding, EnvelopeRefusals) {
  // Broken syntax is reported ahead of meaning. state takes no member `x`, yet [1,2} and tru are
  // refused for their spelling, because the command's text is read through before its members are
  // judged.
  const std::pair<const char*, const char*> cases[] = {
      {R"(5)", "invalid type: integer `5`, expected struct Request at line 1 column 1"},
      {R"("req")", "invalid type: string \"req\", expected struct Request at line 1 column 5"},
      {R"({"api":1,"command":{"op":"state"},"extra":1})",
       "unknown field `extra`, expected one of `api`, `instance`, `revision`, `command`, `agent` at line 1 column 41"},
      {R"({"api":1,"api":1,"command":{"op":"state"}})", "duplicate field `api` at line 1 column 14"},
      {R"({"api":-1,"command":{"op":"state"}})", "invalid value: integer `-1`, expected u32 at line 1 column 9"},
      {R"({"api":4294967296,"command":{"op":"state"}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
      {R"({"api":1.0,"command":{"op":"state"}})", "invalid type: floating point `1.0`, expected u32 at line 1 column 10"},
      {R"({"api":"1","command":{"op":"state"}})", "invalid type: string \"1\", expected u32 at line 1 column 10"},
      {R"({"api":[1],"command":{"op":"state"}})", "invalid type: sequence, expected u32 at line 1 column 7"},
      {R"({"command":{"op":"state"}})", "missing field `api` at line 1 column 26"},
      {R"({"api":1})", "missing field `command` at line 1 column 9"},
      {R"({"api":1,"instance":5,"command":{"op":"state"}})",
       "invalid type: integer `5`, expected a string at line 1 column 21"},
      {R"({"api":1,"revision":-2,"command":{"op":"state"}})",
       "invalid value: integer `-2`, expected u64 at line 1 column 22"},
      {R"({"api":1,"command":{"op":"state"},"agent":5})",
       "invalid type: integer `5`, expected struct Agent at line 1 column 43"},
      {R"({"api":1,"command":{"op":"state"},"agent":{"name":"a"}})", "missing field `session` at line 1 column 54"},
      {R"({"api":1,"command":{"op":"state"},"agent":{"session":"s"}})", "missing field `name` at line 1 column 57"},
      {R"({"api":1,"command":{"op":"state"},"agent":{"nick":"a"}})",
       "unknown field `nick`, expected `name` or `session` at line 1 column 49"},
      {R"({"api":1,"command":{"op":"state"},"agent":["a"]})",
       "invalid length 1, expected struct Agent with 2 elements at line 1 column 47"},
      {R"({"api":1,"command":{"op":"state"},"agent":{"name":null,"session":"s"}})",
       "invalid type: null, expected a string at line 1 column 54"},
      {R"([1,null,null])", "invalid length 3, expected struct Request with 5 elements at line 1 column 13"},
      {R"([1,null,null,{"op":"state"},null,5])", "trailing characters at line 1 column 34"},
      {R"([1,null,null,{"op":"list","session":"x"}, null])",
       "invalid type: string \"x\", expected u64 at line 1 column 42"},
      {R"({"api":1,"command":{"op":"state"}} x)", "trailing characters at line 1 column 36"},
      {R"({"api":1,"command":{"op":"state"}}{})", "trailing characters at line 1 column 35"},
      {R"({"api":1,"command":{"op":"list","session":"x"} ,"agent":null})",
       "invalid type: string \"x\", expected u64 at line 1 column 47"},
      {R"({"api":1,"command":{"op":"state"})", "EOF while parsing an object at line 1 column 33"},
      {R"({"api":1,"command":{"op":"state",}})", "trailing comma at line 1 column 34"},
      {R"({"api":1,"command":{"op":"state","x":[1,2}})", "expected `,` or `]` at line 1 column 42"},
      {R"({"api":1,"command":{"op":"state","x":tru}})", "expected ident at line 1 column 41"},
      {R"({"api":1,"command":{"op":"st\x"}})", "invalid escape at line 1 column 30"},
      {R"()", "EOF while parsing a value at line 1 column 0"},
  };
  // Two rows with session "x" show where a command's member error lands when more of the envelope
  // follows. In the object form the command ends at column 46 and the blank behind it is counted,
  // giving 47. In the array form it ends at 40, and the comma and the blank both count, giving 42.
  for (const auto& [line, text] : cases) {
    auto r = read_request(line);
    // As an array, [1,null,null] stops before the command and is refused for its length, with the
    // full 5 elements named. A sixth element is instead called trailing characters, at its own
    // column 34.
    ASSERT_FALSE(r.has_value()) << line;
    // The whole text is compared, position included. The empty line is the one case with column 0,
    // as no byte was read.
    EXPECT_EQ(r.error().text(), text) << line;
  }
}

TEST(RequestDecoding, PositionsCountLinesAndBytes) {
  // The column starts again after each newline. On the third line the value "nope" fills columns
  // 19 to 24, blanks included, and the error names its last byte.
  const std::string line = "{\n\"api\": 1,\n\"command\": {\"op\": \"nope\"}\n}";
  auto r = read_request(line);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unknown variant `nope`, expected " + all_ops + " at line 3 column 24");
  // A member error waits for the request's closing brace on the next line.
  auto late = read_request("{\"api\":1,\"command\":{\"op\":\"list\"}\n }");
  ASSERT_FALSE(late);
  // The blank before the brace is column 1 and the brace itself column 2.
  EXPECT_EQ(late.error().text(), "missing field `session` at line 2 column 2");
}

// Depth counts for values that are going to be refused as well: `x` is no member of state, yet the
// brackets inside it are measured.
TEST(RequestDecoding, NestingStopsAt127Levels) {
  // These 37 bytes end just before the value of `x`, so the first bracket added is at column 38.
  const std::string head = R"({"api":1,"command":{"op":"state","x":)";
  // The request and the command take two levels; 125 more still read.
  const std::string fits = head + std::string(125, '[') + std::string(125, ']') + "}}";
  // Still refused, but for the unknown name and at the end of the line. That shows the 127 levels
  // were read through and closed before the members were judged.
  auto ok = read_request(fits);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().text(), "unknown field `x`, there are no fields at line 1 column " + std::to_string(fits.size()));
  // The 126th bracket would open level 128, counting the request and the command. The refusal
  // falls on that very byte, column 37 + 126 = 163, with nearly all of the 100000 brackets still
  // unread, so the depth of recursion does not grow with the line.
  const std::string deep = head + std::string(100000, '[');
  auto r = read_request(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "recursion limit exceeded at line 1 column " + std::to_string(head.size() + 126));
  // Objects have to count as arrays do. The 5000 levels are left open, so without the limit the
  // reader would come to the end of the input and report that instead.
  const std::string objects = R"({"api":1,"command":{"op":"state","x":)" + [] {
    std::string s;
    for (int k = 0; k < 5000; ++k) s += R"({"a":)";
    return s;
  }();
  auto o = read_request(objects);
  ASSERT_FALSE(o);
  // Searches for the message alone and leaves the column unchecked.
  EXPECT_NE(o.error().text().find("recursion limit exceeded"), std::string::npos);
}

TEST(RequestDecoding, EnvelopeForms) {
  // The smallest request in this test; the two forms compared with it below must decode to the
  // same value.
  auto bare = read_request(R"({"api":1,"command":{"op":"state"}})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->api, 1u);
  EXPECT_FALSE(bare->instance);
  EXPECT_FALSE(bare->revision);
  EXPECT_FALSE(bare->agent);
  EXPECT_EQ(bare->command.op, Op::State);

  // Null in an optional member equals leaving it out, and the order is free: `api` comes last
  // here.
  auto nulls = read_request(R"({"agent":null,"revision":null,"instance":null,"command":{"op":"state"},"api":1})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, *bare);

  // Blanks may stand between tokens. The revision is the largest 64-bit unsigned number and must
  // not pass through a double, which would round it up to 2 to the 64th. An `api` of 2 is decoded
  // as it stands, not refused by read_request.
  auto full = read_request(
      R"( { "api" : 2 , "instance" : "12-34" , "revision" : 18446744073709551615 , "command" : ["home"] , "agent" : ["claude", "s1"] } )");
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->api, 2u);
  EXPECT_EQ(full->instance, "12-34");
  EXPECT_EQ(full->revision, 18446744073709551615ull);
  EXPECT_EQ(full->command.op, Op::Home);
  // As an array, an agent is its name and then its session.
  EXPECT_EQ(full->agent, (Agent{"claude", "s1"}));

  // The elements are api, instance, revision, command and agent, in that order. The agent may be
  // dropped from the end, so four elements are enough.
  auto positional = read_request(R"([1,null,null,{"op":"state"}])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(*positional, *bare);
  auto with_agent = read_request(R"([1,"i",3,["state"],{"session":"s","name":"n"}])");
  ASSERT_TRUE(with_agent);
  // The forms mix: the request is an array and its agent an object. The object gives `session`
  // first, but members are matched by name, so "n" is still the name.
  EXPECT_EQ(with_agent->agent, (Agent{"n", "s"}));
}

TEST(CommandDecoding, AcceptedFormsAndDefaults) {
  // The tag need not come first: `session` stands before it and is still decoded as a member of
  // list.
  auto list = decoded(R"({"session":7,"op":"list"})");
  EXPECT_EQ(list.op, Op::List);
  EXPECT_EQ(*list.get<std::uint64_t>("session"), 7u);
  // A refusal calls offset a usize and session a u64, but both are fetched as uint64_t. The type
  // given to get has to be the one that is stored, not the one in the message.
  EXPECT_EQ(*list.get<std::uint64_t>("offset"), 0u);
  EXPECT_EQ(*list.get<std::uint64_t>("limit"), 100u);
  // The array form takes the same defaults: this one ends after the session and limit is still
  // 100.
  EXPECT_EQ(*decoded(R"(["list",7])").get<std::uint64_t>("limit"), 100u);
  EXPECT_EQ(*decoded(R"({"op":"list","session":1,"limit":500})").get<std::uint64_t>("limit"), 500u);

  EXPECT_EQ(decoded(R"({"op":"st\u0061te"})").op, Op::State);
  EXPECT_EQ(decoded(R"(["state"])").op, Op::State);
  // For open, a null target equals none. activate refuses the same null in the table above,
  // because there the target has to be given.
  EXPECT_EQ(decoded(R"({"op":"open","path":"/a","target":null})"), decoded(R"({"op":"open","path":"/a"})"));
  EXPECT_EQ(decoded(R"(["open","/a",null])"), decoded(R"({"op":"open","path":"/a"})"));
  // The path is kept as it was written; decoding does not turn a relative one into an absolute
  // one.
  EXPECT_EQ(*decoded(R"({"op":"open","path":"docs/plan.pdf"})").get<std::string>("path"), "docs/plan.pdf");

  // Three spellings of no options must give equal commands: options left out, an empty array, and
  // an object whose one member is null. A null in place of the options is a fourth that is
  // refused, as the table above shows.
  auto still = decoded(R"(["render_still",9])");
  EXPECT_TRUE(still.get<StillOptions>("options")->is_empty());
  EXPECT_EQ(decoded(R"({"op":"render_still","operation":9,"options":[]})"), still);
  EXPECT_EQ(decoded(R"({"op":"render_still","operation":9,"options":{"samples":null}})"), still);
  // In array form the options follow the order in which the refusal lists them, size and then
  // samples. The null skips size, and the other eleven may be left off the end.
  auto samples = decoded(R"({"op":"render_still","operation":9,"options":[null,256]})");
  EXPECT_EQ(samples.get<StillOptions>("options")->samples, 256u);
  EXPECT_FALSE(samples.get<StillOptions>("options")->size);
  EXPECT_EQ(*decoded(R"(["still_status",4])").get<bool>("image"), false);

  EXPECT_EQ(*decoded(R"(["viewpoint"])").get<bool>("home"), false);
  // The inner array is a single member. Its length of two is checked while decoding; the stored
  // vector no longer says so by its type.
  auto viewport = decoded(R"(["viewport",[32,100]])");
  EXPECT_EQ(*viewport.get<std::vector<std::uint32_t>>("size"), (std::vector<std::uint32_t>{32, 100}));

  // Three of the five elements are enough, where two are refused above. The null leaves `instant`
  // in the command with the variant's first alternative, so find must give something to look at.
  auto sunlight = decoded(R"(["sunlight",null,null,null])");
  EXPECT_EQ(sunlight.find("instant")->index(), 0u);
  EXPECT_EQ(*sunlight.get<bool>("now"), false);
  // instant is stored signed, so -1 is accepted here although offset refuses it.
  EXPECT_EQ(*decoded(R"({"op":"sunlight","instant":-1})").get<std::int64_t>("instant"), -1);

  // The 3 and the 0 fill session and occurrence; offset and limit come from the defaults.
  auto appearance = decoded(R"(["appearance",3,0])");
  EXPECT_EQ(*appearance.get<std::uint64_t>("offset"), 0u);
  EXPECT_EQ(*appearance.get<std::uint64_t>("limit"), 100u);

  // The object form may leave choice out and gets the same command as with null. The array form is
  // stricter: ["drawing",1,2] is refused above, and the null has to be written before cut can be
  // left to its default.
  auto drawing = decoded(R"({"op":"drawing","session":1,"occurrence":2})");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*drawing.find("choice")));
  EXPECT_EQ(*drawing.get<bool>("cut"), false);
  EXPECT_EQ(decoded(R"(["drawing",1,2,null])"), drawing);
  // The fourth element may be missing; the object beside it shows which members the three numbers
  // fill.
  EXPECT_EQ(decoded(R"(["activate_sheet_row",1,2,3])"), decoded(R"({"op":"activate_sheet_row","session":1,"occurrence":2,"row":3})"));
  // Two elements are enough here, and the model that is left out equals null.
  EXPECT_EQ(decoded(R"(["show_element_in_3d",1,2])"), decoded(R"({"op":"show_element_in_3d","session":1,"occurrence":2,"model":null})"));
  // The 1 and the 0 are session and model, and the six nulls pass over kind, name, floor, storey,
  // property and value. That makes the 7 offset, and limit behind it is defaulted.
  auto find = decoded(R"(["find_elements",1,0,null,null,null,null,null,null,7])");
  EXPECT_EQ(*find.get<std::uint64_t>("offset"), 7u);
  EXPECT_EQ(*find.get<std::uint64_t>("limit"), 100u);
  // floor is checked as an i32, so 3000000000 is refused above, but the accepted number is stored
  // as int64_t and has to be fetched that way.
  EXPECT_EQ(*decoded(R"({"op":"find_elements","session":1,"model":0,"floor":-1})").get<std::int64_t>("floor"), -1);
  EXPECT_EQ(*decoded(R"({"op":"sheet_links","occurrence":2,"session":1})").get<std::uint64_t>("occurrence"), 2u);
  // An empty list is accepted and kept as a list of length 0.
  EXPECT_EQ(decoded(R"({"op":"activate_sheet_link","session":1,"occurrence":2,"regions":[]})")
                .get<std::vector<std::uint64_t>>("regions")
                ->size(),
            0u);
  // The largest session number that fits. One more is refused in the table above, as it has turned
  // into floating point.
  EXPECT_EQ(*decoded(R"({"op":"list","session":18446744073709551615})").get<std::uint64_t>("session"),
            18446744073709551615ull);

  // The JSON spelling decides what a quality is: 8192 stays a number and "8192" stays text, with
  // no conversion between them. 8192.0 fits neither and is refused above.
  auto quality = decoded(R"({"op":"environment","quality":8192})");
  EXPECT_EQ(quality.get<ShadowQuality>("quality")->value, (std::variant<std::string, std::uint32_t>{8192u}));
  auto named = decoded(R"({"op":"environment","quality":"8192"})");
  EXPECT_EQ(named.get<ShadowQuality>("quality")->value, (std::variant<std::string, std::uint32_t>{"8192"}));
  // A background may also be a map with its name as the single key. The value must then be empty,
  // {} or null; a 1 is refused above.
  EXPECT_EQ(*decoded(R"({"op":"environment","background":{"sky":{}}})").get<Background>("background"), Background::Sky);
  EXPECT_EQ(*decoded(R"({"op":"environment","background":{"sky":null}})").get<Background>("background"), Background::Sky);

  // The options come back as optionals: mipmaps holds the false it was given, and instancing,
  // which was not mentioned, holds nothing.
  auto options = decoded(R"({"op":"render_options","mipmaps":false})").render_options();
  EXPECT_EQ(options.mipmaps, false);
  EXPECT_FALSE(options.instancing);
}

// Integers stand for single-precision members; numbers are rounded to the
// nearest single-precision value, beyond its range to an infinity.
TEST(CommandDecoding, SinglePrecisionRounding) {
  // Takes the numbers as text, so the decoder sees the digits exactly as they are written below.
  // The vector is returned by value because the command is gone when the lambda ends.
  auto sun = [](std::string_view a, std::string_view b) {
    auto c = decoded(R"({"op":"environment","sun":[)" + std::string(a) + "," + std::string(b) + "]}");
    return *c.get<std::vector<float>>("sun");
  };
  auto v = sun("0.1", "135");
  // Compared by its bits, since 0.1 has no exact float: 0x3dcccccd is the nearest one.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(v[0]), 0x3dcccccdu);
  EXPECT_EQ(v[1], 135.0f);
  // 16777217 is 2 to the 24th plus 1 and lies halfway between the floats 16777216 and 16777218, so
  // the tie goes to the even one, 16777216.
  v = sun("16777217", "-0.0");
  EXPECT_EQ(v[0], 16777216.0f);
  // -0.0 compares equal to 0.0, so the sign is asked for directly.
  EXPECT_TRUE(std::signbit(v[1]));
  // Both lie beyond the largest float, about 3.4028235e38. They are accepted and become
  // infinities; the sign is kept.
  v = sun("1e39", "-1e39");
  EXPECT_TRUE(std::isinf(v[0]) && v[0] > 0);
  EXPECT_TRUE(std::isinf(v[1]) && v[1] < 0);
  // Half a step above the largest value rounds to even, which is infinity;
  // just below it rounds down to the largest value.
  v = sun("3.4028235677973366e38", "3.4028235677973362e38");
  // In decimal the first literal is a shade below the exact midpoint, and it becomes that midpoint
  // once it is a double. The infinity therefore also shows that numbers pass through a double
  // before they are narrowed; going straight from the digits to a float would give the largest
  // value.
  EXPECT_TRUE(std::isinf(v[0]));
  EXPECT_EQ(v[1], std::numeric_limits<float>::max());
  // 1e-50 is far below the smallest float above zero, about 1.4e-45, and becomes 0. The second
  // number is 0.1f widened to double, the form in which TreeWriter stores it; it returns to the
  // same bits, so such a value survives being written and read again.
  v = sun("1e-50", "0.10000000149011612");
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(v[1]), 0x3dcccccdu);

  // Optional members follow the same rule: the integer 1 becomes 1.0, and 1e39 becomes an infinity
  // that still counts as set.
  auto exposure = decoded(R"({"op":"render_still","operation":1,"options":{"exposure":1,"sky_light":1e39}})");
  EXPECT_EQ(exposure.get<StillOptions>("options")->exposure, 1.0f);
  EXPECT_TRUE(std::isinf(*exposure.get<StillOptions>("options")->sky_light));
}

}  // namespace
}  // namespace vornet::control
