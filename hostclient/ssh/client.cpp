// The twelve host-client operations over SSH: one table of live objects behind 32-bit handles.
//
// Every operation checks its pointers and handles first; an unknown, stale or wrong-kind handle
// answers 6000. Nothing but a ReturnCode leaves: running out of memory answers 8, and any other
// exception 4016.
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <memory>
#include <new>
#include <string>
#include <variant>
#include <vector>

#include "hostclient/failure_cause.h"
#include "hostclient/hostclient.h"
#include "hostclient/ssh/codes.h"
#include "hostclient/ssh/crypto_start.h"
#include "hostclient/ssh/native_failure.h"
#include "hostclient/ssh/secret.h"
#include "hostclient/ssh/session.h"
#include "hostclient/ssh/stop_signal.h"
#include "hostclient/ssh/system_name.h"

namespace sshclient {
namespace {

// Prompt modes from 0 to PromptNever are taken.
const int32_t kLowestPromptMode = 0;

struct ErrorList {
  std::vector<std::string> messages;
};

struct System {
  SystemName name;
  std::string user;
  // The password lives here until a sign-on has used it; see OpenSession.
  Secret password{kMaxPasswordLength};
};

struct Command {
  Session* session = nullptr;
  ~Command() { CloseSession(session); }
};

// The object behind a handle; its kind is the alternative it holds.
using Object =
    std::variant<std::unique_ptr<ErrorList>, std::unique_ptr<System>, std::unique_ptr<Command>>;

// Handles count up from 1 and are never handed out again while the object lives, so a stale
// handle cannot reach a newer object of the same number.
//
// No lock: the header promises nothing for calls from several threads, and karsode has one. The
// only other thread, the name lookup's, never touches the table.
class HandleTable {
 public:
  template <typename Kind>
  ClientHandle Add(std::unique_ptr<Kind> object) {
    do {
      ++last_;
    } while (last_ == 0 || objects_.count(last_) != 0);
    objects_.emplace(last_, Object(std::move(object)));
    return last_;
  }
  // The object of that kind behind `handle`, or NULL for an unknown handle or another kind.
  template <typename Kind>
  Kind* Find(ClientHandle handle) {
    auto it = objects_.find(handle);
    if (it == objects_.end()) return nullptr;
    auto* object = std::get_if<std::unique_ptr<Kind>>(&it->second);
    return object == nullptr ? nullptr : object->get();
  }
  template <typename Kind>
  bool Remove(ClientHandle handle) {
    if (Find<Kind>(handle) == nullptr) return false;
    objects_.erase(handle);
    return true;
  }

 private:
  std::map<ClientHandle, Object> objects_;
  ClientHandle last_ = 0;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable();  // lives as long as the process
  return *table;
}

// Runs `operation`, turning any exception into a code at the header.
template <typename Operation>
ReturnCode Guarded(Operation operation) {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (...) {
    return kGeneralFailure;
  }
}

}  // namespace
}  // namespace sshclient

using namespace sshclient;

