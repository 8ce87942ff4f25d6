#pragma once
// The multiple-testing bar: the more attempts were made, the easier it is to pick one good-looking
// result by chance, so the improvement an attempt must show is raised to noise × √(2 ln N).
#include <cstdint>
#include <string>

namespace orrery::research {

struct 多重检验 {
    int64_t 试验次数 = 1;        // N, at least 1
    double 门槛 = 0.0;           // the raised bar, rounded to 4 decimals
    double 观察到的提升 = 0.0;
    bool 够格 = false;           // improvement >= the unrounded bar
    std::string 白话;            // one sentence for a person
};

多重检验 multiple_testing_warning(int64_t 试验次数, double 观察到的提升, double 噪音水平 = 0.02);

}  // namespace orrery::research
