/* A C host: loads each library at run time, resolves its exports by name
 * and calls them once with arguments whose answer is fixed. On Windows it
 * does so as a host there does: LoadLibraryA and GetProcAddress on the
 * plain, undecorated names. */
#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
/* Wraps the platform's loader in three small functions, so that main is the same code on Windows
   and elsewhere. main opens both libraries, turns the looked-up addresses into typed function
   pointers, and compares each result with a fixed value. Mismatches add to one shared failure
   count, which decides the exit code. The libraries stay open until the last call, since the
   pointers lead into them. */
typedef HMODULE Library;
static Library open_library(const char *path) { return LoadLibraryA(path); }
static void *find_symbol(Library library, const char *name) {
    FARPROC symbol = GetProcAddress(library, name);
    void *address;
    /* A function address as an object pointer, as dlsym hands it out. */
    memcpy(&address, &symbol, sizeof address);
    return address;
}
static void close_library(Library library) { FreeLibrary(library); }
#else
#include <dlfcn.h>
typedef void *Library;
/* RTLD_NOW binds every undefined function during the load, so a missing one fails here and not at
   a later call. RTLD_LOCAL keeps one library's symbols from satisfying references in the other. */
static Library open_library(const char *path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void *find_symbol(Library library, const char *name) { return dlsym(library, name); }
static void close_library(Library library) { dlclose(library); }
#endif

#include <oskel/brevast.h>
#include <oskel/ondrel.h>

/* Addresses arrive as void pointers, so the compiler cannot check these types against the exports.
   Arguments and calling convention must be kept in step with the headers by hand. */
typedef int32_t(OSKEL_CALL *Clipping_Tool_Fn)(Clipping_Settings *, double *, double *, int32_t, int32_t,
                                              const char *, const char *);
typedef int32_t(OSKEL_CALL *Filecheck_Fn)(double *, int32_t *, int32_t *, int32_t *, int32_t *, int32_t *,
                                          int32_t *, int32_t *, int32_t *, int32_t *, int32_t, const char *);
typedef int32_t(OSKEL_CALL *Assist_Fn)(Assist_Settings *, int32_t);

static int failures = 0;

/* Records a failure and returns, so main needs its own test before using a null handle or pointer. */
static void expect(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(int argc, char **argv) {
    Library brevast;
    Library ondrel;
    Clipping_Tool_Fn clip;
    Filecheck_Fn check;
    Assist_Fn assist;
    Clipping_Settings settings = {0};
    Assist_Settings plan = {0};
    double probability[CCDF_BINS];
    double level[CCDF_BINS];
    /* Nonzero start values, so that a zero found later was written by the file check. */
    int32_t m[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    double fs = 5.0;
    int32_t count = 7;

    if (argc != 3) return 2;
    brevast = open_library(argv[1]);
    ondrel = open_library(argv[2]);
    expect(brevast != NULL, "dlopen brevast");
    expect(ondrel != NULL, "dlopen ondrel");
    if (brevast == NULL || ondrel == NULL) return 1;

    *(void **)(&clip) = find_symbol(brevast, "Oskel_Clipping_Tool");
    *(void **)(&check) = find_symbol(brevast, "Oskel_Clipping_Filecheck");
    *(void **)(&assist) = find_symbol(ondrel, "Oskel_MultiCarr_Assist_Tool");
    expect(clip != NULL && check != NULL && assist != NULL, "resolve exports");
    expect(find_symbol(brevast, "Oskel_MultiCarr_Assist_Tool") == NULL, "brevast does not carry the assist tool");
    if (clip == NULL || check == NULL || assist == NULL) return 1;

    settings.Clip_Ratio = 0.5;
    settings.Clip_Mode = 3;
    /* The whole word is compared, so the fields left at zero must not raise a flag of their own. */
    expect(clip(&settings, probability, level, 0, 2, "no-such-input", "no-such-output") ==
               (int32_t)(CLIP_FLAG_REJECTED | CLIP_FLAG_CLIP_RATIO | CLIP_FLAG_CLIP_MODE | CLIP_FLAG_OUTPUT_FORMAT),
           "clipping flag word");
    expect(clip(NULL, probability, level, 0, 0, "no-such-input", "no-such-output") == CLIP_STATUS_NO_RECORD &&
               CLIP_STATUS_NO_RECORD < 0,
           "clipping without a record");
    expect(check(NULL, &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7], &count, 1, "no-such-file") ==
               FILECHECK_STATUS_FAILED,
           "file check without a frequency variable");
    /* Clear-only succeeds although the named file does not exist. */
    expect(check(&fs, &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7], &count, 1, "no-such-file") == 0,
           "file check clear only");
    expect(m[0] == 0 && m[7] == 0 && fs == 5.0 && count == 7, "file check cleared the markers only");
    expect(assist(&plan, 0) == ASSIST_BAD_RATE_MODE, "assist rate mode");

    close_library(brevast);
    close_library(ondrel);
    printf("%d passed, %d failed\n", 6 - failures, failures);
    return failures == 0 ? 0 : 1;
}
