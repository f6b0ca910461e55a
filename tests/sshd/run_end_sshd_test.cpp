// karsode against OpenSSH's sshd when the command leaves a background process behind that holds
// its output open: sshd reports the exit status when the command exits, but ends the output and
// closes the channel only when that process lets go, which may be hours later.
#include <gtest/gtest.h>

#include "tests/sshd/sshd_fixture.h"

namespace {

using namespace sshdtest;

TEST_F(SshdTest, ABackgroundProcessHoldingTheOutputDoesNotHoldTheRun) {
  const struct {
    const char* command;
    int exitStatus;
    const char* out;
    const char* why;
  } rows[] = {
      {"sleep 300 & exit 0", 0, "Command ran successfully",
       "the background process holds both outputs"},
      {"sleep 100 >/dev/null & echo started >&2; exit 5", 4,
       "Run Command failed with return code 6013\nstarted\nCommand exited with status 5.\n",
       "it holds the error output; what came before the exit is kept"},
  };
  for (const auto& row : rows) {
    // The fixture's stop ends the account's leftover processes.
    ProcessResult result = Run(row.command, 30);
    EXPECT_FALSE(result.timedOut) << row.why;
    EXPECT_EQ(result.out, row.out) << row.why;
    EXPECT_EQ(result.exitStatus, row.exitStatus) << row.why;
    EXPECT_EQ(result.err, "") << row.why;
  }
}

}  // namespace
