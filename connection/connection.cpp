// Set-up, run and tear-down of the connection through the host access client.
#include "connection/connection.h"

#include "platform/hide_argument.h"
#include "report/failure_log.h"
#include "report/report.h"

RunRequest runRequest = {nullptr, nullptr, nullptr, nullptr};
ConnectionHandles connectionHandles = {0, 0, 0};

namespace {

int SetUpFailed(ReturnCode code) {
  ReportReturnCode(ConnectionAttemptLabel, code);
  // The one log line of a run whose set-up failed; the run sequence writes none on this path.
  LogFailedRun(code, runRequest.userID, runRequest.command);
  return ExitFailure;
}

}  // namespace

int OpenConnection() {
  ReturnCode code = MakeErrorList(&connectionHandles.errorList);
  if (code != 0) return SetUpFailed(code);

  code = MakeSystem(runRequest.system, &connectionHandles.systemHandle);
  if (code != 0) return SetUpFailed(code);

  code = SetSystemUser(connectionHandles.systemHandle, runRequest.userID);
  if (code != 0) return SetUpFailed(code);

  code = SetSystemPassword(connectionHandles.systemHandle, runRequest.password);
  // The client keeps its own copy whatever it answered; from here on nobody needs the argument,
  // and anyone on this machine can read the argument vector.
  HideArgument(runRequest.password);
  if (code != 0) return SetUpFailed(code);

  code = SetSystemPromptMode(connectionHandles.systemHandle, PromptNever);
  if (code != 0) return SetUpFailed(code);

  code = StartRemoteCommand(connectionHandles.systemHandle, &connectionHandles.commandHandle);
  if (code != 0) return SetUpFailed(code);

  return ExitSuccess;
}

ReturnCode RunCommand() {
  return RunRemoteCommand(connectionHandles.commandHandle, runRequest.command,
                          connectionHandles.errorList);
}

void CloseConnection() {
  // Release results are not examined: there is nothing left to do about a failed release.
  if (connectionHandles.errorList != 0) DropErrorList(connectionHandles.errorList);
  connectionHandles.errorList = 0;

  if (connectionHandles.commandHandle != 0) StopRemoteCommand(connectionHandles.commandHandle);
  connectionHandles.commandHandle = 0;

  if (connectionHandles.systemHandle != 0) DropSystem(connectionHandles.systemHandle);
  connectionHandles.systemHandle = 0;
}
