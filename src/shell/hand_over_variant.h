// The form of a hand-over on the session bus: the parameter of the running
// instance's action "hand-over" (single_instance.cc), a GVariant of type
// kHandOverVariantType: (arguments, working directory, activation token),
// every text as bytes, so that none need be UTF-8. Plain functions; the
// reader refuses a value of another type or beyond the hand-over limits
// (hand_over.h), looking only at sizes before it copies anything.
#ifndef ORVIK_SHELL_HAND_OVER_VARIANT_H_
#define ORVIK_SHELL_HAND_OVER_VARIANT_H_

#include <optional>

#include <glib.h>

#include "shell/hand_over.h"

namespace orvik::shell {

inline constexpr const char* kHandOverVariantType = "(aayayay)";

// A new floating reference.
GVariant* hand_over_variant(const HandOver& hand_over);
std::optional<HandOver> hand_over_from_variant(GVariant* value);

}  // namespace orvik::shell

#endif  // ORVIK_SHELL_HAND_OVER_VARIANT_H_
