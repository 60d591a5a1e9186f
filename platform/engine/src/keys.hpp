#pragma once
#include <string>

namespace vornet::engine {

// The UI Events code of an SDL scancode; empty when it has none.
std::string physical_code(int scancode);
// The named logical key or the typed character of an SDL key symbol; empty when neither.
std::string logical_key(int symbol);

}  // namespace vornet::engine
