#pragma once
// The alarm record handed to the host, with the alarm codes and levels. The
// host stores and compares the numeric values: never renumber.
#include <cstdint>
#include <string>

enum VTAlarmLevel : std::uint32_t {
    vt_info_alarm = 0,
    vt_warning_alarm = 1,
    vt_error_alarm = 2,
};

enum VTAlarmCode : std::uint32_t {
    eAlarmUnknownCode = 0,

    // Graph state.
    eAlarmGraphState = 10,
    eAlarmGraphNone = 11,
    eAlarmGraphStopped = 12,
    eAlarmGraphError = 13,
    eAlarmHugeCPU = 22,
    eAlarmHugeMemory = 23,
    eAlarmNoSysMemory = 24,
    eAlarmGraphStateLast = 25,

    // Remuxer.
    eAlarmRemuxerBase = 100,
    eAlarmRemuxerNoInputData = 101,
    eAlarmRemuxerPMT = 103,
    eAlarmRemuxerSDT = 104,
    eAlarmRemuxerEIT = 105,
    eAlarmRemuxerNoInputTDT = 106,
    eAlarmRemuxerNoInputTOT = 107,
    eAlarmRemuxerOutputBuferOverflow = 110,
    eAlarmRemuxerStream = 111,
    eAlarmRemuxerInputCC = 112,
    eAlarmRemuxerInputTEI = 113,
    eAlarmRemuxerInputScrambler = 114,
    eAlarmRemuxerStreamEmpty = 116,
    eAlarmRemuxerOutputUnderflow = 120,
    eAlarmRemuxerOutputReset = 121,
    eAlarmRemuxerOutputOverflow = 122,
    eAlarmRemuxerServiceStateIsReserve = 131,
    eAlarmRemuxerServiceStateIsGOiCHS = 132,

    // Splicer.
    eAlarmSplicerBase = 200,

    // SDI playout.
    eAlarmRenderBase = 300,
    eAlarmRenderNoVideoInputData = 301,
    eAlarmRenderNoAudioInputData = 302,
    eAlarmRenderNoTeletextInputData = 303,
    eAlarmRenderNoVBIInputData = 304,
    eAlarmRenderOutputRestart = 305,
    eAlarmRenderOutputRepeat = 306,

    // SDI capture.
    eAlarmCaptureBase = 400,
    eAlarmCaptureNoVideoInputData = 401,
    eAlarmCaptureNoAudioInputData = 402,
    eAlarmCaptureNoTeletextInputData = 403,
    eAlarmCaptureNoVBIInputData = 404,
    eAlarmCaptureInputSyncLost = 405,
    eAlarmCaptureInputRepeat = 406,
    eAlarmCaptureInputDrop = 407,

    // ASI input.
    eAlarmASIInputBase = 500,
    eAlarmASIInputSyncLost = 501,
    eAlarmASIInputRawNoInputData = 502,
    eAlarmASIInputNoInputData = 503,

    // Device.
    eAlarmDeviceBase = 550,
    eAlarmDeviceErrorOnInit = 551,

    // GPI.
    eAlarmGPIBase = 600,
    eAlarmGPINotFound = 601,

    // IP input and output.
    eAlarmIPInOutBase = 700,
    eAlarmIPInputLinkDown = 701,
    eAlarmIPOutputLinkDown = 702,

    eAlarmLastCode = 999,
};

// One alarm as the host sees it. The host receives copies.
struct vt_alarm_data {
    std::string hash;  // identity: decimal text of the 64-bit hash of code, level, source, description
    VTAlarmCode code = eAlarmUnknownCode;
    bool active = false;  // the alarm condition holds now
    VTAlarmLevel level = vt_info_alarm;
    std::string source;     // the element's alarm source name
    std::string reg_time;   // UTC time of the last activation, "dd.MM.yyyy hh:mm:ss"; empty before
    std::string last_time;  // kept for the host's layout; nothing writes it
    std::string description;
    std::uint32_t count = 0;  // activations (no-data alarm) or incidents (counter) since creation or reset
    std::uint32_t stream_type = 0;
    std::uint32_t stream_pid = 0;
};
