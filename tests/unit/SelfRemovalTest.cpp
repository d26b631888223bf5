#include "EngineTestSupport.h"

#include <functional>

namespace
{
const char SCRIPT[] = "\\Annihilate.bat";

std::string ExpectedScript(const std::string& modulePath, const std::string& folder)
{
    return ":Repeat\r\ndel \"" + modulePath + "\"\r\nif exist \"" + modulePath +
           "\" goto Repeat\r\nrmdir \"" + folder + "\"\r\ndel \"\\Annihilate.bat\"\r\n";
}

// A program file where the test puts it, and the dialog to remove it.
struct Program
{
    explicit Program(const std::string& path, DWORD attributes = FILE_ATTRIBUTE_ARCHIVE)
    {
        fake.modulePath = path;
        fake.AddFile(path, "MZ", attributes);
    }

    void Launch() { dialog.LaunchSelfRemovalScript(); }

    // The calls made from the first one of this name on.
    std::vector<std::string> CallsFrom(const std::string& name) const
    {
        return std::vector<std::string>(fake.calls.begin() + fake.FirstCall(name),
                                        fake.calls.end());
    }

    void ExpectNoScriptStarted() const
    {
        EXPECT_FALSE(fake.Called("CreateProcessA"));
        EXPECT_FALSE(fake.Called("SetThreadPriority"));
        EXPECT_FALSE(fake.Called("SetPriorityClass"));
        EXPECT_FALSE(fake.Called("ResumeThread"));
        EXPECT_EQ(std::vector<std::string>(), fake.OpenHandles());
        EXPECT_EQ(0, fake.badHandleUses);
    }

    CFakeServices fake;
    CTestableDlg dialog{ fake };
};
}

// One script spelt out whole: the five lines, CR LF each, no NUL.
TEST(SelfRemoval, WritesTheFiveLinesOfTheScript)
{
    Program program("C:\\Program\\OLM\\OLMKill.exe");
    program.Launch();

    EXPECT_EQ(":Repeat\r\n"
              "del \"C:\\Program\\OLM\\OLMKill.exe\"\r\n"
              "if exist \"C:\\Program\\OLM\\OLMKill.exe\" goto Repeat\r\n"
              "rmdir \"C:\\Program\\OLM\"\r\n"
              "del \"\\Annihilate.bat\"\r\n",
              program.fake.FileBytes(SCRIPT));
}

