// Standard output that a reader who goes away cannot end the process through. Implemented for
// each platform.
#ifndef KARSODE_PLATFORM_OUTPUT_H
#define KARSODE_PLATFORM_OUTPUT_H

// Makes a failed write to standard output, such as one to a pipe whose reader has gone, fail as a
// call rather than end the process, so that the exit status stays 0 or 4. The run sequence calls
// it first.
void PrepareStandardOutput();

#endif  // KARSODE_PLATFORM_OUTPUT_H
