// The command run: the channel, the callbacks that collect what the host says, and the wait for
// the end, with keepalives for a host that goes quiet.
#include "hostclient/ssh/command_run.h"

#include <libssh/callbacks.h>
#include <libssh/server.h>
#include <limits.h>
#include <poll.h>
#include <string.h>

#include <chrono>
#include <memory>

#include "hostclient/ssh/codes.h"
#include "hostclient/ssh/deadline.h"
#include "hostclient/ssh/drive.h"
#include "hostclient/ssh/error_output.h"
#include "hostclient/ssh/failure_causes.h"
#include "hostclient/ssh/native_failure.h"
#include "hostclient/ssh/network.h"
#include "hostclient/ssh/socket.h"
#include "hostclient/ssh/stop_signal.h"

namespace sshclient {
namespace {

const char kConnectionLost[] = "The connection to the host was lost.";
// Once the host has said how the command ended, how long it has to send the rest of the error
// output and close the channel. sshd reports the exit status as soon as the command's process
// exits, but ends the output and closes only when every process that holds the output has let
// go of it, and a background process (`sleep 300 &`) may hold it for as long as it runs.
const int kEndGraceMilliseconds = 2000;
// The longest single wait of the run, so that silence and keepalives are looked at this often.
const int kRunTickMilliseconds = 1000;
// A wait that ends this much later than it was asked to, or a gap this long between two waits,
// means that karsode itself was not running: stopped (SIGSTOP, a frozen cgroup) or in a paused
// machine.
const int kPauseMilliseconds = 2000;
// Once we have asked the host to end the command for a stop signal, how long it has to tell us
// how the command ended and close the channel.
const int kStopGraceMilliseconds = 5000;

struct RunState {
  ErrorOutput errorOutput;
  bool exitStatusSeen = false;
  int exitStatus = 0;
  std::string exitSignal;
  bool closed = false;
  // The stop signal that cut the run short, 0 when none did.
  int stopSignal = 0;
  bool ended() const { return exitStatusSeen || !exitSignal.empty(); }
};

int OnData(ssh_session, ssh_channel, void* data, uint32_t length, int isStderr, void* user) {
  // Standard output is drained and dropped; error output becomes the messages.
  if (isStderr != 0) {
    static_cast<RunState*>(user)->errorOutput.Append(static_cast<const char*>(data), length);
  }
  return static_cast<int>(length);
}

void OnExitStatus(ssh_session, ssh_channel, int status, void* user) {
  RunState* state = static_cast<RunState*>(user);
  state->exitStatusSeen = true;
  state->exitStatus = status;
}

void OnExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*,
                  void* user) {
  RunState* state = static_cast<RunState*>(user);
  // The name comes from the host: keep it short and printable.
  std::string name;
  for (const char* p = signal; p != nullptr && *p != '\0' && name.size() < 32; ++p) {
    char c = *p;
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '_' || c == '-' || c == '.' || c == '@' || c == '+';
    name += plain ? c : '?';
  }
  state->exitSignal = name.empty() ? "?" : name;
}

void OnClose(ssh_session, ssh_channel, void* user) { static_cast<RunState*>(user)->closed = true; }

struct ChannelDeleter {
  void operator()(ssh_channel channel) const { ssh_channel_free(channel); }
};
using ChannelPointer = std::unique_ptr<ssh_channel_struct, ChannelDeleter>;
struct EventDeleter {
  void operator()(ssh_event event) const { ssh_event_free(event); }
};

// One request of the run, such as opening the channel, run to the host's answer within its own
// bound, with quick acknowledgements (see WaitForSocket) and `waitFlags`. Answers kOk, or
// `failed`'s code for a failure that the host or the session answered.
template <typename Step, typename Failed>
ReturnCode Request(ssh_session session, unsigned waitFlags, Step step, Failed failed) {
  Deadline deadline(kRequestSeconds);
  int result = Drive(session, deadline, SSH_AGAIN, kQuickAcks | waitFlags, step);
  if (result == SSH_OK) return kOk;
  if (result == SSH_AGAIN && !SessionEnded(session)) {
    return MapClientCause(ClientCause::kRequestTimedOut);
  }
  return failed();
}

long MillisecondsSince(Clock::time_point then) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - then).count());
}

