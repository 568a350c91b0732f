// DVB SI sections rendered here, then decoded here, by GStreamer's MPEG-TS
// library and by libdvbpsi: all three must give the same fields.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "dvb_oracles.h"
#include "mpegcore/BAT.h"
#include "mpegcore/EIT.h"
#include "mpegcore/NIT.h"
#include "mpegcore/SDT.h"
#include "mpegcore/TDT.h"
#include "mpegcore/TOT.h"
#include "mpegcore/dvb_descriptors.h"
#include "section_helpers.h"

#include <dvbpsi/dr_40.h>
#include <dvbpsi/dr_41.h>
#include <dvbpsi/dr_47.h>
#include <dvbpsi/dr_48.h>
#include <dvbpsi/dr_4d.h>
#include <dvbpsi/dr_4e.h>
#include <dvbpsi/dr_55.h>
#include <dvbpsi/dr_58.h>
#include <dvbpsi/dr_83.h>
#include <dvbpsi/dr_56.h>
#include <dvbpsi/dr_59.h>

using namespace mpegcore;
using namespace dvbtest;

namespace {

// Renders the table and returns a copy of the section, so the bytes no longer depend on the
// table's buffer. Running the MPEG CRC over a section together with its own CRC field gives 0,
// which checks the stored value without picking it out. Rendering also updates the table, such as
// its loop lengths, so the argument is not const. It suits tables that end in a CRC; the TDT test
// renders by hand.
template <class T>
std::vector<std::uint8_t> rendered(T& table)
{
    EXPECT_TRUE(table.RenderTable());
    const unsigned char* p = table.GetBuffer();
    std::vector<std::uint8_t> out(p, p + table.GetSizeBuffer());
    EXPECT_EQ(sectest::av_mpeg_crc(out.data(), out.size()), 0u) << "rendered CRC";
    return out;
}

// Parses a section into a new table. A failed read is reported with EXPECT and the table is still
// returned, so the caller's own assertions run on whatever was read. capacity goes to the table's
// constructor, and the tests pass the same value they gave the table that was rendered.
template <class T>
std::unique_ptr<T> read_back(std::vector<std::uint8_t>& bytes, std::size_t capacity = 1024)
{
    auto t = std::make_unique<T>(nullptr, capacity);
    ts_reader r(bytes.data(), bytes.size());
    EXPECT_TRUE(t->read(r));
    return t;
}

// g_ptr_array_index does no bounds check, so a missing array or a short one is turned into a null
// pointer here.
GstMpegtsDescriptor* gst_desc(GPtrArray* descriptors, guint i)
{
    return descriptors && i < descriptors->len ? static_cast<GstMpegtsDescriptor*>(g_ptr_array_index(descriptors, i))
                                               : nullptr;
}

}  // namespace

// Builds an SDT with two services, renders it and compares the three decoders field by field. The
// comparisons use the table read back, not the one that was filled in, so writing and reading are
// both exercised.
TEST(DvbOracles, SdtFieldsAgree)
{
    CSDT sdt(nullptr, 1024);
    // 0x42 marks the SDT of the actual transport stream, which is what GStreamer reports as
    // actual_ts further down.
    sdt.table_id = 0x42;
    sdt.section_syntax_indicator = 1;
    sdt.reserved = 3;
    sdt.transport_stream_id = 0x1234;
    sdt.reserved1 = 3;
    sdt.version_number = 5;
    sdt.current_next_indicator = 1;
    sdt.original_network_id = 0x2345;
    sdt.reserved_future_use1 = 0xFF;
    // Inserted out of order: the section carries them by ascending id.
    for (std::uint16_t id : {0x0102, 0x0101}) {
        auto s = std::make_shared<CServiceDescriptionSection>();
        s->service_id = id;
        s->reserved_future_use = 0x3F;
        // The two services get opposite schedule and CA flags and different running states, so a
        // decoder that mixed up the entries or the bits would disagree.
        s->EIT_schedule_flag = id == 0x0101;
        s->EIT_present_following_flag = 1;
        s->running_status = id == 0x0101 ? 4 : 1;
        s->free_CA_mode = id == 0x0102;
        s->descriptors_loop_length = 999;  // stale: rendering recomputes it
        if (id == 0x0101)
            load(s->descriptors, "48 11 01 06 56545072 6f76 08 4e657773 204f6e65  5f 04 00000028");
        else
            load(s->descriptors, "48 08 02 00 05 526164696f");
        sdt.sds[id] = s;
    }
    std::vector<std::uint8_t> bytes = rendered(sdt);
    // The service descriptor takes 2 + 17 bytes, its body being 1 + 1 + 6 + 1 + 8, and the private
    // data specifier takes 2 + 4, so 19 + 6 = 25 replaces the stale 999.
    ASSERT_EQ(sdt.sds.at(0x0101)->descriptors_loop_length, 25);
    auto ours = read_back<CSDT>(bytes);
    ASSERT_EQ(ours->sds.size(), 2u);
    EXPECT_EQ(ours->CRC, sdt.CRC);

    // The PID is passed along because a section does not contain it. SDT and BAT share 0x11 and
    // differ by table id.
    GstMpegtsSection* gs = gst_section(bytes, 0x11);
    ASSERT_NE(gs, nullptr);
    const GstMpegtsSDT* g = gst_mpegts_section_get_sdt(gs);
    ASSERT_NE(g, nullptr);
    // Both libraries use a general name for the 16-bit id after the section length; in an SDT it
    // is the transport stream id.
    EXPECT_EQ(gs->subtable_extension, ours->transport_stream_id);
    EXPECT_EQ(gs->version_number, ours->version_number);
    EXPECT_EQ(g->original_network_id, ours->original_network_id);
    EXPECT_TRUE(g->actual_ts);
    ASSERT_EQ(g->services->len, 2u);

    Dvbpsi psi;
    psi.push_section(bytes, 0x11);
    ASSERT_NE(psi.sdt, nullptr);
    EXPECT_EQ(psi.sdt->i_extension, ours->transport_stream_id);
    EXPECT_EQ(psi.sdt->i_version, ours->version_number);
    EXPECT_EQ(psi.sdt->i_network_id, ours->original_network_id);
    ASSERT_EQ(count_list(psi.sdt->p_first_service), 2u);

    // The three results have different shapes: a map here, an array in GStreamer and a linked list
    // in libdvbpsi. They can be walked in step because the section carries the services by
    // ascending id, which is also the order of the map.
    dvbpsi_sdt_service_t* ps = psi.sdt->p_first_service;
    guint i = 0;
    for (const auto& item : ours->sds) {
        const CServiceDescriptionSection& s = *item.second;
        auto* gsv = static_cast<GstMpegtsSDTService*>(g_ptr_array_index(g->services, i++));
        SCOPED_TRACE(s.service_id);
        EXPECT_EQ(gsv->service_id, s.service_id);
        EXPECT_EQ(ps->i_service_id, s.service_id);
        // The double negation brings both sides to true or false, so integer flags and booleans
        // can be compared whatever type each library uses.
        EXPECT_EQ(!!gsv->EIT_schedule_flag, !!s.EIT_schedule_flag);
        EXPECT_EQ(ps->b_eit_schedule, !!s.EIT_schedule_flag);
        EXPECT_EQ(!!gsv->EIT_present_following_flag, !!s.EIT_present_following_flag);
        EXPECT_EQ(ps->b_eit_present, !!s.EIT_present_following_flag);
        EXPECT_EQ(unsigned(gsv->running_status), s.running_status);
        EXPECT_EQ(ps->i_running_status, s.running_status);
        EXPECT_EQ(!!gsv->free_CA_mode, !!s.free_CA_mode);
        EXPECT_EQ(ps->b_free_ca, !!s.free_CA_mode);
        // The counts are compared before any descriptor is fetched by position below.
        EXPECT_EQ(gsv->descriptors->len, s.descriptors.descriptor.size());
        EXPECT_EQ(count_list(ps->p_first_descriptor), s.descriptors.descriptor.size());

        auto sd = s.descriptors.find_as<service_descriptor>(0x48);
        ASSERT_TRUE(sd);
        GstMpegtsDVBServiceType type;
        gchar *name = nullptr, *provider = nullptr;
        // Position 0 works because each service was loaded with its 48 descriptor first. GStreamer
        // returns newly allocated UTF-8 strings, freed below; the names are plain ASCII, so they
        // can be compared with the raw bytes.
        ASSERT_TRUE(gst_mpegts_descriptor_parse_dvb_service(gst_desc(gsv->descriptors, 0), &type, &name, &provider));
        EXPECT_EQ(unsigned(type), sd->service_type);
        EXPECT_EQ(gstr(name), bytes_str(sd->service_name, sd->service_name_length));
        EXPECT_EQ(gstr(provider), bytes_str(sd->service_provider_name, sd->service_provider_name_length));
        g_free(name);
        g_free(provider);
        // The decoded structure belongs to the descriptor it came from and is released with it, so
        // there is no matching free here.
        dvbpsi_service_dr_t* pd = dvbpsi_DecodeServiceDr(ps->p_first_descriptor);
        ASSERT_NE(pd, nullptr);
        EXPECT_EQ(pd->i_service_type, sd->service_type);
        EXPECT_EQ(bytes_str(pd->i_service_name, pd->i_service_name_length),
                  bytes_str(sd->service_name, sd->service_name_length));
        EXPECT_EQ(bytes_str(pd->i_service_provider_name, pd->i_service_provider_name_length),
                  bytes_str(sd->service_provider_name, sd->service_provider_name_length));
        // Just service 0x0101 has this descriptor, as its second one, hence index 1; the other
        // service skips the block.
        if (auto pds = s.descriptors.find_as<private_data_specifier_descriptor>(0x5F)) {
            guint32 specifier = 0;
            guint8* priv = nullptr;
            guint8 plen = 0;
            ASSERT_TRUE(gst_mpegts_descriptor_parse_dvb_private_data_specifier(gst_desc(gsv->descriptors, 1),
                                                                               &specifier, &priv, &plen));
            EXPECT_EQ(specifier, pds->private_data_specifier);
            // No private bytes follow the four of the specifier, and g_free accepts a null
            // pointer, so the call is right whether or not something was allocated.
            g_free(priv);
        }
        // Must stay at the end of the body: moved up, it would pair the descriptors of the next
        // service with this one.
        ps = ps->p_next;
    }
    // g and the services taken from it belong to the section, so the reference is dropped after
    // their last use.
    gst_mpegts_section_unref(gs);
}

