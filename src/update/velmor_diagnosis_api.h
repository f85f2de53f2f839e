/* The exports of the network-diagnosis library (libVelmorDiagnosis.so), as
 * the client calls them. The library lies outside the client; it is loaded
 * only after its signature verifies (velmor_diagnosis_dll_thunk.h).
 *
 *   int VDD_StartDiagnosis(const char* options, int level);
 *       Starts a check. The client passes "" and 100. Returns a file
 *       descriptor that becomes readable when the report is ready (the
 *       caller closes it), or -1 on failure.
 *   int32_t VDD_GetDiagnosis(char* report, int32_t size);
 *       Writes the report (UTF-8, NUL-terminated, at most `size` bytes; the
 *       client passes 4096) and returns its status: 0 for a good connection,
 *       a negative status for a problem, 0x8000000A while the report is not
 *       ready (the client asks again).
 *   void VDD_CancelDiagnosis(void);
 *       Asks a running check to end soon; its descriptor then becomes
 *       readable.
 *
 * The library's file carries its version as the text
 * "@(#)VELMORDIAGNOSIS-VERSION:a.b.c.d" followed by a line feed. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*VddStartDiagnosisFn)(const char* options, int level);
typedef int32_t (*VddGetDiagnosisFn)(char* report, int32_t size);
typedef void (*VddCancelDiagnosisFn)(void);

#define VDD_VERSION_MARKER "@(#)VELMORDIAGNOSIS-VERSION:"
#define VDD_REPORT_SIZE 4096
#define VDD_PENDING ((int32_t)0x8000000A)

#ifdef __cplusplus
}
#endif
