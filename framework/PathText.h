#pragma once

// An owned, growable, narrow (Windows-1252) text with a stored length and a
// zero terminator; copies are independent values. Paths and composed message
// texts are built in it. A failed allocation throws std::bad_alloc, which the
// dialog's dispatch point turns into "Out of memory.".
class CPathText
{
public:
    CPathText();
    CPathText(const char* text);
    CPathText(const char* text, int length); // the first length bytes
    CPathText(const CPathText& other);
    ~CPathText();

    CPathText& operator=(const char* text);
    CPathText& operator=(const CPathText& other);
    CPathText& operator+=(const char* text);
    CPathText& operator+=(const CPathText& other);

    operator const char*() const { return m_text; }
    int GetLength() const { return m_length; }
    bool IsEmpty() const { return m_length == 0; }

    // Looks at the last byte only; the empty text does not end in one.
    bool EndsWithBackslash() const;
    // The folder rule for shell folder values: a backslash only when missing.
    void AppendBackslashIfMissing();

    // The capacity that holds a text of length bytes with added more and a
    // terminator: capacity itself when they fit, else doubled until they do,
    // at most the largest int. A length an int can't hold is out of memory.
    static int GrownCapacity(int capacity, int length, int added);

private:
    void Empty();
    void Append(const char* text, int length);
    void Reserve(int capacity);

    char* m_text;
    int m_length;
    int m_capacity;
};

CPathText operator+(const CPathText& left, const char* right);
CPathText operator+(const char* left, const CPathText& right);
CPathText operator+(const CPathText& left, const CPathText& right);
