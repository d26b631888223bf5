#include "framework/WinApp.h"

#include <gtest/gtest.h>

// The application object that the framework's code under test finds: its
// help-engine call and message boxes are recorded instead of shown.
#include "TestApp.h"

CTestApp g_testApp;

int main(int argc, char** argv)
{
    char modulePath[MAX_PATH];
    ::GetModuleFileNameA(nullptr, modulePath, MAX_PATH);
    g_testApp.SetModule(::GetModuleHandleA(nullptr), modulePath);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
