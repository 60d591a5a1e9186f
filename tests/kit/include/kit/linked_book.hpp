#pragma once
// The kit's linked BIMx book: what a sheet's marks, cards and listings need,
// shared by the application's tests, the command arms' tests and the desk's
// screenshots, which each change a part of it for what they check.
//
// Sheet "A-101 Ground" (seed 1) carries the drawing "Ground plan" (guid 70)
// with three links (to drawing 88, placed on sheet "A-201 Detail"; to the
// whole second sheet, box 5;2;7;3; to drawing 404, which no sheet carries,
// box 2;5;4;6), labels of elements 500 (published) and 999 (not), two
// element links (box 3;3;5;4 listing 500, 501, 500, 503, where 501 is not
// published; box 1;1;2;2 listing zone 502) and two zones ("Lobby", 502, with
// "Area" "40 m2"; "Nowhere", without a box). Sheet "A-201 Detail" (seed 2)
// carries drawing 88. One model publishes the wall 500 (a "General" group
// with "Width" 0.9 m and a "Link" value holding a web link and a malformed
// one), the element 503 and the room 502 "Lobby" of type "ROOM".
#include "kit/bimx_book.hpp"

namespace kit::book {

Book linked_book();

// Where the parts sit in `linked_book`, for callers that change them.
namespace linked {
inline constexpr std::size_t kWholeSheetLink = 1;  // in the plan's links
inline constexpr std::size_t kWall = 0;            // in the model's elements
Drawing& plan(Book& book);
ZoneSpot& lobby(Book& book);
}  // namespace linked

}  // namespace kit::book