// How long the host has sent nothing while we could have heard it: the kernel's count where it
// keeps one, our own otherwise, and never more than the time since karsode last resumed from a
// pause (`resumed`), since the kernel's count runs on while karsode is stopped.
long SilenceMilliseconds(ssh_session session, Clock::time_point lastHeard,
                         Clock::time_point resumed) {
  long silence = KernelSilenceMilliseconds(ssh_get_fd(session));
  if (silence < 0) silence = MillisecondsSince(lastHeard);
  long sinceResume = MillisecondsSince(resumed);
  return sinceResume < silence ? sinceResume : silence;
}

// Watches the session until the command has ended: the host closes the channel, or, once it has
// said how the command ended, kEndGraceMilliseconds pass. A stop signal asks the host to end the
// command with the same signal and gives it kStopGraceMilliseconds; a second one ends the watch
// at once. A stop signal that comes once the host has said how the command ended only ends the
// wait for the rest of the output: the command's end is what the run reports.
class EndWatch {
 public:
  EndWatch(ssh_session session, ssh_channel channel, RunState* state, const SilenceLimits& limits)
      : session_(session), channel_(channel), state_(state), limits_(limits) {}

  // False when the connection was lost first.
  bool Run(ssh_event event) {
    // Only the host's close message ends the run; libssh also reads a channel as closed when the
    // whole connection has broken, which is a lost connection, not the end of the command.
    while (!state_->closed) {
      if (state_->ended() && graceEnd_ == Clock::time_point::max()) {
        graceEnd_ = Clock::now() + std::chrono::milliseconds(kEndGraceMilliseconds);
      }
      // The command has ended and the host has said how; what it holds back after that does not
      // keep us waiting.
      if (Clock::now() >= End()) return true;
      StepResult step = Step(event);
      if (step == StepResult::kBroken) return false;
      if (step == StepResult::kStopped && state_->ended() && state_->stopSignal == 0) {
        AcknowledgeStop();
        return true;
      }
      if (step == StepResult::kStopped && !Stop()) return true;
      if (!HostAlive()) return false;
    }
    return true;
  }

 private:
  enum class StepResult { kGoesOn, kBroken, kStopped };

  // The earlier of the two graces, once either has begun.
  Clock::time_point End() const { return graceEnd_ < stopEnd_ ? graceEnd_ : stopEnd_; }

  // One wait and whatever the host sent meanwhile.
  StepResult Step(ssh_event event) {
    Clock::time_point tick = Clock::now() + std::chrono::milliseconds(kRunTickMilliseconds);
    Deadline wake(tick < End() ? tick : End());
    long planned = wake.RemainingMilliseconds();
    WaitResult waited =
        WaitForSocket(ssh_get_fd(session_), SessionEvents(session_), wake, kPlainWait);
    NoticePause(planned);
    if (waited.outcome == WaitOutcome::kStopped) {
      // What the host sent before the signal came is taken in first: it may say that the command
      // has ended already.
      if (ssh_event_dopoll(event, 0) == SSH_ERROR) return StepResult::kBroken;
      return StepResult::kStopped;
    }
    if (waited.outcome == WaitOutcome::kFailed) return StepResult::kBroken;
    // Input on the socket: our own count of the silence, for platforms whose kernel keeps none.
    if (waited.outcome == WaitOutcome::kReady && (waited.events & POLLIN) != 0) {
      lastHeard_ = Clock::now();
    }
    int polled = ssh_event_dopoll(event, 0);
    lastAwake_ = Clock::now();
    bool working = polled != SSH_ERROR && ssh_is_connected(session_) != 0 &&
                   (state_->closed || ssh_channel_is_closed(channel_) == 0);
    return working ? StepResult::kGoesOn : StepResult::kBroken;
  }

