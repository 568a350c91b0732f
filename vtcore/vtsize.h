#pragma once
// Rationals, aspect ratios and sizes that carry the shape of their pixels,
// with the modes of scaling and filling a picture into another.
#include <cstdint>

namespace VTSDK {

enum VTAspectRatioMode : std::int32_t {
    AspectRatio_Ignore = 0,
    AspectRatio_Keep = 1,
};

enum VTScaledMode : std::int32_t {
    Scaled_Auto = 0,  // by frame when the source is progressive, else by field
    Scaled_By_Frame = 1,
    Scaled_By_Field = 2,
    Scaled_Upper_Field = 3,
    Scaled_Lower_Field = 4,
    Scaled_First_Field = 5,
    Scaled_Second_Field = 6,
};

enum VTFillMode : std::int32_t {
    FillMode_Black = 0,
    FillMode_Scale = 1,
    FillMode_Blur = 2,
    FillMode_Shade = 3,
    FillMode_Transparency = 4,
};

// A fraction of two 32-bit integers.
struct VTRational {
    std::int32_t num = 0;
    std::int32_t den = 1;

    VTRational() = default;
    VTRational(std::int32_t num_, std::int32_t den_) : num(num_), den(den_) {}
    VTRational(std::int64_t num_, std::int64_t den_)
        : num(static_cast<std::int32_t>(num_)), den(static_cast<std::int32_t>(den_))
    {
    }
    // The fraction closest to d whose terms do not exceed max_; NaN gives 0/1
    // and magnitudes beyond the 32-bit range give +-1/0.
    VTRational(double d, int max_);

    // The fraction closest to num/den with terms not above max (continued
    // fractions); returns 1 when exact, 0 when approximated. Terms are 32-bit,
    // so a bound above 2^31 - 1 acts as 2^31 - 1, and one below 1 as 1.
    static int reduce(std::int32_t& dst_num, std::int32_t& dst_den, std::int64_t num, std::int64_t den,
                      std::int64_t max_);
    static int reduce(std::int32_t* dst_num, std::int32_t* dst_den, std::int64_t num, std::int64_t den,
                      std::int64_t max_);
    static VTRational reduce(std::int64_t num, std::int64_t den, std::int64_t max);

    explicit operator double() const { return static_cast<double>(num) / den; }
    double q2d() const { return static_cast<double>(*this); }

    // Equal values, not equal terms: 2/4 == 1/2. Over a zero denominator only
    // the sign of the numerator counts.
    bool operator==(const VTRational& o) const;
    bool operator!=(const VTRational& o) const { return !(*this == o); }
};

// A rational that never holds a zero term: whatever would make one is 1:1.
struct VTAspectRatio : VTRational {
    VTAspectRatio() : VTRational(1, 1) {}
    VTAspectRatio(std::int64_t x, std::int64_t y);
    explicit VTAspectRatio(const VTRational& r) : VTAspectRatio(r.num, r.den) {}

    std::int32_t x() const { return num; }
    std::int32_t y() const { return den; }
    std::int32_t aspectX() const { return num; }
    std::int32_t aspectY() const { return den; }
    void setX(std::int64_t x) { *this = VTAspectRatio(x, den); }
    void setY(std::int64_t y) { *this = VTAspectRatio(num, y); }
};

// Width and height with the sample aspect ratio (pixel width to pixel
// height); the picture aspect ratio follows from the three.
class VTSize {
public:
    VTSize() = default;
    VTSize(std::int32_t width, std::int32_t height) { setSize(width, height); }
    VTSize(std::int32_t width, std::int32_t height, const VTAspectRatio& pictureAspect)
    {
        setSize(width, height, pictureAspect);
    }
    VTSize(const VTAspectRatio& sampleAspect, std::int32_t width, std::int32_t height)
        : m_nWidth(width), m_nHeight(height), m_sampleAspect(sampleAspect)
    {
    }
    VTSize(const VTSize&) = default;
    VTSize(VTSize&&) = default;
    VTSize& operator=(const VTSize&) = default;
    VTSize& operator=(VTSize&&) = default;
    virtual ~VTSize() = default;

    void setSize(std::int32_t width, std::int32_t height);
    void setSize(std::int32_t width, std::int32_t height, const VTAspectRatio& pictureAspect);
    void setSize(const VTAspectRatio& sampleAspect, std::int32_t width, std::int32_t height);

    std::int32_t width() const { return m_nWidth; }
    std::int32_t height() const { return m_nHeight; }
    VTAspectRatio sar() const { return m_sampleAspect; }
    VTAspectRatio sampleAspect() const { return m_sampleAspect; }
    VTAspectRatio par() const;
    VTAspectRatio pictureAspect() const { return par(); }

    static VTAspectRatio calcPictureAspectRatio(std::int32_t width, std::int32_t height);
    static VTAspectRatio calcSampleAspectRatio(std::int32_t width, std::int32_t height, const VTAspectRatio& par);

    // The same picture with square pixels, keeping the height (or width).
    VTSize toSquarePixelConstHeight() const;
    VTSize toSquarePixelConstWidth() const;

    // Round down (toward zero) to a multiple of nRatio; 0 leaves it alone.
    void widthAlignment(std::int32_t nRatio);
    void heightAlignment(std::int32_t nRatio);

    VTSize crop(std::int32_t w, std::int32_t h) const { return VTSize(m_sampleAspect, w, h); }
    VTSize scaled(const VTSize& size, VTAspectRatioMode mode) const;
    void scale(const VTSize& size, VTAspectRatioMode mode) { *this = scaled(size, mode); }

    bool operator==(const VTSize& compare) const;
    bool operator!=(const VTSize& compare) const { return !(*this == compare); }

    std::int32_t m_nWidth = 0;
    std::int32_t m_nHeight = 0;
    VTAspectRatio m_sampleAspect;
};

// even(h1 / h2 * w1) and even(w1 / w2 * h1), in double precision, truncated;
// a zero divisor gives 0.
std::int32_t newWidth(std::int32_t w1, std::int32_t h1, std::int32_t h2);
std::int32_t newHeight(std::int32_t w1, std::int32_t h1, std::int32_t w2);

}  // namespace VTSDK
