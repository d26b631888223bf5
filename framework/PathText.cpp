#include "PathText.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
char g_emptyText[1] = "";

// The first block: a path or a line of a message fits without a move.
constexpr int MINIMUM_CAPACITY = 32;
}

CPathText::CPathText() : m_text(g_emptyText), m_length(0), m_capacity(0)
{
}

CPathText::CPathText(const char* text) : CPathText()
{
    *this += text;
}

CPathText::CPathText(const char* text, int length) : CPathText()
{
    Append(text, length);
}

CPathText::CPathText(const CPathText& other) : CPathText()
{
    Append(other.m_text, other.m_length);
}

CPathText::~CPathText()
{
    if (m_capacity != 0)
        std::free(m_text);
}

CPathText& CPathText::operator=(const char* text)
{
    // The source may lie inside this text: copy it before emptying.
    CPathText copy(text);
    Empty();
    Append(copy.m_text, copy.m_length);
    return *this;
}

CPathText& CPathText::operator=(const CPathText& other)
{
    if (this != &other) {
        Empty();
        Append(other.m_text, other.m_length);
    }
    return *this;
}

CPathText& CPathText::operator+=(const char* text)
{
    if (text != nullptr)
        Append(text, static_cast<int>(std::strlen(text)));
    return *this;
}

CPathText& CPathText::operator+=(const CPathText& other)
{
    Append(other.m_text, other.m_length);
    return *this;
}

bool CPathText::EndsWithBackslash() const
{
    return m_length != 0 && m_text[m_length - 1] == '\\';
}

void CPathText::AppendBackslashIfMissing()
{
    if (!EndsWithBackslash())
        Append("\\", 1);
}

void CPathText::Empty()
{
    m_length = 0;
    if (m_capacity != 0)
        m_text[0] = '\0';
}

void CPathText::Append(const char* text, int length)
{
    if (length == 0)
        return;
    // Appending a text to itself: remember where it lies before a move.
    const bool self = text >= m_text && text < m_text + m_length + 1;
    const int offset = self ? static_cast<int>(text - m_text) : 0;
    Reserve(GrownCapacity(m_capacity, m_length, length));
    if (self)
        text = m_text + offset;
    std::memmove(m_text + m_length, text, static_cast<size_t>(length));
    m_length += length;
    m_text[m_length] = '\0';
}

int CPathText::GrownCapacity(int capacity, int length, int added)
{
    // The text and its terminator must fit in an int.
    if (added < 0 || added >= INT_MAX - length)
        throw std::bad_alloc();
    const int needed = length + added;
    if (needed < capacity)
        return capacity;
    int grown = capacity < MINIMUM_CAPACITY ? MINIMUM_CAPACITY : capacity;
    while (grown <= needed)
        grown = grown > INT_MAX / 2 ? INT_MAX : grown * 2;
    return grown;
}

void CPathText::Reserve(int capacity)
{
    if (capacity == m_capacity)
        return;
    char* grown = static_cast<char*>(
        std::realloc(m_capacity != 0 ? m_text : nullptr, static_cast<size_t>(capacity)));
    if (grown == nullptr)
        throw std::bad_alloc();
    if (m_capacity == 0)
        grown[0] = '\0';
    m_text = grown;
    m_capacity = capacity;
}

CPathText operator+(const CPathText& left, const char* right)
{
    CPathText result(left);
    result += right;
    return result;
}

CPathText operator+(const char* left, const CPathText& right)
{
    CPathText result(left);
    result += right;
    return result;
}

CPathText operator+(const CPathText& left, const CPathText& right)
{
    CPathText result(left);
    result += right;
    return result;
}
