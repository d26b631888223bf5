#include "Capture.h"

#include <cstdint>
#include <vector>

namespace
{
// A 32-bit BGRX bitmap of width x height, top row first, and its pixels.
HBITMAP CreatePixels(HDC dc, int width, int height, void*& bits)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    bits = nullptr;
    return ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
}

// The screen's pixels in rect, 32-bit BGRX, top row first.
bool ReadScreen(const RECT& rect, std::vector<uint32_t>& pixels)
{
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0)
        return false;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    void* bits;
    HBITMAP bitmap = CreatePixels(memory, width, height, bits);
    bool ok = false;
    if (bitmap != nullptr) {
        HGDIOBJ old = ::SelectObject(memory, bitmap);
        ok = ::BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY) != 0;
        ::GdiFlush();
        if (ok) {
            const uint32_t* from = static_cast<const uint32_t*>(bits);
            pixels.assign(from, from + width * height);
        }
        ::SelectObject(memory, old);
        ::DeleteObject(bitmap);
    }
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return ok;
}

// An icon drawn on a plain background, and its mask: which pixels are its own.
bool RenderIcon(HICON icon, int size, uint32_t background, std::vector<uint32_t>& pixels,
                std::vector<bool>& opaque)
{
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    void* bits;
    HBITMAP bitmap = CreatePixels(memory, size, size, bits);
    ::ReleaseDC(nullptr, screen);
    if (bitmap == nullptr) {
        ::DeleteDC(memory);
        return false;
    }
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    uint32_t* data = static_cast<uint32_t*>(bits);
    // Drawn twice on two backgrounds: a pixel that differs shows the background.
    std::vector<uint32_t> first;
    for (uint32_t pass : { background, background ^ 0x00FFFFFFu }) {
        for (int i = 0; i < size * size; ++i)
            data[i] = pass;
        ::DrawIconEx(memory, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
        ::GdiFlush();
        if (first.empty())
            first.assign(data, data + size * size);
    }
    pixels = first;
    opaque.resize(size * size);
    for (int i = 0; i < size * size; ++i)
        opaque[i] = (first[i] & 0xFFFFFF) == (data[i] & 0xFFFFFF);
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    return true;
}
}

bool SaveScreenRect(const RECT& rect, const std::string& path)
{
    std::vector<uint32_t> pixels;
    if (!ReadScreen(rect, pixels))
        return false;
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    const int rowBytes = (width * 3 + 3) & ~3;
    BITMAPFILEHEADER file = {};
    BITMAPINFOHEADER header = {};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = file.bfOffBits + rowBytes * height;
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    std::vector<unsigned char> body(rowBytes * height, 0);
    for (int y = 0; y < height; ++y) {
        unsigned char* row = &body[(height - 1 - y) * rowBytes];
        for (int x = 0; x < width; ++x) {
            const uint32_t pixel = pixels[y * width + x];
            row[x * 3] = pixel & 0xFF;
            row[x * 3 + 1] = (pixel >> 8) & 0xFF;
            row[x * 3 + 2] = (pixel >> 16) & 0xFF;
        }
    }
    HANDLE out = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return false;
    DWORD written;
    bool ok = ::WriteFile(out, &file, sizeof file, &written, nullptr) &&
              ::WriteFile(out, &header, sizeof header, &written, nullptr) &&
              ::WriteFile(out, body.data(), static_cast<DWORD>(body.size()), &written, nullptr);
    ::CloseHandle(out);
    return ok;
}

std::string IdentifyIcon(const RECT& iconArea)
{
    const int size = ::GetSystemMetrics(SM_CXICON);
    // A little room around the area: the control may draw its icon off its corner.
    const int slack = 4;
    RECT area = { iconArea.left - slack, iconArea.top - slack, iconArea.left + size + slack,
                  iconArea.top + size + slack };
    std::vector<uint32_t> screen;
    if (!ReadScreen(area, screen))
        return "unknown";
    const int width = area.right - area.left;
    struct Candidate {
        const char* name;
        LPCSTR id;
    };
    static const Candidate CANDIDATES[] = {
        { "error", IDI_HAND },
        { "question", IDI_QUESTION },
        { "warning", IDI_EXCLAMATION },
        { "information", IDI_ASTERISK },
    };
    const char* best = "none";
    double bestScore = 0.9;
    for (const Candidate& candidate : CANDIDATES) {
        std::vector<uint32_t> pixels;
        std::vector<bool> opaque;
        if (!RenderIcon(::LoadIconA(nullptr, candidate.id), size, 0x00C0C0C0u, pixels, opaque))
            continue;
        for (int dy = 0; dy <= 2 * slack; ++dy) {
            for (int dx = 0; dx <= 2 * slack; ++dx) {
                int own = 0, same = 0;
                for (int y = 0; y < size; ++y) {
                    for (int x = 0; x < size; ++x) {
                        if (!opaque[y * size + x])
                            continue;
                        ++own;
                        if ((screen[(y + dy) * width + x + dx] & 0xFFFFFF) ==
                            (pixels[y * size + x] & 0xFFFFFF))
                            ++same;
                    }
                }
                const double score = own > 0 ? static_cast<double>(same) / own : 0;
                if (score > bestScore) {
                    bestScore = score;
                    best = candidate.name;
                }
            }
        }
    }
    return best;
}
