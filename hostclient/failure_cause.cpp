// The one record of why the host client's last operation failed.
#include "hostclient/failure_cause.h"

namespace {

struct FailureCause {
  bool noted = false;
  ReturnCode code = 0;
  char text[MaxFailureCauseLength + 1] = {};
};

// Noted and read on the thread that calls the client's operations, like the handles.
FailureCause failureCause;

}  // namespace

void NoteFailureCause(ReturnCode code, const char* cause) {
  failureCause.noted = true;
  failureCause.code = code;
  size_t length = 0;
  if (cause != nullptr) {
    while (length < MaxFailureCauseLength && cause[length] != '\0') {
      failureCause.text[length] = cause[length];
      ++length;
    }
  }
  failureCause.text[length] = '\0';
}

void ClearFailureCause() {
  failureCause.noted = false;
  failureCause.text[0] = '\0';
}

const char* NotedFailureCause(ReturnCode code) {
  if (!failureCause.noted || failureCause.code != code) return nullptr;
  return failureCause.text;
}
