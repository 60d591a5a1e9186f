#include <vornet-desk/information/information.hpp>

namespace vornet::ui::information {

namespace {
BuildInfo& stored() {
  static BuildInfo info;
  return info;
}
}  // namespace

const BuildInfo& build() { return stored(); }
void set_build(BuildInfo info) { stored() = std::move(info); }

}  // namespace vornet::ui::information
