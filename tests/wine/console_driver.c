/* A person at a Windows console, for ptzhost.exe's keyboard mode under Wine: runs the host in a
 * console of its own, types into that console as key records, reads its screen and, once the host
 * has ended, the console's mode. Without a display Wine gives a working console only to a
 * program started without a window; this program is started without a console, so a copy of it
 * ("hold") is started that way to own one, and both this program and the host join it.
 *
 *   console_driver.exe PTZHOST.EXE [HOST ARGS ...] -- STEP ...
 *
 * Steps, in order:
 *   press=KEY       a key pressed and let go; down=KEY, up=KEY one half
 *   hold=KEY:MS     a key held for MS ms: a press every 33 ms, as the keyboard repeats, then let go
 *   screen=TEXT     wait until TEXT is on the screen (a timeout is reported, the steps go on);
 *                   %XX is the byte XX of the text's UTF-8
 *   pause=MS        nothing typed for MS ms
 *   ctrl-c          Ctrl-C typed (the console turns it into its control event)
 *   close           the console's close event, delivered to the host as Windows delivers it
 *   ctrl-break      Ctrl-Break's event, delivered so too
 * KEY: Up Down Left Right Home End PgUp PgDn Clear Esc Space, or one character.
 *
 * Prints "mode-before 0x..", "screen-missing TEXT" and the screen's lines as "? ..." for a step
 * that timed out, then after the host ended "exit N", "mode-after 0x.." and the screen's lines
 * as "| ...". */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Wine's start-up of a program takes a second or more on a loaded machine. */
#define BOUND_MS 30000
#define REPEAT_MS 33
/* A mode of the kind a shell leaves, with insert mode off, so that a host that restored some
 * default of its own rather than what it found would show. */
#define MODE_BEFORE \
  (ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_EXTENDED_FLAGS)

static HANDLE conin = INVALID_HANDLE_VALUE;
static HANDLE conout = INVALID_HANDLE_VALUE;

/* Ctrl-C reaches every process of the console, this one too; a handler, not the ignore flag,
 * since the host would inherit the flag. */
static BOOL WINAPI ignoreControl(DWORD type) {
  (void)type;
  return TRUE;
}

static int hold(const char* parent) {
  HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, (DWORD)strtoul(parent, NULL, 10));
  SetConsoleCtrlHandler(ignoreControl, TRUE);
  if (p != NULL) WaitForSingleObject(p, INFINITE);
  return 0;
}

static HANDLE openConsole(const wchar_t* name) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherit, OPEN_EXISTING, 0, NULL);
}

/* Joins the console of a new "hold" copy of this program. */
static int joinConsole(void) {
  wchar_t self[MAX_PATH];
  wchar_t command[MAX_PATH + 64];
  STARTUPINFOW si;
  PROCESS_INFORMATION pi;
  DWORD waited;
  GetModuleFileNameW(NULL, self, MAX_PATH);
  swprintf(command, MAX_PATH + 64, L"\"%ls\" hold %lu", self, GetCurrentProcessId());
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  if (!CreateProcessW(NULL, command, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &si, &pi)) {
    printf("cannot start the console's owner: error %lu\n", GetLastError());
    return 0;
  }
  /* The owner's console exists, and takes input, once the owner's start-up is through. */
  for (waited = 0;; waited += 20) {
    DWORD mode = 0;
    FreeConsole();
    if (AttachConsole(pi.dwProcessId)) {
      conin = openConsole(L"CONIN$");
      conout = openConsole(L"CONOUT$");
      if (conin != INVALID_HANDLE_VALUE && conout != INVALID_HANDLE_VALUE &&
          GetConsoleMode(conin, &mode))
        break;
      if (conin != INVALID_HANDLE_VALUE) CloseHandle(conin);
      if (conout != INVALID_HANDLE_VALUE) CloseHandle(conout);
    }
    if (waited > BOUND_MS) {
      printf("cannot join the console: error %lu\n", GetLastError());
      return 0;
    }
    Sleep(20);
  }
  SetConsoleCtrlHandler(ignoreControl, TRUE);
  return 1;
}

struct KeyName {
  const char* name;
  WORD vk;
  WCHAR ch;
  DWORD state;
};

