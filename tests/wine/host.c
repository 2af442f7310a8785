/* A Windows host for the module, run under Wine: it loads the DLL the way a host built by
 * Microsoft's compiler does and checks the module from that side of the boundary.
 *
 *   pelcod_wine_host <module.dll> <check> [arguments]
 *
 * Each check runs in the current directory (a fresh one per check; the speed file is relative to
 * it) and ends with a line "<check>: N passed, M failed"; the exit code is 0 only when nothing
 * failed. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_abi.h"
#include "host_checks.h"
#include "host_support.h"

int main(int argc, char** argv) {
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc < 3) {
    fprintf(stderr, "usage: %s <module.dll> <check> [arguments]\n", argv[0]);
    return 2;
  }
  const char* check = argv[2];
  transportInit();

  /* A full Windows path, as a host passes it. */
  char path[MAX_PATH];
  snprintf(path, sizeof path, "%s", argv[1]);
  for (char* p = path; *p != '\0'; ++p) {
    if (*p == '/') *p = '\\';
  }
  HMODULE module = LoadLibraryA(path);
  if (module == NULL) {
    printf("FAIL: LoadLibraryA(%s) failed with error %lu\n", path, GetLastError());
    printf("%s: 0 passed, 1 failed\n", check);
    return 1;
  }
  if (abiResolveExports(module)) {
    expect(freeWatchInstall(module), "the module imports no free from msvcrt");
    if (strcmp(check, "exports") == 0) {
      checkExports(module);
    } else if (strcmp(check, "resources") == 0) {
      checkResources(module);
    } else if (strcmp(check, "describe") == 0 && argc == 4) {
      checkDescribe(argv[3]);
    } else if (strcmp(check, "frames") == 0 && argc == 4) {
      checkFrames(argv[3]);
    } else if (strcmp(check, "ini") == 0 && argc == 4) {
      checkIniCases(argv[3]);
    } else if (strcmp(check, "ini_writes") == 0 && argc == 4) {
      checkIniWrites(argv[3]);
    } else if (strcmp(check, "linked") == 0 && argc >= 4) {
      checkLinked(argv[3], argc - 4, argv + 4);
    } else if (strcmp(check, "write") == 0) {
      checkWrite(argc - 3, argv + 3);
    } else if (strcmp(check, "lifetime") == 0) {
      checkLifetime();
    } else if (strcmp(check, "tour") == 0) {
      checkTour();
    } else if (strcmp(check, "blocked") == 0) {
      stopWhileBlocked(0);
      stopWhileBlocked(1);
    } else if (strcmp(check, "unload") == 0) {
      const char* name = strrchr(path, '\\') != NULL ? strrchr(path, '\\') + 1 : path;
      if (unloadWhileBlocked(module, name)) module = NULL;
    } else {
      expect(0, "unknown check %s", check);
    }
  }
  /* Every object was released: unloading is what a host does last. */
  if (module != NULL) FreeLibrary(module);
  printf("%s: %d passed, %d failed\n", check, checksPassed(), checksFailed());
  return checksFailed() == 0 ? 0 : 1;
}
