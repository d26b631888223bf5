#include "UninstallApp.h"

// The one application object, constructed before the other globals of the
// program so that it is destroyed after them.
__attribute__((init_priority(1000))) CUninstallApp theApp;
