// The host's tests run as a program does: the host opens the services a test
// binary names, in that order, runs the binary's cases in the program's
// place, and closes them in reverse. Each such binary's main is one line:
//   int main(int argc, char** argv) { return RunHostTests(argc, argv, {&host::kExec}); }
#pragma once

#include <vector>

#include "host.h"

int RunHostTests(int argc, char** argv, std::vector<const host::Service*> services);
