#include "orrery/workshop/local_clock.h"

#include <QDateTime>

namespace orrery::workshop {

support::NaiveTime local_now() {
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    return support::NaiveTime::from_fields(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

}  // namespace orrery::workshop
