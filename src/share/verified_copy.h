// One file copied into place and checked against its digest, for the
// synchronisation: copied into a temporary file beside the destination, hashed
// there, then renamed over the destination (replacing a link standing there,
// never writing through it). Only that temporary file is ever removed.
// A destination that can only be a folder (the empty text, a trailing
// separator, a folder or a link to one) fails before anything is opened.
// Blocks the calling thread; any number of copies may run at once. The
// temporary file is recorded in `in_flight` while it exists; once the program
// is ending (see temporary_copies.h) a copy fails and leaves the destination
// as it was.
#ifndef ORVIK_SHARE_VERIFIED_COPY_H_
#define ORVIK_SHARE_VERIFIED_COPY_H_

#include <string>

#include "share/temporary_copies.h"

namespace orvik::share {

enum class CopyOutcome {
  kVerified,    // digest matched; the copy now stands at the destination
  kMismatch,    // digest differed; the copy was removed, the destination untouched
  kUnverified,  // digest could not be computed; the copy stands at the destination
  kFailed,      // no copy could be made or put in place; the destination untouched
};

CopyOutcome copy_and_verify(const std::string& source, const std::string& destination,
                            const std::string& expected_hash,
                            TemporaryCopies& in_flight = temporary_copies_in_flight());

}  // namespace orvik::share

#endif  // ORVIK_SHARE_VERIFIED_COPY_H_
