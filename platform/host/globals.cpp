// The interface pointers of exec and dos. The start-up sets them before the program runs;
// tests set them to fakes.
#include "dos.h"
#include "exec.h"

ExecIFace* IExec = nullptr;
DOSIFace* IDOS = nullptr;
