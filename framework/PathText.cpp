#include "PathText.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
char g_emptyText[1] = "";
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
    // The source may lie inside this text: copy it before shortening.
    CPathText copy(text);
    m_length = 0;
    Append(copy.m_text, copy.m_length);
    return *this;
}

CPathText& CPathText::operator=(const CPathText& other)
{
    if (this != &other) {
        m_length = 0;
        if (m_capacity != 0)
            m_text[0] = '\0';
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

void CPathText::Append(const char* text, int length)
{
    if (length == 0)
        return;
    // Appending a text to itself: remember where it lies before a move.
    const bool self = text >= m_text && text < m_text + m_length + 1;
    const int offset = self ? static_cast<int>(text - m_text) : 0;
    Reserve(m_length + length);
    if (self)
        text = m_text + offset;
    std::memmove(m_text + m_length, text, static_cast<size_t>(length));
    m_length += length;
    m_text[m_length] = '\0';
}

void CPathText::Reserve(int length)
{
    if (length < m_capacity)
        return;
    int capacity = m_capacity < 32 ? 32 : m_capacity;
    while (capacity <= length)
        capacity *= 2;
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
