// Kernel-parameterised GoogleTest suites: every kernel of the cores, named in the test names.
// Kernels the processor lacks run as the best one it has, so each instance runs everywhere.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ext/common/cpu_features.hpp"

namespace lumora_test {

inline const auto kEveryKernel = ::testing::ValuesIn(lumora::kKernels);

inline std::string kernel_test_name(const ::testing::TestParamInfo<lumora::Kernel>& info) {
  return lumora::kernel_name(info.param);
}

}  // namespace lumora_test
