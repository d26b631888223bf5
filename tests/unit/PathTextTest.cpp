#include "framework/PathText.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <new>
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

TEST(PathText, AssignsAndAppendsWhateverWasThereBefore)
{
    // Each case starts from a text and assigns or appends to it; the length
    // and the bytes up to the terminator must both be the new text.
    enum Operation { ASSIGN_TEXT, ASSIGN_PATH_TEXT, APPEND_TEXT, APPEND_PATH_TEXT };
    struct Case
    {
        const char* before;
        Operation operation;
        const char* operand;
        const char* after;
    };
    const Case cases[] = {
        { "C:\\OLM\\OLMKill.exe", ASSIGN_TEXT, "", "" },
        { "C:\\OLM\\OLMKill.exe", ASSIGN_PATH_TEXT, "", "" },
        { "C:\\OLM\\OLMKill.exe", ASSIGN_TEXT, nullptr, "" },
        { "C:\\OLM\\OLMKill.exe", ASSIGN_TEXT, "D:\\", "D:\\" },
        { "C:\\OLM\\OLMKill.exe", ASSIGN_PATH_TEXT, "D:\\", "D:\\" },
        { "", ASSIGN_TEXT, "", "" },
        { "", ASSIGN_TEXT, "C:\\OLM", "C:\\OLM" },
        { "", ASSIGN_PATH_TEXT, "C:\\OLM", "C:\\OLM" },
        { "D:\\", ASSIGN_TEXT, "C:\\Program Files\\OLM\\profiles.olm",
          "C:\\Program Files\\OLM\\profiles.olm" },
        { "C:\\OLM\\", APPEND_TEXT, "", "C:\\OLM\\" },
        { "C:\\OLM\\", APPEND_TEXT, nullptr, "C:\\OLM\\" },
        { "C:\\OLM\\", APPEND_PATH_TEXT, "", "C:\\OLM\\" },
        { "C:\\OLM\\", APPEND_TEXT, "OLM.exe", "C:\\OLM\\OLM.exe" },
        { "C:\\OLM\\", APPEND_PATH_TEXT, "OLM.exe", "C:\\OLM\\OLM.exe" },
        { "", APPEND_TEXT, "", "" },
        { "", APPEND_TEXT, "C:\\", "C:\\" },
        { "", APPEND_PATH_TEXT, "C:\\", "C:\\" },
    };
    for (const Case& c : cases) {
        CPathText text(c.before);
        switch (c.operation) {
        case ASSIGN_TEXT:
            text = c.operand;
            break;
        case ASSIGN_PATH_TEXT:
            text = CPathText(c.operand);
            break;
        case APPEND_TEXT:
            text += c.operand;
            break;
        case APPEND_PATH_TEXT:
            text += CPathText(c.operand);
            break;
        }
        const std::string what = std::string(c.before) + " op " + std::to_string(c.operation) +
                                 " " + (c.operand != nullptr ? c.operand : "null");
        EXPECT_EQ(static_cast<int>(std::strlen(c.after)), text.GetLength()) << what;
        EXPECT_STREQ(c.after, text) << what;
        EXPECT_EQ(c.after[0] == '\0', text.IsEmpty()) << what;
    }
}

TEST(PathText, AssignsAPartOfItself)
{
    CPathText text("C:\\OLM\\OLMKill.exe");
    text = static_cast<const char*>(text) + 7;
    EXPECT_STREQ("OLMKill.exe", text);
    EXPECT_EQ(11, text.GetLength());
    text = static_cast<const char*>(text) + text.GetLength(); // its own terminator
    EXPECT_STREQ("", text);
    EXPECT_EQ(0, text.GetLength());
}

TEST(PathText, GrowsByDoublingUpToTheLargestLength)
{
    struct Case
    {
        int capacity;
        int length;
        int added;
        int grown;
    };
    const Case cases[] = {
        { 0, 0, 1, 32 },
        { 0, 0, 31, 32 },
        { 0, 0, 32, 64 },
        { 32, 10, 21, 32 }, // fits with its terminator: no move
        { 32, 10, 22, 64 },
        { 64, 60, 200, 512 },
        { 1 << 29, (1 << 29) - 1, 1, 1 << 30 },
        // Past 2^30 doubling would overflow: the largest int instead.
        { 1 << 30, 1 << 30, 0x100, INT_MAX },
        { 0, 0, INT_MAX - 1, INT_MAX },
        { 0, INT_MAX - 2, 1, INT_MAX },
        { INT_MAX, INT_MAX - 2, 1, INT_MAX },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.grown, CPathText::GrownCapacity(c.capacity, c.length, c.added))
            << c.capacity << " " << c.length << " " << c.added;
}

TEST(PathText, ALengthAnIntCantHoldIsOutOfMemory)
{
    struct Case
    {
        int capacity;
        int length;
        int added;
    };
    const Case cases[] = {
        { 0, 0, INT_MAX }, // no room for the terminator
        { 32, 5, INT_MAX - 5 },
        { INT_MAX, INT_MAX - 1, 1 },
        { 1 << 30, 1 << 30, 1 << 30 },
        { 1 << 30, 1 << 30, INT_MAX },
        { 32, 5, -1 },
    };
    for (const Case& c : cases)
        EXPECT_THROW(CPathText::GrownCapacity(c.capacity, c.length, c.added), std::bad_alloc)
            << c.capacity << " " << c.length << " " << c.added;

    // Through a text: refused before a byte of the source is read.
    EXPECT_THROW(CPathText(nullptr, INT_MAX), std::bad_alloc);
}