extern "C" {

ReturnCode MakeErrorList(ClientHandle* errorList) {
  if (errorList == nullptr) return kNullPointer;
  return Guarded([&] {
    *errorList = Table().Add(std::make_unique<ErrorList>());
    return kOk;
  });
}

ReturnCode DropErrorList(ClientHandle errorList) {
  return Guarded([&] { return Table().Remove<ErrorList>(errorList) ? kOk : kInvalidHandle; });
}

ReturnCode CountErrorList(ClientHandle errorList, uint32_t* count) {
  if (count == nullptr) return kNullPointer;
  return Guarded([&] {
    ErrorList* list = Table().Find<ErrorList>(errorList);
    if (list == nullptr) return kInvalidHandle;
    *count = static_cast<uint32_t>(list->messages.size());
    return kOk;
  });
}

ReturnCode ReadErrorListText(ClientHandle errorList, int32_t index, char* buffer,
                             int32_t bufferSize, uint32_t* returnedLength) {
  if (buffer == nullptr || returnedLength == nullptr) return kNullPointer;
  if (bufferSize < 1) return kGeneralFailure;
  buffer[0] = '\0';
  *returnedLength = 0;
  return Guarded([&] {
    ErrorList* list = Table().Find<ErrorList>(errorList);
    if (list == nullptr) return kInvalidHandle;
    int64_t count = static_cast<int64_t>(list->messages.size());
    if (index < 1 || index > count) return kGeneralFailure;
    // Number 1 is the newest message, so that a report read from the highest number down to 1
    // shows the messages in the order they arose.
    const std::string& message = list->messages[static_cast<size_t>(count - index)];
    size_t length = message.size();
    if (length > static_cast<size_t>(bufferSize) - 1) length = static_cast<size_t>(bufferSize) - 1;
    memcpy(buffer, message.data(), length);
    buffer[length] = '\0';
    *returnedLength = static_cast<uint32_t>(length);
    return kOk;
  });
}

ReturnCode MakeSystem(const char* system, ClientHandle* systemHandle) {
  if (system == nullptr || systemHandle == nullptr) return kNullPointer;
  return Guarded([&] {
    // Bounded before anything looks at it: strnlen never reads past the limit.
    size_t length = strnlen(system, kMaxSystemNameLength + 1);
    auto object = std::make_unique<System>();
    ReturnCode code = ParseSystemName(std::string_view(system, length), &object->name);
    if (code != kOk) return code;
    *systemHandle = Table().Add(std::move(object));
    return kOk;
  });
}

ReturnCode SetSystemUser(ClientHandle systemHandle, const char* userID) {
  if (userID == nullptr) return kNullPointer;
  return Guarded([&] {
    System* system = Table().Find<System>(systemHandle);
    if (system == nullptr) return kInvalidHandle;
    size_t length = strnlen(userID, kMaxUserLength + 1);
    if (length > kMaxUserLength) {
      NoteFailureCause(kGeneralFailure, "the user ID is longer than 255 bytes");
      return kGeneralFailure;
    }
    system->user.assign(userID, length);
    return kOk;
  });
}

ReturnCode SetSystemPassword(ClientHandle systemHandle, const char* password) {
  if (password == nullptr) return kNullPointer;
  return Guarded([&] {
    System* system = Table().Find<System>(systemHandle);
    if (system == nullptr) return kInvalidHandle;
    size_t length = strnlen(password, kMaxPasswordLength + 1);
    if (system->password.Set(password, length)) return kOk;
    NoteFailureCause(kGeneralFailure, "the password is longer than 1,024 bytes");
    return kGeneralFailure;
  });
}

ReturnCode SetSystemPromptMode(ClientHandle systemHandle, int32_t promptMode) {
  return Guarded([&] {
    System* system = Table().Find<System>(systemHandle);
    if (system == nullptr) return kInvalidHandle;
    // Every mode is taken, and none ever prompts: this client has nobody to ask.
    return promptMode >= kLowestPromptMode && promptMode <= PromptNever ? kOk : kGeneralFailure;
  });
}

ReturnCode DropSystem(ClientHandle systemHandle) {
  return Guarded([&] {
    // The Secret wipes the password as the object goes.
    return Table().Remove<System>(systemHandle) ? kOk : kInvalidHandle;
  });
}

ReturnCode StartRemoteCommand(ClientHandle systemHandle, ClientHandle* commandHandle) {
  if (commandHandle == nullptr) return kNullPointer;
  return Guarded([&] {
    System* system = Table().Find<System>(systemHandle);
    if (system == nullptr) return kInvalidHandle;
    auto command = std::make_unique<Command>();
    // From here on a stop signal ends set-up or the run with a report instead of ending us. A
    // run that could not report its stop is not begun.
    if (!CatchStopSignals()) return MapStartFailure(errno);
    ReturnCode started = StartCrypto();
    if (started != kOk) return started;
    // The sign-on uses up the password: it is wiped whatever happens.
    ReturnCode code = OpenSession(system->name, system->user, &system->password, &command->session);
    if (code != kOk) return code;
    *commandHandle = Table().Add(std::move(command));
    return kOk;
  });
}

ReturnCode RunRemoteCommand(ClientHandle commandHandle, const char* command,
                            ClientHandle errorList) {
  if (command == nullptr) return kNullPointer;
  return Guarded([&] {
    Command* object = Table().Find<Command>(commandHandle);
    if (object == nullptr) return kInvalidHandle;
    ErrorList* list = nullptr;
    // Whatever set-up noted on its way never explains how the run failed.
    ClearFailureCause();
    if (errorList != 0) {
      list = Table().Find<ErrorList>(errorList);
      if (list == nullptr) return kInvalidHandle;
      list->messages.clear();
    }
    if (strnlen(command, kMaxCommandLength + 1) > kMaxCommandLength) return kCommandTooLong;
    std::vector<std::string> messages;
    ReturnCode code = RunOnSession(object->session, command, &messages);
    if (list != nullptr) list->messages = std::move(messages);
    return code;
  });
}

ReturnCode StopRemoteCommand(ClientHandle commandHandle) {
  return Guarded([&] { return Table().Remove<Command>(commandHandle) ? kOk : kInvalidHandle; });
}

}  // extern "C"