// Follows the same path for a NIT: descriptors for the network itself, then two transport streams
// whose T2 descriptors use the long and the short form.
TEST(DvbOracles, NitFieldsAgree)
{
    CNIT nit(nullptr, 1024);
    nit.table_id = 0x40;
    nit.section_syntax_indicator = 1;
    nit.reserved = 3;
    nit.network_id = 0x3001;
    nit.reserved1 = 3;
    nit.version_number = 7;
    nit.current_next_indicator = 1;
    nit.reserved_future_use = 0xF;
    nit.reserved_future_use1 = 0xF;
    // The network name fills the whole body, ten characters for 0a, with no length byte of its
    // own. The descriptor length is therefore used as the string length below.
    load(nit.descriptors, "40 0a 5654204e6574776f726b");
    auto a = std::make_shared<CBaseTransportStream>();
    a->transport_stream_id = 0x1234;
    a->original_network_id = 0x2345;
    // Service list, logical channels, and a T2 delivery system descriptor
    // in its long form with one cell.
    load(a->descriptors, "41 06 0101 01 0102 02  83 08 0101 fc05 0102 7fff  7f 0d 04 01 0002 03 04 0001 000f4240 00");
    auto b = std::make_shared<CBaseTransportStream>();
    b->transport_stream_id = 0x1235;
    b->original_network_id = 0x2345;
    load(b->descriptors, "7f 04 04 02 0003");  // T2, short form
    // Unlike the services of the SDT, the transport streams sit in a sequence, and the checks
    // below rely on a coming before b.
    nit.transport_stream = {a, b};
    std::vector<std::uint8_t> bytes = rendered(nit);
    auto ours = read_back<CNIT>(bytes);
    ASSERT_EQ(ours->transport_stream.size(), 2u);
    // Each stream costs a 6-byte header plus its descriptors. The first has 8 + 10 + 15 = 33 bytes
    // of them and the second 2 + 4 = 6, so the loop is 51 bytes long.
    EXPECT_EQ(ours->transport_stream_loop_length, 6 + 33 + 6 + 6);

    GstMpegtsSection* gs = gst_section(bytes, 0x10);
    const GstMpegtsNIT* g = gst_mpegts_section_get_nit(gs);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->network_id, ours->network_id);
    // Follows from table id 0x40, which stands for the actual network.
    EXPECT_TRUE(g->actual_network);
    EXPECT_EQ(gs->version_number, ours->version_number);
    ASSERT_EQ(g->streams->len, 2u);

    Dvbpsi psi;
    psi.push_section(bytes, 0x10);
    ASSERT_NE(psi.nit, nullptr);
    EXPECT_EQ(psi.nit->i_network_id, ours->network_id);
    EXPECT_EQ(psi.nit->i_version, ours->version_number);
    ASSERT_EQ(count_list(psi.nit->p_first_ts), 2u);

    // Network name.
    auto nn = ours->descriptors.find_as<network_name_descriptor>(0x40);
    ASSERT_TRUE(nn);
    gchar* gname = nullptr;
    ASSERT_TRUE(gst_mpegts_descriptor_parse_dvb_network_name(gst_desc(g->descriptors, 0), &gname));
    EXPECT_EQ(gstr(gname), bytes_str(nn->char_, nn->descriptor_length));
    g_free(gname);
    dvbpsi_network_name_dr_t* pn = dvbpsi_DecodeNetworkNameDr(psi.nit->p_first_descriptor);
    ASSERT_NE(pn, nullptr);
    EXPECT_EQ(bytes_str(pn->i_name_byte, pn->i_name_length), bytes_str(nn->char_, nn->descriptor_length));

    dvbpsi_nit_ts_t* pts = psi.nit->p_first_ts;
    guint i = 0;
    for (const auto& e : ours->transport_stream) {
        auto* gst_ts = static_cast<GstMpegtsNITStream*>(g_ptr_array_index(g->streams, i++));
        SCOPED_TRACE(e->transport_stream_id);
        EXPECT_EQ(gst_ts->transport_stream_id, e->transport_stream_id);
        EXPECT_EQ(gst_ts->original_network_id, e->original_network_id);
        EXPECT_EQ(pts->i_ts_id, e->transport_stream_id);
        EXPECT_EQ(pts->i_orig_network_id, e->original_network_id);
        EXPECT_EQ(gst_ts->descriptors->len, e->descriptors.descriptor.size());
        EXPECT_EQ(count_list(pts->p_first_descriptor), e->descriptors.descriptor.size());

        // Just the first stream has a service list, and it is that stream's first descriptor. This
        // is why index 0 and the head of the libdvbpsi list can be used directly.
        if (auto sl = e->descriptors.find_as<service_list_descriptor>(0x41)) {
            GPtrArray* list = nullptr;
            ASSERT_TRUE(gst_mpegts_descriptor_parse_dvb_service_list(gst_desc(gst_ts->descriptors, 0), &list));
            dvbpsi_service_list_dr_t* pl = dvbpsi_DecodeServiceListDr(pts->p_first_descriptor);
            ASSERT_NE(pl, nullptr);
            ASSERT_EQ(list->len, sl->services.size());
            ASSERT_EQ(pl->i_service_count, sl->services.size());
            guint k = 0;
            for (const auto& s : sl->services) {
                auto* gi = static_cast<GstMpegtsDVBServiceListItem*>(g_ptr_array_index(list, k));
                EXPECT_EQ(gi->service_id, s.service_id);
                EXPECT_EQ(unsigned(gi->type), s.service_type);
                EXPECT_EQ(pl->i_service[k].i_service_id, s.service_id);
                EXPECT_EQ(pl->i_service[k].i_service_type, s.service_type);
                ++k;
            }
            // The caller owns the array GStreamer filled in, so it is released once the entries
            // have been compared.
            g_ptr_array_unref(list);
        }
        if (auto lc = e->descriptors.find_as<logical_channel_descriptor>(0x83)) {
            // Filled in place on the stack, so unlike the service list there is nothing to free.
            GstMpegtsLogicalChannelDescriptor glc;
            ASSERT_TRUE(gst_mpegts_descriptor_parse_logical_channel(gst_desc(gst_ts->descriptors, 1), &glc));
            // The logical channels are the second descriptor of the stream, so nth steps one along
            // the linked list to match index 1 in GStreamer's array.
            dvbpsi_lcn_dr_t* pl = dvbpsi_DecodeLCNDr(nth(pts->p_first_descriptor, 1));
            ASSERT_NE(pl, nullptr);
            ASSERT_EQ(glc.nb_channels, lc->m_listService.size());
            ASSERT_EQ(pl->i_number_of_entries, lc->m_listService.size());
            guint k = 0;
            for (const auto& s : lc->m_listService) {
                EXPECT_EQ(glc.channels[k].service_id, s.service_id);
                // The first entry is visible with channel 5 and the second hidden with channel
                // 1023, so both values of the flag are compared.
                EXPECT_EQ(!!glc.channels[k].visible_service, !!s.visible_service_flag);
                EXPECT_EQ(glc.channels[k].logical_channel_number, s.logical_channel_number);
                EXPECT_EQ(pl->p_entries[k].i_service_id, s.service_id);
                EXPECT_EQ(!!pl->p_entries[k].b_visible_service_flag, !!s.visible_service_flag);
                EXPECT_EQ(pl->p_entries[k].i_logical_channel_number, s.logical_channel_number);
                ++k;
            }
        }
        // Searched by class and not by tag, because 0x7F is shared by all extension descriptors.
        // The position is counted along the way so that GStreamer can be asked for the same
        // descriptor: 2 in the first stream, 0 in the second.
        std::shared_ptr<T2_delivery_system_descriptor> t2;
        guint t2index = 0;
        for (const auto& d : e->descriptors.descriptor) {
            if ((t2 = std::dynamic_pointer_cast<T2_delivery_system_descriptor>(d)))
                break;
            ++t2index;
        }
        ASSERT_TRUE(t2);
        GstMpegtsT2DeliverySystemDescriptor* gt2 = nullptr;
        ASSERT_TRUE(gst_mpegts_descriptor_parse_dvb_t2_delivery_system(gst_desc(gst_ts->descriptors, t2index), &gt2));
        EXPECT_EQ(gt2->plp_id, t2->plp_id);
        EXPECT_EQ(gt2->t2_system_id, t2->T2_system_id);
        // The second stream uses the short form, which ends after the system id, so these fields
        // exist in the first stream alone.
        if (t2->has_system_parameters()) {
            EXPECT_EQ(gt2->siso_miso, t2->SISO_MISO);
            // GStreamer converts the bandwidth code to hertz while this library keeps the code, so
            // each side is checked against its own constant. The byte 03 is 00 0000 11: SISO_MISO
            // 0, bandwidth code 0 and reserved bits 3.
            EXPECT_EQ(gt2->bandwidth, 8000000u);  // code 0
            EXPECT_EQ(t2->bandwidth, 0);
            EXPECT_EQ(!!gt2->other_frequency, !!t2->other_frequency_flag);
            EXPECT_EQ(!!gt2->tfs, !!t2->tfs_flag);
            ASSERT_EQ(gt2->cells->len, 1u);
            EXPECT_EQ(t2->cell_loop_bytes.size(), 7u);
            auto* cell = static_cast<GstMpegtsT2DeliverySystemCell*>(g_ptr_array_index(gt2->cells, 0));
            // The cell loop is one cell: id 0001, frequency 000f4240 and an empty subcell loop.
            // GStreamer splits it up, while the descriptor here keeps the seven bytes as they are.
            EXPECT_EQ(cell->cell_id, 1);
        }
        // The descriptor was allocated by the parse call and is freed on each pass, before the
        // next stream gets its own.
        gst_mpegts_t2_delivery_system_descriptor_free(gt2);
        pts = pts->p_next;
    }
    gst_mpegts_section_unref(gs);
}

