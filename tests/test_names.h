#pragma once
// Names of parameterised cases: each case carries its own name in `what`,
// which becomes the test's name (letters, digits and '_' kept, anything else
// turned into '_'), so listed names are readable and stable.
#include <gtest/gtest.h>

#include <string>

namespace test_names {

struct ByWhat {
    template <typename Param>
    std::string operator()(const testing::TestParamInfo<Param> &info) const {
        std::string n = info.param.what;
        for (char &c : n)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
                c = '_';
        return n;
    }
};

}  // namespace test_names
