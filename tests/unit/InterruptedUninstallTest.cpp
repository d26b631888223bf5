#include "EngineTestSupport.h"

#include <cstdio>

namespace
{
const char PREFIX[] = "C:\\Program\\OLM\\";
const char PROGRAM_FILE[] = "C:\\Program\\OLM\\OLMKill.exe";

// Where one uninterrupted run ends, once the next restart has done what was
// left to it: nothing of the kit left but the program file, handed to a
// released script or to the restart; the browser's settings taken back; the
// person's own files as they were.
void ExpectWhereACompleteRunEnds(const CFakeServices& beforeRestart)
{
    CFakeServices fake = beforeRestart;
    fake.Restart();
    for (const std::string& path : ManifestPaths(PREFIX))
        EXPECT_FALSE(fake.HasFile(path)) << path;
    EXPECT_FALSE(fake.HasFile(std::string(PREFIX) + "OLMSetup.exe"));
    EXPECT_FALSE(fake.HasFile(std::string(PREFIX) + "profiles.olm"));
    EXPECT_FALSE(fake.HasKey(HKEY_LOCAL_MACHINE, RECORD_KEY));
    EXPECT_FALSE(fake.HasFile(std::string(DESKTOP) + "\\OLM.LNK"));
    EXPECT_FALSE(fake.HasFolder(GROUP));
    const CFakeServices::Value* server =
        fake.FindValue(HKEY_CURRENT_USER, INTERNET_SETTINGS_KEY, "ProxyServer");
    const CFakeServices::Value* enable =
        fake.FindValue(HKEY_CURRENT_USER, INTERNET_SETTINGS_KEY, "ProxyEnable");
    EXPECT_TRUE(server != nullptr && server->bytes == std::string(1, '\0'));
    EXPECT_TRUE(enable != nullptr && enable->bytes == std::string(4, '\0'));
    EXPECT_EQ(nullptr, fake.FindValue(HKEY_LOCAL_MACHINE, BROWSER_MAIN_KEY, "Window Title"));
    for (const char* own : { "C:\\WINDOWS\\Skrivbord\\Brev.doc", "C:\\Program\\Anteckningar.txt",
                             "C:\\index.html" })
        EXPECT_TRUE(fake.HasFile(own)) << own;
    bool released = false;
    for (bool resumed : fake.processResumed)
        released = released || resumed;
    const bool scriptNamesProgram =
        fake.HasFile("C:\\Windows\\Annihilate.bat") &&
        fake.FileBytes("C:\\Windows\\Annihilate.bat").find(PROGRAM_FILE) != std::string::npos;
    bool atRestart = !fake.HasFile(PROGRAM_FILE);
    EXPECT_TRUE((released && scriptNamesProgram) || atRestart) << "the program file handed over";
}

// Runs the program again on what is left, and checks where it ends. Its
// only box is Done; Record missing where the first run had done everything.
void ExpectASecondRunFinishes(CFakeServices& fake)
{
    const bool firstDidAll = !fake.HasKey(HKEY_LOCAL_MACHINE, RECORD_KEY);
    const size_t boxesBefore = fake.boxes.size();
    CTestableDlg second(fake);
    second.OnOK();
    const std::vector<std::wstring> boxes = BoxTexts(fake);
    EXPECT_EQ(std::vector<std::wstring>{ firstDidAll ? RECORD_MISSING : DONE },
              std::vector<std::wstring>(boxes.begin() + boxesBefore, boxes.end()));
    EXPECT_EQ(std::vector<std::string>(), fake.OpenHandles()) << "left open";
    EXPECT_EQ(0, fake.badHandleUses);
    ExpectWhereACompleteRunEnds(fake);
}
}

// The program ended at each of its system calls in turn (Task Manager, a
// logoff, a power cut): that call has no effect, every one before it keeps
// its own. Running the program again, once nothing holds the kit's files,
// then ends where one uninterrupted run ends, at every point, not at a
// sample of them: on a kit with nothing in use, and with a file in use
// answered Yes, on the NT family and on Windows 98, so that the hand-over
// to the restart is among the points.
TEST(InterruptedUninstall, EndedAtAnyCallARunAgainFinishes)
{
    const char* const HELD = "C:\\Program\\OLM\\bar.gif";
    struct Case
    {
        const char* label;
        bool fileInUse;
        bool windows98;
    };
    const Case cases[] = {
        { "nothing in use", false, false },
        { "a file in use, answered Yes", true, false },
        { "a file in use, answered Yes, on Windows 98", true, true },
    };
    const auto arrange = [HELD](const Case& c, CFakeServices& fake) {
        if (c.windows98) {
            fake.version = 0xC0000A04;
            fake.missingCalls = { "OpenProcessToken", "MoveFileExA" };
        }
        if (c.fileInUse) {
            fake.LockFile(HELD);
            fake.Answer(IDYES);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Machine whole;
        arrange(c, whole.fake);
        whole.Uninstall();
        ExpectWhereACompleteRunEnds(whole.fake);
        const size_t points = whole.fake.calls.size();
        ASSERT_GT(points, 100u);

        for (size_t point = 0; point < points; ++point) {
            SCOPED_TRACE("ended at " + whole.fake.calls[point]);
            Machine machine;
            arrange(c, machine.fake);
            machine.fake.HaltAt(point);
            EXPECT_THROW(machine.Uninstall(), CFakeServices::Halted);
            machine.fake.EndProcess();
            if (c.fileInUse)
                machine.fake.UnlockFile(HELD);

            ExpectASecondRunFinishes(machine.fake);
            if (HasFailure())
                break;
        }
        std::printf("[ POINTS   ] %s: %u calls, each the point where the first run ended\n",
                    c.label, static_cast<unsigned>(points));
    }
}

// Stopped by No at each kit file in turn: the record stays, and once the
// file is no longer in use, a second run removes the rest with Done alone.
TEST(InterruptedUninstall, StoppedByNoAtAnyFileARunAgainFinishes)
{
    const std::vector<std::string> files = ManifestPaths(PREFIX);
    for (const std::string& file : files) {
        SCOPED_TRACE("No at " + file);
        Machine machine;
        machine.fake.LockFile(file);
        machine.fake.Answer(IDNO);
        machine.Uninstall();

        EXPECT_EQ(std::vector<std::wstring>{ FileNotRemoved(file) }, BoxTexts(machine.fake));
        EXPECT_TRUE(machine.fake.HasKey(HKEY_LOCAL_MACHINE, RECORD_KEY));
        EXPECT_TRUE(machine.fake.HasFile(file));
        EXPECT_FALSE(machine.fake.Called("CreateProcessA"));
        machine.ExpectEnded();

        machine.fake.UnlockFile(file);
        ExpectASecondRunFinishes(machine.fake);
        if (HasFailure())
            break;
    }
    std::printf("[ POINTS   ] %u files, each the one answered No\n",
                static_cast<unsigned>(files.size()));
}