// Does the same for a BAT with a bouquet name and two transport streams, each carrying a service
// list of a different length.
TEST(DvbOracles, BatFieldsAgree)
{
    CBAT bat(nullptr, 4096);
    bat.table_id = 0x4A;
    bat.section_syntax_indicator = 1;
    bat.reserved = 3;
    bat.bouquet_id = 0x4001;
    bat.reserved1 = 3;
    bat.version_number = 2;
    bat.current_next_indicator = 1;
    bat.reserved_future_use2 = 0xF;
    bat.reserved_future_use3 = 0xF;
    load(bat.descriptors, "47 0a 566f20426f7571756574");
    for (std::uint16_t ts : {0x1234, 0x1240}) {
        // The entries are held by unique_ptr, so an entry has to be filled before it is moved into
        // the list; e is empty after the push.
        auto e = std::make_unique<CBouquetAssociationStream>();
        e->transport_stream_id = ts;
        e->original_network_id = 0x2345;
        e->reserved_future_use = 0xF;
        load(e->descriptors, ts == 0x1234 ? "41 03 0101 01" : "41 06 0201 19 0202 02");
        e->transport_descriptors_length = 1;  // stale: rendering recomputes it
        bat.BouquetAssociationStreamList.push_back(std::move(e));
    }
    std::vector<std::uint8_t> bytes = rendered(bat);
    auto ours = read_back<CBAT>(bytes, 4096);
    ASSERT_EQ(ours->BouquetAssociationStreamList.size(), 2u);
    // The second stream's list is 2 + 6 = 8 bytes long, which shows that the stale 1 was replaced
    // in the rendered section.
    EXPECT_EQ(ours->BouquetAssociationStreamList.back()->transport_descriptors_length, 8);

    // Same PID as the SDT; table id 0x4A is what makes it a BAT.
    GstMpegtsSection* gs = gst_section(bytes, 0x11);
    const GstMpegtsBAT* g = gst_mpegts_section_get_bat(gs);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(gs->subtable_extension, ours->bouquet_id);
    ASSERT_EQ(g->streams->len, 2u);
    Dvbpsi psi;
    psi.push_section(bytes, 0x11);
    ASSERT_NE(psi.bat, nullptr);
    EXPECT_EQ(psi.bat->i_extension, ours->bouquet_id);
    EXPECT_EQ(psi.bat->i_version, ours->version_number);
    ASSERT_EQ(count_list(psi.bat->p_first_ts), 2u);

    auto bn = ours->descriptors.find_as<bouquet_name_descriptor>(0x47);
    ASSERT_TRUE(bn);
    // The bouquet name is kept as a vector that knows its own size, unlike the network name, which
    // needs descriptor_length.
    const std::string name(bn->character.begin(), bn->character.end());
    gchar* gname = nullptr;
    ASSERT_TRUE(gst_mpegts_descriptor_parse_dvb_bouquet_name(gst_desc(g->descriptors, 0), &gname));
    EXPECT_EQ(gstr(gname), name);
    g_free(gname);
    dvbpsi_bouquet_name_dr_t* pb = dvbpsi_DecodeBouquetNameDr(psi.bat->p_first_descriptor);
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(bytes_str(pb->i_char, pb->i_name_length), name);

    dvbpsi_bat_ts_t* pts = psi.bat->p_first_ts;
    guint i = 0;
    for (const auto& e : ours->BouquetAssociationStreamList) {
        auto* gst_ts = static_cast<GstMpegtsBATStream*>(g_ptr_array_index(g->streams, i++));
        EXPECT_EQ(gst_ts->transport_stream_id, e->transport_stream_id);
        EXPECT_EQ(gst_ts->original_network_id, e->original_network_id);
        EXPECT_EQ(pts->i_ts_id, e->transport_stream_id);
        EXPECT_EQ(pts->i_orig_network_id, e->original_network_id);
        auto sl = e->descriptors.find_as<service_list_descriptor>(0x41);
        ASSERT_TRUE(sl);
        dvbpsi_service_list_dr_t* pl = dvbpsi_DecodeServiceListDr(pts->p_first_descriptor);
        ASSERT_NE(pl, nullptr);
        EXPECT_EQ(pl->i_service_count, sl->services.size());
        // Just the first entry is compared in detail, along with the count; the service list
        // entries get their full comparison in the NIT test.
        EXPECT_EQ(pl->i_service[0].i_service_id, sl->services.front().service_id);
        pts = pts->p_next;
    }
    gst_mpegts_section_unref(gs);
}

