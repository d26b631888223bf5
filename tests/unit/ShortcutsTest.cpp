#include "EngineTestSupport.h"

namespace
{
const char* const GROUP_SHORTCUTS[] = { "OLM.LNK", "OLM Dokumentation.LNK", "OLM Wizard.LNK",
                                        "Ta bort OLM.LNK" };

// The five deletions and the folder removal for a desktop and a group folder
// text; an empty text leaves its part out.
std::vector<std::string> ExpectedCalls(const std::string& desktop, const std::string& group)
{
    std::vector<std::string> calls;
    if (!desktop.empty())
        calls.push_back("DeleteFileA(" + Quoted(desktop + "OLM.LNK") + ")");
    if (!group.empty()) {
        for (const char* shortcut : GROUP_SHORTCUTS)
            calls.push_back("DeleteFileA(" + Quoted(group + shortcut) + ")");
        calls.push_back("RemoveDirectoryA(" + Quoted(group) + ")");
    }
    return calls;
}

std::vector<std::string> FileCalls(const CFakeServices& fake)
{
    std::vector<std::string> calls;
    for (const std::string& call : fake.calls) {
        if (call.compare(0, 3, "Reg") != 0)
            calls.push_back(call);
    }
    return calls;
}
}

// The shell folders get a backslash only when they lack one; the group name
// always gets one.
TEST(Shortcuts, FolderTextsFollowTheirBackslashRules)
{
    struct Case
    {
        const char* label;
        std::string desktopValue;
        std::string programsValue;
        std::string groupName;
        std::string desktop;
        std::string group;
    };
    const Case cases[] = {
        { "no trailing backslashes", "C:\\WINDOWS\\Skrivbord", "C:\\WINDOWS\\Start-meny\\Program",
          "OLM", "C:\\WINDOWS\\Skrivbord\\", "C:\\WINDOWS\\Start-meny\\Program\\OLM\\" },
        { "Programs ends in a backslash", "C:\\WINDOWS\\Skrivbord",
          "C:\\WINDOWS\\Start-meny\\Program\\", "OLM", "C:\\WINDOWS\\Skrivbord\\",
          "C:\\WINDOWS\\Start-meny\\Program\\OLM\\" },
        { "Desktop ends in a backslash", "D:\\Skrivbord\\", "D:\\Program", "OLM",
          "D:\\Skrivbord\\", "D:\\Program\\OLM\\" },
        { "group name ends in a backslash", "C:\\Skrivbord", "C:\\Program", "OLM\\",
          "C:\\Skrivbord\\", "C:\\Program\\OLM\\\\" },
        { "group below a folder of its own", "C:\\Skrivbord", "C:\\Program", "Internet\\OLM",
          "C:\\Skrivbord\\", "C:\\Program\\Internet\\OLM\\" },
        { "a drive root", "E:\\", "E:\\", "OLM 2.0", "E:\\", "E:\\OLM 2.0\\" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CFakeServices fake;
        CTestableDlg dialog(fake);
        fake.SetString(HKEY_CURRENT_USER, SHELL_FOLDERS_KEY, "Desktop", c.desktopValue);
        fake.SetString(HKEY_CURRENT_USER, SHELL_FOLDERS_KEY, "Programs", c.programsValue);

        dialog.RemoveShortcuts(CPathText(c.groupName.c_str()));

        EXPECT_EQ(ExpectedCalls(c.desktop, c.group), FileCalls(fake));
        EXPECT_TRUE(fake.boxes.empty());
        EXPECT_EQ(std::vector<std::string>(), fake.OpenHandles());
    }
}

TEST(Shortcuts, RemovesTheShortcutsAndTheEmptyGroupButNothingElse)
{
    Machine machine;
    machine.fake.AddFile(std::string(GROUP) + "Readme.txt");
    machine.fake.AddFile("C:\\WINDOWS\\Start-meny\\Program\\Tillbeh\xF6r\\Paint.LNK");

    machine.dialog.RemoveShortcuts(CPathText(GROUP_NAME));

    EXPECT_FALSE(machine.fake.HasFile(std::string(DESKTOP) + "\\OLM.LNK"));
    for (const char* shortcut : GROUP_SHORTCUTS)
        EXPECT_FALSE(machine.fake.HasFile(std::string(GROUP) + shortcut)) << shortcut;
    // The user's file keeps the group's folder.
    EXPECT_TRUE(machine.fake.HasFolder(GROUP));
    EXPECT_TRUE(machine.fake.HasFile(std::string(GROUP) + "Readme.txt"));
    EXPECT_TRUE(machine.fake.HasFile(std::string(DESKTOP) + "\\Brev.doc"));
    EXPECT_TRUE(machine.fake.HasFile("C:\\WINDOWS\\Start-meny\\Program\\Tillbeh\xF6r\\Paint.LNK"));

    Machine empty;
    empty.dialog.RemoveShortcuts(CPathText(GROUP_NAME));
    EXPECT_FALSE(empty.fake.HasFolder(GROUP));
    EXPECT_TRUE(empty.fake.HasFolder(PROGRAMS));
    EXPECT_TRUE(empty.fake.boxes.empty());
}

// A missing shortcut is no failure: the others are still deleted.
TEST(Shortcuts, MissingShortcutsArePassedOver)
{
    Machine machine;
    machine.fake.DeleteFileA((std::string(DESKTOP) + "\\OLM.LNK").c_str());
    machine.fake.DeleteFileA((std::string(GROUP) + "OLM Wizard.LNK").c_str());
    machine.fake.ClearCalls();

    machine.dialog.RemoveShortcuts(CPathText(GROUP_NAME));

    EXPECT_EQ(ExpectedCalls(std::string(DESKTOP) + "\\", GROUP), FileCalls(machine.fake));
    EXPECT_FALSE(machine.fake.HasFolder(GROUP));
}

TEST(Shortcuts, NoShellFolderKeyDeletesNothing)
{
    for (bool absent : { true, false }) {
        SCOPED_TRACE(absent ? "key absent" : "key doesn't open");
        Machine machine;
        if (absent)
            machine.fake = CFakeServices();
        else
            machine.fake.Fail("RegOpenKeyExA", SHELL_FOLDERS_KEY);

        machine.dialog.RemoveShortcuts(CPathText(GROUP_NAME));

        EXPECT_EQ(std::vector<std::string>(), FileCalls(machine.fake));
        EXPECT_EQ(std::vector<std::string>{ "RegOpenKeyExA(HKCU, " + Quoted(SHELL_FOLDERS_KEY) +
                                            ", 0, 0x1)" },
                  machine.fake.calls);
    }
}

// A value that can't be read, or that reads as empty, leaves its folder
// unknown: only the deletions that need it are skipped.
TEST(Shortcuts, UnreadableShellFolderSkipsWhatNeedsIt)
{
    struct Value
    {
        const char* label;
        bool present;
        bool failRead;
        DWORD type;
        std::string bytes;
        bool readable;
    };
    const std::string longest(259, 'x');
    const Value values[] = {
        { "absent", false, false, REG_SZ, "", false },
        { "read fails", true, true, REG_SZ, "C:\\Folder\0", false },
        { "261 bytes", true, false, REG_SZ, std::string(260, 'x') + '\0', false },
        { "no zero byte", true, false, REG_BINARY, "C:\\Folder", false },
        { "260 bytes without zero", true, false, REG_BINARY, std::string(260, 'x'), false },
        { "empty", true, false, REG_SZ, std::string(1, '\0'), false },
        { "259 characters and zero", true, false, REG_SZ, "C:" + longest.substr(2) + '\0', true },
        { "expandable, as stored", true, false, REG_EXPAND_SZ,
          std::string("%USERPROFILE%\\Skrivbord\0", 24), true },
        { "zero in the middle", true, false, REG_BINARY, std::string("C:\\Folder\0junk", 14),
          true },
    };
    for (const char* name : { "Desktop", "Programs" }) {
        for (const Value& v : values) {
            SCOPED_TRACE(std::string(name) + ": " + v.label);
            CFakeServices fake;
            CTestableDlg dialog(fake);
            fake.SetString(HKEY_CURRENT_USER, SHELL_FOLDERS_KEY, "Desktop", "C:\\Skrivbord");
            fake.SetString(HKEY_CURRENT_USER, SHELL_FOLDERS_KEY, "Programs", "C:\\Program");
            if (v.present)
                fake.SetValue(HKEY_CURRENT_USER, SHELL_FOLDERS_KEY, name, v.type, v.bytes);
            else
                fake.RemoveValue(HKEY_CURRENT_USER, SHELL_FOLDERS_KEY, name);
            if (v.failRead)
                fake.Fail("RegQueryValueExA", name);

            dialog.RemoveShortcuts(CPathText("OLM"));

            const std::string text = v.bytes.substr(0, v.bytes.find('\0')) + "\\";
            const bool desktop = name == std::string("Desktop");
            const std::string desktopFolder =
                !desktop ? "C:\\Skrivbord\\" : v.readable ? text : "";
            const std::string group =
                desktop ? "C:\\Program\\OLM\\" : v.readable ? text + "OLM\\" : "";
            EXPECT_EQ(ExpectedCalls(desktopFolder, group), FileCalls(fake));
            EXPECT_TRUE(fake.boxes.empty());
            EXPECT_EQ(std::vector<std::string>(), fake.OpenHandles());
        }
    }
}
