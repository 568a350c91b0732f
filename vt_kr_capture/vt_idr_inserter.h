#pragma once
// Tells the AVC encoders downstream of the video pad ("vtmcavcencoder"
// elements) at which frames SCTE-104 splice points fall, through their
// "chapter-list" pointer property, so that they start an IDR frame there.
#include <gst/gst.h>

#include <cstdint>
#include <list>

struct klvanc_splice_request_data;

class vt_idr_inserter {
public:
    // One "chapter-list" entry; a record is three of them, filled ones
    // first, the others {0xFFFFFFFF, 0}. The encoder copies the record
    // during the property set.
    struct chapter_entry {
        uint32_t frame;
        uint32_t kind;
    };
    static constexpr uint32_t cKindIDR = 8;
    static constexpr uint32_t cNoFrame = 0xFFFFFFFF;

    vt_idr_inserter() = default;
    ~vt_idr_inserter();
    vt_idr_inserter(const vt_idr_inserter&) = delete;
    vt_idr_inserter& operator=(const vt_idr_inserter&) = delete;

    // Capture start: keeps the frame rate and finds the encoders that the
    // video pad reaches. Capture stop, after the threads are joined:
    // releases them.
    void start_inspector(GstPad* pPad, double dFps);
    void stop_inspector();
    void find_encoders(GstPad* pPad);

    // Called by the video thread just before it pushes frame nFrameIndex;
    // nothing without a splice request.
    void force_encoder_idr(unsigned long nFrameIndex, const klvanc_splice_request_data* pSrdScte104);

    void setEncoderIDR(unsigned long nCurrFrameIndex, unsigned long nFrameIndex);
    void setEncoderIDR(unsigned long nCurrFrameIndex, unsigned long nInFrameIndex, unsigned long nOutFrameIndex);
    void setEncoderCancel();

    unsigned long convert_to_frame(unsigned short pre_roll_time) const;
    unsigned long brk_duration_to_frame(unsigned short duration) const;
    static bool is_mc_avc_encoder(GstElement* pElement);

    double fps() const { return m_dFps; }
    size_t encoder_count() const { return m_listAvcEncoder.size(); }

private:
    void find_encoders(GstPad* pPad, int depth);
    void set_record(const chapter_entry (&record)[3]);

    double m_dFps = 25.0;
    std::list<GstElement*> m_listAvcEncoder;
};