// Compares an EIT with two events. The first has three descriptors and the second none, so an
// empty descriptor loop is part of the section too.
TEST(DvbOracles, EitFieldsAgree)
{
    CEIT eit(nullptr, 4096);
    eit.table_id = 0x4E;
    eit.section_syntax_indicator = 1;
    eit.reserved = 3;
    eit.service_id = 0x0101;
    eit.reserved1 = 3;
    eit.version_number = 9;
    eit.current_next_indicator = 1;
    eit.section_number = 0;
    eit.last_section_number = 0;
    eit.transport_stream_id = 0x1234;
    eit.original_network_id = 0x2345;
    eit.segment_last_section_number = 0;
    eit.last_table_id = 0x4E;
    auto e1 = std::make_shared<CEventInfo>();
    e1->event_id = 1;
    e1->start_time = 0xC079124500ull;  // 1993-10-13 12:45:00
    // Durations are BCD digits for hours, minutes and seconds, so 0x013000 is 01:30:00, or 5400
    // seconds, and not the integer value of the literal. The start time holds its time of day in
    // the same way, below a 16-bit day number.
    e1->duration = 0x013000;
    e1->running_status = 4;
    load(e1->descriptors, "4d 0e 656e67 05 5469746c65 04 54657874 "
                          "4e 18 01 656e67 0e 03 446972 05 536d697468 00 02 5859 04 4d6f7265 "
                          "55 04 474252 08");
    e1->descriptors_loop_length = 3;  // stale: rendering recomputes it
    auto e2 = std::make_shared<CEventInfo>();
    e2->event_id = 2;
    e2->start_time = 0xC079134500ull;
    e2->duration = 0x000500;
    e2->running_status = 1;
    e2->free_CA_mode = 1;
    eit.eventInfo = {e1, e2};
    std::vector<std::uint8_t> bytes = rendered(eit);
    auto ours = read_back<CEIT>(bytes, 4096);
    ASSERT_EQ(ours->eventInfo.size(), 2u);
    // The three descriptors take 2 + 14, 2 + 24 and 2 + 4 bytes, 48 in all, in place of the stale
    // 3.
    EXPECT_EQ(ours->eventInfo.front()->descriptors_loop_length, 16 + 26 + 6);

    GstMpegtsSection* gs = gst_section(bytes, 0x12);
    const GstMpegtsEIT* g = gst_mpegts_section_get_eit(gs);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(gs->subtable_extension, ours->service_id);
    EXPECT_EQ(g->transport_stream_id, ours->transport_stream_id);
    EXPECT_EQ(g->original_network_id, ours->original_network_id);
    EXPECT_EQ(g->segment_last_section_number, ours->segment_last_section_number);
    EXPECT_EQ(g->last_table_id, ours->last_table_id);
    // Table id 0x4E is the present/following table of the actual stream; the schedule tables have
    // other ids.
    EXPECT_TRUE(g->present_following);
    ASSERT_EQ(g->events->len, 2u);

    Dvbpsi psi;
    // libdvbpsi's EIT decoder hands a subtable out once a section of it
    // comes round again, as it would in a stream.
    psi.push_section(bytes, 0x12);
    psi.push_section(bytes, 0x12);
    ASSERT_NE(psi.eit, nullptr);
    EXPECT_EQ(psi.eit->i_extension, ours->service_id);
    EXPECT_EQ(psi.eit->i_ts_id, ours->transport_stream_id);
    EXPECT_EQ(psi.eit->i_network_id, ours->original_network_id);
    EXPECT_EQ(psi.eit->i_last_table_id, ours->last_table_id);
    ASSERT_EQ(count_list(psi.eit->p_first_event), 2u);

    dvbpsi_eit_event_t* pe = psi.eit->p_first_event;
    guint i = 0;
    for (const auto& e : ours->eventInfo) {
        SCOPED_TRACE(e->event_id);
        auto* ge = static_cast<GstMpegtsEITEvent*>(g_ptr_array_index(g->events, i++));
        EXPECT_EQ(ge->event_id, e->event_id);
        EXPECT_EQ(pe->i_event_id, e->event_id);
        // libdvbpsi passes on the packed start time and duration, so they are compared as raw
        // values. GStreamer converts both, so its results are compared with the conversion
        // functions of CEventInfo, which tests those functions as well.
        EXPECT_EQ(pe->i_start_time, e->start_time);
        EXPECT_EQ(pe->i_duration, e->duration);
        EXPECT_EQ(std::int64_t(ge->duration), CEventInfo::duration_to_sec(e->duration));
        // Checked first because epoch_of on the next line is given this pointer.
        ASSERT_NE(ge->start_time, nullptr);
        EXPECT_EQ(epoch_of(ge->start_time), CEventInfo::start_time_to_time_t(e->start_time));
        EXPECT_EQ(unsigned(ge->running_status), e->running_status);
        EXPECT_EQ(pe->i_running_status, e->running_status);
        EXPECT_EQ(!!ge->free_CA_mode, !!e->free_CA_mode);
        EXPECT_EQ(pe->b_free_ca, !!e->free_CA_mode);
        EXPECT_EQ(ge->descriptors->len, e->descriptors.descriptor.size());
        pe = pe->p_next;
    }

    // The first event is the one with descriptors. They were loaded in the order 4d, 4e, 55, and
    // the positions 0, 1 and 2 below depend on that order.
    const CEventInfo& first = *ours->eventInfo.front();
    auto* ge = static_cast<GstMpegtsEITEvent*>(g_ptr_array_index(g->events, 0));
    dvbpsi_descriptor_t* pd = psi.eit->p_first_event->p_first_descriptor;

    auto se = first.descriptors.find_as<short_event_descriptor>(0x4D);
    ASSERT_TRUE(se);
    gchar *lang = nullptr, *name = nullptr, *text = nullptr;
    // The three strings are allocated by GStreamer and owned by the test, which frees them after
    // the comparison.
    ASSERT_TRUE(gst_mpegts_descriptor_parse_dvb_short_event(gst_desc(ge->descriptors, 0), &lang, &name, &text));
    EXPECT_EQ(gstr(lang), bytes_str(se->ISO_639_language_code, 3));
    EXPECT_EQ(gstr(name), bytes_str(se->event_name_char, se->event_name_length));
    EXPECT_EQ(gstr(text), bytes_str(se->text_char, se->text_length));
    g_free(lang);
    g_free(name);
    g_free(text);
    dvbpsi_short_event_dr_t* pse = dvbpsi_DecodeShortEventDr(pd);
    ASSERT_NE(pse, nullptr);
    EXPECT_EQ(bytes_str(pse->i_event_name, pse->i_event_name_length),
              bytes_str(se->event_name_char, se->event_name_length));
    EXPECT_EQ(bytes_str(pse->i_text, pse->i_text_length), bytes_str(se->text_char, se->text_length));

    auto xe = first.descriptors.find_as<extended_event_descriptor>(0x4E);
    ASSERT_TRUE(xe);
    // The count must match in all three results before the loop below uses one index for them.
    ASSERT_EQ(xe->items.size(), 2u);
    GstMpegtsExtendedEventDescriptor* gx = nullptr;
    ASSERT_TRUE(gst_mpegts_descriptor_parse_dvb_extended_event(gst_desc(ge->descriptors, 1), &gx));
    // The byte 01 holds number 0 in the high nibble and last number 1 in the low one.
    EXPECT_EQ(gx->descriptor_number, xe->descriptor_number);
    EXPECT_EQ(gx->last_descriptor_number, xe->last_descriptor_number);
    ASSERT_EQ(gx->items->len, xe->items.size());
    // nth walks from the event's first descriptor to the second, the same one GStreamer was asked
    // for by index.
    dvbpsi_extended_event_dr_t* px = dvbpsi_DecodeExtendedEventDr(nth(pd, 1));
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(std::size_t(px->i_entry_count), xe->items.size());
    // The first item is Dir and Smith. The second has an empty description and the text XY, so the
    // empty string is compared in all three decoders as well.
    for (std::size_t k = 0; k < xe->items.size(); ++k) {
        const auto& it = xe->items[k];
        const std::string desc(it.item_description_char.begin(), it.item_description_char.end());
        const std::string item(it.item_char.begin(), it.item_char.end());
        auto* gi = static_cast<GstMpegtsExtendedEventItem*>(g_ptr_array_index(gx->items, k));
        EXPECT_EQ(gstr(gi->item_description), desc);
        EXPECT_EQ(gstr(gi->item), item);
        EXPECT_EQ(bytes_str(px->i_item_description[k], px->i_item_description_length[k]), desc);
        EXPECT_EQ(bytes_str(px->i_item[k], px->i_item_length[k]), item);
    }
    const std::string xtext(xe->text_char.begin(), xe->text_char.end());
    EXPECT_EQ(gstr(gx->text), xtext);
    EXPECT_EQ(bytes_str(px->i_text, px->i_text_length), xtext);
    // Frees the structure with its items and text, so it has to come after the last use of gx.
    gst_mpegts_extended_event_descriptor_free(gx);

    auto pr = first.descriptors.find_as<parental_rating_descriptor>(0x55);
    ASSERT_TRUE(pr);
    GPtrArray* ratings = nullptr;
    ASSERT_TRUE(gst_mpegts_descriptor_parse_dvb_parental_rating(gst_desc(ge->descriptors, 2), &ratings));
    ASSERT_EQ(ratings->len, 1u);
    auto* gr = static_cast<GstMpegtsDVBParentalRatingItem*>(g_ptr_array_index(ratings, 0));
    // GStreamer is compared on the country code alone; the rating value is compared with libdvbpsi
    // below.
    EXPECT_EQ(gstr(gr->country_code), bytes_str(pr->parentals[0].country_code, 3));
    g_ptr_array_unref(ratings);
    dvbpsi_parental_rating_dr_t* ppr = dvbpsi_DecodeParentalRatingDr(nth(pd, 2));
    ASSERT_NE(ppr, nullptr);
    EXPECT_EQ(ppr->i_ratings_number, 1);
    EXPECT_EQ(ppr->p_parental_rating[0].i_rating, pr->parentals[0].rating);
    gst_mpegts_section_unref(gs);
}

