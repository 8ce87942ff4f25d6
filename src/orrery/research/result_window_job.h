#pragma once
// One job of the result viewer's window-figures worker: a saved run's figures over its window and
// its returns on cushions of 5 and 10 one-lot margins, read from the results database on one
// connection. Runs on the worker's thread; shares nothing.
#include <string>
#include <string_view>

#include "orrery/research/result_window.h"

namespace orrery::research {

// The window figures of a job. Without window texts the window is `range_value` counted back from
// the run's newest stored equity point (no bounds without stored equity). Any failure of the reads
// or of the window (a run deleted since the list was read, a locked file, a malformed choice) gives
// the empty figures; a failure of the cushion part alone leaves the cushions empty and keeps the
// six figures. Never fails.
WindowMetrics compute_window_metrics(const MetricJob& job, std::string_view range_value);

}  // namespace orrery::research
