// Sign-on by password: a "none" request to learn the methods, then one attempt by the password
// method or by keyboard-interactive. Nothing else: no keys, no agent.
#include "hostclient/ssh/sign_on.h"

#include <errno.h>

#include "hostclient/ssh/codes.h"
#include "hostclient/ssh/drive.h"
#include "hostclient/ssh/failure_causes.h"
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
  if (result == SSH_AUTH_AGAIN && !ended) {
    return NoteSessionFailure(MapClientCause(ClientCause::kSetUpTimedOut), session, "sign-on",
                              true);
  }
  const std::string host = DescribePeer(ssh_get_fd(session));
  const std::string at = " at " + (host.empty() ? "the host" : host);
  if (result != SSH_AUTH_ERROR && result != SSH_AUTH_AGAIN) {
    const char* why = result == SSH_AUTH_PARTIAL
                          ? "the password was taken, but the host wants another method as well"
                      : result == SSH_AUTH_INFO ? "the host asked more than the password"
                                                : "password refused";
    return NoteCause(MapSignOnAnswer(static_cast<ssh_auth_e>(result)), std::string(why) + at);
  }
  int error = ssh_get_error_code(session);
  if (error != SSH_FATAL) {
    return NoteCause(MapSignOnError(error),
                     "sign-on turned down" + at + ": " + ssh_get_error(session));
  }
  const LibsshError broken = ReadLibsshError(ssh_get_error(session), lastErrno);
  const ReturnCode code = MapSignOnBroken(broken);
  if (broken == LibsshError::kPasswordChangeAsk) {
    return NoteCause(code, "password change demanded" + at + ": the password has expired");
  }
  if (broken == LibsshError::kHostDisconnected) {
    return NoteCause(code, "the host hung up at sign-on" + at + " (" + ssh_get_error(session) +
                               "): a refusal, or too many attempts (MaxAuthTries)");
  }
  return NoteSessionFailure(code, session, "sign-on", false);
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
    return NoteCause(MapClientCause(ClientCause::kPromptNotPassword),
                     *answered ? "password change demanded, or a second question after the "
                                 "password (keyboard-interactive)"
                               : "the host asked a question that a password does not answer "
                                 "(keyboard-interactive)");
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
      return NoteCause(MapClientCause(ClientCause::kTooManyPromptRounds),
                       "the host went on asking after the password (keyboard-interactive)");
    }
    ReturnCode code = AnswerRound(session, password, &answered);
    if (code != kOk) return code;
    result = SignOnStep(session, deadline, next);
  }
  return result == SSH_AUTH_SUCCESS ? kOk : SignOnFailure(session, result);
}

// The sign-on methods that the host named, as ssh names them.
std::string OfferedMethods(int methods) {
  static const struct {
    int method;
    const char* name;
  } kNames[] = {{SSH_AUTH_METHOD_PUBLICKEY, "publickey"},
                {SSH_AUTH_METHOD_HOSTBASED, "hostbased"},
                {SSH_AUTH_METHOD_GSSAPI_MIC, "gssapi-with-mic"},
                {SSH_AUTH_METHOD_PASSWORD, "password"},
                {SSH_AUTH_METHOD_INTERACTIVE, "keyboard-interactive"}};
  std::string names;
  for (const auto& entry : kNames) {
    if ((methods & entry.method) != 0)
      names += (names.empty() ? "" : ",") + std::string(entry.name);
  }
  return names.empty() ? "none" : names;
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
  return NoteCause(MapClientCause(ClientCause::kNoPasswordMethod),
                   "no password method offered: the host offers " + OfferedMethods(methods));
}

}  // namespace sshclient
