/* A host that links both libraries and calls each export once. */
#include <stdio.h>

#include <oskel/brevast.h>
#include <oskel/ondrel.h>

int main(void) {
    Clipping_Settings clip = {0};
    Assist_Settings plan = {0};
    double probability[CCDF_BINS], level[CCDF_BINS];
    double fs = 0.0;
    int32_t m[8], count = 0;
    clip.Clip_Ratio = 2.0;
    /* The status is a set of flags compared as a whole, so a further flag besides these two also
       fails the run. */
    if (Oskel_Clipping_Tool(&clip, probability, level, 0, 0, "in.wv", "out.wv") !=
        (int32_t)(CLIP_FLAG_REJECTED | CLIP_FLAG_CLIP_RATIO)) {
        return 1;
    }
    if (Oskel_Clipping_Filecheck(&fs, &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7], &count, 1, "x") != 0) {
        return 1;
    }
    plan.Base_Sampling_Freq = 1e6;
    plan.Carrier_Spacing = 12500;
    plan.Max_Output_Freq = 10.5e6;
    plan.Base_Length = 1000;
    plan.Max_Length = 100000;
    /* The plan comes back in the struct that held the inputs. Block_Count starts at 0 and is
       compared only once the status is ASSIST_OK, so the 4 has to come from this call. */
    if (Oskel_MultiCarr_Assist_Tool(&plan, 1) != ASSIST_OK || plan.Block_Count != 4) return 1;
    printf("consumer ok\n");
    return 0;
}
