/*
 * Ondrel: plans the output sampling frequency, length and block count of a
 * multi-carrier waveform built from repetitions of a base block.
 *
 * Plain C interface for host applications. The record is owned by the host;
 * nothing is kept beyond a call and no state is shared between calls.
 *
 * Calling convention: C (__cdecl, spelled OSKEL_CALL here). On Windows the
 * function is exported by ondrel.dll under this plain name.
 */
#ifndef OSKEL_ONDREL_H
#define OSKEL_ONDREL_H

#include <stddef.h>
#include <stdint.h>

#include "oskel_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One planning request. Seven 64-bit reals, then six signed 32-bit integers. */
typedef struct Assist_Settings {
    double Base_Sampling_Freq;   /* in, Hz */
    double Second_Sampling_Freq; /* in, Hz; rate mode 2 only */
    double Carrier_Spacing;      /* in, Hz */
    double Max_Output_Freq;      /* in, Hz */
    double Min_Output_Freq;      /* in, Hz; rule 1 */
    double Output_Sampling_Freq; /* out, Hz */
    double Freq_Resolution;      /* out, Hz: Output_Sampling_Freq / Total_Length */
    int32_t Base_Length;          /* in, samples at Base_Sampling_Freq, at least 1 */
    int32_t Max_Length;           /* in, samples at the working sampling frequency */
    int32_t Output_Freq_Rule;     /* in, 0 highest not above max, 1 lowest not below min */
    int32_t Total_Length;         /* out, samples at Output_Sampling_Freq */
    int32_t Block_Count;          /* out */
    int32_t Interpolation_Factor; /* out, Output_Sampling_Freq / Base_Sampling_Freq */
} Assist_Settings;

OSKEL_STATIC_ASSERT(sizeof(Assist_Settings) == 80, Assist_Settings_size);
OSKEL_STATIC_ASSERT(offsetof(Assist_Settings, Base_Sampling_Freq) == 0, Assist_Settings_Base_Sampling_Freq_offset);
OSKEL_STATIC_ASSERT(offsetof(Assist_Settings, Second_Sampling_Freq) == 8, Assist_Settings_Second_Sampling_Freq_offset);
OSKEL_STATIC_ASSERT(offsetof(Assist_Settings, Carrier_Spacing) == 16, Assist_Settings_Carrier_Spacing_offset);
OSKEL_STATIC_ASSERT(offsetof(Assist_Settings, Max_Output_Freq) == 24, Assist_Settings_Max_Output_Freq_offset);
OSKEL_STATIC_ASSERT(offsetof(Assist_Settings, Min_Output_Freq) == 32, Assist_Settings_Min_Output_Freq_offset);
OSKEL_STATIC_ASSERT(offsetof(Assist_Settings, Output_Sampling_Freq) == 40, Assist_Settings_Output_Sampling_Freq_offset);
OSKEL_STATIC_ASSERT(offsetof(Assist_Settings, Freq_Resolution) == 48, Assist_Settings_Freq_Resolution_offset);
OSKEL_STATIC_ASSERT(offsetof(Assist_Settings, Base_Length) == 56, Assist_Settings_Base_Length_offset);
OSKEL_STATIC_ASSERT(offsetof(Assist_Settings, Max_Length) == 60, Assist_Settings_Max_Length_offset);
OSKEL_STATIC_ASSERT(offsetof(Assist_Settings, Output_Freq_Rule) == 64, Assist_Settings_Output_Freq_Rule_offset);
OSKEL_STATIC_ASSERT(offsetof(Assist_Settings, Total_Length) == 68, Assist_Settings_Total_Length_offset);
OSKEL_STATIC_ASSERT(offsetof(Assist_Settings, Block_Count) == 72, Assist_Settings_Block_Count_offset);
OSKEL_STATIC_ASSERT(offsetof(Assist_Settings, Interpolation_Factor) == 76, Assist_Settings_Interpolation_Factor_offset);

/* Statuses of Oskel_MultiCarr_Assist_Tool. */
#define ASSIST_OK                 0
#define ASSIST_FALLBACK         (-50)  /* no candidate met the rule; fallback plan written */
#define ASSIST_NO_MEMORY         (-1)  /* work area not allocated; record untouched */
#define ASSIST_BAD_RATE_MODE     (-2)  /* rate_mode neither 1 nor 2; record untouched */
#define ASSIST_RATE_NOT_POSITIVE (-10) /* mode 2: a rate zero or negative; record untouched */
#define ASSIST_DEGENERATE        (-20) /* working rate or N' x spacing below 1; outputs zeroed */
#define ASSIST_RATE_NOT_WHOLE    (-40) /* mode 2: a rate not a whole number; record untouched */
#define ASSIST_TOO_LONG          (-60) /* scaled base length above Max_Length; record untouched */
#define ASSIST_MAX_BELOW_TWICE   (-70) /* Max_Output_Freq below twice the working rate; outputs zeroed */
#define ASSIST_BAD_BASE_LENGTH   (-80) /* Base_Length below 1; record untouched */
#define ASSIST_BAD_RULE          (-81) /* Output_Freq_Rule neither 0 nor 1; record untouched */
#define ASSIST_SPACING_ABOVE_RATE (-82) /* block to be shortened but Carrier_Spacing above the
                                           working rate (no whole sample per period); untouched */
#define ASSIST_OUT_OF_RANGE      (-83) /* a value or product leaves the signed 32-bit range;
                                          record untouched */
#define ASSIST_NO_RECORD         (-84) /* settings is a null pointer: there is no record */

/*
 * Plans a multi-carrier waveform. rate_mode 1: one sampling frequency;
 * 2: the least common multiple of the two. Returns one of the ASSIST_ values.
 * In rate mode 2 a base rate that passes the whole-number test (at most
 * 1e-12 above a whole number) counts as that whole number throughout, so
 * that Block_Count x Base_Length x Interpolation_Factor = Total_Length
 * holds for its plans. In rate mode 1 a base rate of exactly 0 skips the
 * length check and ends with ASSIST_DEGENERATE.
 */
OSKEL_EXPORT int32_t OSKEL_CALL Oskel_MultiCarr_Assist_Tool(Assist_Settings *settings, int32_t rate_mode);

#ifdef __cplusplus
}
#endif

#endif