  // A wait that asked for `planned` milliseconds: when karsode itself was not running for much
  // longer than that, the host's silence meanwhile says nothing about the host. It is asked for a
  // sign of life at once and gets the usual time to give one.
  void NoticePause(long planned) {
    bool paused = MillisecondsSince(lastAwake_) > planned + kPauseMilliseconds;
    lastAwake_ = Clock::now();
    if (!paused) return;
    resumed_ = lastAwake_;
    ssh_send_keepalive(session_);
    lastKeepalive_ = resumed_;
  }

  // A stop signal arrived: the first one goes to the command (RFC 4254, section 6.9; sshd
  // delivers it to the command's process group). False for a second one: stop waiting.
  bool Stop() {
    AcknowledgeStop();
    if (state_->stopSignal != 0) return false;
    state_->stopSignal = FirstStopSignal();
    ssh_channel_request_send_signal(channel_, StopSignalName(state_->stopSignal));
    stopEnd_ = Clock::now() + std::chrono::milliseconds(kStopGraceMilliseconds);
    return true;
  }

  // False once the host has been silent for too long.
  bool HostAlive() {
    long silence = SilenceMilliseconds(session_, lastHeard_, resumed_);
    if (silence >= limits_.deadAfterSeconds * 1000L) return false;
    const int keepaliveAfter = limits_.keepaliveAfterSeconds;
    if (silence >= keepaliveAfter * 1000L &&
        Clock::now() - lastKeepalive_ >= std::chrono::seconds(keepaliveAfter)) {
      // The host answers a keepalive request, and that answer is data: a frozen or vanished host
      // sends none, and the silence keeps growing.
      ssh_send_keepalive(session_);
      lastKeepalive_ = Clock::now();
    }
    return true;
  }

  ssh_session session_;
  ssh_channel channel_;
  RunState* state_;
  const SilenceLimits limits_;
  Clock::time_point lastKeepalive_ = Clock::now();
  Clock::time_point lastHeard_ = Clock::now();
  // When the run began or karsode last resumed from a pause; when the last wait ended.
  Clock::time_point resumed_ = Clock::now();
  Clock::time_point lastAwake_ = Clock::now();
  Clock::time_point graceEnd_ = Clock::time_point::max();
  Clock::time_point stopEnd_ = Clock::time_point::max();
};

// Waits for the command to end. Answers kOk with `lost` telling whether the connection was lost
// before the host said how the command ended, or a code when the wait could not be set up.
ReturnCode WaitForEnd(ssh_session session, ssh_channel channel, RunState* state,
                      const SilenceLimits& limits, bool* lost) {
  std::unique_ptr<ssh_event_struct, EventDeleter> event(ssh_event_new());
  if (!event || ssh_event_add_session(event.get(), session) != SSH_OK) {
    return MapClientCause(ClientCause::kLibsshOutOfMemory);
  }
  bool alive = EndWatch(session, channel, state, limits).Run(event.get());
  ssh_event_remove_session(event.get(), session);
  // A command whose end the host reported has ended, even if the connection broke just after.
  *lost = !alive && !state->ended();
  return kOk;
}

// The last message of a run cut short by a stop signal: which signal, and how the command ended
// as far as the host told.
std::string StopLine(const RunState& state) {
  std::string line =
      std::string("karsode was stopped by signal ") + StopSignalName(state.stopSignal) + "; ";
  if (!state.exitSignal.empty())
    return line + "the command was ended by signal " + state.exitSignal + ".";
  if (state.exitStatusSeen) {
    return line + "the command exited with status " + std::to_string(state.exitStatus) + ".";
  }
  return line + "the host did not say how the command ended: it may still be running.";
}

