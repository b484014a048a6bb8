#pragma once

// The program's entry: starts the language manager, creates the three windows
// and runs the event loop. Returns 0 in every case.
int runProgram(int argc, char** argv);
