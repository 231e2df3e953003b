/* A C host that runs every export, on a short and a long waveform, in both
 * modes and both formats, with the call counter (call_counter.c) preloaded
 * and the environment full of settings a library might look for: no
 * export may start a thread, read the environment or take a lock. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <math.h>
#include <oskel/brevast.h>
#include <oskel/ondrel.h>
#include <stdio.h>
#include <string.h>

#include "tests/abi/call_counter.h"

/* dlsym checks no types, so these signatures must match the exports in order and width of
   parameters; a mismatch would still compile and go wrong only at the call. */
typedef int32_t (*Clipping_Tool_Fn)(Clipping_Settings*, double*, double*, int32_t, int32_t, const char*, const char*);
typedef int32_t (*Filecheck_Fn)(double*, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*,
                                int32_t*, int32_t, const char*);
typedef int32_t (*Assist_Fn)(Assist_Settings*, int32_t);

/* Resolved by main from the preloaded counter before the first export runs; check_counts calls
   through the pointer without testing it. */
static Oskel_Count_Calls_Fn count_calls;
static Oskel_Counted_Calls_Fn counted_calls;
static int failures = 0;
static int calls = 0;

/* Notes a failure and carries on, so one run reports every failing combination and main turns the
   total into the exit code. */
static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

/* Whatever the call did besides its work must have been none of these. */
static void check_counts(const char* what) {
    /* Call this after count_calls(0), as each caller does, so that the printing below falls
       outside the counted span. */
    const Oskel_Call_Counts c = counted_calls();
    /* Ends at 19 on a full run: for each of 2 lengths, 8 clipping calls and 1 file check, then 1
       assist call. */
    ++calls;
    if (c.pthread_create != 0 || c.clone != 0 || c.getenv != 0 || c.mutex_lock != 0) {
        fprintf(stderr, "FAILED: %s: %ld pthread_create, %ld clone, %ld getenv, %ld mutex lock calls\n", what,
                c.pthread_create, c.clone, c.getenv, c.mutex_lock);
        ++failures;
    }
}

/* A dozen carriers off the centre of the band, as I/Q text pairs. */
static int write_text_input(const char* path, long n) {
    FILE* f = fopen(path, "w");
    long k;
    int c;
    if (f == NULL) return 0;
    for (k = 0; k < n; ++k) {
        double i = 0.0, q = 0.0;
        for (c = 0; c < 12; ++c) {
            /* The carriers run from 0.05 to 0.1281 cycles per sample, which at the 10 MHz set in
               main is 0.5 to 1.281 MHz, inside the 0.4 to 1.6 MHz band. The squared index spreads
               the phases so the carriers do not all peak together at sample 0. */
            const double a = 6.283185307179586 * (0.05 + 0.0071 * c) * (double)k + 2.39996 * c * c;
            i += cos(a);
            q += sin(a);
        }
        /* Twelve unit carriers sum to at most 12 per component, so no value written exceeds 7200
           in magnitude. */
        fprintf(f, "%.12e,%.12e\n", 600.0 * i, 600.0 * q);
    }
    /* Buffered text may reach the disk only at the close, so a full disk can show up here and
       nowhere earlier. */
    return fclose(f) == 0;
}

