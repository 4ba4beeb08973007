// The process around the program: its standard streams and the signals it answers.
#pragma once

// Run first, before SDL opens anything. Descriptors 0, 1 and 2 are made valid, a closed one
// opened on /dev/null, so that no connection or file the libraries open later takes a
// standard stream's number and receives the trace lines. SIGPIPE is ignored, so that a
// reader of standard output who goes away costs only the lines written after. SIGHUP (the
// terminal was closed) is turned into a request to end, which the main loop answers as it
// answers the closing of the window.
void prepareProcess();

// True once SIGHUP has arrived.
bool hangupRequested();
