#include "vt_kr_capture/vt_capture_frame.h"

void vt_capture_frame::clear()
{
    bValid = false;
    ptsStart = 0;
    ptsStop = 0;
    nSeq = 0;
    pDVBTeletextData = nullptr;
    nDVBTeletextSize = 0;
    pScte104Data = nullptr;
    nScte104Size = 0;
    pSrdScte104 = nullptr;
    pVBIData = nullptr;
    nVBISize = 0;
    bTimecode = false;
}