// Uses one calendar time for both tables. The TDT is just a time, while the TOT adds descriptors
// and a CRC, so they take slightly different routes through the helpers.
TEST(DvbOracles, TdtAndTotFieldsAgree)
{
    // Zeroed first so that the members not set below have defined values. tm_year counts from 1900
    // and tm_mon from 0, so the time is 2024-05-01 10:20:30.
    struct tm cal {};
    cal.tm_year = 2024 - 1900;
    cal.tm_mon = 4;
    cal.tm_mday = 1;
    cal.tm_hour = 10;
    cal.tm_min = 20;
    cal.tm_sec = 30;
    // timegm reads the fields as UTC; mktime would apply the local zone of the machine and make
    // the expected value depend on it.
    const std::time_t t = timegm(&cal);
    CTDT tdt(CEventInfo::time_t_to_start_time(t), nullptr, 1024);
    std::vector<std::uint8_t> tdtBytes;
    // Rendered without the helper because a TDT has no CRC, so the check for a zero remainder
    // would not apply.
    ASSERT_TRUE(tdt.RenderTable());
    tdtBytes.assign(tdt.GetBuffer(), tdt.GetBuffer() + tdt.GetSizeBuffer());
    // Three header bytes and five of time. In the header 70 70 05 the second byte is 0 1 11 0000:
    // syntax indicator 0, the reserved_future_use bit, two reserved bits and the top of the
    // length, which is 5. The time bytes are put back into the expected text as they are, since
    // the decoders below check them.
    ASSERT_EQ(tdtBytes.size(), 8u);
    // reserved_future_use is 1 in the TDT.
    EXPECT_EQ(vttest::to_hex(tdtBytes),
              "70 70 05 " + vttest::to_hex(std::vector<std::uint8_t>(tdtBytes.begin() + 3, tdtBytes.end())));

    GstMpegtsSection* gs = gst_section(tdtBytes, 0x14);
    // Returns a date and time owned by the caller, so it is released separately from the section.
    GstDateTime* gdt = gst_mpegts_section_get_tdt(gs);
    ASSERT_NE(gdt, nullptr);
    EXPECT_EQ(epoch_of(gdt), t);
    gst_date_time_unref(gdt);
    gst_mpegts_section_unref(gs);
    Dvbpsi psiTdt;
    psiTdt.push_section(tdtBytes, 0x14);
    // libdvbpsi reports a TDT through its TOT structure, so the result is found in tot for both
    // tables.
    ASSERT_NE(psiTdt.tot, nullptr);
    EXPECT_EQ(psiTdt.tot->i_utc_time, tdt.UTC_time);
    auto tdtBack = read_back<CTDT>(tdtBytes);
    // Goes from time_t to the packed form, through the section and back again, so the two
    // conversions must undo each other to the second.
    EXPECT_EQ(CEventInfo::start_time_to_time_t(tdtBack->UTC_time), t);

    CTOT tot(nullptr, 1024);
    tot.table_id = 0x73;
    tot.zero = 1;
    tot.reserved = 3;
    tot.UTC_time = CEventInfo::time_t_to_start_time(t);
    tot.reserved1 = 0xF;
    // Two entries of 13 bytes make 0x1a. The flag byte 02 is 000000 1 0, region 0 with polarity 0,
    // and 07 is 000001 1 1, region 1 with polarity 1, so both polarities are compared.
    load(tot.descriptors, "58 1a 474252 02 0100 c079010000 0000  444555 07 0130 c079020000 0200");
    std::vector<std::uint8_t> totBytes = rendered(tot);
    auto ours = read_back<CTOT>(totBytes);
    auto lto = ours->descriptors.find_as<local_time_offset_descriptor>(0x58);
    ASSERT_TRUE(lto);
    ASSERT_EQ(lto->m_listEntry.size(), 2u);

    gs = gst_section(totBytes, 0x14);
    const GstMpegtsTOT* g = gst_mpegts_section_get_tot(gs);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(epoch_of(g->utc_time), t);
    EXPECT_EQ(g->descriptors->len, 1u);
    gst_mpegts_section_unref(gs);

    // A second decoder is used so that a result left from the TDT cannot pass for the TOT.
    Dvbpsi psi;
    psi.push_section(totBytes, 0x14);
    ASSERT_NE(psi.tot, nullptr);
    EXPECT_EQ(psi.tot->i_utc_time, ours->UTC_time);
    dvbpsi_local_time_offset_dr_t* pl = dvbpsi_DecodeLocalTimeOffsetDr(psi.tot->p_first_descriptor);
    ASSERT_NE(pl, nullptr);
    ASSERT_EQ(pl->i_local_time_offsets_number, 2);
    int k = 0;
    for (const auto& e : lto->m_listEntry) {
        // k moves in step with the list here, since both keep the order of the entries in the
        // descriptor. The count of 2 was asserted on both sides beforehand.
        const dvbpsi_local_time_offset_t& p = pl->p_local_time_offset[k++];
        EXPECT_EQ(bytes_str(p.i_country_code, 3), bytes_str(e.country_code, 3));
        EXPECT_EQ(p.i_country_region_id, e.country_region_id);
        EXPECT_EQ(p.i_local_time_offset_polarity, e.local_time_offset_polarity);
        EXPECT_EQ(p.i_local_time_offset, e.local_time_offset);
        EXPECT_EQ(p.i_time_of_change, e.time_of_change);
        EXPECT_EQ(p.i_next_time_offset, e.next_time_offset);
    }
}

