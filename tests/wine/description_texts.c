/* The module's description text: the string table it carries (one string, three languages) and
 * what GetDrvInfo gives in the user's language and ANSI code page. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host_abi.h"
#include "host_checks.h"
#include "host_support.h"

/* ---- resources: string 1 in each language, and nothing else ---- */
typedef struct Collected {
  /* Counts every entry reported, also those past the 16 that ids can keep, so a surplus still
     shows up in the count. */
  int count;
  uintptr_t ids[16];
} Collected;

/* A type given by name rather than by number is stored as 0xFFFF, which matches neither RT_STRING
   nor block 1. Returning TRUE keeps the enumeration going, so the count is complete. */
static BOOL CALLBACK collectType(HMODULE module, LPSTR type, LONG_PTR context) {
  (void)module;
  Collected* c = (Collected*)context;
  if (c->count < 16) c->ids[c->count] = IS_INTRESOURCE(type) ? (uintptr_t)type : 0xFFFF;
  c->count++;
  return TRUE;
}

static BOOL CALLBACK collectName(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR context) {
  (void)type;
  return collectType(module, name, context);
}

static BOOL CALLBACK collectLanguage(HMODULE module, LPCSTR type, LPCSTR name, WORD language,
                                     LONG_PTR context) {
  (void)module;
  (void)type;
  (void)name;
  Collected* c = (Collected*)context;
  if (c->count < 16) c->ids[c->count] = language;
  c->count++;
  return TRUE;
}

/* The three texts, UTF-8, as the POSIX module carries them. */
static const char kEnglish[] = "PELCO-D,Brastok Pelco-D protocol(2400bps)";
/* A hex escape runs on for as long as hex digits follow; here the '(' ends the last one. */
static const char kSimplified[] = "PELCO-D,Brastok Pelco-D\xE5\x8D\x8F\xE8\xAE\xAE(2400bps)";
static const char kTraditional[] = "PELCO-D,Brastok Pelco-D\xE5\x8D\x94\xE8\xAD\xB0(2400bps)";

void checkResources(HMODULE module) {
  Collected types = {0, {0}};
  EnumResourceTypesA(module, collectType, (LONG_PTR)&types);
  expect(types.count == 1 && types.ids[0] == (uintptr_t)RT_STRING,
         "the module has %d resource types (first %u), expected only the string table", types.count,
         (unsigned)types.ids[0]);

  /* String n lives in block n / 16 + 1, so string 1 gives block 1. A second block would mean a
     string with an id of 16 or more. */
  Collected blocks = {0, {0}};
  EnumResourceNamesA(module, RT_STRING, collectName, (LONG_PTR)&blocks);
  expect(blocks.count == 1 && blocks.ids[0] == 1, "%d string blocks (first %u), expected block 1",
         blocks.count, (unsigned)blocks.ids[0]);

  Collected languages = {0, {0}};
  EnumResourceLanguagesA(module, RT_STRING, MAKEINTRESOURCEA(1), collectLanguage,
                         (LONG_PTR)&languages);
  expect(languages.count == 3, "the string block has %d languages, expected 3", languages.count);

  const struct {
    WORD language;
    const char* text;
  } kLanguages[] = {{1033, kEnglish}, {2052, kSimplified}, {1028, kTraditional}};
  for (size_t i = 0; i < 3; ++i) {
    HRSRC found = FindResourceExA(module, RT_STRING, MAKEINTRESOURCEA(1), kLanguages[i].language);
    if (!expect(found != NULL, "no string block in language %u", kLanguages[i].language)) continue;
    /* The pointer leads into the loaded module's own image, so nothing is freed here. */
    const WCHAR* p = (const WCHAR*)LockResource(LoadResource(module, found));
    /* A block holds strings 0..15, each a length and that many UTF-16 units. */
    char text[256];
    for (int id = 0; id < 16; ++id) {
      const int length = *p;
      if (id == 1) {
        /* With an explicit length the conversion adds no terminator, hence the spare byte. A
           failed conversion returns 0 and leaves an empty text, which the comparison then reports. */
        const int n =
            WideCharToMultiByte(CP_UTF8, 0, p + 1, length, text, sizeof text - 1, NULL, NULL);
        text[n > 0 ? n : 0] = '\0';
        expect(strcmp(text, kLanguages[i].text) == 0,
               "string 1 in language %u is \"%s\", expected \"%s\"", kLanguages[i].language, text,
               kLanguages[i].text);
      } else {
        expect(length == 0, "string %d exists in language %u", id, kLanguages[i].language);
      }
      /* The 41 units of the English text move p by 42, an empty entry moves it by 1. */
      p += 1 + length;
    }
  }
}

/* ---- describe <en|zh_CN|zh_TW>: GetDrvInfo in the user's language and code page ---- */
void checkDescribe(const char* language) {
  /* The expected bytes: ASCII, and the Chinese texts in code pages 936 and 950. */
  const char* expected = NULL;
  /* 0 means that no particular code page is required, since the English text is plain ASCII. */
  UINT codePage = 0;
  if (strcmp(language, "en") == 0) {
    expected = kEnglish;
  } else if (strcmp(language, "zh_CN") == 0) {
    expected = "PELCO-D,Brastok Pelco-D\xD0\xAD\xD2\xE9(2400bps)";
    codePage = 936;
  } else if (strcmp(language, "zh_TW") == 0) {
    expected = "PELCO-D,Brastok Pelco-D\xA8\xF3\xC4\xB3(2400bps)";
    codePage = 950;
  }
  /* Stops here because strlen and memcmp below need a real expected text. */
  if (!expect(expected != NULL, "unknown language %s", language)) return;
  /* Without the locale the check would only show the English fallback. */
  if (codePage != 0) {
    expect(GetACP() == codePage, "the ANSI code page is %u, expected %u (is the locale there?)",
           GetACP(), codePage);
  }

  char buffer[200];
  /* The fill pattern makes each byte that GetDrvInfo writes past the text visible to the loop at
     the end. */
  memset(buffer, 0xAA, sizeof buffer);
  /* Starting from 7 shows that the zeros checked below were really written. */
  int32_t info1 = 7, info2 = 7;
  expect(abiGetDrvInfo(buffer, &info1, &info2) == 1, "GetDrvInfo did not return 1");
  expect(info1 == 0 && info2 == 0, "GetDrvInfo left info %d, %d", (int)info1, (int)info2);
  const size_t length = strlen(expected);
  /* Comparing length + 1 bytes includes the terminator. The message prints at most 127 characters,
     so it stays inside the buffer even when no terminator was written. */
  expect(memcmp(buffer, expected, length + 1) == 0, "GetDrvInfo under %s gave \"%.127s\"", language,
         buffer);
  int untouched = 1;
  for (size_t i = length + 1; i < sizeof buffer; ++i) untouched &= (uint8_t)buffer[i] == 0xAA;
  expect(untouched, "GetDrvInfo wrote past its terminator");
}