int main(int argc, char** argv) {
    static const long lengths[2] = {300, 400000};
    char text_in[4096], tagged[4096], out[4096], what[256];
    void *brevast, *ondrel;
    Clipping_Tool_Fn clip;
    Filecheck_Fn check;
    Assist_Fn assist;
    int size, mode, input_format, output_format;

    if (argc != 4) return 2;
    *(void**)(&count_calls) = dlsym(RTLD_DEFAULT, "Oskel_Count_Calls");
    *(void**)(&counted_calls) = dlsym(RTLD_DEFAULT, "Oskel_Counted_Calls");
    /* Without the counter there is nothing to measure, so the run must fail here instead of
       passing with no evidence. */
    if (count_calls == NULL || counted_calls == NULL) {
        fprintf(stderr, "FAILED: the call counter is not preloaded (LD_PRELOAD)\n");
        return 1;
    }
    /* RTLD_NOW binds the library's functions at load, which keeps the loader's symbol lookups out
       of the counted calls. RTLD_LOCAL keeps one library's symbols from serving the other. */
    brevast = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    ondrel = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (brevast == NULL || ondrel == NULL) {
        fprintf(stderr, "FAILED: dlopen\n");
        return 1;
    }
    *(void**)(&clip) = dlsym(brevast, "Oskel_Clipping_Tool");
    *(void**)(&check) = dlsym(brevast, "Oskel_Clipping_Filecheck");
    *(void**)(&assist) = dlsym(ondrel, "Oskel_MultiCarr_Assist_Tool");
    if (clip == NULL || check == NULL || assist == NULL) return 1;

    for (size = 0; size < 2; ++size) {
        snprintf(text_in, sizeof text_in, "%s/in-%ld.txt", argv[3], lengths[size]);
        snprintf(tagged, sizeof tagged, "%s/in-%ld.wv", argv[3], lengths[size]);
        expect(write_text_input(text_in, lengths[size]), "write the text input");
        for (mode = 0; mode < 2; ++mode) {
            /* Counts down because the tagged input is itself an output of the text-input pass;
               counting up would ask for that file before it exists. */
            for (input_format = 1; input_format >= 0; --input_format) {
                for (output_format = 0; output_format < 2; ++output_format) {
                    Clipping_Settings s;
                    double probability[CCDF_BINS], level[CCDF_BINS];
                    int32_t status;
                    /* Cleared for each call because the export writes into the record: a
                       Sample_Count left by the previous call could otherwise satisfy the check
                       below. */
                    memset(&s, 0, sizeof s);
                    s.Sampling_Freq = 1e7;
                    s.Clip_Ratio = 0.75;
                    s.Band_Lower = 0.4e6;
                    s.Band_Upper = 1.6e6; /* off centre: both band shifts run in mode 1 */
                    s.IF_Freq = 2e6;
                    s.IF_Output = output_format;
                    s.Clip_Mode = mode;
                    s.Marker1_Mode = 1;
                    s.Marker1_Segment1 = 101;
                    s.Marker1_Segment2 = 50;
                    /* The first tagged output of each length is the next calls' tagged input. */
                    if (input_format == 1 && output_format == 0 && mode == 0) {
                        strcpy(out, tagged);
                    } else {
                        snprintf(out, sizeof out, "%s/out-%ld-%d-%d-%d", argv[3], lengths[size], mode, input_format,
                                 output_format);
                    }
                    snprintf(what, sizeof what, "clipping, %ld samples, mode %d, input %d, output %d", lengths[size],
                             mode, input_format, output_format);
                    /* Counting covers the export alone; the host's own file and string work stays
                       outside it. */
                    count_calls(1);
                    status = clip(&s, probability, level, input_format, output_format,
                                  input_format == 1 ? text_in : tagged, out);
                    count_calls(0);
                    /* An export that refused the job would make no forbidden call either, so the
                       status and the full sample count show that the work was really done. */
                    expect(status == 0 && s.Sample_Count == lengths[size], what);
                    check_counts(what);
                }
            }
        }
        {
            double fs = 0.0;
            int32_t m[8], count = 0, status;
            count_calls(1);
            status = check(&fs, &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7], &count, 0, tagged);
            count_calls(0);
            expect(status == 0 && count == lengths[size] && fs == 1e7 && m[0] == 100, "file check");
            check_counts("file check");
        }
    }
    {
        Assist_Settings plan;
        int32_t status;
        memset(&plan, 0, sizeof plan);
        plan.Base_Sampling_Freq = 1e6;
        plan.Carrier_Spacing = 12500;
        plan.Max_Output_Freq = 10.5e6;
        plan.Min_Output_Freq = 7.5e6;
        plan.Base_Length = 1000;
        plan.Max_Length = 100000;
        count_calls(1);
        status = assist(&plan, 1);
        count_calls(0);
        expect(status == ASSIST_OK && plan.Total_Length == 40000, "assist");
        check_counts("assist");
    }
    dlclose(brevast);
    dlclose(ondrel);
    printf("%d export calls, %d failures\n", calls, failures);
    return failures == 0 ? 0 : 1;
}
