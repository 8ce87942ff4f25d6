#pragma once
// N-minute bars out of finer bars: the one binning rule that the period readers, the tail loader,
// the realtime merge and the chart's derivation of periods from a 1-minute frame share.
#include "orrery/frame/bar_frame.h"

namespace orrery::frame {

// Bars of `minutes` minutes. Bins are half-open [start, start + width) with starts at whole
// multiples of the width counted from midnight of the earliest bar's day (for widths that divide a
// day: the same clock grid every day); a bin is named by its start. Rows are taken in time order,
// rows of one time in their incoming order; rows without a time are left out.
//
// Per bin, missing values skipped: open first, high maximum, low minimum, close last, volume sum,
// position last, and, when the frame has them, amount sum, symbol last, exchange last. A sum over
// no value is 0. Bins lacking any of open, high, low, close (empty bins among them) give no bar.
// Result columns: datetime, then the aggregated columns in that order; every other column is
// dropped; the input is left unchanged.
//
// ColumnError when `datetime` is missing or not a time column, or one of open, high, low, close,
// volume, position is missing or not numeric; std::invalid_argument when `minutes` < 1.
BarFrame resample_minutes(const BarFrame& df, int minutes);

}  // namespace orrery::frame