// The report of a command whose end was seen (or not, when `lost`).
ReturnCode Outcome(RunState* state, bool lost, std::vector<std::string>* messages) {
  CommandEnd end = CommandEnd::kExitedZero;
  std::string last;
  if (state->stopSignal != 0) {
    end = CommandEnd::kStopped;
    last = StopLine(*state);
  } else if (lost) {
    end = CommandEnd::kConnectionLost;
    last = kConnectionLost;
  } else if (!state->exitSignal.empty()) {
    end = CommandEnd::kEndedBySignal;
    last = "Command was ended by signal " + state->exitSignal + ".";
  } else if (!state->exitStatusSeen) {
    end = CommandEnd::kNoExitStatus;
    last = "Command ended without an exit status.";
  } else if (state->exitStatus != 0) {
    end = CommandEnd::kExitedNonZero;
    last = "Command exited with status " + std::to_string(state->exitStatus) + ".";
  }
  if (end != CommandEnd::kExitedZero) *messages = state->errorOutput.Finish(last);
  return MapCommandEnd(end);
}

// A stop signal before the host said the command had started: nothing to ask it to end.
ReturnCode StoppedBeforeStart(std::vector<std::string>* messages) {
  AcknowledgeStop();
  messages->assign(1, std::string("karsode was stopped by signal ") +
                          StopSignalName(FirstStopSignal()) +
                          " before the host said that the command had started.");
  return MapCommandEnd(CommandEnd::kStopped);
}

ReturnCode OpenChannel(ssh_session session, ChannelPointer* channel) {
  channel->reset(ssh_channel_new(session));
  if (!*channel) return MapClientCause(ClientCause::kLibsshOutOfMemory);
  ssh_channel opening = channel->get();
  return Request(
      session, kPlainWait, [&] { return ssh_channel_open_session(opening); },
      [&] {
        int reason = ssh_get_error_code(session) == SSH_REQUEST_DENIED
                         ? ChannelRefusalReason(ssh_get_error(session))
                         : 0;
        return MapChannelRefusal(reason);
      });
}

}  // namespace

int ChannelRefusalReason(const char* errorText) {
  if (errorText == nullptr) return 0;
  const char* marker = strstr(errorText, "error (");
  if (marker == nullptr) return 0;
  // The reason is a 32-bit number; the private-use ones (0xFE000000 and up) do not fit an int
  // and read as its largest value.
  long long reason = 0;
  for (const char* p = marker + 7; *p >= '0' && *p <= '9'; ++p) {
    reason = reason * 10 + (*p - '0');
    if (reason > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(reason);
}

ReturnCode RunCommand(ssh_session session, const char* command, const SilenceLimits& limits,
                      std::vector<std::string>* messages) {
  messages->clear();
  ChannelPointer channel;
  ReturnCode code = OpenChannel(session, &channel);
  if (code != kOk) {
    return StopPending()
               ? NoteRunFailure(StoppedBeforeStart(messages), RunStage::kRan, session, *messages)
               : NoteRunFailure(code, RunStage::kChannel, session, *messages);
  }

  // The callbacks must be in place before the command can write anything.
  RunState state;
  ssh_channel_callbacks_struct callbacks;
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.userdata = &state;
  callbacks.channel_data_function = OnData;
  callbacks.channel_exit_status_function = OnExitStatus;
  callbacks.channel_exit_signal_function = OnExitSignal;
  callbacks.channel_close_function = OnClose;
  ssh_callbacks_init(&callbacks);
  ssh_set_channel_callbacks(channel.get(), &callbacks);

  // Once the exec request is out the command may be running: its answer is waited for even after
  // a stop signal, which the end's watch then passes on to the command.
  code = Request(
      session, kThroughStops, [&] { return ssh_channel_request_exec(channel.get(), command); },
      [&] { return MapExecFailure(ssh_get_error_code(session)); });
  if (code != kOk) {
    NoteRunFailure(code, RunStage::kExec, session, *messages);
  } else {
    // The command gets no input: one that reads sees the end of it at once.
    ssh_channel_send_eof(channel.get());
    bool lost = false;
    code = WaitForEnd(session, channel.get(), &state, limits, &lost);
    if (code == kOk)
      code = NoteRunFailure(Outcome(&state, lost, messages), RunStage::kRan, session, *messages);
  }
  ssh_remove_channel_callbacks(channel.get(), &callbacks);
  return code;
}

}  // namespace sshclient
