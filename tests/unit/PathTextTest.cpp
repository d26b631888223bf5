#include "framework/PathText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(PathText, BuildsAndCopiesIndependentValues)
{
    CPathText empty;
    EXPECT_STREQ("", empty);
    EXPECT_EQ(0, empty.GetLength());

    CPathText folder("C:\\OLM");
    folder += "\\";
    CPathText copy(folder);
    folder += "index.html";
    EXPECT_STREQ("C:\\OLM\\index.html", folder);
    EXPECT_EQ(17, folder.GetLength());
    EXPECT_STREQ("C:\\OLM\\", copy);

    copy = "D:\\";
    EXPECT_STREQ("D:\\", copy);
    copy = copy; // self-assignment keeps the text
    EXPECT_STREQ("D:\\", copy);
    copy += copy;
    EXPECT_STREQ("D:\\D:\\", copy);
}

TEST(PathText, ConcatenatesEachWay)
{
    const CPathText folder("C:\\OLM\\");
    EXPECT_STREQ("C:\\OLM\\OLM.exe", folder + "OLM.exe");
    EXPECT_STREQ("Kunde inte ta bort:\nC:\\OLM\\", "Kunde inte ta bort:\n" + folder);
    EXPECT_STREQ("C:\\OLM\\C:\\OLM\\", folder + folder);
    EXPECT_STREQ("C:\\OLM\\", folder); // operands unchanged
}

TEST(PathText, GrowsPastAnyLength)
{
    CPathText text;
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        text += "ab\xE5";
        expected += "ab\xE5";
    }
    EXPECT_EQ(static_cast<int>(expected.size()), text.GetLength());
    EXPECT_EQ(expected, std::string(text));
    EXPECT_EQ('\0', static_cast<const char*>(text)[text.GetLength()]);
}

TEST(PathText, BackslashRules)
{
    struct Case
    {
        const char* text;
        bool endsWithBackslash;
        const char* withBackslashIfMissing;
    };
    const Case cases[] = {
        { "", false, "\\" },
        { "C:\\Windows\\Desktop", false, "C:\\Windows\\Desktop\\" },
        { "C:\\Windows\\Desktop\\", true, "C:\\Windows\\Desktop\\" },
        { "\\", true, "\\" },
        // Only the last byte counts: a trail byte 0x5C is a backslash here.
        { "C:\\\x81\x5C", true, "C:\\\x81\x5C" },
    };
    for (const Case& c : cases) {
        CPathText text(c.text);
        EXPECT_EQ(c.endsWithBackslash, text.EndsWithBackslash()) << c.text;
        text.AppendBackslashIfMissing();
        EXPECT_STREQ(c.withBackslashIfMissing, text) << c.text;
    }
}
