// karsode against OpenSSH's sshd: runs that take longer than the client's silence limit.
#include <gtest/gtest.h>

#include "tests/sshd/sshd_fixture.h"

namespace {

using namespace sshdtest;

TEST_F(SshdTest, AQuietCommandOutlastsTheSilenceLimit) {
  // No output for longer than the client waits for data: its keepalive requests get answers, so
  // a host that is merely quiet is not taken as gone.
  ProcessResult result = Run("sleep 40; echo awake >&2; exit 1", 90);
  EXPECT_EQ(result.out,
            "Run Command failed with return code 6013\nawake\nCommand exited with status 1.\n");
}

}  // namespace
