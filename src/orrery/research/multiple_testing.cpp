#include "orrery/research/multiple_testing.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "orrery/support/pytext.h"

namespace orrery::research {

多重检验 multiple_testing_warning(int64_t 试验次数, double 观察到的提升, double 噪音水平) {
    const int64_t n = std::max<int64_t>(1, 试验次数);
    const double bar = n > 1 ? 噪音水平 * std::sqrt(2.0 * std::log(static_cast<double>(n))) : 噪音水平;
    多重检验 verdict;
    verdict.试验次数 = n;
    verdict.门槛 = support::py_round(bar, 4);
    verdict.观察到的提升 = 观察到的提升;
    verdict.够格 = 观察到的提升 >= bar;
    const std::string lift = support::py_format_percent(观察到的提升, 1, true);
    const std::string threshold = support::py_format_percent(bar, 1);
    verdict.白话 = verdict.够格
                       ? fmt::format("试了 {} 次，这个提升 {} 超过了抬高后的门槛 {}，值得你看一眼。", n, lift, threshold)
                       : fmt::format("★泼盆冷水：试了 {} 次，随便捞一个好看的结果本来就不难。这个提升 {} "
                                     "没过抬高后的门槛 {}，**很可能是噪音**，我不建议采纳。",
                                     n, lift, threshold);
    return verdict;
}

}  // namespace orrery::research
