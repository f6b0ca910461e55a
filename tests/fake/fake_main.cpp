// karsode linked with the recording fake, for tests that run the program as a process. The fake
// takes its script from KARSODE_FAKE_SCRIPT and logs its calls to KARSODE_FAKE_LOG.
#include <cstdlib>

#include "app/run.h"
#include "tests/fake/fake_client.h"

int main(int argc, char** argv) {
  if (const char* path = std::getenv("KARSODE_FAKE_SCRIPT")) {
    if (!fake::LoadScript(path, &fake::CurrentScript())) return 99;
  }
  if (const char* path = std::getenv("KARSODE_FAKE_LOG")) fake::LogCallsTo(path);
  return RunProgram(argc, argv);
}
