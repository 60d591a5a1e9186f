#pragma once
// The content session by name only, for headers that pass it along or hold
// it behind a pointer; a source that calls it includes
// "vornet-content/session.hpp".
namespace vornet::content {
class ContentSession;
}  // namespace vornet::content
