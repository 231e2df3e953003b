/* A C host: loads each library at run time, resolves its exports by name
 * and calls them once with arguments whose answer is fixed. */
#include <dlfcn.h>
#include <stdio.h>

#include <oskel/brevast.h>
#include <oskel/ondrel.h>

typedef int32_t (*Clipping_Tool_Fn)(Clipping_Settings *, double *, double *, int32_t, int32_t, const char *,
                                    const char *);
typedef int32_t (*Filecheck_Fn)(double *, int32_t *, int32_t *, int32_t *, int32_t *, int32_t *, int32_t *,
                                int32_t *, int32_t *, int32_t *, int32_t, const char *);
typedef int32_t (*Assist_Fn)(Assist_Settings *, int32_t);

static int failures = 0;

static void expect(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(int argc, char **argv) {
    void *brevast;
    void *ondrel;
    Clipping_Tool_Fn clip;
    Filecheck_Fn check;
    Assist_Fn assist;
    Clipping_Settings settings = {0};
    Assist_Settings plan = {0};
    double probability[CCDF_BINS];
    double level[CCDF_BINS];
    int32_t m[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    double fs = 5.0;
    int32_t count = 7;

    if (argc != 3) return 2;
    brevast = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    ondrel = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    expect(brevast != NULL, "dlopen brevast");
    expect(ondrel != NULL, "dlopen ondrel");
    if (brevast == NULL || ondrel == NULL) return 1;

    *(void **)(&clip) = dlsym(brevast, "Oskel_Clipping_Tool");
    *(void **)(&check) = dlsym(brevast, "Oskel_Clipping_Filecheck");
    *(void **)(&assist) = dlsym(ondrel, "Oskel_MultiCarr_Assist_Tool");
    expect(clip != NULL && check != NULL && assist != NULL, "resolve exports");
    expect(dlsym(brevast, "Oskel_MultiCarr_Assist_Tool") == NULL, "brevast does not carry the assist tool");
    if (clip == NULL || check == NULL || assist == NULL) return 1;

    settings.Clip_Ratio = 0.5;
    settings.Clip_Mode = 3;
    expect(clip(&settings, probability, level, 0, 2, "no-such-input", "no-such-output") ==
               (int32_t)(CLIP_FLAG_REJECTED | CLIP_FLAG_CLIP_RATIO | CLIP_FLAG_CLIP_MODE | CLIP_FLAG_OUTPUT_FORMAT),
           "clipping flag word");
    expect(clip(NULL, probability, level, 0, 0, "no-such-input", "no-such-output") == CLIP_STATUS_NO_RECORD &&
               CLIP_STATUS_NO_RECORD < 0,
           "clipping without a record");
    expect(check(NULL, &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7], &count, 1, "no-such-file") ==
               FILECHECK_STATUS_FAILED,
           "file check without a frequency variable");
    expect(check(&fs, &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7], &count, 1, "no-such-file") == 0,
           "file check clear only");
    expect(m[0] == 0 && m[7] == 0 && fs == 5.0 && count == 7, "file check cleared the markers only");
    expect(assist(&plan, 0) == ASSIST_BAD_RATE_MODE, "assist rate mode");

    dlclose(brevast);
    dlclose(ondrel);
    printf("%d passed, %d failed\n", 6 - failures, failures);
    return failures == 0 ? 0 : 1;
}
