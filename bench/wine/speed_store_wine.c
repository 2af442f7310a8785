/* The speed store of the Windows module under Wine, beside Wine's own profile functions, in one
 * run: for settings files of 100 to 1,000,000 cameras, the time to create (and release) a
 * driver object, which reads its camera's speed through GetPrivateProfileIntA (with no other
 * object alive, and with one alive), against calling GetPrivateProfileIntA directly for the
 * same key; and the time to store one speed through the module (Control 160) against
 * WritePrivateProfileStringA directly (up to 10,000 cameras).
 * Medians of 11 rounds.
 *
 *   speed_store_wine.exe <path of PelcoD_Brastok.dll>
 * Runs in a scratch directory of its own under the current directory. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "PelcoD_Brastok.h"

static FactroyCXDrvFn factory;

static int32_t PTZ_CALL discard(PtzDrv* d, uint32_t p, const uint8_t* f, uint32_t l, uint32_t e) {
  (void)d, (void)p, (void)f, (void)l, (void)e;
  return 0;
}

static void release(PtzDrv* drv) { ptzRelease(drv); }
static int32_t control(PtzDrv* drv, int32_t code, void* param) {
  return ptzControl(drv, code, param, 0);
}

static double now(void) {
  LARGE_INTEGER t, f;
  QueryPerformanceCounter(&t);
  QueryPerformanceFrequency(&f);
  return (double)t.QuadPart / (double)f.QuadPart;
}

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

#define ROUNDS 11
static double median(double* v) {
  qsort(v, ROUNDS, sizeof *v, compare);
  return v[ROUNDS / 2];
}

static int writeFile(int cameras) {
  FILE* f;
  int id;
  CreateDirectoryA("ini", NULL);
  f = fopen("ini\\PTZ.ini", "wb");
  if (f == NULL) return 0;
  fprintf(f, "[PelcoD_Brastok]\r\n");
  for (id = 1; id <= cameras; ++id) fprintf(f, "%d=%d\r\n", id, 1000 + id);
  return fclose(f) == 0;
}

/* Right after the file is rewritten, Wine's profile functions read it afresh on every call for a
 * while (whichever caller comes first pays for it, the module or the direct calls alike); the
 * same reads, untimed, let both sides start from the cached file. */
static void warmUp(int cameras, int reads) {
  int i;
  for (i = 0; i < reads; ++i) {
    char key[24];
    sprintf(key, "%d", 1 + (int)((unsigned)i * 7919u % (unsigned)cameras));
    GetPrivateProfileIntA("PelcoD_Brastok", key, 20046, ".\\ini\\PTZ.ini");
  }
}

/* Microseconds per creation and release of an object, its speed read and checked, over `reads`
 * ids spread over the file; 0 when a speed read is wrong. */
static double createRound(int cameras, int reads) {
  const double t0 = now();
  int i;
  for (i = 0; i < reads; ++i) {
    const uint64_t id = 1 + (uint64_t)i * 7919u % (uint64_t)cameras;
    PtzDrv* drv = factory(NULL, id, discard, 0);
    if (drv == NULL) return 0;
    if (*(uint16_t*)ptzGetParamPtr(drv, PTZ_PARAM_SPEED, 0) != (uint16_t)(1000 + id)) return 0;
    release(drv);
  }
  return (now() - t0) / reads * 1e6;
}

int main(int argc, char** argv) {
  static const int sizes[5] = {100, 10000, 32769, 100000, 1000000};
  HMODULE module;
  int s;
  if (argc < 2) {
    fprintf(stderr, "usage: %s <PelcoD_Brastok.dll>\n", argv[0]);
    return 2;
  }
  module = LoadLibraryA(argv[1]);
  if (module == NULL) return 1;
  factory = (FactroyCXDrvFn)(void*)GetProcAddress(module, "FactroyCXDrv");
  if (factory == NULL) return 1;
  CreateDirectoryA("speed-store-bench", NULL);
  if (!SetCurrentDirectoryA("speed-store-bench") || !writeFile(10)) return 1;

  printf("%-8s %16s %16s %16s %8s %16s %16s %8s\n", "cameras", "create (us)", "one alive (us)",
         "GetPrivProfInt", "ratio", "store (us)", "WritePrivProf", "ratio");
  for (s = 0; s < 5; ++s) {
    const int cameras = sizes[s];
    /* Per round, ids spread over the file; a few hundred for the large files, whose every read
     * costs milliseconds under Wine. */
    const int reads = cameras <= 10000 ? 1000 : 200;
    /* Stores rewrite the whole file: measured up to 10,000 cameras. */
    const int writes = cameras <= 10000 ? 20 : 0;
    double create[ROUNDS], kept[ROUNDS], direct[ROUNDS], store[ROUNDS], directStore[ROUNDS];
    int r, i;
    if (!writeFile(cameras)) return 1;
    for (r = 0; r < ROUNDS; ++r) {
      double t0;
      warmUp(cameras, reads);
      create[r] = createRound(cameras, reads);
      {
        /* The same while another object lives, as a host's other cameras do. */
        PtzDrv* holder = factory(NULL, 1, discard, 0);
        if (holder == NULL) return 1;
        kept[r] = createRound(cameras, reads);
        release(holder);
      }
      if (create[r] == 0 || kept[r] == 0) return 3;
      t0 = now();
      for (i = 0; i < reads; ++i) {
        char key[24];
        const int id = 1 + (int)((unsigned)i * 7919u % (unsigned)cameras);
        sprintf(key, "%d", id);
        if (GetPrivateProfileIntA("PelcoD_Brastok", key, 20046, ".\\ini\\PTZ.ini") !=
            (UINT)(1000 + id))
          return 4;
      }
      direct[r] = (now() - t0) / reads * 1e6;
      {
        PtzDrv* drv = factory(NULL, (uint64_t)cameras / 2 + 1, discard, 0);
        uint8_t speed[2] = {r, 0};
        t0 = now();
        for (i = 0; i < writes; ++i) {
          speed[1] = (uint8_t)i;
          control(drv, PTZ_SET_SPEED, speed);
        }
        store[r] = writes > 0 ? (now() - t0) / writes * 1e6 : 0;
        release(drv);
      }
      t0 = now();
      for (i = 0; i < writes; ++i) {
        char value[8];
        sprintf(value, "%d", 1000 + i);
        WritePrivateProfileStringA("PelcoD_Brastok", "999999", value, ".\\ini\\PTZ.ini");
      }
      directStore[r] = writes > 0 ? (now() - t0) / writes * 1e6 : 1;
      /* Put the files' own values back for the next round's reads. */
      writeFile(cameras);
    }
    {
      const double c = median(create), k = median(kept), d = median(direct), st = median(store),
                   ds = median(directStore);
      if (writes > 0) {
        printf("%-8d %16.2f %16.2f %16.2f %8.2f %16.2f %16.2f %8.2f\n", cameras, c, k, d, c / d, st,
               ds, st / ds);
      } else {
        printf("%-8d %16.2f %16.2f %16.2f %8.2f %16s %16s %8s\n", cameras, c, k, d, c / d, "-", "-",
               "-");
      }
    }
  }
  return 0;
}
