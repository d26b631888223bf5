#include "Protocol.h"

#include <cstdio>

namespace
{
const char HEX_DIGITS[] = "0123456789abcdef";

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
}

std::string Quote(const std::string& bytes)
{
    std::string quoted = "\"";
    for (unsigned char c : bytes) {
        switch (c) {
        case '\\': quoted += "\\\\"; break;
        case '"': quoted += "\\\""; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        case '\t': quoted += "\\t"; break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                quoted += static_cast<char>(c);
            } else {
                quoted += "\\x";
                quoted += HEX_DIGITS[c >> 4];
                quoted += HEX_DIGITS[c & 15];
            }
        }
    }
    return quoted + "\"";
}

std::string Hex(const void* data, size_t size)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
        hex += HEX_DIGITS[bytes[i] >> 4];
        hex += HEX_DIGITS[bytes[i] & 15];
    }
    // An empty word would vanish between blanks.
    return hex.empty() ? "-" : hex;
}

bool Unhex(const std::string& hex, std::string& bytes)
{
    bytes.clear();
    if (hex == "-")
        return true;
    if (hex.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexValue(hex[i]);
        const int low = HexValue(hex[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

std::string HexNumber(unsigned long value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", value);
    return text;
}

std::string HandleText(HWND window)
{
    return HexNumber(static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(window)));
}

bool SplitWords(const std::string& line, std::vector<std::string>& words)
{
    words.clear();
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        std::string word;
        if (line[i] != '"') {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                word += line[i++];
            words.push_back(word);
            continue;
        }
        ++i;
        for (;;) {
            if (i >= line.size())
                return false;
            const char c = line[i++];
            if (c == '"')
                break;
            if (c != '\\') {
                word += c;
                continue;
            }
            if (i >= line.size())
                return false;
            const char e = line[i++];
            switch (e) {
            case 'n': word += '\n'; break;
            case 'r': word += '\r'; break;
            case 't': word += '\t'; break;
            case 'x': {
                if (i + 2 > line.size() || HexValue(line[i]) < 0 || HexValue(line[i + 1]) < 0)
                    return false;
                word += static_cast<char>(HexValue(line[i]) * 16 + HexValue(line[i + 1]));
                i += 2;
                break;
            }
            default: word += e;
            }
        }
        words.push_back(word);
    }
    return true;
}

// A text that doesn't convert comes back empty: the call given it fails.
std::wstring Widen(const std::string& text, UINT codePage)
{
    const int length = ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()),
                                             nullptr, 0);
    std::wstring wide(length, L'\0');
    if (length > 0)
        ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                              length);
    return wide;
}

std::string Narrow(const std::wstring& text, UINT codePage)
{
    const int length = ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()),
                                             nullptr, 0, nullptr, nullptr);
    std::string narrow(length, '\0');
    if (length > 0)
        ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), &narrow[0],
                              length, nullptr, nullptr);
    return narrow;
}

void Emit(const std::string& line)
{
    std::fputc('|', stdout);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
