#pragma once
// Text forms of numbers and strings that logs, messages and JSON output share.
//
// Floats are written with the shortest digits that read back as the same value
// (of the float's own precision), laid out in three ways:
//   display_*: plain decimal, never an exponent; whole values without a
//              fraction ("1", "-0", "1000000000000000000000"); "NaN", "inf".
//   debug_*:   like display but whole values keep ".0" ("1.0", "-0.0"), and
//              magnitudes below 1e-4 or from 1e16 up use an exponent ("1e16",
//              "1.5e-7").
//   json_*:    JSON number text: "1.0", "0.1", "1e16", "1.5e-7", switching to
//              an exponent from 1e16 (1e13 for f32) and below 1e-5 (1e-6 for
//              f32); a value that is not finite is written as null.
// A single-precision value written through the f64 forms shows its widened
// digits (0.1f prints as 0.10000000149011612); the f32 forms show "0.1".
#include <string>
#include <string_view>

namespace vornet {

std::string display_f64(double value);
std::string display_f32(float value);
std::string debug_f64(double value);
std::string debug_f32(float value);
std::string json_f64(double value);
std::string json_f32(float value);
// The json_* text appended to `out`, without any allocation of its own.
void append_json_f64(std::string& out, double value);
void append_json_f32(std::string& out, float value);

// A float as JSON readers describe it in messages: the json_* layout, with
// "NaN", "inf" and "-inf" for values that are not finite.
std::string json_f64_or_special(double value);

// The text in double quotes with `{:?}`-style escapes: \" \\ \n \r \t \0 and
// \u{hex} for the other control characters (U+0000..U+001F, U+007F..U+009F);
// a single quote stays as it is. Bytes that are not UTF-8 are written as \xNN.
std::string debug_quote(std::string_view text);

}  // namespace vornet
