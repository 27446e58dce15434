/*
 * Writes the payload as compact JSON through the shared writer, percentage first, then
 * current_file.
 */
#include "share/progress.h"

#include "json/compact_writer.h"

namespace orvik::share {

std::string ProgressPayload::serialize() const {
  std::string out = "{";
  json::append_key(out, "percentage");
  json::append_f32(out, percentage);
  out.push_back(',');
  json::append_key(out, "current_file");
  json::append_string(out, current_file);
  out.push_back('}');
  return out;
}

}  // namespace orvik::share