// The bytes of the script for a table of program paths: each % doubled, the
// paths in the OEM code page (437 here), nothing else changed.
TEST(SelfRemoval, ScriptBytesForProgramPaths)
{
    ASSERT_EQ(437u, ::GetOEMCP()) << "the expected bytes are those of code page 437";
    ASSERT_EQ(1252u, ::GetACP());
    struct Case
    {
        const char* label;
        std::string modulePath;
        std::string inScript;
        std::string folderInScript;
    };
    const std::string name254(254, 'a');
    const std::string percents254(254, '%');
    const std::string doubled254(508, '%');
    const Case cases[] = {
        { "spaces", "C:\\Program Files\\OLM Kit\\OLMKill.exe",
          "C:\\Program Files\\OLM Kit\\OLMKill.exe", "C:\\Program Files\\OLM Kit" },
        { "characters the interpreter knows", "D:\\100% OLM & Co ^ (1) !\\OLMKill.exe",
          "D:\\100%% OLM & Co ^ (1) !\\OLMKill.exe", "D:\\100%% OLM & Co ^ (1) !" },
        { "a name between percents", "C:\\%windir%\\OLMKill.exe", "C:\\%%windir%%\\OLMKill.exe",
          "C:\\%%windir%%" },
        { "Swedish letters", "C:\\Program\\Anv\xE4ndare\\\xC5sa \xD6" "berg\\fr\xE5n \xF6\xC4\\OLMKill.exe",
          "C:\\Program\\Anv\x84ndare\\\x8Fsa \x99" "berg\\fr\x86n \x94\x8E\\OLMKill.exe",
          "C:\\Program\\Anv\x84ndare\\\x8Fsa \x99" "berg\\fr\x86n \x94\x8E" },
        { "in the root of a drive", "C:\\OLMKill.exe", "C:\\OLMKill.exe", "C:" },
        { "under another name", "E:\\OLM\\Avinstallera OLM.exe", "E:\\OLM\\Avinstallera OLM.exe",
          "E:\\OLM" },
        { "the longest path", "C:\\" + name254 + "\\x", "C:\\" + name254 + "\\x",
          "C:\\" + name254 },
        { "the longest path, all percents", "C:\\" + percents254 + "\\x",
          "C:\\" + doubled254 + "\\x", "C:\\" + doubled254 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Program program(c.modulePath);
        program.Launch();

        ASSERT_TRUE(program.fake.HasFile(SCRIPT));
        const std::string script = program.fake.FileBytes(SCRIPT);
        EXPECT_EQ(ExpectedScript(c.inScript, c.folderInScript), script);
        EXPECT_EQ(std::string::npos, script.find('\0'));
        EXPECT_EQ("WriteFile(<file \\Annihilate.bat>, " + std::to_string(script.size()) +
                      " bytes, ptr, null)",
                  program.fake.CallsNamed("WriteFile").at(0));
    }
}

// 259 characters, the longest a 260-byte buffer holds, give 850 bytes; with
// every % doubled the script outgrows any 1000-byte buffer and is still whole.
TEST(SelfRemoval, LongestPathsGiveTheWholeScript)
{
    Program plain("C:\\" + std::string(254, 'a') + "\\x");
    plain.Launch();
    EXPECT_EQ(850u, plain.fake.FileBytes(SCRIPT).size());

    Program percents("C:\\" + std::string(254, '%') + "\\x");
    percents.Launch();
    EXPECT_EQ(850u + 3 * 254, percents.fake.FileBytes(SCRIPT).size());
}

// The calls in their order, with the arguments that matter: the file written
// and closed before the script starts suspended and idle, hidden, in the
// root; the priorities changed in their fixed order before it may run; both
// of its handles closed.
TEST(SelfRemoval, CallsAndArgumentsInOrder)
{
    Program program("C:\\Program\\OLM\\OLMKill.exe");
    program.Launch();

    const std::string size = std::to_string(program.fake.FileBytes(SCRIPT).size());
    const std::vector<std::string> expected = {
        "GetModuleFileNameA(null, 260)",
        "GetModuleHandleA(null)",
        "GetModuleHandleA(\"C:\\Program\\OLM\\OLMKill.exe\")",
        "CharToOemA(\"C:\\Program\\OLM\\OLMKill.exe\")",
        "CharToOemA(\"C:\\Program\\OLM\")",
        "GetFileAttributesA(\"C:\\Program\\OLM\\OLMKill.exe\")",
        "CreateFileA(\"\\Annihilate.bat\", 0x40000000, 0, null, 2, 0x8000080, null)",
        "WriteFile(<file \\Annihilate.bat>, " + size + " bytes, ptr, null)",
        "CloseHandle(<file \\Annihilate.bat>)",
        "CreateProcessA(null, \"\\Annihilate.bat\", null, null, 0, 0x44, null, \"\\\", "
        "{cb=68 dwFlags=0x1 wShowWindow=0 rest=0}, ptr)",
        "SetThreadPriority(<thread 1>, -15)",
        "GetCurrentThread()",
        "SetThreadPriority(<current thread>, 15)",
        "GetCurrentProcess()",
        "SetPriorityClass(<current process>, 0x80)",
        "CloseHandle(<process 1>)",
        "ResumeThread(<thread 1>)",
        "CloseHandle(<thread 1>)",
    };
    EXPECT_EQ(expected, program.fake.calls);
    ASSERT_EQ(1u, program.fake.processStarts.size());
    const CFakeServices::ProcessStart& start = program.fake.processStarts[0];
    EXPECT_EQ(static_cast<DWORD>(sizeof(STARTUPINFOA)), start.startup.cb);
    EXPECT_EQ(static_cast<DWORD>(IDLE_PRIORITY_CLASS | CREATE_SUSPENDED), start.creationFlags);
    EXPECT_EQ(static_cast<DWORD>(STARTF_USESHOWWINDOW), start.startup.dwFlags);
    EXPECT_EQ(SW_HIDE, start.startup.wShowWindow);
    EXPECT_EQ(FALSE, start.inheritHandles);
    EXPECT_TRUE(start.environmentNull);
    EXPECT_EQ(std::vector<std::string>(), program.fake.OpenHandles());
    EXPECT_EQ(0, program.fake.badHandleUses);
}

TEST(SelfRemoval, ExistingScriptIsReplacedNotAppendedTo)
{
    Program program("C:\\OLM\\OLMKill.exe");
    program.fake.AddFile(SCRIPT, std::string(2000, 'x') + "\r\nformat c:\r\n");
    program.Launch();

    EXPECT_EQ(ExpectedScript("C:\\OLM\\OLMKill.exe", "C:\\OLM"), program.fake.FileBytes(SCRIPT));
}

// A read-only program file loses that attribute, and only that, before the
// script is written; others are left alone.
TEST(SelfRemoval, ReadOnlyProgramFileIsMadeDeletableFirst)
{
    Program readOnly("C:\\OLM\\OLMKill.exe", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    readOnly.Launch();

    const std::vector<std::string> from = readOnly.CallsFrom("GetFileAttributesA");
    ASSERT_GE(from.size(), 3u);
    EXPECT_EQ((std::vector<std::string>{ "GetFileAttributesA(\"C:\\OLM\\OLMKill.exe\")",
                                         "SetFileAttributesA(\"C:\\OLM\\OLMKill.exe\", 0x20)" }),
              std::vector<std::string>(from.begin(), from.begin() + 2));
    EXPECT_EQ(0u, from[2].find("CreateFileA("));
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE),
              readOnly.fake.FileAttributes("C:\\OLM\\OLMKill.exe"));
    EXPECT_TRUE(readOnly.fake.Called("CreateProcessA"));

    Program writable("C:\\OLM\\OLMKill.exe", FILE_ATTRIBUTE_ARCHIVE);
    writable.Launch();
    EXPECT_FALSE(writable.fake.Called("SetFileAttributesA"));
    EXPECT_TRUE(writable.fake.Called("CreateProcessA"));
}

