// The interface pointers of intuition, graphics and datatypes. The GUI
// start-up sets them before the program runs; tests set them to fakes.
#include "datatypes.h"
#include "graphics.h"
#include "intuition.h"

IntuitionIFace* IIntuition = nullptr;
GraphicsIFace* IGraphics = nullptr;
DataTypesIFace* IDataTypes = nullptr;
struct IntuitionBase* IntuitionBase = nullptr;
