#include "TestApp.h"

#include <gtest/gtest.h>

CTestApp g_testApp;

int main(int argc, char** argv)
{
    // What the framework's entry routine does before InitInstance.
    char modulePath[MAX_PATH];
    ::GetModuleFileNameA(nullptr, modulePath, MAX_PATH);
    g_testApp.SetModule(::GetModuleHandleA(nullptr), modulePath);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
