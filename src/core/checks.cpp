// The range checks every operation makes before it sends anything.
#include "core/driver.h"

namespace {

template <typename T>
ViBoolean outside(T value, T min, T max) {
    // Written as "not within" so that a NaN, which compares false with everything, is outside.
    return !(min <= value && value <= max) ? VI_TRUE : VI_FALSE;
}

}  // namespace

ViBoolean vqd4k18_invalidViBooleanRange(ViBoolean value) { return value != VI_FALSE && value != VI_TRUE; }
ViBoolean vqd4k18_invalidViInt16Range(ViInt16 value, ViInt16 min, ViInt16 max) { return outside(value, min, max); }
ViBoolean vqd4k18_invalidViInt32Range(ViInt32 value, ViInt32 min, ViInt32 max) { return outside(value, min, max); }
ViBoolean vqd4k18_invalidViUInt16Range(ViUInt16 value, ViUInt16 min, ViUInt16 max) {
    return outside(value, min, max);
}
ViBoolean vqd4k18_invalidViUInt32Range(ViUInt32 value, ViUInt32 min, ViUInt32 max) {
    return outside(value, min, max);
}
ViBoolean vqd4k18_invalidViReal32Range(ViReal32 value, ViReal32 min, ViReal32 max) {
    return outside(value, min, max);
}
ViBoolean vqd4k18_invalidViReal64Range(ViReal64 value, ViReal64 min, ViReal64 max) {
    return outside(value, min, max);
}
