/*
 * libZorvikBridge: the native library's one public C interface.
 *
 * Conventions of every export:
 * - Paths and other texts passed in are NUL-terminated UTF-8 byte strings; the
 *   library copies them before use and never keeps the caller's pointer.
 * - Handles are opaque; each is released by its own *_free call, which
 *   accepts NULL.
 * - Texts (JSON) and byte buffers returned as caller-owned are allocated with
 *   malloc and released by the caller with zorvik_free. Texts are
 *   NUL-terminated. Pointers into a handle (the bytes of a source snapshot,
 *   the JSON and masks of an analysis) belong to the handle and are never
 *   passed to zorvik_free.
 * - Failures come back in one of three forms: a JSON error reply
 *   {"error":"<message>"} (the JSON exports); a message through a `char**
 *   error` out-parameter with a NULL or false result; or a plain message text
 *   (zorvik_remove_photo). With an error out-parameter the function first
 *   stores NULL there, and on failure a malloc'd message (NULL when even that
 *   allocation fails); a NULL `error` is allowed and suppresses the message.
 *   A NULL where a text is promised means memory ran out.
 * - Every JSON text is valid UTF-8: bytes of a camera field that are not
 *   UTF-8 are replaced by U+FFFD. Paths that are not UTF-8 are never stored:
 *   discovery leaves such a photo out and names it, with its bad bytes
 *   written as \xHH. Numbers are written without regard to
 *   the process locale.
 * - A stop request is never an error: cancelled work returns NULL or false
 *   without a message, or reports "cancelled" in its JSON counts.
 * - Every export may be called from any thread; exports that read or release
 *   take NULL as nothing to do.
 * - Unloading does not unmap the library: it is linked so that dlclose keeps
 *   it mapped (-z nodelete). Threads it starts (the RAW worker pool's, the
 *   analyses') outlive the calls that started them and end with the process.
 *   A host may dlclose the library once its own calls have returned, and
 *   load it again later; it gets the same library with its state.
 * - RAW files are decoded in helper processes the library starts and keeps.
 * - A host may fork after calls of any export (a process pool, a server
 *   forking per request, a test runner forking per test), also while its
 *   other threads are inside calls: the child starts afresh. It never
 *   touches what belongs to the parent's threads (their RAW helpers, the
 *   loaded models, the decoded-photo slots and decode memory their calls
 *   hold, their calls in progress, which the child's exit does not wait
 *   for), starts its own RAW helpers at its first RAW call and loads the
 *   models again at its first analysis or score, and its calls of every
 *   export work and take their stop requests as the parent's do; the parent
 *   is unaffected. Its catalogue calls work on any catalogue, also one the
 *   parent's threads were using at the fork: a forked child opens
 *   catalogues through a SQLite file system of the library's own, which
 *   keeps no state shared between connections and locks each connection's
 *   own open file (Linux open file description locks, which SQLite
 *   connections of other processes, the parent's included, respect). So in
 *   a child a connection of the host's own SQLite to a catalogue loses its
 *   locks whenever a call of the library closes that catalogue (POSIX locks
 *   belong to the process, as with two copies of SQLite in one process): in
 *   a forked child, read and write catalogues only through the library.
 *   Fork only from a thread that is not inside a call of this
 *   library, nor of SQLite: the library shares the process's SQLite, and a
 *   fork waits until no thread holds SQLite's process-wide locks, so that
 *   none is inherited held (a host's own SQLite works in the child too).
 * - Every descriptor the library opens (photos, catalogues, models, its
 *   helpers' sockets and memory files) is closed on exec: a program the host
 *   starts inherits none of them.
 * - Versions: an export keeps its form (parameters, result, promises) for
 *   as long as the library exists. A function whose form must change gets a
 *   new name, and the old name keeps its old form beside it: a host built
 *   against an older header calls what it was built for. Interface 0, the
 *   library whose soname was the unversioned libZorvikBridge.so, is whole
 *   in this one: a host built against it, which asks the loader for
 *   libZorvikBridge.so, finds the development link of that name where it
 *   lies beside the library (in a build, or an installation with its
 *   development part) and runs as before. The RAW display's form with a reason
 *   for its failures is zorvik_raw_display_v2 and its _fd_v2 and
 *   _snapshot_v2 siblings; zorvik_raw_display, _fd and _snapshot keep the
 *   four arguments of interface 0. ZORVIK_BRIDGE_INTERFACE below numbers
 *   the interface, and the soname is libZorvikBridge.so.<number>; the
 *   number grows only when an export goes away or a name's form changes
 *   after all. Interface 1 (libZorvikBridge.so.1) gave the RAW display's
 *   three old names the `error` parameter: its hosts find no
 *   libZorvikBridge.so.1 here, and so never call those names in a form they
 *   were not built for.
 */
