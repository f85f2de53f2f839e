/* A tiny diagnosis library for the tests. VDD_TEST_MODE (read at each start)
 * chooses its behaviour: unset or "ok" reports a good connection at once,
 * "fail" a problem with a report, "wait" stays busy until cancelled,
 * "nostart" fails to start. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "update/velmor_diagnosis_api.h"

__attribute__((used)) static const char kVersion[] = VDD_VERSION_MARKER "2.0.0.0\n";

static int g_write = -1;
static int g_cancelled = 0;
static int g_fail = 0;

static void Signal(void) {
  if (g_write >= 0) {
    char c = 1;
    (void)!write(g_write, &c, 1);
    close(g_write);
    g_write = -1;
  }
}

int VDD_StartDiagnosis(const char* options, int level) {
  const char* mode = getenv("VDD_TEST_MODE");
  int fds[2];
  if ((options && options[0]) || level != 100) return -1;
  if (mode && strcmp(mode, "nostart") == 0) return -1;
  if (pipe(fds) != 0) return -1;
  g_write = fds[1];
  g_cancelled = 0;
  g_fail = mode && strcmp(mode, "fail") == 0;
  if (!mode || strcmp(mode, "wait") != 0) Signal();
  return fds[0];
}

int32_t VDD_GetDiagnosis(char* report, int32_t size) {
  const char* text = g_cancelled ? "cancelled" : g_fail ? "gateway 10.0.0.1 unreachable" : "all hosts reachable";
  if (g_write >= 0) return VDD_PENDING;
  strncpy(report, text, (size_t)size - 1);
  report[size - 1] = '\0';
  return g_cancelled ? (int32_t)0x80004004 : g_fail ? (int32_t)0x80004005 : 0;
}

void VDD_CancelDiagnosis(void) {
  g_cancelled = 1;
  Signal();
}