// Takes sections from a stream made by ffmpeg, so the input does not come from this library's own
// writer. It needs an ffmpeg program on the path with the lavfi source and the mpeg2video encoder.
TEST(DvbOracles, SectionsFromFfmpegStreams)
{
    char path[] = "/tmp/vt_dvb_ffmpeg_XXXXXX";
    // mkstemp creates the file and puts its unique name into path, so path must be a writable
    // array. The descriptor is closed at once because ffmpeg opens the file by name, and -y lets
    // it overwrite the empty file.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // The string goes through the shell, so the names with a space need their single quotes. The
    // ids are chosen to differ from one another, and +nit is needed because ffmpeg leaves the NIT
    // out unless asked.
    const std::string cmd = std::string("ffmpeg -y -hide_banner -loglevel error -f lavfi -i testsrc=size=64x48:rate=25 "
                                        "-t 0.5 -c:v mpeg2video -metadata service_name='VT News' "
                                        "-metadata service_provider='VT Provider' -mpegts_service_id 0x0101 "
                                        "-mpegts_transport_stream_id 0x1234 -mpegts_original_network_id 0x2345 "
                                        "-mpegts_flags +nit -f mpegts ") +
                            path;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::vector<std::uint8_t> ts = vttest::read_file(path);
    // Removed as soon as the bytes are in memory, so that a failed assertion further down does not
    // leave it behind.
    std::remove(path);

    auto sdts = sectest::sections_on_pid(ts, 0x11);
    ASSERT_FALSE(sdts.empty());
    // A stream repeats its tables, so the first section found is enough.
    auto sdt = read_back<CSDT>(sdts.front());
    EXPECT_EQ(sdt->transport_stream_id, 0x1234);
    EXPECT_EQ(sdt->original_network_id, 0x2345);
    // sds is keyed by service id; the count is asserted first because at() would throw if the
    // service were absent.
    ASSERT_EQ(sdt->sds.count(0x0101), 1u);
    auto sd = sdt->sds.at(0x0101)->descriptors.find_as<service_descriptor>(0x48);
    ASSERT_TRUE(sd);
    EXPECT_EQ(bytes_str(sd->service_name, sd->service_name_length), "VT News");
    EXPECT_EQ(bytes_str(sd->service_provider_name, sd->service_provider_name_length), "VT Provider");
    GstMpegtsSection* gs = gst_section(sdts.front(), 0x11);
    const GstMpegtsSDT* g = gst_mpegts_section_get_sdt(gs);
    ASSERT_NE(g, nullptr);
    // ffmpeg writes one service here, so index 0 below is the service looked up by id above.
    ASSERT_EQ(g->services->len, sdt->sds.size());
    auto* gsv = static_cast<GstMpegtsSDTService*>(g_ptr_array_index(g->services, 0));
    EXPECT_EQ(gsv->service_id, 0x0101);
    EXPECT_EQ(unsigned(gsv->running_status), sdt->sds.at(0x0101)->running_status);
    gst_mpegts_section_unref(gs);
    // Rendered again, ffmpeg's section comes back byte for byte.
    EXPECT_EQ(vttest::to_hex(rendered(*sdt)), vttest::to_hex(sdts.front()));

    auto nits = sectest::sections_on_pid(ts, 0x10);
    ASSERT_FALSE(nits.empty());
    auto nit = read_back<CNIT>(nits.front());
    Dvbpsi psi;
    psi.push_section(nits.front(), 0x10);
    ASSERT_NE(psi.nit, nullptr);
    EXPECT_EQ(psi.nit->i_network_id, nit->network_id);
    ASSERT_EQ(count_list(psi.nit->p_first_ts), nit->transport_stream.size());
    // Must precede the calls to front(), which are undefined on an empty container.
    ASSERT_FALSE(nit->transport_stream.empty());
    EXPECT_EQ(psi.nit->p_first_ts->i_ts_id, nit->transport_stream.front()->transport_stream_id);
    EXPECT_EQ(nit->transport_stream.front()->transport_stream_id, 0x1234);
    auto sl = nit->transport_stream.front()->descriptors.find_as<service_list_descriptor>(0x41);
    ASSERT_TRUE(sl);
    // The one service given on the command line must be the one entry in ffmpeg's service list.
    ASSERT_EQ(sl->services.size(), 1u);
    EXPECT_EQ(sl->services.front().service_id, 0x0101);
    // Equal bytes mean that reading kept reserved bits, descriptors and their order, and that
    // rendering arrives at the same lengths and CRC as ffmpeg.
    EXPECT_EQ(vttest::to_hex(rendered(*nit)), vttest::to_hex(nits.front()));
}

