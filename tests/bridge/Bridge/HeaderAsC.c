/* The public header as a C program sees it: compiled as C99 with every
 * warning an error, so a declaration that only C++ accepts (a struct used in
 * a prototype before its typedef, a C++-only keyword) fails the build. The
 * calls pass each handle type where the header says it goes and check the
 * documented answers for NULL, so the program also runs as a test. */
#include "bridge/Bridge/ZorvikBridge.h"

#include <stdio.h>

static int failures = 0;

static void expect(bool holds, const char* what) {
    if (!holds) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(void) {
    const ZorvikSourceSnapshot* snapshot = NULL;
    ZorvikFocusRequest* request = zorvik_focus_request_create();
    expect(request != NULL, "a focus request is made");
    char* error = NULL;
    double score = 0;
    expect(!zorvik_clarity_score_snapshot(snapshot, 0, "models", request, &score, &error),
           "a clarity score of no snapshot fails");
    expect(error != NULL, "a clarity score of no snapshot says why");
    zorvik_free(error);
    error = NULL;
    expect(zorvik_focus_face_analyze_snapshot(snapshot, 0, "models", request, &error) == NULL,
           "a focus analysis of no snapshot fails");
    expect(error != NULL, "a focus analysis of no snapshot says why");
    zorvik_free(error);
    size_t length = 1;
    expect(zorvik_source_snapshot_data(snapshot, &length) == NULL && length == 0,
           "no snapshot holds no bytes");
    expect(zorvik_raw_orientation_snapshot(snapshot) == 0, "no snapshot has no orientation");
    zorvik_focus_request_free(request);

    ZorvikScanRequest* scan = zorvik_scan_request_create();
    expect(scan != NULL, "a scan request is made");
    zorvik_scan_request_cancel(scan);
    zorvik_scan_request_free(scan);
    return failures == 0 ? 0 : 1;
}
