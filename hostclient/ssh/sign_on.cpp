// Sign-on by password: a "none" request to learn the methods, then one attempt by the password
// method or by keyboard-interactive. Nothing else: no keys, no agent.
#include "hostclient/ssh/sign_on.h"

#include <errno.h>

#include "hostclient/ssh/codes.h"
#include "hostclient/ssh/drive.h"
#include "hostclient/ssh/native_failure.h"

namespace sshclient {
namespace {

// A host that asks for more than this many keyboard-interactive rounds is not signing us on.
const int kMaxKeyboardInteractiveRounds = 8;

// Why a sign-on call ended without the answer we wanted: the host's answer (denied, partial, a
// question), set-up ran out of time, or the session broke (the host hung up, sent a message that
// libssh rejects, or libssh ran out of memory).
ReturnCode SignOnFailure(ssh_session session, int result) {
  int lastErrno = errno;
  bool ended = SessionEnded(session);
  if (result == SSH_AUTH_AGAIN && !ended) return MapClientCause(ClientCause::kSetUpTimedOut);
  if (result != SSH_AUTH_ERROR && result != SSH_AUTH_AGAIN) {
    return MapSignOnAnswer(static_cast<ssh_auth_e>(result));
  }
  int error = ssh_get_error_code(session);
  if (error != SSH_FATAL) return MapSignOnError(error);
  return MapSignOnBroken(ReadLibsshError(ssh_get_error(session), lastErrno));
}

// One sign-on call, run to the host's answer within the deadline.
template <typename Step>
int SignOnStep(ssh_session session, const Deadline& deadline, Step step) {
  errno = 0;
  return Drive(session, deadline, SSH_AUTH_AGAIN, kPlainWait, step);
}

// Answers one keyboard-interactive round: one hidden prompt, once, is the password. A second one
// (a demand for a new password, say), a visible one, or several at once are questions we have no
// answer to. A round without prompts needs no answer.
ReturnCode AnswerRound(ssh_session session, Secret* password, bool* answered) {
  int prompts = ssh_userauth_kbdint_getnprompts(session);
  if (prompts <= 0) return kOk;
  char echo = 1;
  ssh_userauth_kbdint_getprompt(session, 0, &echo);
  if (*answered || prompts != 1 || echo != 0) {
    return MapClientCause(ClientCause::kPromptNotPassword);
  }
  int set = ssh_userauth_kbdint_setanswer(session, 0, password->Text());
  *answered = true;
  password->Wipe();
  return set == 0 ? kOk : MapClientCause(ClientCause::kOptionRefused);
}

ReturnCode SignOnKeyboardInteractive(ssh_session session, const std::string& user, Secret* password,
                                     const Deadline& deadline) {
  bool answered = false;
  auto next = [&] { return ssh_userauth_kbdint(session, user.c_str(), nullptr); };
  int result = SignOnStep(session, deadline, next);
  for (int round = 0; result == SSH_AUTH_INFO; ++round) {
    if (round >= kMaxKeyboardInteractiveRounds) {
      return MapClientCause(ClientCause::kTooManyPromptRounds);
    }
    ReturnCode code = AnswerRound(session, password, &answered);
    if (code != kOk) return code;
    result = SignOnStep(session, deadline, next);
  }
  return result == SSH_AUTH_SUCCESS ? kOk : SignOnFailure(session, result);
}

}  // namespace

// Exactly one attempt counts against the host's limit: a "none" request first (which hosts do
// not count) tells the methods the host offers, so that the one attempt goes to a method it
// takes. Trying the password blind would use up the only attempt of a host that allows one and
// takes keyboard-interactive only.
ReturnCode SignOn(ssh_session session, const std::string& user, Secret* password,
                  const Deadline& deadline) {
  int result =
      SignOnStep(session, deadline, [&] { return ssh_userauth_none(session, user.c_str()); });
  // A host that asks nothing of this user has signed it on.
  if (result == SSH_AUTH_SUCCESS) return kOk;
  if (result != SSH_AUTH_DENIED && result != SSH_AUTH_PARTIAL) {
    return SignOnFailure(session, result);
  }
  int methods = ssh_userauth_list(session, nullptr);
  if ((methods & SSH_AUTH_METHOD_PASSWORD) != 0) {
    result = SignOnStep(session, deadline, [&] {
      return ssh_userauth_password(session, user.c_str(), password->Text());
    });
    return result == SSH_AUTH_SUCCESS ? kOk : SignOnFailure(session, result);
  }
  if ((methods & SSH_AUTH_METHOD_INTERACTIVE) != 0) {
    return SignOnKeyboardInteractive(session, user, password, deadline);
  }
  // Keys only, or nothing at all: no method that a password answers.
  return MapClientCause(ClientCause::kNoPasswordMethod);
}

}  // namespace sshclient
