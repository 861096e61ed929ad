// Liveness of the running exchange: what keeps a station moving whatever its peer does.
//
// - Statuses of a station go through its own pacing slot (post_station_status): the same
//   status again is posted at most once a second, with its count (runtime/status_pacing.h).
#pragma once

#include <cstdint>

#include "config/records.h"
#include "runtime/status.h"
#include "runtime/status_pacing.h"

namespace sb {

// post_status paced by the station's slot (a station without a block: unpaced).
template <typename... Args>
void post_station_status(Station* station, const char* key, int status, Args... args) {
  if (station != nullptr && station->block != nullptr) {
    post_status_paced(&station->block->status_pace, key, status, args...);
  } else {
    post_status(key, status, args...);
  }
}

}  // namespace sb
