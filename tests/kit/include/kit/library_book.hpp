#pragma once
// A small library book that publishes something of every kind a sheet can
// link to: sheet A-101 "Ground" with a plan holding a link to sheet A-201
// "Detail" (guid 88) and one to a layout nobody publishes (guid 404), two
// element labels (elements 500, published, and 999, not), one schedule row
// linking elements 500, 501 and 503, and the zone "Lobby" (element 502); one
// model publishing the wall 500 (with a web link, a sheet link and a lost
// one), its twin 503 and the room 502.
#include "kit/bimx_book.hpp"

namespace kit::book {

Book library_book();

}  // namespace kit::book
