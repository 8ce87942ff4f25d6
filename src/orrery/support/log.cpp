#include "orrery/support/log.h"

namespace orrery::support {

Q_LOGGING_CATEGORY(lcSupport, "orrery.support")
Q_LOGGING_CATEGORY(lcPlatform, "orrery.platform")
Q_LOGGING_CATEGORY(lcMarket, "orrery.market")
Q_LOGGING_CATEGORY(lcMarketData, "orrery.marketdata")
Q_LOGGING_CATEGORY(lcBacktest, "orrery.backtest")
Q_LOGGING_CATEGORY(lcLibrary, "orrery.library")
Q_LOGGING_CATEGORY(lcResearch, "orrery.research")
Q_LOGGING_CATEGORY(lcTrading, "orrery.trading")
Q_LOGGING_CATEGORY(lcCombat, "orrery.combat")
Q_LOGGING_CATEGORY(lcWorkshop, "orrery.workshop")
Q_LOGGING_CATEGORY(lcUi, "orrery.ui")
Q_LOGGING_CATEGORY(lcChart, "orrery.chart")
Q_LOGGING_CATEGORY(lcApp, "orrery.app")

}  // namespace orrery::support
