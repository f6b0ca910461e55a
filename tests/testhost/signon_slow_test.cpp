// karsode against a host that answers each sign-on step slowly: one limit bounds set-up as a
// whole, however the host spreads its delays over the steps.
#include <gtest/gtest.h>

#include "tests/support/temp_home.h"
#include "tests/testhost/testhost_fixture.h"

namespace testhost {
namespace {

TEST(TestHost, SlowSignOnStepsEndAtTheSetUpLimit) {
  // 25 s for the service accept and 25 s more for the password's answer: each step alone is
  // inside the limit of 30 s, together they are not.
  HostOptions options;
  options.fault = "slow-sign-on";
  TestHost host(options);
  ASSERT_EQ(host.failure(), "");
  testsupport::TempHome home;
  home.TrustHost(host.knownHostsLine());

  testsupport::ProcessResult r =
      RunKarsode(home, "true", host.system(), host.user(), host.password(), 90);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out,
            "Connection attempt failed failed with return code 4019: A communications error "
            "occurred.\n");
  EXPECT_EQ(r.exitStatus, 4);
  EXPECT_EQ(r.err, "");
  // A generous bound: the 50 s that the two steps take together would mean a limit per step.
  EXPECT_LT(r.seconds, 45);
}

}  // namespace
}  // namespace testhost