#ifndef ZORVIK_BRIDGE_H
#define ZORVIK_BRIDGE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* The version of this interface; the library's soname is
 * libZorvikBridge.so.<ZORVIK_BRIDGE_INTERFACE> (see "Versions" above). */
#define ZORVIK_BRIDGE_INTERFACE 2

#ifdef __cplusplus
extern "C" {
#endif

#define ZORVIK_EXPORT __attribute__((visibility("default")))

/* Releases a text or buffer the library returned. NULL is accepted. */
ZORVIK_EXPORT void zorvik_free(void* pointer);

/* A photo file frozen in memory (at most 512 MiB), verified unchanged while it
 * was read. Every later question asked of the handle sees the same bytes,
 * whatever happens to the file. Owned by the caller from create to free; the
 * calls that receive it only read it, but it must not be freed while one
 * runs. Made and read by the exports under "Sources, previews and RAW
 * display"; declared here because the analyses take it too. */
typedef struct ZorvikSourceSnapshot ZorvikSourceSnapshot;

/* ---- Catalogue and scan ------------------------------------------------ */

/* The cancel flag of a catalogue analysis or scan. Owned by the caller from
 * create to free; never freed while an export that received it runs. */
typedef struct ZorvikScanRequest ZorvikScanRequest;

/* A new scan request, not cancelled; NULL when memory is exhausted. */
ZORVIK_EXPORT ZorvikScanRequest* zorvik_scan_request_create(void);
/* Sets the cancel flag; any thread, any time, also while an export that
 * received the request runs. The flag is never cleared. NULL is ignored. */
ZORVIK_EXPORT void zorvik_scan_request_cancel(ZorvikScanRequest* request);
/* Releases the request. NULL is ignored. */
ZORVIK_EXPORT void zorvik_scan_request_free(ZorvikScanRequest* request);

/* The whole catalogue at `catalog_path` as JSON, without white space:
 * {"total":N,"photos":[{"path":...,"mtime_ns":...,"size_bytes":...,
 * "capture_time":...,"camera_model":...,"width":...,"height":...,"iso":...,
 * "analysis_state":...,"exposure":...,"face_state":...,"face_count":...,
 * "eye_state":...,"focus_state":...,"preview_focus_score":...,
 * "cluster_id":...,"cluster_kind":...},...]} in capture-time, then path
 * order, with "analysis_error":... after "analysis_state" when the
 * catalogue holds why the photo's analysis failed; the total and the rows
 * are read as one consistent snapshot. A
 * failure gives the JSON error reply. The catalogue file is created and
 * migrated when needed. */
ZORVIK_EXPORT char* zorvik_catalog_json(const char* catalog_path);

/* Removes the photo's row (and its RAW clipping and cluster rows; when the
 * photo anchored a cluster, that cluster's memberships). Returns an empty
 * text on success, also when the path was not catalogued, or the failure
 * message as plain text. Release either with zorvik_free. */
ZORVIK_EXPORT char* zorvik_remove_photo(const char* catalog_path, const char* photo_path);

/* ---- Catalogue analysis, folder scan and clustering -------------------- */

/* One photo's catalogue analysis in three steps, so that the slow work runs
 * in parallel without the catalogue and only the short writes are serialised:
 * prepare (inspect the file, ask the catalogue whether it needs analysis),
 * compute (analyse, touching no catalogue), commit (store, only while the
 * file is still the revision inspected at prepare). Order for one photo:
 * prepare; needed (false: free, nothing to do); compute; commit; free. Owned
 * by the caller from a successful prepare to free; one handle is never used
 * by two calls at once, nor freed while compute runs on it. */
typedef struct ZorvikCatalogAnalysis ZorvikCatalogAnalysis;

/* A new handle for the photo at `photo_path`, judged against the catalogue at
 * `catalog_path` (opened and closed here). NULL with a message on failure:
 * "analysis paths missing", "unsupported photo extension: <path>", the
 * file's or the catalogue's message, "analysis allocation failed". */
ZORVIK_EXPORT ZorvikCatalogAnalysis*
zorvik_catalog_analysis_prepare(const char* photo_path, const char* catalog_path, char** error);
/* Whether the catalogue needs a new analysis of the prepared revision; false
 * for NULL. */
ZORVIK_EXPORT bool zorvik_catalog_analysis_needed(const ZorvikCatalogAnalysis* analysis);
/* Runs the analysis into the handle; any thread, many handles at once.
 * Returns false without doing anything when either argument is NULL, the
 * photo is not needed, compute already ran, or `request` is already
 * cancelled; false also when `request` was cancelled while it ran (the handle
 * then holds whatever the interrupted analysis returned and should not be
 * committed). True otherwise, whether the analysis succeeded or failed: a
 * failure is data that commit stores. */
ZORVIK_EXPORT bool zorvik_catalog_analysis_compute(ZorvikCatalogAnalysis* analysis,
                                                   const ZorvikScanRequest* request);
/* Stores the computed result into the catalogue at `catalog_path`:
 * {"discovered":1,"analyzed":A,"failed":F,"cancelled":false} with exactly one
 * of A and F 1. A file that changed or went away since prepare is stored as
 * the failure "source changed during analysis" (F is 1). JSON error replies:
 * "analysis handle or database missing", "analysis was not computed",
 * "catalog revision changed during analysis", the catalogue's messages.
 * Committing again stores again. */
ZORVIK_EXPORT char* zorvik_catalog_analysis_commit_json(const ZorvikCatalogAnalysis* analysis,
                                                        const char* catalog_path);
/* Commits the `count` computed analyses of `analyses` (each as
 * zorvik_catalog_analysis_commit_json would) in one catalogue transaction:
 * afterwards all of them are stored or none is, and the catalogue file is
 * synced once for the lot. Reply: {"commits":[reply,...]}, one commit reply
 * per handle in the order given. JSON error replies (nothing stored): the
 * single commit's, with "analysis handle or database missing" also for a
 * NULL list with a count above 0 or a NULL entry, and "same analysis twice
 * in one commit". A count of 0 opens nothing and replies {"commits":[]}. */
ZORVIK_EXPORT char*
zorvik_catalog_analysis_commit_all_json(const ZorvikCatalogAnalysis* const* analyses, size_t count,
                                        const char* catalog_path);
/* Releases the handle. NULL is ignored. */
ZORVIK_EXPORT void zorvik_catalog_analysis_free(ZorvikCatalogAnalysis* analysis);

/* Discovers the photos under `root_path` (a folder, walked without following
 * links, or one photo), skipping the `exclusion_count` absolute folders of
 * `exclusions` (at most 256; NULL with 0 for none), and analyses and stores
 * every photo the catalogue needs, in path order, on the calling thread.
 * Reply: {"discovered":D,"analyzed":A,"failed":F,"cancelled":true|false,
 * "failures":[text,...]}. A photo that cannot be analysed is stored as failed
 * with its message and counted, and the scan goes on. "failures" names what
 * discovery left out, one message each: a subfolder refused for permission
 * ("folder left out, permission denied: <path>") and a photo or folder whose
 * name is not valid UTF-8 ("name is not valid UTF-8: <path with \xHH>");
 * a file removed while its folder is listed is skipped. `request` is polled between directory
 * entries, between photos and during each file read; once cancelled the scan
 * stops and stores nothing for the photo it was reading. JSON error replies:
 * "scan paths or request missing", "invalid scan exclusions", "null scan
 * exclusion", "excluded directory must be absolute", discovery's and the
 * catalogue's messages. */
ZORVIK_EXPORT char* zorvik_scan_request_json(const char* root_path, const char* catalog_path,
                                             const ZorvikScanRequest* request,
                                             const char* const* exclusions, size_t exclusion_count);

/* Groups the catalogue's photos into bursts and near-duplicates by capture
 * time and a difference hash of each preview, and stores the cluster
 * memberships that changed (every clustered photo gets one; a photo alone is
 * its own cluster). Fingerprints of files unchanged since the last run are
 * reused; missing ones are made on all cores. A photo whose file changed or
 * vanished since its scan is left out (no membership; its row stays) and
 * counted as skipped; a rescan brings a changed file back. Reply:
 * {"photos":N,"groups":G,"fingerprints_reused":R,"skipped":S}, N counting
 * the rows, G the bursts and near-duplicates. JSON error replies: "database
 * path missing", "catalog changed during grouping", the catalogue's
 * messages; nothing is written then. Runs on the calling thread and its own
 * short-lived workers. */
ZORVIK_EXPORT char* zorvik_cluster_json(const char* catalog_path);

/* ---- Focus requests and optical resource statistics -------------------- */

/* A stop source for optical work and source reads. The caller frees it only
 * after every call that received it has returned; cancel may come from any
 * thread at any time, also while such a call runs. A stop request is never an
 * error: the work returns NULL or false without a message. */
typedef struct ZorvikFocusRequest ZorvikFocusRequest;

/* A new request, not cancelled; NULL when memory is exhausted. Release with
 * zorvik_focus_request_free. */
ZORVIK_EXPORT ZorvikFocusRequest* zorvik_focus_request_create(void);
/* Requests stop: the first call wakes every call waiting on the request;
 * later calls do nothing. NULL is ignored. */
ZORVIK_EXPORT void zorvik_focus_request_cancel(ZorvikFocusRequest* request);
/* Whether stop was requested; false for NULL. */
ZORVIK_EXPORT bool zorvik_focus_request_is_cancelled(const ZorvikFocusRequest* request);
/* Releases the request. NULL is ignored. */
ZORVIK_EXPORT void zorvik_focus_request_free(ZorvikFocusRequest* request);

/* Live and peak counters of the optical resources, stored into the pointers
 * that are not NULL, in this order: 1 loaded models now, 2 most loaded models
 * ever; 3 model inputs now, 4 their bytes, 5 most input bytes ever; 6 cached
 * model heads now, 7 their bytes; 8 live focus requests; 9 analysis calls in
 * progress; 10 live analysis handles, 11 their bytes, 12 most handle bytes
 * ever. Lock-free: the values may come from slightly different moments. */
ZORVIK_EXPORT void zorvik_optical_resource_statistics(
    size_t* models, size_t* peak_models, size_t* inputs, size_t* input_bytes,
    size_t* peak_input_bytes, size_t* cached_heads, size_t* cached_head_bytes, size_t* requests,
    size_t* active_calls, size_t* analyses, size_t* analysis_bytes, size_t* peak_analysis_bytes);

/* ---- Focus and face analysis, model clarity score ---------------------- */

/* The counters of the two decoded-source slots that bound how many decoded
 * photos the analyses hold at once, stored into the pointers that are not
 * NULL: 1 slots leased now, 2 callers waiting for a slot now, 3 most slots
 * ever leased at once, 4 decoded bytes declared now, 5 most decoded bytes
 * ever declared at once. */
ZORVIK_EXPORT void zorvik_decoded_source_statistics(size_t* active, size_t* waiting,
                                                    size_t* peak_active, size_t* payload_bytes,
                                                    size_t* peak_payload_bytes);

/* Loads, verifies and warms the focus, defocus and face models of
 * `model_directory` (used exactly as given: "<dir>/focus",
 * "<dir>/focus-defocus-q2048", "<dir>/m4-face"). Does nothing more when that
 * directory is already loaded; a failed load of another directory keeps the
 * models loaded before. False with a message on failure, for example
 * "Missing focus/face model directory" for NULL or empty text. Analyses and
 * scores prepare their directory themselves; calling this first only moves
 * the loading ahead. */
ZORVIK_EXPORT bool zorvik_focus_face_prepare(const char* model_directory, char** error);

/* The result of one focus and face analysis: a JSON text and two RGBA8
 * masks, owned by the handle until zorvik_focus_face_free. */
typedef struct ZorvikFocusFaceAnalysis ZorvikFocusFaceAnalysis;

/* Analyses one photo: where it is in focus, how sharp it is where, its faces
 * and whether the focus lies on one. The photo comes as a path (JPEG or RAW
 * by extension), an open descriptor (read, neither closed nor moved) or a
 * source snapshot, with `raw` 1 for a camera RAW file and 0 for a JPEG.
 * Blocking: decoding runs for at most two photos at once, the models for one
 * analysis or score at a time. `request` is polled throughout, LibRaw's
 * reads of a RAW file included; a stop gives NULL without a message. NULL
 * with a message on failure: "Invalid focus/face request", "Invalid
 * focus/face descriptor request" or "Invalid focus/face snapshot request"
 * for NULL arguments, a negative descriptor or `raw` above 1, or the message
 * of reading, decoding, the models or the analysis. A RAW file LibRaw cannot
 * read in reasonable time (a damaged container) fails at once with "RAW file
 * could not be read in reasonable time: <path>", the path given, or the one
 * the descriptor named (when the snapshot was made), left out when the file
 * had none.
 *
 * JSON (one line, keys in this order): {"schema":"m4-focus-face-app-v2",
 * "focusSHA":...,"faceSHA":...,"faceThreshold":0.5,"faceGeometry":"boxes",
 * "imageWidth":W,"imageHeight":H,"pointX":...,"pointY":...,
 * "cameraRecorded":...,"focusOnFace":...,"regions":[{"x":...,"y":...,
 * "width":...,"height":...,"pixels":...,"meanProbability":...,
 * "meanClarity":...|null,"nativeDetailFraction":...,"containsFocus":...}]}
 * with W x H the upright photo's own size and the point and boxes normalised
 * to 0..1 of it, also for a file far too small for its picture, which is
 * analysed at a reduced scale. */
ZORVIK_EXPORT ZorvikFocusFaceAnalysis* zorvik_focus_face_analyze(const char* path,
                                                                 const char* model_directory,
                                                                 const ZorvikFocusRequest* request,
                                                                 char** error);
ZORVIK_EXPORT ZorvikFocusFaceAnalysis*
zorvik_focus_face_analyze_fd(int fd, uint32_t raw, const char* model_directory,
                             const ZorvikFocusRequest* request, char** error);
ZORVIK_EXPORT ZorvikFocusFaceAnalysis*
zorvik_focus_face_analyze_snapshot(const ZorvikSourceSnapshot* snapshot, uint32_t raw,
                                   const char* model_directory, const ZorvikFocusRequest* request,
                                   char** error);

/* The analysis' JSON, owned by the handle (never zorvik_free'd); NULL for
 * NULL. */
ZORVIK_EXPORT const char* zorvik_focus_face_json(const ZorvikFocusFaceAnalysis* analysis);
/* Mask `index` of the analysis, owned by the handle: 0 the clarity overlay
 * (every pixel 0, v, v, v with v in 0..90), 1 the face boxes (transparent
 * but for 2-pixel outlines in 210, 70, 210, 210). Both have the clarity
 * display's size (at most 2,048 pixels a side), 4 bytes a pixel, rows
 * without padding. Stores 0 into each of width, height and length that is
 * not NULL, then, when all three are given, the analysis is not NULL and the
 * index is 0 or 1, the mask's width, height and byte count; returns its
 * first byte, or NULL otherwise. */
ZORVIK_EXPORT const uint8_t* zorvik_focus_face_mask(const ZorvikFocusFaceAnalysis* analysis,
                                                    int32_t index, int32_t* width, int32_t* height,
                                                    size_t* length);
/* Releases the analysis with its JSON and masks. NULL is ignored. */
ZORVIK_EXPORT void zorvik_focus_face_free(ZorvikFocusFaceAnalysis* analysis);
/* The SHA-256 digests (64 lowercase hexadecimal digits) of the shipped focus
 * and face models, as every analysis' JSON gives them in "focusSHA" and
 * "faceSHA": an analysis or cached record with other digests was made with
 * other models. Static texts, never zorvik_free'd; never NULL. */
ZORVIK_EXPORT const char* zorvik_focus_model_sha256(void);
ZORVIK_EXPORT const char* zorvik_face_model_sha256(void);

/* The model clarity score of the photo in `snapshot` (`raw` 1 for a camera
 * RAW file, 0 for a JPEG): the mean clarity the defocus model finds in the
 * whole photo scaled to 512 x 512, from 0 (blurred) to 1 (sharp), stored
 * into `score`. Blocking; `request` is polled between steps and by LibRaw's
 * reads of a RAW file; a stop gives false without a message. False with a
 * message on failure: "Invalid clarity score request" (NULL snapshot,
 * directory, request or score, or `raw` above 1), or the message of
 * decoding (a RAW file LibRaw cannot read in reasonable time names the file
 * as the focus and face analysis does), the models or the prediction. */
ZORVIK_EXPORT bool zorvik_clarity_score_snapshot(const ZorvikSourceSnapshot* snapshot, uint32_t raw,
                                                 const char* model_directory,
                                                 const ZorvikFocusRequest* request, double* score,
                                                 char** error);
/* Drops the clarity score's cached device preparation (under memory
 * pressure); the next score builds it again. Never fails; any thread. */
ZORVIK_EXPORT void zorvik_clarity_prepare_clear(void);

/* ---- Sources, previews and RAW display --------------------------------- */

/* Reads the regular file behind `fd` (opened by the caller and still owned by
 * it: neither closed nor repositioned) into a new snapshot, which keeps the
 * path the descriptor names now for the messages of later calls. `request`
 * (may be NULL) is polled between reads; a stop gives NULL with the read's
 * message. NULL with a message on failure. */
ZORVIK_EXPORT ZorvikSourceSnapshot*
zorvik_source_snapshot_create(int fd, const ZorvikFocusRequest* request, char** error);
/* The snapshot's bytes (owned by the snapshot, valid until it is freed) and
 * their count through `length`. NULL `length`: NULL, nothing written; NULL
 * snapshot: NULL and 0. */
ZORVIK_EXPORT const uint8_t* zorvik_source_snapshot_data(const ZorvikSourceSnapshot* snapshot,
                                                         size_t* length);
/* Releases the snapshot. NULL is ignored. */
ZORVIK_EXPORT void zorvik_source_snapshot_free(ZorvikSourceSnapshot* snapshot);
/* Bytes held by live snapshots (reads in progress included), their number,
 * and the most bytes ever held, into the pointers that are not NULL. */
ZORVIK_EXPORT void zorvik_source_snapshot_statistics(size_t* live_bytes, size_t* live_count,
                                                     size_t* peak_bytes);

/* The embedded JPEG preview of a RAW file as a caller-owned copy, its length
 * through `length`; NULL with length 0 for every failure (unreadable file,
 * not a RAW file, no JPEG preview, exhausted memory). NULL `length` gives
 * NULL. zorvik_preview with a NULL path returns NULL and leaves `length`
 * untouched. */
ZORVIK_EXPORT uint8_t* zorvik_preview(const char* path, size_t* length);
ZORVIK_EXPORT uint8_t* zorvik_preview_fd(int fd, size_t* length);
ZORVIK_EXPORT uint8_t* zorvik_preview_snapshot(const ZorvikSourceSnapshot* snapshot,
                                               size_t* length);

/* The RAW file developed to 8-bit sRGB (camera white balance, no automatic
 * brightening, turned upright): a caller-owned bitmap of width * height * 3
 * bytes R, G, B, rows top to bottom without padding. Any of width, height,
 * length NULL: NULL, nothing written; else they are 0 unless it succeeds.
 * zorvik_raw_display_v2 with a NULL path returns NULL before writing them;
 * zorvik_raw_display_snapshot_v2 with a NULL snapshot writes them 0 and
 * returns NULL; neither gives a reason. Every other failure gives NULL and
 * its reason through `error`: the file cannot be read, is no RAW file this
 * library develops, "the RAW decoder crashed on this file", "RAW file could
 * not be read in reasonable time" (the decoder stood still for seconds, or
 * computed, or worked on the clock, far longer than the picture needs),
 * memory. A decoder that is computing is given the time it needs, also on a
 * heavily loaded machine: time it spends waiting for a processor, like time
 * it spends waiting for its file (a disk waking from standby), is neither
 * standing still nor working. */
ZORVIK_EXPORT uint8_t* zorvik_raw_display_v2(const char* path, uint32_t* width, uint32_t* height,
                                             size_t* length, char** error);
ZORVIK_EXPORT uint8_t* zorvik_raw_display_fd_v2(int fd, uint32_t* width, uint32_t* height,
                                                size_t* length, char** error);
ZORVIK_EXPORT uint8_t* zorvik_raw_display_snapshot_v2(const ZorvikSourceSnapshot* snapshot,
                                                      uint32_t* width, uint32_t* height,
                                                      size_t* length, char** error);
/* The same in the form of interface 0 (see "Versions"): no reason is given
 * for a failure; each is its _v2 form with a NULL `error`. */
ZORVIK_EXPORT uint8_t* zorvik_raw_display(const char* path, uint32_t* width, uint32_t* height,
                                          size_t* length);
ZORVIK_EXPORT uint8_t* zorvik_raw_display_fd(int fd, uint32_t* width, uint32_t* height,
                                             size_t* length);
ZORVIK_EXPORT uint8_t* zorvik_raw_display_snapshot(const ZorvikSourceSnapshot* snapshot,
                                                   uint32_t* width, uint32_t* height,
                                                   size_t* length);

/* The EXIF orientation (1, 3, 6 or 8) a RAW file states; 0 for any other
 * orientation and for every failure. */
ZORVIK_EXPORT uint16_t zorvik_raw_orientation_fd(int fd);
ZORVIK_EXPORT uint16_t zorvik_raw_orientation_snapshot(const ZorvikSourceSnapshot* snapshot);

/* The four display histograms of a bitmap of 4 bytes per pixel (R, G, B and
 * an ignored byte): `bins` receives luma (bins 0-255, luma = (54 R + 183 G +
 * 19 B + 128) >> 8), red (256-511), green (512-767) and blue (768-1023);
 * bins past 1024 are left as they were. `length` is the byte length behind
 * `pixels`; `request` (may be NULL) is asked once per row. False with a
 * message on failure, for example "histogram: output requires 1024 bins"
 * (bins NULL or bin_count below 1024) or "histogram: cancelled". */
ZORVIK_EXPORT bool zorvik_display_histogram(const uint8_t* pixels, uint64_t length, uint32_t width,
                                            uint32_t height, uint64_t bytes_per_row,
                                            const ZorvikFocusRequest* request, uint64_t* bins,
                                            uint64_t bin_count, char** error);

#ifdef __cplusplus
}
#endif

#endif /* ZORVIK_BRIDGE_H */
