#pragma once
// Helpers of the image tests: fill, read back and compare the visible bytes of
// images, and run the ffmpeg command line in a scratch directory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "vtcore/vtimage.h"

namespace imgtest {

struct Plane {
    int rowBytes, rows;
};

// Visible bytes of each plane, with chroma rounded up for odd sizes.
inline std::vector<Plane> planesOf(const VTSDK::VTImage& img)
{
    using namespace VTSDK;
    const int w = img.width(), h = img.height();
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    switch (img.format()) {
    case FORMAT_NV12:
        return {{w, h}, {2 * cw, ch}};
    case FORMAT_YV12:
    case FORMAT_IYUV:
        return {{w, h}, {cw, ch}, {cw, ch}};
    case FORMAT_YUVA:
        return {{w, h}, {w, h}, {w, h}, {w, h}};
    default:
        return {{w * bytesPerPixel(img.format()), h}};
    }
}

// The visible bytes, plane by plane and row by row.
inline std::vector<uint8_t> bytesOf(const VTSDK::VTImage& img)
{
    std::vector<uint8_t> out;
    const auto planes = planesOf(img);
    for (size_t p = 0; p < planes.size(); ++p)
        for (int r = 0; r < planes[p].rows; ++r) {
            const uint8_t* row = img.datas()[p] + static_cast<std::ptrdiff_t>(img.strides()[p]) * r;
            out.insert(out.end(), row, row + planes[p].rowBytes);
        }
    return out;
}

// Writes bytes (as bytesOf gives them) into the image's planes.
inline void setBytes(VTSDK::VTImage& img, const std::vector<uint8_t>& bytes)
{
    size_t at = 0;
    const auto planes = planesOf(img);
    for (size_t p = 0; p < planes.size(); ++p)
        for (int r = 0; r < planes[p].rows; ++r) {
            uint8_t* row = img.datas()[p] + static_cast<std::ptrdiff_t>(img.strides()[p]) * r;
            for (int i = 0; i < planes[p].rowBytes; ++i)
                row[i] = at < bytes.size() ? bytes[at++] : 0;
        }
}

inline void fillRandom(VTSDK::VTImage& img, unsigned seed)
{
    std::mt19937 rng(seed);
    const auto planes = planesOf(img);
    for (size_t p = 0; p < planes.size(); ++p)
        for (int r = 0; r < planes[p].rows; ++r) {
            uint8_t* row = img.datas()[p] + static_cast<std::ptrdiff_t>(img.strides()[p]) * r;
            for (int i = 0; i < planes[p].rowBytes; ++i)
                row[i] = static_cast<uint8_t>(rng());
        }
}

// One row of plane 0.
inline std::vector<uint8_t> row0(const VTSDK::VTImage& img, int r)
{
    const uint8_t* p = img.data() + static_cast<std::ptrdiff_t>(img.stride()) * r;
    return std::vector<uint8_t>(p, p + img.width() * VTSDK::bytesPerPixel(img.format()));
}

// A scratch directory removed with its files at the end of the scope.
class ScratchDir {
public:
    ScratchDir()
    {
        char tmpl[] = "/tmp/vtimage_test_XXXXXX";
        const char* d = mkdtemp(tmpl);
        if (d)
            m_path = d;
    }
    ~ScratchDir()
    {
        if (!m_path.empty())
            std::system(("rm -rf '" + m_path + "'").c_str());
    }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    bool ok() const { return !m_path.empty(); }

private:
    std::string m_path;
};

// Runs ffmpeg quietly; true when it exits 0.
inline bool ffmpeg(const std::string& args)
{
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args;
    return std::system(cmd.c_str()) == 0;
}

inline std::vector<uint8_t> readAll(const std::string& path)
{
    std::vector<uint8_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

}  // namespace imgtest
