// The host owns main: it runs the program that the executable was linked
// with (programs/<name>.cpp says which, and what that program opens).
#include "host.h"

int main(int argc, char** argv) { return host::Run(host::kProgram, argc, argv); }
