// The stop signals a job manager sends (SIGTERM, SIGINT, SIGHUP, SIGQUIT), turned into an event
// of the client's one wait instead of ending the program outright.
#ifndef KARSODE_HOSTCLIENT_SSH_STOP_SIGNAL_H
#define KARSODE_HOSTCLIENT_SSH_STOP_SIGNAL_H

namespace sshclient {

// Catches the stop signals from now on: the handler only writes the signal's number into a pipe
// that the wait watches. A signal the process started with ignored stays ignored, and the signal
// mask is not touched. Later calls do nothing. False, with errno set, when the pipe cannot be made
// (no descriptors left): the signals then keep their default action, and the run must not go on,
// since nothing would report a stop.
bool CatchStopSignals();

// The pipe's reading end, readable once a stop signal has arrived; -1 when none is caught.
int StopSignalDescriptor();

// Takes in what the handler wrote so far, and says whether a stop signal arrived that has not
// been acknowledged yet.
bool StopPending();

// The same from what was taken in before, without reading the pipe: for the wait, which reads it
// only when poll finds something in it.
bool StopTakenIn();

// Marks the stop signals so far as seen: StopPending answers false until another one arrives.
void AcknowledgeStop();

// The first stop signal that arrived (its number), 0 when none has.
int FirstStopSignal();

// The SSH name of a stop signal ("TERM"), as RFC 4254 names signals.
const char* StopSignalName(int signal);

}  // namespace sshclient

#endif  // KARSODE_HOSTCLIENT_SSH_STOP_SIGNAL_H
