// The vendor's three client libraries, found and loaded on first use, and their operations taken by
// export ordinal.
#ifndef KARSODE_HOSTCLIENT_WINDOWS_CLIENT_LIBRARIES_H
#define KARSODE_HOSTCLIENT_WINDOWS_CLIENT_LIBRARIES_H

#include <windows.h>

#include "hostclient/hostclient.h"

namespace windowsclient {

enum class ClientLibrary { SystemObjects, RemoteCommands, ErrorLists };

// The code for "a library or one of its operations cannot be had": a configuration error.
const ReturnCode ConfigurationError = 4001;
const ReturnCode InsufficientMemory = 8;

// Leaves in `entry` the export `ordinal` of `library`, loading the library first if this is its
// first use. Answers 0, ConfigurationError when the library is found nowhere it may be loaded from,
// will not load, or has no such export, or InsufficientMemory.
ReturnCode FindClientEntry(ClientLibrary library, WORD ordinal, FARPROC* entry);

}  // namespace windowsclient

#endif  // KARSODE_HOSTCLIENT_WINDOWS_CLIENT_LIBRARIES_H