TEST(DvbOracles, ComponentDescriptorsAgree)
{
    // Teletext under both tags and subtitling, each decoded here, by
    // GStreamer and by libdvbpsi. (libdvbpsi's VBI data decoder does not
    // follow the service loop of the standard, so it is no oracle for 0x45.)
    const char* loops[] = {
        "56 0f 656e67 09 00 646575 11 88 667261 22 01",
        "46 05 656e67 49 88",
        "59 10 656e67 10 0001 0002 646575 20 0003 0004",
    };
    // Each text is a single descriptor, so it can go to the list whole and to the other two
    // decoders as tag, length and body.
    for (const char* text : loops) {
        SCOPED_TRACE(text);
        VTDescriptorList list(e_ts_desc_type);
        load(list, text);
        ASSERT_EQ(list.descriptor.size(), 1u);
        const std::vector<std::uint8_t> raw = vttest::hex(text);
        // raw[0] is the tag, raw[1] the length and the body starts at raw + 2.
        const std::uint8_t tag = raw[0];
        GstMpegtsDescriptor* gd = gst_mpegts_descriptor_from_custom(tag, raw.data() + 2, raw[1]);
        // The cast is there because libdvbpsi declares the data pointer as non-const.
        dvbpsi_descriptor_t* pd = dvbpsi_NewDescriptor(tag, raw[1], const_cast<std::uint8_t*>(raw.data() + 2));
        ASSERT_NE(gd, nullptr);
        ASSERT_NE(pd, nullptr);
        if (tag == 0x56 || tag == 0x46) {
            // Cast by class, because teletext_descriptor serves both 0x56 and 0x46; the tag check
            // that follows makes sure that the one read was kept.
            auto tt = std::dynamic_pointer_cast<teletext_descriptor>(list.descriptor.front());
            ASSERT_TRUE(tt);
            EXPECT_EQ(tt->descriptor_tag, tag);
            dvbpsi_teletext_dr_t* pt = dvbpsi_DecodeTeletextDr(pd);
            ASSERT_NE(pt, nullptr);
            ASSERT_EQ(pt->i_pages_number, tt->teletext_list.size());
            // GStreamer's teletext parser is asked under 0x56 alone, so the entry under 0x46 is
            // compared just with libdvbpsi.
            if (tag == 0x56) {
                ASSERT_EQ(gst_mpegts_descriptor_parse_dvb_teletext_nb(gd), tt->teletext_list.size());
            }
            guint k = 0;
            // An entry is five bytes: the language, then 5 bits of type, 3 of magazine and 8 of
            // page. For example 11 88 is 00010 001 and 88, so type 2, magazine 1 and page 0x88.
            for (const auto& item : tt->teletext_list) {
                EXPECT_EQ(bytes_str(pt->p_pages[k].i_iso6392_language_code, 3),
                          bytes_str(item.ISO_639_language_code, 3));
                EXPECT_EQ(pt->p_pages[k].i_teletext_type, item.teletext_type);
                EXPECT_EQ(pt->p_pages[k].i_teletext_magazine_number, item.teletext_magazine_number);
                EXPECT_EQ(pt->p_pages[k].i_teletext_page_number, item.teletext_page_number);
                if (tag == 0x56) {
                    gchar* lang = nullptr;
                    GstMpegtsDVBTeletextType type;
                    guint8 magazine = 0, page = 0;
                    // The parse call allocates a new language string for each index, which is why
                    // it is freed inside the loop.
                    ASSERT_TRUE(gst_mpegts_descriptor_parse_dvb_teletext_idx(gd, k, &lang, &type, &magazine, &page));
                    EXPECT_EQ(gstr(lang), bytes_str(item.ISO_639_language_code, 3));
                    EXPECT_EQ(unsigned(type), item.teletext_type);
                    EXPECT_EQ(magazine, item.teletext_magazine_number);
                    EXPECT_EQ(page, item.teletext_page_number);
                    g_free(lang);
                }
                ++k;
            }
        } else {
            auto st = std::dynamic_pointer_cast<subtitling_descriptor>(list.descriptor.front());
            ASSERT_TRUE(st);
            dvbpsi_subtitling_dr_t* ps = dvbpsi_DecodeSubtitlingDr(pd);
            ASSERT_NE(ps, nullptr);
            ASSERT_EQ(ps->i_subtitles_number, st->subtitling_list.size());
            ASSERT_EQ(gst_mpegts_descriptor_parse_dvb_subtitling_nb(gd), st->subtitling_list.size());
            guint k = 0;
            // An entry is eight bytes: three of language, one of type and two for each page id, so
            // the length 10, which is 16, holds two. The four ids are all different, which would
            // expose a swap of composition and ancillary pages.
            for (const auto& item : st->subtitling_list) {
                EXPECT_EQ(ps->p_subtitle[k].i_subtitling_type, item.subtitling_type);
                EXPECT_EQ(ps->p_subtitle[k].i_composition_page_id, item.composition_page_id);
                EXPECT_EQ(ps->p_subtitle[k].i_ancillary_page_id, item.ancillary_page_id);
                gchar* lang = nullptr;
                guint8 type = 0;
                guint16 composition = 0, ancillary = 0;
                ASSERT_TRUE(
                    gst_mpegts_descriptor_parse_dvb_subtitling_idx(gd, k, &lang, &type, &composition, &ancillary));
                // The language is checked against GStreamer alone in this branch, while the other
                // fields are checked against both libraries.
                EXPECT_EQ(gstr(lang), bytes_str(item.ISO_639_language_code, 3));
                EXPECT_EQ(type, item.subtitling_type);
                EXPECT_EQ(composition, item.composition_page_id);
                EXPECT_EQ(ancillary, item.ancillary_page_id);
                g_free(lang);
                ++k;
            }
        }
        gst_mpegts_descriptor_free(gd);
        // This also releases the teletext or subtitling structure decoded from pd, so it comes
        // after the comparisons.
        dvbpsi_DeleteDescriptors(pd);
    }
}

