#pragma once
// Field-by-field readers and writers that remember the first failure, so a
// syntax table reads as one line per field and is checked once per group.
#include "vtcore/vtbsreader.h"
#include "vtcore/vtbswriter.h"

#include <cstddef>

namespace mpegcore {

template <typename Reader>
class bit_get_t {
public:
    explicit bit_get_t(Reader& r) : m_r(r) {}

    template <std::size_t N, typename T>
    bool get(T& v)
    {
        if (m_ok)
            m_ok = m_r.template getBits<N>(v);
        return m_ok;
    }

    bool ok() const { return m_ok; }

private:
    Reader& m_r;
    bool m_ok = true;
};

// A writer that takes a field only in part is full: the field counts as
// failed and nothing more is put.
template <typename Writer>
class bit_put_t {
public:
    explicit bit_put_t(Writer& w) : m_w(w) {}

    template <std::size_t N, typename T>
    bool put(T v)
    {
        if (m_ok)
            m_ok = m_w.template putBits<N>(v);
        return m_ok;
    }

    bool ok() const { return m_ok; }

private:
    Writer& m_w;
    bool m_ok = true;
};

using bit_get = bit_get_t<VTSDK::VTBSReaderT<unsigned char*>>;
using bit_put = bit_put_t<VTSDK::VTBSWriterT<unsigned char*>>;

}  // namespace mpegcore
