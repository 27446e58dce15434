// ProgressPayload: what the synchronisation reports after each manifest
// record ("download-progress"), and ProgressEmitter, the interface through
// which it reports. The app layer adapts an emitter to the window's event; an
// emitter must outlive the synchronisation that uses it and may be called from
// any thread of the run time that runs it.
#ifndef ORVIK_SHARE_PROGRESS_H_
#define ORVIK_SHARE_PROGRESS_H_

#include <string>

namespace orvik::share {

struct ProgressPayload {
  float percentage = 0;      // records handled / records * 100, in float arithmetic
  std::string current_file;  // last name of the record's path, or empty

  // {"percentage":<shortest float digits>,"current_file":"<name>"}
  std::string serialize() const;

  bool operator==(const ProgressPayload&) const = default;
};

class ProgressEmitter {
 public:
  virtual ~ProgressEmitter() = default;
  // Failures are the emitter's own business: the synchronisation ignores them.
  virtual void emit_progress(const ProgressPayload& payload) = 0;
};

}  // namespace orvik::share

#endif  // ORVIK_SHARE_PROGRESS_H_