// Turns the direction round: libdvbpsi builds the sections, this library reads them and then must
// render the same bytes. This shows that the reader does not depend on habits of the writer here.
TEST(DvbOracles, SectionsWrittenByLibdvbpsiReadHere)
{
    dvbpsi_t* h = dvbpsi_new(nullptr, DVBPSI_MSG_NONE);
    ASSERT_NE(h, nullptr);

    // EIT: two events, one with a short event descriptor.
    dvbpsi_eit_t* eit = dvbpsi_eit_new(0x4E, 0x0101, 3, true, 0x1234, 0x2345, 0, 0x4E);
    // Just the body, 3 + 1 + 5 + 1 + 4 = 14 bytes; the tag and the length are passed as separate
    // arguments when it is added.
    std::vector<std::uint8_t> shortEvent = vttest::hex("656e67 05 5469746c65 04 54657874");
    dvbpsi_eit_event_t* ev = dvbpsi_eit_event_add(eit, 7, 0xC079124500ull, 0x013000, 4, false, 0);
    dvbpsi_eit_event_descriptor_add(ev, 0x4D, std::uint8_t(shortEvent.size()), shortEvent.data());
    // All bits set in the start time and the duration is the DVB marker for undefined values,
    // which the reader must recognise and still write back unchanged.
    dvbpsi_eit_event_add(eit, 8, 0xFFFFFFFFFFull, 0xFFFFFF, 1, true, 0);
    dvbpsi_psi_section_t* es = dvbpsi_eit_sections_generate(h, eit, 0x4E);
    ASSERT_NE(es, nullptr);
    // i_length counts the bytes after the length field, so the 3 bytes of table id and length are
    // added to get the whole section.
    std::vector<std::uint8_t> eitBytes(es->p_data, es->p_data + es->i_length + 3);
    // The generated sections own the data just copied, so they are released after the copy is
    // made.
    dvbpsi_DeletePSISections(es);
    dvbpsi_eit_delete(eit);

    auto ours = read_back<CEIT>(eitBytes, 4096);
    EXPECT_EQ(ours->service_id, 0x0101);
    EXPECT_EQ(ours->version_number, 3);
    EXPECT_EQ(ours->transport_stream_id, 0x1234);
    EXPECT_EQ(ours->original_network_id, 0x2345);
    ASSERT_EQ(ours->eventInfo.size(), 2u);
    const CEventInfo& e1 = *ours->eventInfo.front();
    const CEventInfo& e2 = *ours->eventInfo.back();
    EXPECT_EQ(e1.event_id, 7);
    EXPECT_EQ(e1.start_time, 0xC079124500ull);
    EXPECT_EQ(e1.duration, 0x013000u);
    EXPECT_EQ(e1.running_status, 4);
    auto se = e1.descriptors.find_as<short_event_descriptor>(0x4D);
    ASSERT_TRUE(se);
    EXPECT_EQ(bytes_str(se->event_name_char, se->event_name_length), "Title");
    EXPECT_EQ(bytes_str(se->text_char, se->text_length), "Text");
    EXPECT_TRUE(e2.is_start_time_undefined());
    EXPECT_TRUE(e2.is_duration_undefined());
    EXPECT_EQ(e2.free_CA_mode, 1);
    // The comparison covers the CRC, the reserved bits and the undefined time fields, none of
    // which were set on this side.
    EXPECT_EQ(vttest::to_hex(rendered(*ours)), vttest::to_hex(eitBytes));

    // SDT: one service with a service descriptor.
    dvbpsi_sdt_t* sdt = dvbpsi_sdt_new(0x42, 0x1234, 4, true, 0x2345);
    // Schedule is true and present/following false, so a reader that exchanged the two
    // neighbouring bits would fail.
    dvbpsi_sdt_service_t* sv = dvbpsi_sdt_service_add(sdt, 0x0101, true, false, 4, false);
    std::vector<std::uint8_t> service = vttest::hex("01 02 5650 03 4f6e65");
    dvbpsi_sdt_service_descriptor_add(sv, 0x48, std::uint8_t(service.size()), service.data());
    dvbpsi_psi_section_t* ss = dvbpsi_sdt_sections_generate(h, sdt);
    ASSERT_NE(ss, nullptr);
    // Copied before the section is deleted, with the same 3 header bytes added as for the EIT.
    std::vector<std::uint8_t> sdtBytes(ss->p_data, ss->p_data + ss->i_length + 3);
    dvbpsi_DeletePSISections(ss);
    dvbpsi_sdt_delete(sdt);

    auto sdtOurs = read_back<CSDT>(sdtBytes);
    EXPECT_EQ(sdtOurs->transport_stream_id, 0x1234);
    EXPECT_EQ(sdtOurs->version_number, 4);
    EXPECT_EQ(sdtOurs->original_network_id, 0x2345);
    ASSERT_EQ(sdtOurs->sds.count(0x0101), 1u);
    const CServiceDescriptionSection& s = *sdtOurs->sds.at(0x0101);
    EXPECT_EQ(s.EIT_schedule_flag, 1);
    EXPECT_EQ(s.EIT_present_following_flag, 0);
    EXPECT_EQ(s.running_status, 4);
    auto sd = s.descriptors.find_as<service_descriptor>(0x48);
    ASSERT_TRUE(sd);
    EXPECT_EQ(bytes_str(sd->service_name, sd->service_name_length), "One");
    EXPECT_EQ(bytes_str(sd->service_provider_name, sd->service_provider_name_length), "VP");
    EXPECT_EQ(vttest::to_hex(rendered(*sdtOurs)), vttest::to_hex(sdtBytes));
    // The handle was used to generate both tables, so it is deleted after the last of them.
    dvbpsi_delete(h);
}
