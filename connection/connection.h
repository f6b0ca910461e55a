// The program's one connection to the host: the client handles it holds, and the set-up, run and
// tear-down that fill, use and empty them.
#ifndef KARSODE_CONNECTION_CONNECTION_H
#define KARSODE_CONNECTION_CONNECTION_H

#include "hostclient/hostclient.h"
#include "platform/exit_status.h"

// The four arguments of the command line, in order. The strings belong to the argument vector and
// live until the process ends. Only `password` is ever written to: it is blanked once the client
// has taken its own copy, so that the process list no longer shows it.
struct RunRequest {
  const char* command;
  const char* system;
  const char* userID;
  char* password;
};

// The client handles, 0 for none, in the order of tear-down.
struct ConnectionHandles {
  ClientHandle errorList;
  ClientHandle commandHandle;
  ClientHandle systemHandle;
};

extern RunRequest runRequest;
extern ConnectionHandles connectionHandles;

// Makes the error list, the system object (user, password, prompt mode "never") and the command
// service, stopping at the first call that fails. A failure is reported under "Connection attempt
// failed" and answers ExitFailure; the handles obtained so far wait for CloseConnection. Answers
// ExitSuccess, having printed nothing, when the connection stands ready for a run.
int OpenConnection();

// Runs runRequest.command through the open connection; answers the client's code unchanged.
ReturnCode RunCommand();

// Releases every handle that is set (error list, command service, system object, in that order)
// and zeroes it. Safe after any partial set-up and when called again.
void CloseConnection();

#endif  // KARSODE_CONNECTION_CONNECTION_H