// When no sound script can be made for the program's path, none is written:
// an existing script file stays as it was, and nothing is started. Each
// case stops before the call it names, for its own reason.
TEST(SelfRemoval, NoScriptForABadModulePath)
{
    struct Case
    {
        const char* label;
        std::function<void(Program&)> arrange;
        const char* notReached;
    };
    const auto programAt = [](const std::string& path) {
        return [path](Program& p) {
            p.fake.modulePath = path;
            p.fake.AddFile(path, "MZ");
        };
    };
    const Case cases[] = {
        { "path can't be read", [](Program& p) { p.fake.moduleResult = 0; }, "CharToOemA" },
        { "path fills the buffer, cut short",
          programAt("C:\\" + std::string(300, 'a') + "\\OLMKill.exe"), "CharToOemA" },
        { "path of exactly 260 characters", programAt("C:\\" + std::string(255, 'a') + "\\x"),
          "CharToOemA" },
        { "no backslash", programAt("OLMKill.exe"), "CharToOemA" },
        { "a folder letter the ANSI code page lacks, reported as ?",
          programAt("C:\\Program\\W?odek\\OLM\\OLMKill.exe"), "CharToOemA" },
        { "a file name letter the ANSI code page lacks, reported as ?",
          programAt("C:\\OLM\\OLMKill?.exe"), "CharToOemA" },
        { "an asterisk", programAt("C:\\OLM*\\OLMKill.exe"), "CharToOemA" },
        { "a folder letter the ANSI code page lacks, reported as a look-alike",
          [](Program& p) {
              p.fake.modulePath = "C:\\Program Files\\Wlodek\\OLMKill.exe";
              p.fake.loadedModuleName = "C:\\Program Files\\W\xc5\x82odek\\OLMKill.exe";
              p.fake.AddFile(p.fake.modulePath, "MZ");
          },
          "CharToOemA" },
        { "a euro sign, no OEM form", programAt("C:\\\x80uro\\OLMKill.exe"),
          "GetFileAttributesA" },
        { "curly quotes, converted to straight ones", programAt("C:\\\x93OLM\x94\\OLMKill.exe"),
          "GetFileAttributesA" },
        { "a per mille sign, converted to %", programAt("C:\\OLM \x89\\OLMKill.exe"),
          "GetFileAttributesA" },
        { "a section sign, converted to a control byte", programAt("C:\\OLM \xA7 1\\OLMKill.exe"),
          "GetFileAttributesA" },
        { "conversion fails", [](Program& p) { p.fake.Fail("CharToOemA"); },
          "GetFileAttributesA" },
        { "the program file can't be examined",
          [](Program& p) { p.fake.Fail("GetFileAttributesA"); }, "SetFileAttributesA" },
        { "the read-only attribute can't be cleared",
          [](Program& p) {
              p.fake.SetFileAttributesA(p.fake.modulePath.c_str(), FILE_ATTRIBUTE_READONLY);
              p.fake.Fail("SetFileAttributesA");
          },
          "CreateFileA" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Program program("C:\\OLM\\OLMKill.exe");
        program.fake.AddFile(SCRIPT, "old");
        c.arrange(program);
        program.fake.ClearCalls();

        program.Launch();

        EXPECT_FALSE(program.fake.Called(c.notReached));
        EXPECT_FALSE(program.fake.Called("CreateFileA"));
        EXPECT_EQ("old", program.fake.FileBytes(SCRIPT));
        program.ExpectNoScriptStarted();
    }
}

// The script file can't be created: nothing else happens.
TEST(SelfRemoval, ScriptFileThatCannotBeCreatedEndsIt)
{
    for (bool readOnlyScript : { true, false }) {
        SCOPED_TRACE(readOnlyScript ? "read-only script file there" : "create fails");
        Program program("C:\\OLM\\OLMKill.exe");
        if (readOnlyScript)
            program.fake.AddFile(SCRIPT, "old", FILE_ATTRIBUTE_READONLY);
        else
            program.fake.Fail("CreateFileA", SCRIPT);

        program.Launch();

        EXPECT_EQ(1u, program.CallsFrom("CreateFileA").size());
        program.ExpectNoScriptStarted();
    }
}

// The script can't be started: it stays in the root, closed, and the
// program's priorities are left as they were.
TEST(SelfRemoval, ScriptThatCannotBeStartedStaysAndPrioritiesStay)
{
    Program program("C:\\OLM\\OLMKill.exe");
    program.fake.Fail("CreateProcessA");

    program.Launch();

    EXPECT_EQ(1u, program.CallsFrom("CreateProcessA").size());
    EXPECT_EQ(ExpectedScript("C:\\OLM\\OLMKill.exe", "C:\\OLM"), program.fake.FileBytes(SCRIPT));
    EXPECT_EQ(std::vector<std::string>(), program.fake.OpenHandles());
    EXPECT_EQ(0, program.fake.badHandleUses);
}

// A failed write, or a failure after the start, changes nothing that follows.
TEST(SelfRemoval, LaterFailuresGoUnnoticed)
{
    const char* const calls[] = { "WriteFile", "SetThreadPriority", "SetPriorityClass",
                                  "ResumeThread" };
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        Program program("C:\\OLM\\OLMKill.exe");
        program.fake.Fail(call);

        program.Launch();

        EXPECT_TRUE(program.fake.Called("CreateProcessA"));
        EXPECT_EQ(2u, program.fake.CallsNamed("SetThreadPriority").size());
        EXPECT_TRUE(program.fake.Called("SetPriorityClass"));
        EXPECT_TRUE(program.fake.Called("ResumeThread"));
        EXPECT_EQ(std::vector<std::string>(), program.fake.OpenHandles());
    }
}

// The whole uninstall: the script names the program the run started from.
TEST(SelfRemoval, CompleteUninstallStartsTheScriptAfterDone)
{
    Machine machine;
    machine.Uninstall();

    EXPECT_EQ(ExpectedScript("C:\\Program\\OLM\\OLMKill.exe", "C:\\Program\\OLM"),
              machine.fake.FileBytes(SCRIPT));
    EXPECT_LT(machine.fake.FirstCall("MessageBoxA"), machine.fake.FirstCall("CreateFileA"));
    machine.ExpectEnded();
}
