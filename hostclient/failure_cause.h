// Why the host client's last failing operation failed, in words for the system log: a record
// beside the return code, filled by a client that knows more than its code says and read once by
// the run sequence when it writes the run's log line. A client that knows nothing more (the
// Windows binding) never fills it, and the line then says the code alone.
//
// The record holds no secret: a client never puts the password, the command text or the user ID
// into it. It is bounded and never allocates, so that noting a cause cannot fail.
#ifndef KARSODE_HOSTCLIENT_FAILURE_CAUSE_H
#define KARSODE_HOSTCLIENT_FAILURE_CAUSE_H

#include <stddef.h>

#include "hostclient/hostclient.h"

// Longest cause kept, in bytes; a longer one is cut.
const size_t MaxFailureCauseLength = 900;

// Notes `cause` as the reason for `code`, in place of any cause noted before: the last failure
// noted is the one that ended the operation.
void NoteFailureCause(ReturnCode code, const char* cause);

// Forgets any cause noted, so that a later failure is never explained by an earlier one.
void ClearFailureCause();

// The cause noted for `code`, or NULL when none was noted or the last one was for another code.
// The text stays valid until the next note or clear.
const char* NotedFailureCause(ReturnCode code);

#endif  // KARSODE_HOSTCLIENT_FAILURE_CAUSE_H
