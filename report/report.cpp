// The return-code table and the two failure reports.
#include "report/report.h"

#include <stdio.h>
#include <string.h>

const char* const ConnectionAttemptLabel = "Connection attempt failed";
const char* const RunCommandLabel = "Run Command";

const ReturnCodeRow ReturnCodeTable[16] = {
    {8, "Insufficient memory."},
    {4001, "A configuration error has occurred."},
    {4004, "A security error has occurred."},
    {4012, "Madrel system inactive or does not exist."},
    {4014, "Bad or NULL pointer."},
    {4015, "Madrel application not found."},
    {4016, "General API failure."},
    {4019, "A communications error occurred."},
    // The blank after the full stop belongs to the text.
    {4027,
     "One or more input UNICODE characters have no representation in the codepage being used. "},
    {6000, "Invalid system handle."},
    {6002, "System name is too long."},
    {6011, "Command rejected by user exit program."},
    {6013, "Command failed."},
    {6016, "Command string is too long."},
    {8014, "The system name is not valid."},
    {8500, "A policy exists that prohibits the user from running this command."},
};

const char* const UnknownReturnCodeText = "Unknown return code.";

namespace {

const int ReturnCodeTextBufferSize = 512;
const int MessageBufferSize = 256;

}  // namespace

const char* ReturnCodeText(ReturnCode code) {
  for (const ReturnCodeRow& row : ReturnCodeTable) {
    if (row.code == code) return row.text;
  }
  return UnknownReturnCodeText;
}

void ReportReturnCode(const char* label, ReturnCode code) {
  char text[ReturnCodeTextBufferSize];
  memset(text, 0, sizeof text);
  // Every table text is far shorter than the buffer, so the copy keeps its NUL.
  strncpy(text, ReturnCodeText(code), sizeof text - 1);
  printf("%s failed with return code %d: %s\n", label, static_cast<int>(code), text);
}

void ReportErrorList(const char* label, ReturnCode code, ClientHandle errorList) {
  uint32_t count = 0;
  if (errorList == 0 || CountErrorList(errorList, &count) != 0 || count == 0) {
    ReportReturnCode(label, code);
    return;
  }

  printf("%s failed with return code %d\n", label, static_cast<int>(code));
  char buffer[MessageBufferSize];
  for (int32_t index = static_cast<int32_t>(count); index > 0; --index) {
    // A read that fails or leaves no terminated text must still print a line that lies wholly
    // within the buffer: clear it before the read and terminate it after.
    memset(buffer, 0, sizeof buffer);
    uint32_t returnedLength = 0;
    ReadErrorListText(errorList, index, buffer, MessageBufferSize, &returnedLength);
    buffer[sizeof buffer - 1] = '\0';
    printf("%s\n", buffer);
  }
}
