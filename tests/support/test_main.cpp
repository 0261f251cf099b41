// The entry of every test program. The program keeps some records for the whole process (the
// last file failure, which the terminal shows under its next error message); a test must not
// find there what an earlier test of the same process left, so each one starts with them empty.
// Whole programs run in shuffled order in CI to show any record this misses.
#include <gtest/gtest.h>

#include "platform/files.h"

namespace {

class CleanRecords : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { (void)platform::takeFileFailure(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new CleanRecords);
  return RUN_ALL_TESTS();
}
