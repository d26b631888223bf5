#include "EngineTestSupport.h"

#include <functional>

namespace
{
const std::string EMPTY_TEXT(1, '\0');
const std::string FOUR_ZEROS(4, '\0');
const std::string DWORD_ONE("\x01\x00\x00\x00", 4);

bool ValueIs(const CFakeServices& fake, const char* name, DWORD type, const std::string& bytes)
{
    const CFakeServices::Value* value = fake.FindValue(HKEY_CURRENT_USER, INTERNET_SETTINGS_KEY, name);
    return value != nullptr && value->type == type && value->bytes == bytes;
}
}

// Each failure, alone or with another, gives its own box, in the order of
// the steps, and the phase goes on to its end.
TEST(BrowserSettings, FailuresShowTheirBoxesInOrderAndThePhaseGoesOn)
{
    struct Case
    {
        const char* label;
        std::function<void(CFakeServices&)> arrange;
        std::vector<std::wstring> boxes;
        bool serverCleared;
        bool proxyDisabled;
        bool titleDeleted;
    };
    const Case cases[] = {
        { "nothing fails", [](CFakeServices&) {}, {}, true, true, true },
        { "Internet Settings doesn't open",
          [](CFakeServices& f) { f.Fail("RegOpenKeyExA", INTERNET_SETTINGS_KEY); },
          { PROXY_NOT_REMOVED }, false, false, true },
        { "ProxyServer isn't written",
          [](CFakeServices& f) { f.Fail("RegSetValueExA", "ProxyServer"); },
          { PROXY_SERVER_NOT_CLEARED }, false, true, true },
        { "ProxyEnable isn't written",
          [](CFakeServices& f) { f.Fail("RegSetValueExA", "ProxyEnable"); },
          { PROXY_NOT_REMOVED }, true, false, true },
        { "both writes fail",
          [](CFakeServices& f) {
              f.Fail("RegSetValueExA", "", 1);
              f.Fail("RegSetValueExA", "", 2);
          },
          { PROXY_SERVER_NOT_CLEARED, PROXY_NOT_REMOVED }, false, false, true },
        { "Main doesn't open",
          [](CFakeServices& f) { f.Fail("RegOpenKeyExA", BROWSER_MAIN_KEY); },
          {}, true, true, false },
        { "Window Title can't be deleted",
          [](CFakeServices& f) { f.Fail("RegDeleteValueA", "Window Title"); },
          {}, true, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Machine machine;
        c.arrange(machine.fake);

        machine.dialog.ResetBrowserSettings();

        EXPECT_EQ(c.boxes, BoxTexts(machine.fake));
        for (const CFakeServices::Box& box : machine.fake.boxes) {
            EXPECT_EQ(UNINSTALL_CAPTION, box.caption);
            EXPECT_EQ(static_cast<UINT>(MB_ICONQUESTION | MB_OK), box.type);
        }
        EXPECT_EQ(c.serverCleared, ValueIs(machine.fake, "ProxyServer", REG_SZ, EMPTY_TEXT));
        EXPECT_EQ(c.proxyDisabled, ValueIs(machine.fake, "ProxyEnable", REG_NONE, FOUR_ZEROS));
        if (!c.proxyDisabled) {
            EXPECT_TRUE(ValueIs(machine.fake, "ProxyEnable", REG_DWORD, DWORD_ONE));
        }
        EXPECT_EQ(c.titleDeleted, machine.fake.FindValue(HKEY_LOCAL_MACHINE, BROWSER_MAIN_KEY,
                                                         "Window Title") == nullptr);
        EXPECT_TRUE(machine.fake.Called("RegOpenKeyExA"));
        EXPECT_EQ(std::vector<std::string>(), machine.fake.OpenHandles());
        EXPECT_EQ(0, machine.fake.badHandleUses);
    }
}

// The box of a failed write comes before the next write, and the key is
// closed after both.
TEST(BrowserSettings, BoxOfAFailedServerWriteComesBeforeTheSwitchIsWritten)
{
    Machine machine;
    machine.fake.Fail("RegSetValueExA", "ProxyServer");

    machine.dialog.ResetBrowserSettings();

    const std::string key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    const std::vector<std::string> expected = {
        "RegOpenKeyExA(HKCU, \"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\", 0, 0xF003F)",
        "RegSetValueExA(" + key + ", \"ProxyServer\", 0, 1, [00], 1)",
        "MessageBoxW(null, " + Quoted(Utf8(PROXY_SERVER_NOT_CLEARED)) + ", \"Avinstallera OLM\", 0x20)",
        "RegSetValueExA(" + key + ", \"ProxyEnable\", 0, 0, [00 00 00 00], 4)",
        "RegCloseKey(" + key + ")",
        "RegOpenKeyExA(HKLM, \"Software\\Microsoft\\Internet Explorer\\Main\", 0, 0xF003F)",
        "RegDeleteValueA(HKLM\\Software\\Microsoft\\Internet Explorer\\Main, \"Window Title\")",
        "RegCloseKey(HKLM\\Software\\Microsoft\\Internet Explorer\\Main)",
    };
    EXPECT_EQ(expected, machine.fake.calls);
}

// Missing keys and values are no failures of their own: the settings key's
// absence is reported, and neither key is created.
TEST(BrowserSettings, MissingKeysAndValues)
{
    struct Case
    {
        const char* label;
        bool settingsKey;
        bool proxyServer;
        bool mainKey;
        bool windowTitle;
        std::vector<std::wstring> boxes;
    };
    const Case cases[] = {
        { "no ProxyServer: written all the same", true, false, true, true, {} },
        { "no Internet Settings key", false, false, true, true, { PROXY_NOT_REMOVED } },
        { "no Main key", true, true, false, false, {} },
        { "no Window Title", true, true, true, false, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CFakeServices fake;
        CTestableDlg dialog(fake);
        if (c.settingsKey)
            fake.AddKey(HKEY_CURRENT_USER, INTERNET_SETTINGS_KEY);
        if (c.proxyServer)
            fake.SetString(HKEY_CURRENT_USER, INTERNET_SETTINGS_KEY, "ProxyServer", "proxy:80");
        if (c.mainKey)
            fake.AddKey(HKEY_LOCAL_MACHINE, BROWSER_MAIN_KEY);
        if (c.windowTitle)
            fake.SetString(HKEY_LOCAL_MACHINE, BROWSER_MAIN_KEY, "Window Title", "OLM");

        dialog.ResetBrowserSettings();

        EXPECT_EQ(c.boxes, BoxTexts(fake));
        EXPECT_EQ(c.settingsKey, fake.HasKey(HKEY_CURRENT_USER, INTERNET_SETTINGS_KEY));
        EXPECT_EQ(c.settingsKey, ValueIs(fake, "ProxyServer", REG_SZ, EMPTY_TEXT));
        EXPECT_EQ(c.mainKey, fake.HasKey(HKEY_LOCAL_MACHINE, BROWSER_MAIN_KEY));
        EXPECT_EQ(nullptr, fake.FindValue(HKEY_LOCAL_MACHINE, BROWSER_MAIN_KEY, "Window Title"));
        EXPECT_EQ(std::vector<std::string>(), fake.OpenHandles());
    }
}