static const struct KeyName keyNames[] = {
    {"Up", VK_UP, 0, ENHANCED_KEY},
    {"Down", VK_DOWN, 0, ENHANCED_KEY},
    {"Left", VK_LEFT, 0, ENHANCED_KEY},
    {"Right", VK_RIGHT, 0, ENHANCED_KEY},
    {"Home", VK_HOME, 0, 0},
    {"End", VK_END, 0, 0},
    {"PgUp", VK_PRIOR, 0, 0},
    {"PgDn", VK_NEXT, 0, 0},
    {"Clear", VK_CLEAR, 0, 0},
    {"Esc", VK_ESCAPE, 0x1b, 0},
    {"Space", VK_SPACE, L' ', 0},
    {"ctrl-c", 'C', 0x03, LEFT_CTRL_PRESSED},
};

static int keyRecord(const char* name, BOOL down, INPUT_RECORD* r) {
  size_t i;
  memset(r, 0, sizeof *r);
  r->EventType = KEY_EVENT;
  r->Event.KeyEvent.bKeyDown = down;
  r->Event.KeyEvent.wRepeatCount = 1;
  for (i = 0; i < sizeof keyNames / sizeof keyNames[0]; ++i) {
    if (strcmp(name, keyNames[i].name) != 0) continue;
    r->Event.KeyEvent.wVirtualKeyCode = keyNames[i].vk;
    r->Event.KeyEvent.uChar.UnicodeChar = keyNames[i].ch;
    r->Event.KeyEvent.dwControlKeyState = keyNames[i].state;
    return 1;
  }
  if (strlen(name) != 1) return 0;
  r->Event.KeyEvent.uChar.UnicodeChar = (WCHAR)(unsigned char)name[0];
  r->Event.KeyEvent.wVirtualKeyCode = (WORD)(LOBYTE(VkKeyScanW((WCHAR)name[0])));
  return 1;
}

/* Wine leaves the count of records written at 0: it is not checked. */
static void type(const char* name, BOOL down) {
  INPUT_RECORD r;
  DWORD written = 0;
  if (!keyRecord(name, down, &r)) {
    printf("unknown key %s\n", name);
    return;
  }
  WriteConsoleInputW(conin, &r, 1, &written);
}

/* The screen buffer's text as UTF-8 lines, trailing blanks and empty last lines cut. */
static char* screenText(void) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  COORD origin = {0, 0};
  DWORD cells, got = 0;
  WCHAR* wide;
  char* text;
  size_t at = 0;
  int row;
  if (!GetConsoleScreenBufferInfo(conout, &info)) return _strdup("");
  cells = (DWORD)info.dwSize.X * (DWORD)info.dwSize.Y;
  wide = calloc(cells + 1, sizeof *wide);
  text = calloc((size_t)cells * 4 + info.dwSize.Y + 1, 1);
  ReadConsoleOutputCharacterW(conout, wide, cells, origin, &got);
  for (row = 0; row < info.dwSize.Y; ++row) {
    const WCHAR* line = wide + (size_t)row * info.dwSize.X;
    int length = info.dwSize.X;
    while (length > 0 && (line[length - 1] == L' ' || line[length - 1] == 0)) --length;
    at += (size_t)WideCharToMultiByte(CP_UTF8, 0, line, length, text + at, length * 4, NULL, NULL);
    text[at++] = '\n';
  }
  while (at > 0 && text[at - 1] == '\n') --at;
  text[at] = 0;
  free(wide);
  return text;
}

static void printScreen(const char* mark) {
  char* text = screenText();
  char* line;
  for (line = strtok(text, "\n"); line != NULL; line = strtok(NULL, "\n"))
    printf("%s%s\n", mark, line);
  free(text);
}

static int screenShows(const char* what) {
  DWORD waited;
  for (waited = 0; waited <= BOUND_MS; waited += 20) {
    char* text = screenText();
    const int found = strstr(text, what) != NULL;
    free(text);
    if (found) return 1;
    Sleep(20);
  }
  return 0;
}

/* A console event that Wine does not raise by itself (closing the console, Ctrl-Break) as Windows
 * delivers it: a thread of the process that runs the console's control routine (kernelbase's, at
 * the same address in every process of a boot). */
