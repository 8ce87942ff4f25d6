#pragma once
// The wall clock of the workshop's time stamps: local time, whole seconds.
#include "orrery/support/naive_time.h"

namespace orrery::workshop {

support::NaiveTime local_now();

}  // namespace orrery::workshop
