#pragma once
// Shared by the DVB table tests: GStreamer's MPEG-TS library and libdvbpsi
// as independent decoders of the same section bytes.
#define GST_USE_UNSTABLE_API 1
#include <gst/gst.h>
#include <gst/mpegts/mpegts.h>

extern "C" {
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/bat.h>
#include <dvbpsi/eit.h>
#include <dvbpsi/nit.h>
#include <dvbpsi/sdt.h>
#include <dvbpsi/tot.h>
}

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "mpegcore/dvb_descriptors.h"
#include "mpegcore/vtdescriptorlist.h"
#include "mpegcore/vtdescriptorregistry.h"

namespace dvbtest {

inline void gst_once()
{
    static const bool done = [] {
        gst_init(nullptr, nullptr);
        gst_mpegts_initialize();
        return true;
    }();
    (void)done;
}

// GStreamer takes ownership of the copy it is given.
inline GstMpegtsSection* gst_section(const std::vector<std::uint8_t>& s, guint16 pid)
{
    gst_once();
    auto* copy = static_cast<guint8*>(g_memdup2(s.data(), s.size()));
    return gst_mpegts_section_new(pid, copy, s.size());
}

inline gint64 epoch_of(GstDateTime* dt)
{
    GDateTime* g = gst_date_time_to_g_date_time(dt);
    const gint64 v = g_date_time_to_unix(g);
    g_date_time_unref(g);
    return v;
}

inline std::string gstr(const gchar* s)
{
    return s ? std::string(s) : std::string("<null>");
}

// Appends the descriptors given in hex to a list, as a loop read would.
inline void load(mpegcore::VTDescriptorList& list, const std::string& hexText)
{
    std::vector<std::uint8_t> bytes = vttest::hex(hexText);
    mpegcore::ts_reader r(bytes.data(), bytes.size());
    list.read(r);
}

// One section in as many transport packets as it needs, pointer_field 0.
inline std::vector<std::uint8_t> packetize(const std::vector<std::uint8_t>& section, unsigned pid, unsigned& cc)
{
    std::vector<std::uint8_t> out;
    std::size_t pos = 0;
    bool first = true;
    while (pos < section.size() || first) {
        std::uint8_t p[188];
        std::memset(p, 0xFF, sizeof p);
        p[0] = 0x47;
        p[1] = std::uint8_t((first ? 0x40 : 0) | ((pid >> 8) & 0x1F));
        p[2] = std::uint8_t(pid);
        p[3] = std::uint8_t(0x10 | (cc++ & 15));
        std::size_t at = 4;
        if (first)
            p[at++] = 0;
        const std::size_t n = std::min(section.size() - pos, sizeof p - at);
        std::memcpy(p + at, section.data() + pos, n);
        pos += n;
        out.insert(out.end(), p, p + 188);
        first = false;
    }
    return out;
}

// libdvbpsi's demultiplexer with a decoder attached for whatever SI
// subtable shows up; each decoded table is kept for the test to inspect.
class Dvbpsi {
public:
    dvbpsi_sdt_t* sdt = nullptr;
    dvbpsi_nit_t* nit = nullptr;
    dvbpsi_bat_t* bat = nullptr;
    dvbpsi_eit_t* eit = nullptr;
    dvbpsi_tot_t* tot = nullptr;

    Dvbpsi()
    {
        m_h = dvbpsi_new(&Dvbpsi::message, getenv("DVBPSI_DEBUG") ? DVBPSI_MSG_DEBUG : DVBPSI_MSG_NONE);
        dvbpsi_AttachDemux(m_h, &Dvbpsi::new_subtable, this);
    }
    ~Dvbpsi()
    {
        if (sdt)
            dvbpsi_sdt_delete(sdt);
        if (nit)
            dvbpsi_nit_delete(nit);
        if (bat)
            dvbpsi_bat_delete(bat);
        if (eit)
            dvbpsi_eit_delete(eit);
        if (tot)
            dvbpsi_tot_delete(tot);
        dvbpsi_DetachDemux(m_h);
        dvbpsi_delete(m_h);
    }
    Dvbpsi(const Dvbpsi&) = delete;
    Dvbpsi& operator=(const Dvbpsi&) = delete;

    void push_section(const std::vector<std::uint8_t>& section, unsigned pid)
    {
        std::vector<std::uint8_t> ts = packetize(section, pid, m_cc);
        for (std::size_t off = 0; off < ts.size(); off += 188)
            dvbpsi_packet_push(m_h, &ts[off]);
    }

private:
    static void message(dvbpsi_t*, const dvbpsi_msg_level_t, const char* m)
    {
        if (getenv("DVBPSI_DEBUG"))
            fprintf(stderr, "dvbpsi: %s\n", m);
    }

    static void new_subtable(dvbpsi_t* h, uint8_t table_id, uint16_t ext, void* data)
    {
        auto* self = static_cast<Dvbpsi*>(data);
        if (table_id == 0x42 || table_id == 0x46)
            dvbpsi_sdt_attach(h, table_id, ext, &Dvbpsi::on_sdt, self);
        else if (table_id == 0x40 || table_id == 0x41)
            dvbpsi_nit_attach(h, table_id, ext, &Dvbpsi::on_nit, self);
        else if (table_id == 0x4A)
            dvbpsi_bat_attach(h, table_id, ext, &Dvbpsi::on_bat, self);
        else if (table_id >= 0x4E && table_id <= 0x6F)
            dvbpsi_eit_attach(h, table_id, ext, &Dvbpsi::on_eit, self);
        else if (table_id == 0x70 || table_id == 0x73)
            dvbpsi_tot_attach(h, table_id, ext, &Dvbpsi::on_tot, self);
    }
    template <class T>
    static void keep(T*& slot, T* table, void (*del)(T*))
    {
        if (slot)
            del(slot);
        slot = table;
    }
    static void on_sdt(void* d, dvbpsi_sdt_t* t) { keep(static_cast<Dvbpsi*>(d)->sdt, t, dvbpsi_sdt_delete); }
    static void on_nit(void* d, dvbpsi_nit_t* t) { keep(static_cast<Dvbpsi*>(d)->nit, t, dvbpsi_nit_delete); }
    static void on_bat(void* d, dvbpsi_bat_t* t) { keep(static_cast<Dvbpsi*>(d)->bat, t, dvbpsi_bat_delete); }
    static void on_eit(void* d, dvbpsi_eit_t* t) { keep(static_cast<Dvbpsi*>(d)->eit, t, dvbpsi_eit_delete); }
    static void on_tot(void* d, dvbpsi_tot_t* t) { keep(static_cast<Dvbpsi*>(d)->tot, t, dvbpsi_tot_delete); }

    dvbpsi_t* m_h = nullptr;
    unsigned m_cc = 0;
};

template <class T>
std::size_t count_list(T* first)
{
    std::size_t n = 0;
    for (; first; first = first->p_next)
        ++n;
    return n;
}

// The n-th descriptor (0-based) of a libdvbpsi chain.
inline dvbpsi_descriptor_t* nth(dvbpsi_descriptor_t* d, std::size_t n)
{
    while (d && n--)
        d = d->p_next;
    return d;
}

inline std::string bytes_str(const std::uint8_t* p, std::size_t n)
{
    return std::string(reinterpret_cast<const char*>(p), n);
}
inline std::string bytes_str(const char* p, std::size_t n)
{
    return std::string(p, n);
}

}  // namespace dvbtest
