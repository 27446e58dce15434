// A net folder that uses base (allowed from every folder) and reaches into
// another layer of the program (refused).
#include "base/expected.h"
#include "json/record_reader.h"
