/* The three exports as a host calls them, from C, on Linux and (cross-built)
 * on Windows: their worked examples, a job in each mode and in each input
 * and output format, the file check, the assist tool, and files written on
 * one platform read on the other.
 *
 *   exports_acceptance check DIR         cases; temporary files in DIR
 *   exports_acceptance write DIR         exchange files into DIR
 *   exports_acceptance read OTHER MINE   reads the exchange files OTHER holds
 *                                        (written on the other platform) and
 *                                        compares with what OTHER read of them
 *                                        and with MINE (written here)
 *
 * Expectations come from the description's examples or are computed here
 * from the samples the program generated, never from the libraries. */
#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <oskel/brevast.h>
#include <oskel/ondrel.h>

#define SAMPLES 1000
#define PATH_CAPACITY 1024
#define PI 3.14159265358979323846

static int failures = 0;
static int checks = 0;

static void expect(int ok, const char *what) {
    ++checks;
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

static const char *join(char *out, const char *folder, const char *name) {
    if (strlen(folder) + strlen(name) + 2 > PATH_CAPACITY) {
        fprintf(stderr, "path too long: %s\n", folder);
        exit(2);
    }
    sprintf(out, "%s/%s", folder, name);
    return out;
}

static int file_exists(const char *path) {
    FILE *f = fopen(path, "rb");
    if (f == NULL) return 0;
    fclose(f);
    return 1;
}

/* The test waveform: 13 tones in phase at the start, inside the band of
 * +-0.5 MHz at 10 MHz, so that the peak stands 11 dB above the mean power;
 * scaled to a peak envelope of `scale`. */
static void make_waveform(double *i_values, double *q_values, double scale) {
    int k, m;
    for (k = 0; k < SAMPLES; ++k) {
        double i_sum = 0.0, q_sum = 0.0;
        for (m = 2; m <= 38; m += 3) {
            const double phase = 2.0 * PI * (double)((m * k) % SAMPLES) / SAMPLES;
            i_sum += cos(phase);
            q_sum += sin(phase);
        }
        i_values[k] = scale * i_sum / 13.0;
        q_values[k] = scale * q_sum / 13.0;
    }
}

/* An input file as another program writes one: text mode, %.17g. */
static void write_text_input(const char *path, const double *i_values, const double *q_values, int n) {
    int k;
    FILE *f = fopen(path, "w");
    if (f == NULL) {
        fprintf(stderr, "cannot write %s\n", path);
        exit(2);
    }
    for (k = 0; k < n; ++k) fprintf(f, "%.17g,%.17g\n", i_values[k], q_values[k]);
    fclose(f);
}

/* Reads up to capacity pairs "a,b" from a text file; returns the count, or
 * -1 when the file does not open. */
static int read_text_pairs(const char *path, double *i_values, double *q_values, int capacity) {
    int n = 0;
    double a, b;
    FILE *f = fopen(path, "r");
    if (f == NULL) return -1;
    while (n < capacity && fscanf(f, "%lf,%lf", &a, &b) == 2) {
        i_values[n] = a;
        q_values[n] = b;
        ++n;
    }
    fclose(f);
    return n;
}

/* Reads a whole file in binary; returns its length, or -1. */
static long read_bytes(const char *path, char *out, long capacity) {
    long n;
    FILE *f = fopen(path, "rb");
    if (f == NULL) return -1;
    n = (long)fread(out, 1, (size_t)capacity, f);
    fclose(f);
    return n;
}

static char bytes_a[1 << 20];
static char bytes_b[1 << 20];

/* 1 when every line of a text file ends as the platform's text mode ends it:
 * CR LF on Windows, LF alone elsewhere; and lines >= 1. */
static int has_platform_line_ends(const char *path) {
    long k, lines = 0;
    const long n = read_bytes(path, bytes_a, sizeof bytes_a);
    if (n <= 0) return 0;
    for (k = 0; k < n; ++k) {
        if (bytes_a[k] == '\r') {
#if defined(_WIN32)
            if (k + 1 >= n || bytes_a[k + 1] != '\n') return 0;
#else
            return 0;
#endif
        } else if (bytes_a[k] == '\n') {
#if defined(_WIN32)
            if (k == 0 || bytes_a[k - 1] != '\r') return 0;
#endif
            ++lines;
        }
    }
    return lines > 0 && bytes_a[n - 1] == '\n';
}

/* 1 when two text files hold the same characters once CRs are dropped. */
static int same_text_ignoring_cr(const char *path_a, const char *path_b) {
    long na = read_bytes(path_a, bytes_a, sizeof bytes_a);
    long nb = read_bytes(path_b, bytes_b, sizeof bytes_b);
    long ia = 0, ib = 0;
    if (na < 0 || nb < 0) return 0;
    for (;;) {
        while (ia < na && bytes_a[ia] == '\r') ++ia;
        while (ib < nb && bytes_b[ib] == '\r') ++ib;
        if (ia == na || ib == nb) return ia == na && ib == nb;
        if (bytes_a[ia++] != bytes_b[ib++]) return 0;
    }
}

/* 1 when two tagged files are the same bytes but for the DATE tag's value. */
static int same_tagged_but_date(const char *path_a, const char *path_b) {
    const long na = read_bytes(path_a, bytes_a, sizeof bytes_a);
    const long nb = read_bytes(path_b, bytes_b, sizeof bytes_b);
    const char *date_a, *date_b, *end_a, *end_b;
    if (na <= 0 || nb <= 0 || na != nb || na >= (long)sizeof bytes_a) return 0;
    bytes_a[na] = '\0';
    bytes_b[nb] = '\0';
    date_a = strstr(bytes_a, "{DATE:");
    date_b = strstr(bytes_b, "{DATE:");
    if (date_a == NULL || date_b == NULL || date_a - bytes_a != date_b - bytes_b) return 0;
    end_a = strchr(date_a, '}');
    end_b = strchr(date_b, '}');
    if (end_a == NULL || end_b == NULL || end_a - bytes_a != end_b - bytes_b) return 0;
    return memcmp(bytes_a, bytes_b, (size_t)(date_a - bytes_a)) == 0 &&
           memcmp(end_a, end_b, (size_t)(na - (end_a - bytes_a))) == 0;
}

static double papr_db(const double *i_values, const double *q_values, int n) {
    double peak = 0.0, sum = 0.0;
    int k;
    for (k = 0; k < n; ++k) {
        const double p = i_values[k] * i_values[k] + q_values[k] * q_values[k];
        if (p > peak) peak = p;
        sum += p;
    }
    return 10.0 * log10(peak / (sum / n));
}

static Clipping_Settings base_settings(int32_t mode) {
    Clipping_Settings s;
    memset(&s, 0, sizeof s);
    s.Sampling_Freq = 10e6;
    s.Clip_Ratio = 0.8;
    s.Band_Upper = 0.5e6;
    s.Band_Lower = -0.5e6;
    s.Clip_Mode = mode;
    s.Sample_Count = 0;
    return s;
}

typedef struct Filecheck_Result {
    double sampling_frequency;
    int32_t marker[8];
    int32_t count;
    int32_t status;
} Filecheck_Result;

static Filecheck_Result file_check(const char *path, int32_t clear_only) {
    Filecheck_Result r;
    int k;
    r.sampling_frequency = -1.0;
    for (k = 0; k < 8; ++k) r.marker[k] = 77;
    r.count = -1;
    r.status = Oskel_Clipping_Filecheck(&r.sampling_frequency, &r.marker[0], &r.marker[1], &r.marker[2],
                                        &r.marker[3], &r.marker[4], &r.marker[5], &r.marker[6], &r.marker[7],
                                        &r.count, clear_only, path);
    return r;
}

/* One line of the file check's outputs, for comparing two platforms. */
static void describe_file_check(const Filecheck_Result *r, char *out) {
    sprintf(out, "%d %.17g %d %d %d %d %d %d %d %d %d", (int)r->status, r->sampling_frequency, (int)r->marker[0],
            (int)r->marker[1], (int)r->marker[2], (int)r->marker[3], (int)r->marker[4], (int)r->marker[5],
            (int)r->marker[6], (int)r->marker[7], (int)r->count);
}

static int32_t clip(Clipping_Settings *s, int32_t in_format, int32_t out_format, const char *in, const char *out,
                    double *probability, double *level) {
    return Oskel_Clipping_Tool(s, probability, level, in_format, out_format, in, out);
}

/* Copies a waveform file to text unchanged: mode 0 at ratio 1.0 limits no
 * component, so the text holds exactly the samples the reader delivered. */
static int32_t to_text(int32_t in_format, const char *in, const char *out, int32_t *count) {
    double probability[CCDF_BINS], level[CCDF_BINS];
    Clipping_Settings s = base_settings(0);
    int32_t status;
    s.Clip_Ratio = 1.0;
    status = clip(&s, in_format, 1, in, out, probability, level);
    *count = s.Sample_Count;
    return status;
}

static double i_in[SAMPLES], q_in[SAMPLES], i_codes[SAMPLES], q_codes[SAMPLES];
static double i_out[SAMPLES + 1], q_out[SAMPLES + 1];

static void check_rejections(const char *dir) {
    char out[PATH_CAPACITY];
    double probability[CCDF_BINS], level[CCDF_BINS];
    Clipping_Settings s = base_settings(3);
    join(out, dir, "rejected.txt");
    remove(out);
    s.Clip_Ratio = 0.5;
    expect(clip(&s, 0, 2, "no-such-input", out, probability, level) ==
               (int32_t)(CLIP_FLAG_REJECTED | CLIP_FLAG_CLIP_RATIO | CLIP_FLAG_CLIP_MODE | CLIP_FLAG_OUTPUT_FORMAT),
           "flag word for ratio 0.5, mode 3, output format 2");
    expect(!file_exists(out), "a rejected job writes nothing");

    /* Mode 0 checks none of the frequencies: the job gets as far as the
     * missing input. */
    s = base_settings(0);
    s.Sampling_Freq = 1e9;
    s.Band_Lower = 2e6;
    s.Band_Upper = 1e6;
    s.IF_Freq = 5e8;
    expect(clip(&s, 1, 1, "no-such-input", out, probability, level) == CLIP_STATUS_FILE,
           "mode 0 passes validation; missing input is 100");
    expect(!file_exists(out), "no output after a missing input");
}

/* A job in each mode, from each input format to each output format. */
static void check_job_matrix(const char *dir) {
    char text_in[PATH_CAPACITY], tagged_in[PATH_CAPACITY], codes[PATH_CAPACITY], out[PATH_CAPACITY];
    double probability[CCDF_BINS], level[CCDF_BINS];
    int32_t count = 0;
    int mode, in_format, out_format, k;

    make_waveform(i_in, q_in, 1.0);
    write_text_input(join(text_in, dir, "input.txt"), i_in, q_in, SAMPLES);
    /* The tagged input holds the waveform as 14-bit codes; its samples, as
     * the reader delivers them, are whole numbers -8192 ... 8191. */
    {
        Clipping_Settings s = base_settings(0);
        s.Clip_Ratio = 1.0;
        expect(clip(&s, 1, 0, text_in, join(tagged_in, dir, "input.wv"), probability, level) == 0,
               "text to tagged");
    }
    expect(to_text(0, tagged_in, join(codes, dir, "codes.txt"), &count) == 0 && count == SAMPLES,
           "tagged input to text");
    expect(read_text_pairs(codes, i_codes, q_codes, SAMPLES) == SAMPLES, "codes read back");
    {
        /* The codes, as the quantiser's formula gives them from the peak
         * component magnitude P: trunc((v / (P + 1e-12) + 1) 0.5 16383),
         * read back less 8192. */
        double peak = 0.0;
        int same = 1;
        for (k = 0; k < SAMPLES; ++k) {
            if (fabs(i_in[k]) > peak) peak = fabs(i_in[k]);
            if (fabs(q_in[k]) > peak) peak = fabs(q_in[k]);
        }
        for (k = 0; k < SAMPLES; ++k) {
            const double ci = (double)(int32_t)((i_in[k] / (peak + 1e-12) + 1.0) * 0.5 * 16383.0) - 8192.0;
            const double cq = (double)(int32_t)((q_in[k] / (peak + 1e-12) + 1.0) * 0.5 * 16383.0) - 8192.0;
            same = same && i_codes[k] == ci && q_codes[k] == cq;
        }
        expect(same, "tagged samples are the quantiser's codes");
    }

    for (mode = 0; mode <= 1; ++mode) {
        for (in_format = 0; in_format <= 1; ++in_format) {
            for (out_format = 0; out_format <= 1; ++out_format) {
                char what[200];
                const double *i_ref = in_format == 0 ? i_codes : i_in;
                const double *q_ref = in_format == 0 ? q_codes : q_in;
                Clipping_Settings s = base_settings(mode);
                int32_t status;
                s.Marker1_Mode = 1;
                s.Marker1_Segment1 = 101;
                s.Marker1_Segment2 = 50;
                s.Marker2_Mode = 2;
                s.Marker2_Segment1 = 50;
                s.Marker2_Segment2 = 50;
                join(out, dir, out_format == 0 ? "job.wv" : "job.txt");
                status = clip(&s, in_format, out_format, in_format == 0 ? tagged_in : text_in, out, probability,
                              level);
                sprintf(what, "mode %d, input format %d, output format %d", mode, in_format, out_format);
                expect(status == 0, what);
                expect(s.Sample_Count == SAMPLES, "sample count written back");
                expect(s.Bandwidth_Ratio == 20, "ratio derived from 1 MHz at 10 MHz is 20");
                {
                    /* A complementary sum from the top bin down, over bins
                     * of rising power; the peak lies in the top bin. */
                    int ccdf_ok = probability[CCDF_BINS - 1] > 0.0;
                    for (k = 1; k < CCDF_BINS; ++k)
                        ccdf_ok = ccdf_ok && probability[k] <= probability[k - 1] && level[k] > level[k - 1];
                    expect(ccdf_ok, "CCDF falls with the level");
                }
                if (out_format == 0) {
                    const Filecheck_Result r = file_check(out, 0);
                    expect(r.status == 0 && r.count == SAMPLES && r.sampling_frequency == 10e6,
                           "tagged output: count and sampling frequency");
                    expect(r.marker[0] == 100 && r.marker[1] == 50 && r.marker[2] == 850 && r.marker[3] == 1,
                           "marker 1 segments 101, 50 become 100, 50, 850");
                    expect(r.marker[4] == 50 && r.marker[5] == 50 && r.marker[6] == 900 && r.marker[7] == 2,
                           "marker 2 negative 50, 50, 900");
                    continue;
                }
                expect(has_platform_line_ends(out), "text output has the platform's line ends");
                expect(read_text_pairs(out, i_out, q_out, SAMPLES + 1) == SAMPLES, "text output holds N pairs");
                if (mode == 0) {
                    /* Each component limited to 0.8 of the peak envelope. */
                    double peak = 0.0, worst = 0.0;
                    for (k = 0; k < SAMPLES; ++k) {
                        const double e = sqrt(i_ref[k] * i_ref[k] + q_ref[k] * q_ref[k]);
                        if (e > peak) peak = e;
                    }
                    for (k = 0; k < SAMPLES; ++k) {
                        const double t = 0.8 * peak;
                        const double ei = i_ref[k] > t ? t : i_ref[k] < -t ? -t : i_ref[k];
                        const double eq = q_ref[k] > t ? t : q_ref[k] < -t ? -t : q_ref[k];
                        if (fabs(ei - i_out[k]) > worst) worst = fabs(ei - i_out[k]);
                        if (fabs(eq - q_out[k]) > worst) worst = fabs(eq - q_out[k]);
                    }
                    expect(worst <= 1e-9 * peak, "mode 0 clips each component at 0.8 of the peak envelope");
                } else {
                    const double before = papr_db(i_ref, q_ref, SAMPLES), after = papr_db(i_out, q_out, SAMPLES);
                    if (!(after < before - 0.5)) printf("PAPR %.3f dB before, %.3f dB after\n", before, after);
                    expect(after < before - 0.5, "mode 1 lowers the PAPR");
                }
            }
        }
    }

    /* A real IF signal in text: the quadrature column is all zeros. */
    {
        Clipping_Settings s = base_settings(1);
        int zeros = 1;
        s.IF_Output = 1;
        s.IF_Freq = 2e6;
        expect(clip(&s, 1, 1, text_in, join(out, dir, "if.txt"), probability, level) == 0, "IF output job");
        expect(read_text_pairs(out, i_out, q_out, SAMPLES + 1) == SAMPLES, "IF output holds N pairs");
        for (k = 0; k < SAMPLES; ++k) zeros = zeros && q_out[k] == 0.0;
        expect(zeros, "IF output has a zero quadrature column");
        remove(out);
    }

    /* An existing output is replaced whole: a longer file of the same name
     * leaves nothing behind. */
    {
        FILE *f = fopen(join(out, dir, "job.txt"), "w");
        Clipping_Settings s = base_settings(0);
        for (k = 0; k < 3 * SAMPLES && f != NULL; ++k) fputs("9.9999999999e+99,9.9999999999e+99\n", f);
        if (f != NULL) fclose(f);
        expect(clip(&s, 1, 1, text_in, out, probability, level) == 0, "job over an existing file");
        expect(read_text_pairs(out, i_out, q_out, SAMPLES + 1) == SAMPLES, "the replaced file holds N pairs only");
    }

    /* No power at all: the CCDF fails (4), the file is still written. */
    {
        char zero_in[PATH_CAPACITY];
        static double zeros_i[SAMPLES], zeros_q[SAMPLES];
        Clipping_Settings s = base_settings(0);
        write_text_input(join(zero_in, dir, "zeros.txt"), zeros_i, zeros_q, SAMPLES);
        join(out, dir, "zeros_out.txt");
        remove(out);
        expect(clip(&s, 1, 1, zero_in, out, probability, level) == CLIP_STATUS_CCDF, "all-zero input gives 4");
        expect(read_text_pairs(out, i_out, q_out, SAMPLES + 1) == SAMPLES, "output written after a CCDF failure");
        remove(zero_in);
        remove(out);
    }
    remove(text_in);
    remove(tagged_in);
    remove(codes);
    remove(join(out, dir, "job.txt"));
    remove(join(out, dir, "job.wv"));
}

/* The file check's examples: what the header of a file written by the
 * clipping tool says. */
static void check_file_check(const char *dir) {
    static const struct {
        int32_t marker1_mode, m1s1, m1s2, marker2_mode, m2s1, m2s2;
        int32_t expected[8];
    } cases[] = {
        {1, 100, 200, 2, 50, 50, {100, 200, 700, 1, 50, 50, 900, 2}},
        {1, 100, 200, 0, 50, 50, {100, 200, 700, 1, 0, 0, 0, 0}},
        /* Marker 2 alone stands where marker 1 is looked for: none found. */
        {0, 100, 200, 1, 50, 50, {0, 0, 0, 0, 0, 0, 0, 0}},
        /* Negative marker 1 with positive marker 2 is written MARKER2 first. */
        {2, 100, 200, 1, 50, 50, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    char text_in[PATH_CAPACITY], out[PATH_CAPACITY];
    double probability[CCDF_BINS], level[CCDF_BINS];
    size_t c;
    int k;
    make_waveform(i_in, q_in, 1.0);
    write_text_input(join(text_in, dir, "check_input.txt"), i_in, q_in, SAMPLES);
    join(out, dir, "check.wv");
    for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        Clipping_Settings s = base_settings(0);
        Filecheck_Result r;
        int same = 1;
        s.Sampling_Freq = 153.6e6;
        s.Marker1_Mode = cases[c].marker1_mode;
        s.Marker1_Segment1 = cases[c].m1s1;
        s.Marker1_Segment2 = cases[c].m1s2;
        s.Marker2_Mode = cases[c].marker2_mode;
        s.Marker2_Segment1 = cases[c].m2s1;
        s.Marker2_Segment2 = cases[c].m2s2;
        expect(clip(&s, 1, 0, text_in, out, probability, level) == 0, "file check example written");
        r = file_check(out, 0);
        for (k = 0; k < 8; ++k) same = same && r.marker[k] == cases[c].expected[k];
        expect(r.status == 0 && r.sampling_frequency == 153600000.0 && r.count == SAMPLES,
               "file check: 153.6 MHz, 1000 samples");
        expect(same, "file check: marker outputs");
    }
    {
        const Filecheck_Result r = file_check("no-such-file.wv", 1);
        expect(r.status == 0 && r.marker[0] == 0 && r.marker[7] == 0 && r.sampling_frequency == -1.0 &&
                   r.count == -1,
               "clear only: markers cleared, frequency and count untouched");
    }
    {
        const Filecheck_Result r = file_check("no-such-file.wv", 0);
        expect(r.status == FILECHECK_STATUS_FAILED && r.marker[3] == 0 && r.sampling_frequency == -1.0 &&
                   r.count == -1,
               "missing file: -1, nothing but the cleared markers");
    }
    remove(text_in);
    remove(out);
}

/* The search's worked example and its variants. */
static void check_assist(void) {
    static const struct {
        int32_t rule, max_length;
        double max_out, min_out, spacing;
        int32_t status;
        double output_freq;
        int32_t total, blocks, factor;
    } cases[] = {
        {0, 100000, 10.5e6, 7.5e6, 12500.0, ASSIST_OK, 10e6, 40000, 4, 10},
        {1, 100000, 10.5e6, 7.5e6, 12500.0, ASSIST_OK, 8e6, 32000, 4, 8},
        {0, 3999, 10.5e6, 7.5e6, 12500.0, ASSIST_FALLBACK, 2e6, 4000, 2, 2},
        {1, 100000, 10.5e6, 0.9e6, 12500.0, ASSIST_FALLBACK, 2e6, 8000, 4, 2},
        {0, 100000, 1.9e6, 7.5e6, 12500.0, ASSIST_MAX_BELOW_TWICE, 0.0, 0, 0, 0},
        {0, 100000, 10.5e6, 7.5e6, 0.0, ASSIST_DEGENERATE, 0.0, 0, 0, 0},
    };
    size_t c;
    for (c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        Assist_Settings a;
        int32_t status;
        char what[120];
        memset(&a, 0, sizeof a);
        a.Base_Sampling_Freq = 1e6;
        a.Base_Length = 1000;
        a.Carrier_Spacing = cases[c].spacing;
        a.Max_Output_Freq = cases[c].max_out;
        a.Min_Output_Freq = cases[c].min_out;
        a.Max_Length = cases[c].max_length;
        a.Output_Freq_Rule = cases[c].rule;
        status = Oskel_MultiCarr_Assist_Tool(&a, 1);
        sprintf(what, "assist case %d: status %d", (int)c, (int)status);
        expect(status == cases[c].status, what);
        expect(a.Output_Sampling_Freq == cases[c].output_freq && a.Total_Length == cases[c].total &&
                   a.Block_Count == cases[c].blocks && a.Interpolation_Factor == cases[c].factor,
               "assist plan");
        if (cases[c].total > 0)
            expect(a.Freq_Resolution == cases[c].output_freq / cases[c].total, "assist frequency resolution");
    }
    {
        Assist_Settings a;
        memset(&a, 0, sizeof a);
        expect(Oskel_MultiCarr_Assist_Tool(&a, 0) == ASSIST_BAD_RATE_MODE, "assist rate mode 0");
        expect(Oskel_MultiCarr_Assist_Tool(NULL, 1) == ASSIST_NO_RECORD, "assist without a record");
    }
}

/* Under a process locale with a decimal comma the files are the same. */
static void check_foreign_locale(const char *dir) {
    static const char *names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "German_Germany.1252", "German",
                                  "deu"};
    char text_in[PATH_CAPACITY], plain[PATH_CAPACITY], foreign[PATH_CAPACITY], tagged[PATH_CAPACITY];
    double probability[CCDF_BINS], level[CCDF_BINS];
    size_t i;
    const char *found = NULL;
    Clipping_Settings s = base_settings(1);
    make_waveform(i_in, q_in, 1.0);
    write_text_input(join(text_in, dir, "locale_input.txt"), i_in, q_in, SAMPLES);
    expect(clip(&s, 1, 1, text_in, join(plain, dir, "locale_c.txt"), probability, level) == 0, "job in C");
    for (i = 0; i < sizeof names / sizeof names[0] && found == NULL; ++i) {
        if (setlocale(LC_ALL, names[i]) != NULL && localeconv()->decimal_point[0] == ',') found = names[i];
    }
    if (found == NULL) {
        setlocale(LC_ALL, "C");
        printf("no locale with a decimal comma here: the locale case did not run\n");
    } else {
        int32_t status;
        s = base_settings(1);
        status = clip(&s, 1, 1, text_in, join(foreign, dir, "locale_foreign.txt"), probability, level);
        printf("under %s: text job status %ld\n", found, (long)status);
        expect(status == 0, "job under a decimal-comma locale");
        s = base_settings(1);
        expect(clip(&s, 1, 0, text_in, join(tagged, dir, "locale.wv"), probability, level) == 0,
               "tagged job under a decimal-comma locale");
        {
            const Filecheck_Result r = file_check(tagged, 0);
            expect(r.sampling_frequency == 10e6, "sampling frequency read under a decimal-comma locale");
        }
        setlocale(LC_ALL, "C");
        expect(same_text_ignoring_cr(plain, foreign), "text output independent of the locale");
        remove(foreign);
        remove(tagged);
    }
    remove(text_in);
    remove(plain);
}

/* The exchange files: a mode-1 job's text and tagged output, and what this
 * platform reads from them (as text), and the file check's report. */
static int write_exchange(const char *dir) {
    char text_in[PATH_CAPACITY], text_out[PATH_CAPACITY], tagged_out[PATH_CAPACITY], path[PATH_CAPACITY];
    char line[200];
    double probability[CCDF_BINS], level[CCDF_BINS];
    int32_t count = 0;
    Clipping_Settings s = base_settings(1);
    FILE *f;
    Filecheck_Result r;
    make_waveform(i_in, q_in, 1.0);
    write_text_input(join(text_in, dir, "exchange_input.txt"), i_in, q_in, SAMPLES);
    expect(clip(&s, 1, 1, text_in, join(text_out, dir, "exchange.txt"), probability, level) == 0, "exchange text");
    expect(has_platform_line_ends(text_out), "exchange text has the platform's line ends");
    s = base_settings(1);
    s.Marker1_Mode = 1;
    s.Marker1_Segment1 = 10;
    s.Marker1_Segment2 = 20;
    expect(clip(&s, 1, 0, text_in, join(tagged_out, dir, "exchange.wv"), probability, level) == 0,
           "exchange tagged");
    expect(to_text(1, text_out, join(path, dir, "read_text.txt"), &count) == 0 && count == SAMPLES,
           "own text read");
    expect(to_text(0, tagged_out, join(path, dir, "read_tagged.txt"), &count) == 0 && count == SAMPLES,
           "own tagged file read");
    r = file_check(tagged_out, 0);
    f = fopen(join(path, dir, "file_check.txt"), "w");
    if (f == NULL) return 2;
    describe_file_check(&r, line);
    fprintf(f, "%s\n", line);
    fclose(f);
    remove(text_in);
    return 0;
}

static int read_exchange(const char *other, const char *mine) {
    char path[PATH_CAPACITY], theirs[PATH_CAPACITY], mine_path[PATH_CAPACITY];
    static double i_other[SAMPLES + 1], q_other[SAMPLES + 1];
    int32_t count = 0;
    int k;
    /* What this platform reads from the other's files is what the other
     * read from them: the same samples, written as the same digits. */
    expect(to_text(1, join(theirs, other, "exchange.txt"), join(path, mine, "other_text.txt"), &count) == 0 &&
               count == SAMPLES,
           "the other platform's text file read here");
    expect(same_text_ignoring_cr(path, join(theirs, other, "read_text.txt")),
           "the other platform's text file reads the same here");
    expect(has_platform_line_ends(path), "rewritten with this platform's line ends");
    remove(path);
    expect(to_text(0, join(theirs, other, "exchange.wv"), join(path, mine, "other_tagged.txt"), &count) == 0 &&
               count == SAMPLES,
           "the other platform's tagged file read here");
    expect(same_text_ignoring_cr(path, join(theirs, other, "read_tagged.txt")),
           "the other platform's tagged file reads the same here");
    remove(path);
    {
        const Filecheck_Result r = file_check(join(theirs, other, "exchange.wv"), 0);
        char line[400];
        FILE *f = fopen(join(path, other, "file_check.txt"), "r");
        const char *got = line + 200;
        line[0] = '\0';
        if (f != NULL) {
            if (fgets(line, 200, f) == NULL) line[0] = '\0';
            fclose(f);
        }
        describe_file_check(&r, line + 200);
        /* The other platform's line end is not ours. */
        line[strcspn(line, "\r\n")] = '\0';
        expect(strcmp(line, got) == 0, "the file check reports the same on both platforms");
        expect(r.marker[0] == 10 && r.marker[1] == 20 && r.marker[2] == SAMPLES - 30 && r.count == SAMPLES,
               "the other platform's markers");
    }
    /* Both platforms computed the same job: the same tagged file (the
     * codes, the PAPR values, the header's number text) and text equal to
     * rounding. */
    expect(same_tagged_but_date(join(theirs, other, "exchange.wv"), join(mine_path, mine, "exchange.wv")),
           "both platforms write the same tagged file but for its date");
    {
        double worst = 0.0, peak = 0.0;
        const int n_other = read_text_pairs(join(theirs, other, "exchange.txt"), i_other, q_other, SAMPLES + 1);
        const int n_mine = read_text_pairs(join(mine_path, mine, "exchange.txt"), i_out, q_out, SAMPLES + 1);
        expect(n_other == SAMPLES && n_mine == SAMPLES, "both exchange files hold N pairs");
        for (k = 0; k < SAMPLES && n_other == SAMPLES && n_mine == SAMPLES; ++k) {
            if (fabs(i_out[k]) > peak) peak = fabs(i_out[k]);
            if (fabs(i_out[k] - i_other[k]) > worst) worst = fabs(i_out[k] - i_other[k]);
            if (fabs(q_out[k] - q_other[k]) > worst) worst = fabs(q_out[k] - q_other[k]);
        }
        expect(worst <= 1e-9 * peak, "both platforms clip alike");
    }
    return 0;
}

int main(int argc, char **argv) {
    int status = 0;
    if (argc == 3 && strcmp(argv[1], "check") == 0) {
        check_rejections(argv[2]);
        check_job_matrix(argv[2]);
        check_file_check(argv[2]);
        check_assist();
        check_foreign_locale(argv[2]);
    } else if (argc == 3 && strcmp(argv[1], "write") == 0) {
        status = write_exchange(argv[2]);
    } else if (argc == 4 && strcmp(argv[1], "read") == 0) {
        status = read_exchange(argv[2], argv[3]);
    } else {
        fprintf(stderr, "usage: %s check DIR | write DIR | read OTHER MINE\n", argv[0]);
        return 2;
    }
    printf("%d checks, %d failed\n", checks, failures);
    return status != 0 ? status : failures == 0 ? 0 : 1;
}
