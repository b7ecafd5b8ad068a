#pragma once
// One instance per user: the first launch serves the instance endpoint of the platform layer; a
// later launch hands over its command line and working folder and ends.
#include "utils/platform/single_instance.hpp"

namespace vantreel::app {

using SingleInstanceGuard = platform::SingleInstance;

}  // namespace vantreel::app
