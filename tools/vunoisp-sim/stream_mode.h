// The simulator's streaming mode: the host driver's session on the default
// board's cameras, what it receives printed and written.
#pragma once

void PrintStreamHelp(char const* self);
// Returns the process's exit code: 0 when every step went through and every
// camera delivered frames, 1 otherwise, 2 for bad switches.
int StreamMain(int argc, char** argv);
