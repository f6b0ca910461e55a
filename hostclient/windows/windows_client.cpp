// The twelve client operations, each forwarded to the vendor library's export of that ordinal with
// its arguments and its result unchanged.
#include "hostclient/hostclient.h"
#include "hostclient/windows/client_libraries.h"

namespace {

using windowsclient::ClientLibrary;

// The export ordinals of the vendor's libraries.
const WORD MakeErrorListOrdinal = 79;
const WORD DropErrorListOrdinal = 80;
const WORD ReadErrorListTextOrdinal = 83;
const WORD CountErrorListOrdinal = 85;
const WORD MakeSystemOrdinal = 400;
const WORD DropSystemOrdinal = 402;
const WORD SetSystemUserOrdinal = 409;
const WORD SetSystemPasswordOrdinal = 411;
const WORD SetSystemPromptModeOrdinal = 416;
const WORD StopRemoteCommandOrdinal = 3;
const WORD RunRemoteCommandOrdinal = 4;
const WORD StartRemoteCommandOrdinal = 19;

// Calls the export with the arguments it was given. The vendor's operations use the platform's API
// calling convention (stdcall on 32-bit Windows), unlike the C functions of the header.
template <typename... Arguments>
ReturnCode Forward(ClientLibrary library, WORD ordinal, Arguments... arguments) {
  using Entry = ReturnCode(WINAPI*)(Arguments...);
  FARPROC address = nullptr;
  ReturnCode code = windowsclient::FindClientEntry(library, ordinal, &address);
  if (code != 0) return code;
  // Through void (*)(), the one function pointer type that converts to any other without a warning.
  Entry entry = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(address));
  return entry(arguments...);
}

}  // namespace

extern "C" {

ReturnCode MakeErrorList(ClientHandle* errorList) {
  return Forward(ClientLibrary::ErrorLists, MakeErrorListOrdinal, errorList);
}

ReturnCode DropErrorList(ClientHandle errorList) {
  return Forward(ClientLibrary::ErrorLists, DropErrorListOrdinal, errorList);
}

ReturnCode CountErrorList(ClientHandle errorList, uint32_t* count) {
  return Forward(ClientLibrary::ErrorLists, CountErrorListOrdinal, errorList, count);
}

ReturnCode ReadErrorListText(ClientHandle errorList, int32_t index, char* buffer,
                             int32_t bufferSize, uint32_t* returnedLength) {
  return Forward(ClientLibrary::ErrorLists, ReadErrorListTextOrdinal, errorList, index, buffer,
                 bufferSize, returnedLength);
}

ReturnCode MakeSystem(const char* system, ClientHandle* systemHandle) {
  return Forward(ClientLibrary::SystemObjects, MakeSystemOrdinal, system, systemHandle);
}

ReturnCode SetSystemUser(ClientHandle systemHandle, const char* userID) {
  return Forward(ClientLibrary::SystemObjects, SetSystemUserOrdinal, systemHandle, userID);
}

ReturnCode SetSystemPassword(ClientHandle systemHandle, const char* password) {
  return Forward(ClientLibrary::SystemObjects, SetSystemPasswordOrdinal, systemHandle, password);
}

ReturnCode SetSystemPromptMode(ClientHandle systemHandle, int32_t promptMode) {
  return Forward(ClientLibrary::SystemObjects, SetSystemPromptModeOrdinal, systemHandle,
                 promptMode);
}

ReturnCode DropSystem(ClientHandle systemHandle) {
  return Forward(ClientLibrary::SystemObjects, DropSystemOrdinal, systemHandle);
}

ReturnCode StartRemoteCommand(ClientHandle systemHandle, ClientHandle* commandHandle) {
  return Forward(ClientLibrary::RemoteCommands, StartRemoteCommandOrdinal, systemHandle,
                 commandHandle);
}

ReturnCode RunRemoteCommand(ClientHandle commandHandle, const char* command,
                            ClientHandle errorList) {
  return Forward(ClientLibrary::RemoteCommands, RunRemoteCommandOrdinal, commandHandle, command,
                 errorList);
}

ReturnCode StopRemoteCommand(ClientHandle commandHandle) {
  return Forward(ClientLibrary::RemoteCommands, StopRemoteCommandOrdinal, commandHandle);
}

}  // extern "C"
