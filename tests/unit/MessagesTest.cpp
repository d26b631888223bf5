#include "engine/Messages.h"

#include <gtest/gtest.h>

#include <string>

// The catalogue as the bytes the user's system gets: Windows-1252, no UTF-8.
TEST(Messages, CatalogueHoldsTheExactWindows1252Texts)
{
    struct Case
    {
        const char* label;
        const Message& message;
        const char* text;
        const char* caption;
        UINT type;
    };
    const Case cases[] = {
        { "Record missing", g_recordMissing,
          "Kunde inte hitta inst\xE4llningar f\xF6r OLM-programmet i registryt!\n"
          "Installationen avbryts",
          "Avinstallera OLM", MB_ICONERROR | MB_OK },
        { "Proxy not removed", g_proxyNotRemoved,
          "Kunde inte ta bort dina proxy-inst\xE4llningar f\xF6r Internet Explorer automatiskt!",
          "Avinstallera OLM", MB_ICONQUESTION | MB_OK },
        { "Proxy server not cleared", g_proxyServerNotCleared,
          "Kunde inte ta bort dina proxy-inst\xE4llningar Internet Explorer automatiskt!",
          "Avinstallera OLM", MB_ICONQUESTION | MB_OK },
        { "File not removed", g_fileNotRemoved, "Kunde inte ta bort:\n", "Avinstallera OLM",
          MB_ICONWARNING | MB_YESNO },
        { "Done", g_done, "OLM:s programvara \xE4r nu borttagen fr\xE5n din dator!", "OLM",
          MB_ICONWARNING | MB_OK },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(c.text), c.message.text) << c.label;
        EXPECT_EQ(std::string(c.caption), c.message.caption) << c.label;
        EXPECT_EQ(c.type, c.message.type) << c.label;
    }
    EXPECT_EQ(std::string("\nVill du forts\xE4tta?"), g_fileNotRemovedTail);
}

// The types as numbers, as the boxes' icons and buttons are known.
TEST(Messages, TypesAreTheFourInUse)
{
    EXPECT_EQ(0x10u, g_recordMissing.type);
    EXPECT_EQ(0x20u, g_proxyNotRemoved.type);
    EXPECT_EQ(0x20u, g_proxyServerNotCleared.type);
    EXPECT_EQ(0x34u, g_fileNotRemoved.type);
    EXPECT_EQ(0x30u, g_done.type);
}
