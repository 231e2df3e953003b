/*
 * Brevast: one clip-and-filter pass that lowers the peak-to-average power
 * ratio of an I/Q waveform, and a header report of tagged waveform files.
 *
 * Plain C interface for host applications. Every pointer is owned by the
 * host; nothing is kept beyond a call. The functions share no state, so
 * concurrent calls on distinct records, arrays and files are safe.
 *
 * Calling convention: C (__cdecl, spelled OSKEL_CALL here). On Windows the
 * two functions are exported by brevast.dll under these plain names.
 * Paths are narrow strings in the C runtime's code page, passed to fopen
 * as they are.
 *
 * Threads: every export runs on the calling thread alone. It starts no
 * thread, takes no lock and reads no environment variable; everything it
 * needs arrives as an argument. (The in-memory C++ API, include/oskel/,
 * can split a job over threads of its own, with the same bytes.)
 */
#ifndef OSKEL_BREVAST_H
#define OSKEL_BREVAST_H

#include <stddef.h>
#include <stdint.h>

#include "oskel_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Number of power bins of the CCDF; length of both host CCDF arrays. */
#define CCDF_BINS 50

/* One clipping job. Five 64-bit reals, then ten signed 32-bit integers. */
typedef struct Clipping_Settings {
    double Sampling_Freq;   /* Hz; at most 2e8 when Clip_Mode is 1 */
    double Clip_Ratio;      /* fraction of the peak envelope, 0.7 ... 1.0 */
    double Band_Upper;      /* Hz, upper edge of the occupied band */
    double Band_Lower;      /* Hz, lower edge; not above Band_Upper in mode 1 */
    double IF_Freq;         /* Hz, -1e8 ... +1e8 in mode 1 */
    int32_t Marker1_Segment1; /* samples */
    int32_t Marker1_Segment2; /* samples */
    int32_t Marker2_Segment1; /* samples */
    int32_t Marker2_Segment2; /* samples */
    int32_t IF_Output;        /* 1: write a real IF signal; else complex */
    int32_t Bandwidth_Ratio;  /* 0: derive from the band edges (written back) */
    int32_t Sample_Count;     /* in: seed; out: samples read */
    int32_t Clip_Mode;        /* 0: component clipping; 1: gain curve + filter */
    int32_t Marker1_Mode;     /* 0 off, 1 positive, 2 negative */
    int32_t Marker2_Mode;     /* 0 off, 1 positive, 2 negative */
} Clipping_Settings;

OSKEL_STATIC_ASSERT(sizeof(Clipping_Settings) == 80, Clipping_Settings_size);
OSKEL_STATIC_ASSERT(offsetof(Clipping_Settings, Sampling_Freq) == 0, Clipping_Settings_Sampling_Freq_offset);
OSKEL_STATIC_ASSERT(offsetof(Clipping_Settings, Clip_Ratio) == 8, Clipping_Settings_Clip_Ratio_offset);
OSKEL_STATIC_ASSERT(offsetof(Clipping_Settings, Band_Upper) == 16, Clipping_Settings_Band_Upper_offset);
OSKEL_STATIC_ASSERT(offsetof(Clipping_Settings, Band_Lower) == 24, Clipping_Settings_Band_Lower_offset);
OSKEL_STATIC_ASSERT(offsetof(Clipping_Settings, IF_Freq) == 32, Clipping_Settings_IF_Freq_offset);
OSKEL_STATIC_ASSERT(offsetof(Clipping_Settings, Marker1_Segment1) == 40, Clipping_Settings_Marker1_Segment1_offset);
OSKEL_STATIC_ASSERT(offsetof(Clipping_Settings, Marker1_Segment2) == 44, Clipping_Settings_Marker1_Segment2_offset);
OSKEL_STATIC_ASSERT(offsetof(Clipping_Settings, Marker2_Segment1) == 48, Clipping_Settings_Marker2_Segment1_offset);
OSKEL_STATIC_ASSERT(offsetof(Clipping_Settings, Marker2_Segment2) == 52, Clipping_Settings_Marker2_Segment2_offset);
OSKEL_STATIC_ASSERT(offsetof(Clipping_Settings, IF_Output) == 56, Clipping_Settings_IF_Output_offset);
OSKEL_STATIC_ASSERT(offsetof(Clipping_Settings, Bandwidth_Ratio) == 60, Clipping_Settings_Bandwidth_Ratio_offset);
OSKEL_STATIC_ASSERT(offsetof(Clipping_Settings, Sample_Count) == 64, Clipping_Settings_Sample_Count_offset);
OSKEL_STATIC_ASSERT(offsetof(Clipping_Settings, Clip_Mode) == 68, Clipping_Settings_Clip_Mode_offset);
OSKEL_STATIC_ASSERT(offsetof(Clipping_Settings, Marker1_Mode) == 72, Clipping_Settings_Marker1_Mode_offset);
OSKEL_STATIC_ASSERT(offsetof(Clipping_Settings, Marker2_Mode) == 76, Clipping_Settings_Marker2_Mode_offset);

