#pragma once
// One log category per layer ("orrery.<layer>"): a layer's warnings and notes go to its own
// category, so that a reader of the log can tell which part of the program spoke and can filter it
// (QT_LOGGING_RULES="orrery.marketdata.warning=false"). Nothing below app/ writes to the standard
// streams itself; a swallowed failure is logged here with its reason.
//
//   qCWarning(support::lcMarketData, "...%s...", text.c_str());
#include <QLoggingCategory>

namespace orrery::support {

Q_DECLARE_LOGGING_CATEGORY(lcSupport)
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
Q_DECLARE_LOGGING_CATEGORY(lcMarket)
Q_DECLARE_LOGGING_CATEGORY(lcMarketData)
Q_DECLARE_LOGGING_CATEGORY(lcBacktest)
Q_DECLARE_LOGGING_CATEGORY(lcLibrary)
Q_DECLARE_LOGGING_CATEGORY(lcResearch)
Q_DECLARE_LOGGING_CATEGORY(lcTrading)
Q_DECLARE_LOGGING_CATEGORY(lcCombat)
Q_DECLARE_LOGGING_CATEGORY(lcWorkshop)
Q_DECLARE_LOGGING_CATEGORY(lcUi)
Q_DECLARE_LOGGING_CATEGORY(lcChart)
Q_DECLARE_LOGGING_CATEGORY(lcApp)

}  // namespace orrery::support
