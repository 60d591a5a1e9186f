#pragma once
// Embree, loaded when the first still is traced rather than with the window:
// a start that makes no still does not pay for loading it (and the threading
// library it brings). The entry points the tracer uses, by their own names.
#include <embree3/rtcore.h>

namespace vornet::render::still {

#define VORNET_EMBREE_ENTRY_POINTS(X)                                                             \
  X(rtcNewDevice) X(rtcReleaseDevice) X(rtcGetDeviceProperty) X(rtcGetDeviceError) X(rtcNewScene) \
  X(rtcReleaseScene) X(rtcCommitScene) X(rtcNewGeometry) X(rtcReleaseGeometry) X(rtcCommitGeometry) \
  X(rtcAttachGeometry) X(rtcAttachGeometryByID) X(rtcSetSharedGeometryBuffer) X(rtcSetGeometryUserData) \
  X(rtcSetGeometryIntersectFilterFunction) X(rtcSetGeometryOccludedFilterFunction)                  \
  X(rtcSetGeometryInstancedScene) X(rtcSetGeometryTransform) X(rtcIntersect1) X(rtcIntersect8) X(rtcOccluded1)

struct EmbreeLibrary {
#define VORNET_EMBREE_MEMBER(name) decltype(&::name) name = nullptr;
  VORNET_EMBREE_ENTRY_POINTS(VORNET_EMBREE_MEMBER)
#undef VORNET_EMBREE_MEMBER
};

// The library, loaded on the first call; none when it or one of its entry
// points cannot be found (no still can then be traced).
const EmbreeLibrary* embree_library();

// The loaded library; only where a device or scene of it exists already.
inline const EmbreeLibrary& embree() { return *embree_library(); }

}  // namespace vornet::render::still