/* Flag bits of a rejected job; the returned word also has bit 31 set. */
#define CLIP_FLAG_SAMPLING_FREQ  0x001 /* mode 1: Sampling_Freq above 2e8 (or NaN) */
#define CLIP_FLAG_CLIP_RATIO     0x002 /* Clip_Ratio outside 0.7 ... 1.0 (or NaN) */
#define CLIP_FLAG_BAND_ORDER     0x004 /* mode 1: Band_Lower above Band_Upper */
#define CLIP_FLAG_IF_FREQ        0x008 /* mode 1: IF_Freq outside +-1e8 (or NaN) */
#define CLIP_FLAG_BAND_EDGES     0x010 /* mode 1, ratio 0: both band edges below 1e-12 */
#define CLIP_FLAG_CLIP_MODE      0x020 /* Clip_Mode neither 0 nor 1 */
#define CLIP_FLAG_MARKER_MODE    0x040 /* a marker mode outside 0 ... 2 */
#define CLIP_FLAG_INPUT_FORMAT   0x080 /* input_format neither 0 nor 1 */
#define CLIP_FLAG_OUTPUT_FORMAT  0x100 /* output_format neither 0 nor 1 */
#define CLIP_FLAG_REJECTED       0x80000000u

/* Statuses of Oskel_Clipping_Tool other than 0 and a flag word. */
#define CLIP_STATUS_ENGINE        1   /* the clip-and-filter pass failed (non-finite samples) */
#define CLIP_STATUS_FILTER_DESIGN 2   /* shaping filter design failed (Bandwidth_Ratio 0 or 1, or beyond 32 bits) */
#define CLIP_STATUS_CCDF          4   /* CCDF not measured (no power); output still written */
#define CLIP_STATUS_FILE          100 /* input unreadable or without a data section, changed between
                                         its two reads, or output not written */
#define CLIP_STATUS_MEMORY        200 /* a block could not be sized or allocated */
#define CLIP_STATUS_TOO_SHORT     300 /* mode 1 needs 95 samples, mode 0 needs 1 */
#define CLIP_STATUS_NOT_FINITE    400 /* NaN, infinity, or values whose powers overflow; nothing written */
/* Bit 31 alone, no flag bit: settings, ccdf_probability or ccdf_level_db is
 * null. Nothing is read or written. Negative like every rejection. */
#define CLIP_STATUS_NO_RECORD     INT32_MIN

/* Oskel_Clipping_Filecheck's status when a reading step failed or an output
 * pointer is null (0 otherwise). */
#define FILECHECK_STATUS_FAILED   (-1)

/*
 * Runs one clipping job from input_path to output_path.
 * input_format / output_format: 0 tagged waveform file, 1 text I/Q pairs.
 * ccdf_probability and ccdf_level_db each receive CCDF_BINS reals.
 * Returns 0, a flag word with bit 31 set, or one of the CLIP_STATUS_ values.
 * settings->Sample_Count and a derived settings->Bandwidth_Ratio are written back.
 *
 * The input is read twice (its length, then its samples); the second read
 * must find the same waveform, else CLIP_STATUS_FILE. A tagged input without
 * a data section is CLIP_STATUS_FILE whatever Sample_Count holds.
 * Sample values are refused with CLIP_STATUS_NOT_FINITE when they are NaN or
 * infinite, or when a component magnitude exceeds sqrt(DBL_MAX / (2 N)) (about
 * 1e151 for a million samples), where the powers of the statistics would
 * overflow; the same holds for the result before it is measured or written.
 *
 * Level dependence of mode 1: the knee of the gain curve divides a
 * dimensionless crest factor by the peak envelope in the input's own units,
 * so the same waveform clips differently at different levels. Tagged inputs
 * always carry the 14-bit scale (peak near 8191), where the curve behaves as
 * intended; a text input normalised to a peak near 1 is clipped far harder.
 * The in-memory API (oskel/clipping.hpp) and the oskel tool therefore scale
 * the input to a largest component magnitude of 8191 by default, run this
 * same job, and scale the result back to the input's RMS level, reporting
 * both gains; their raw mode runs the job on the values as given.
 */
OSKEL_EXPORT int32_t OSKEL_CALL Oskel_Clipping_Tool(Clipping_Settings *settings, double *ccdf_probability,
                                                    double *ccdf_level_db, int32_t input_format,
                                                    int32_t output_format, const char *input_path,
                                                    const char *output_path);

/*
 * Reports the header of a tagged waveform file. The eight marker outputs
 * are cleared first; sampling_frequency and sample_count are written only
 * when their tag is found. clear_only non-zero: clear and return 0 without
 * opening the file. Returns 0, or FILECHECK_STATUS_FAILED (-1) when any of
 * the three reading steps failed (file not opened, over-long token, unclosed
 * or invalid data section) or a pointer is null.
 */
OSKEL_EXPORT int32_t OSKEL_CALL Oskel_Clipping_Filecheck(double *sampling_frequency, int32_t *marker1_segment1,
                                                         int32_t *marker1_segment2, int32_t *marker1_segment3,
                                                         int32_t *marker1_polarity, int32_t *marker2_segment1,
                                                         int32_t *marker2_segment2, int32_t *marker2_segment3,
                                                         int32_t *marker2_polarity, int32_t *sample_count,
                                                         int32_t clear_only, const char *file_path);

#ifdef __cplusplus
}
#endif

#endif