static void controlEvent(HANDLE process, DWORD event) {
  FARPROC routine = GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine");
  HANDLE thread = routine == NULL
                      ? NULL
                      : CreateRemoteThread(process, NULL, 0, (LPTHREAD_START_ROUTINE)(void*)routine,
                                           (void*)(ULONG_PTR)event, 0, NULL);
  if (thread == NULL) {
    printf("cannot deliver console event %lu: error %lu\n", event, GetLastError());
    return;
  }
  CloseHandle(thread);
}

static void step(const char* s, HANDLE host) {
  const char* value = strchr(s, '=');
  char key[64] = "";
  if (value != NULL) {
    size_t n = strcspn(value + 1, ":");
    if (n >= sizeof key) n = sizeof key - 1;
    memcpy(key, value + 1, n);
    key[n] = 0;
  }
  if (strncmp(s, "press=", 6) == 0) {
    type(key, TRUE);
    type(key, FALSE);
  } else if (strncmp(s, "down=", 5) == 0) {
    type(key, TRUE);
  } else if (strncmp(s, "up=", 3) == 0) {
    type(key, FALSE);
  } else if (strncmp(s, "hold=", 5) == 0) {
    const DWORD length = (DWORD)strtoul(strchr(s, ':') ? strchr(s, ':') + 1 : "0", NULL, 10);
    const DWORD start = GetTickCount();
    do {
      type(key, TRUE);
      Sleep(REPEAT_MS);
    } while (GetTickCount() - start < length);
    type(key, FALSE);
  } else if (strncmp(s, "screen=", 7) == 0) {
    char text[512];
    size_t n = 0;
    for (s += 7; *s != 0 && n + 1 < sizeof text; ++s) {
      unsigned byte;
      if (*s == '%' && sscanf(s + 1, "%2x", &byte) == 1) {
        text[n++] = (char)byte;
        s += 2;
      } else {
        text[n++] = *s;
      }
    }
    text[n] = 0;
    if (!screenShows(text)) {
      printf("screen-missing %s\n", text);
      printScreen("? ");
    }
  } else if (strncmp(s, "pause=", 6) == 0) {
    Sleep((DWORD)strtoul(s + 6, NULL, 10));
  } else if (strcmp(s, "ctrl-c") == 0) {
    type("ctrl-c", TRUE);
    type("ctrl-c", FALSE);
  } else if (strcmp(s, "close") == 0) {
    controlEvent(host, CTRL_CLOSE_EVENT);
  } else if (strcmp(s, "ctrl-break") == 0) {
    controlEvent(host, CTRL_BREAK_EVENT);
  } else {
    printf("unknown step %s\n", s);
  }
}

int main(int argc, char** argv) {
  wchar_t command[8192] = L"";
  STARTUPINFOW si;
  PROCESS_INFORMATION pi;
  DWORD mode = 0, status = 0;
  int i, steps = argc;
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc == 3 && strcmp(argv[1], "hold") == 0) return hold(argv[2]);
  if (argc < 2 || !joinConsole()) return 2;

  if (!SetConsoleMode(conin, MODE_BEFORE)) printf("cannot set the mode: %lu\n", GetLastError());
  GetConsoleMode(conin, &mode);
  printf("mode-before 0x%lx\n", mode);

  /* The host's command line: quoted words up to "--". */
  for (i = 1; i < argc; ++i) {
    wchar_t word[1024];
    if (strcmp(argv[i], "--") == 0) {
      steps = i + 1;
      break;
    }
    MultiByteToWideChar(CP_UTF8, 0, argv[i], -1, word, 1024);
    wcscat(command, i > 1 ? L" \"" : L"\"");
    wcscat(command, word);
    wcscat(command, L"\"");
  }
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = conin;
  si.hStdOutput = conout;
  si.hStdError = conout;
  if (!CreateProcessW(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) {
    printf("cannot start the host: error %lu\n", GetLastError());
    return 2;
  }
  for (i = steps; i < argc; ++i) step(argv[i], pi.hProcess);

  if (WaitForSingleObject(pi.hProcess, BOUND_MS) != WAIT_OBJECT_0) {
    printf("the host did not end\n");
    TerminateProcess(pi.hProcess, 99);
    WaitForSingleObject(pi.hProcess, BOUND_MS);
  }
  GetExitCodeProcess(pi.hProcess, &status);
  printf("exit %lu\n", status);
  mode = 0;
  GetConsoleMode(conin, &mode);
  printf("mode-after 0x%lx\n", mode);
  printScreen("| ");
  return 0;
}
