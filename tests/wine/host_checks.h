/* The host's checks, one file per area; host.c picks one by the name given on its command line.
 * Each records its results through expect(). */
#ifndef TESTS_WINE_HOST_CHECKS_H
#define TESTS_WINE_HOST_CHECKS_H

#include <windows.h>

/* exports.c */
void checkExports(HMODULE module);
/* description_texts.c; `language` is en, zh_CN or zh_TW */
void checkResources(HMODULE module);
void checkDescribe(const char* language);
/* frames.c */
void checkFrames(const char* tablePath);
/* speed_file.c; `pairs` are "<id>=<speed>" arguments */
void checkIniCases(const char* tablePath);
void checkIniWrites(const char* tablePath);
void checkLinked(const char* target, int count, char** pairs);
void checkWrite(int count, char** pairs);
/* object_lifetime.c */
void checkLifetime(void);
/* tour.c */
void checkTour(void);
/* stuck_sender.c: the stop (byRelease 0) or Release (1) of a tour stuck in SendFn, and the unload
 * of the module `name` behind such a tour, which is true when the module was unloaded. */
void stopWhileBlocked(int byRelease);
int unloadWhileBlocked(HMODULE module, const char* name);

#endif
