#pragma once

// The driver's line protocol. Commands come one a line on standard input;
// what the driver sees goes out one event a line, each command's answer
// ending with "done" or "failed". Each line starts with "|", since the
// session's system processes, which Wine starts with the first program of a
// prefix, write their complaints to the same output. Texts travel as exact
// bytes: quoted, with \\, \", \n, \r, \t and \xNN escapes, so that a
// byte of the ANSI code page or a line feed inside a text arrives unchanged.
// Names of files, keys and values are the narrow calls' bytes, in the ANSI
// code page; the texts of windows are UTF-8, read through the wide calls, so
// that the tests see what a window shows under any code page.
#include <windows.h>

#include <string>
#include <vector>

std::string Quote(const std::string& bytes);
std::string Hex(const void* data, size_t size);
bool Unhex(const std::string& hex, std::string& bytes);
std::string HexNumber(unsigned long value);
std::string HandleText(HWND window);

// Splits a command line into words; a quoted word is unescaped. False when a
// quote is left open or an escape is malformed.
bool SplitWords(const std::string& line, std::vector<std::string>& words);

// Text in a code page (CP_ACP, or CP_UTF8 for a path the ANSI code page
// can't show) as the wide calls take it.
std::wstring Widen(const std::string& text, UINT codePage);

// Wide text in a code page: CP_UTF8 for the texts of windows.
std::string Narrow(const std::wstring& text, UINT codePage);

// One event line, flushed at once: the tests wait for it.
void Emit(const std::string& line);
