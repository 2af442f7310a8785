/* A host built against the installed files: it links the module, creates one camera, pans it
 * left and checks the frame that comes back. */
#include <stdio.h>
#include <string.h>

#include "PelcoD_Brastok.h"

static uint8_t last[7];

static int32_t PTZ_CALL record(PtzDrv* drv, uint32_t port, const uint8_t* frame, uint32_t length,
                               uint32_t extra) {
  (void)drv;
  (void)port;
  (void)extra;
  if (length == sizeof last) memcpy(last, frame, sizeof last);
  return 0;
}

int main(void) {
  static const uint8_t left[7] = {0xFF, 0x01, 0x00, 0x04, 0x31, 0x31, 0x67};
  char text[128] = "";
  if (GetDrvInfo(text, NULL, NULL) != 1 || text[0] == '\0') return 1;
  CommParam line;
  if (GetCommParamEx(&line) != &line || line.baudRate != 2400) return 2;
  PtzDrv* drv = FactroyCXDrv(NULL, 1, record, 0);
  if (drv == NULL) return 3;
  printf("%s\n", text);
  /* C reaches the operations through the table, with the header's slot functions. */
  ptzSetLink(drv, 1, 1, 0);
  if (ptzControl(drv, PTZ_LEFT, NULL, 0) != PTZ_OK) return 4;
  ptzRelease(drv);
  return memcmp(last, left, sizeof left) == 0 ? 0 : 5;
}
