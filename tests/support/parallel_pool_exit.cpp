// Compiled into every test program of the core library (not into the support library, whose
// objects are linked only when referenced): once the tests are done, the shared pool of
// parallel_for is stopped and its threads are waited for. The sanitizer build's leak check at exit
// then finds nothing that only those idle threads hold; it does not manage to read every live
// thread in every run, and in about one full run of four it reported their read buffers as lost.
#include <gtest/gtest.h>

#include "utils/parallel.hpp"

namespace {

class StopParallelPool : public ::testing::Environment {
 public:
  void TearDown() override { vantreel::stop_parallel_pool(); }
};

[[maybe_unused]] ::testing::Environment* const kStopParallelPool =
    ::testing::AddGlobalTestEnvironment(new StopParallelPool);

}  // namespace
