#include "WinApp.h"

// Arguments and the show command are not used: the dialog's template decides.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    return RunApplication(instance);
}
