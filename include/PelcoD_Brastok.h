/*
 * PelcoD_Brastok — host interface of the Pelco-D (Brastok dialect, 2400 bps) PTZ driver module.
 *
 * This header is everything a host needs to load the module and drive cameras with it.
 *
 * Loading
 *   The module exports three plain functions under undecorated names:
 *     FactroyCXDrv   (ordinal 1)  create one driver object per camera
 *     GetCommParamEx (ordinal 2)  serial line settings for the cameras of this protocol
 *     GetDrvInfo     (ordinal 3)  one-line description "TAG,Display name"
 *   On 32-bit Windows they are __stdcall (the callee removes its arguments); on every other target
 *   the platform's ordinary C convention applies. Resolve them by name (GetProcAddress / dlsym) and
 *   call them through the typedefs below.
 *
 * Calling order
 *   1. GetDrvInfo and GetCommParamEx at any time; neither needs a driver object.
 *   2. FactroyCXDrv once per camera; every call yields an independent object.
 *   3. SetLink on that object before the first command (until then port and address are 0).
 *   4. Control and the other operations any number of times.
 *   5. Release once; the object must not be used afterwards.
 *   Release every object before unloading the module: unloading stops no tour and frees nothing.
 *
 * Threads
 *   Different objects are independent. One object's operations may be called from several host
 *   threads; the object's own tour thread sends go-to-preset frames through it as well, so SendFn
 *   may be entered by two threads at once. Codes PTZ_START_TOUR and PTZ_STOP_TOUR, Release and the
 *   destructor must come from one host thread at a time per object. The module never holds a lock
 *   of its own while it is inside the host's SendFn. Each operation below is tagged:
 *     [any thread]       may be called from any host thread, also concurrently
 *     [one thread]       one host thread at a time per object: not concurrently with another
 *                        [one thread] call on the same object, and Release or the destructor
 *                        not while any other call on that object runs (on any thread); after
 *                        Release the object is gone, so a call still running in it would use
 *                        freed memory
 *
 * Memory
 *   Driver objects belong to the module from FactroyCXDrv to Release; the host only holds the
 *   pointer. The frame passed to SendFn lives in the module's storage for the length of that call
 *   only; copy it if it is kept. Parameters of Control are read during the call only.
 *
 * fork()
 *   A child forked while any object's tour runs (or while another thread is inside the module)
 *   has the objects but not their tour threads, and may hold a lock that one of those threads
 *   held: the child must not call the module at all, not even Release; it may exec or exit.
 *
 * The speed settings file
 *   Speeds live in ini/PTZ.ini below the host's current directory, section [PelcoD_Brastok], key
 *   the camera's decimal deviceId. A store (PTZ_SET_SPEED) creates a missing ini/ folder and the
 *   file. On POSIX a store writes a new file beside the old one and renames it into place, keeping
 *   the old file's owner, group and mode; it needs write access to ini/ and the right to give the
 *   new file the old one's owner (its owner, or root). A user who may write the file but not own it
 *   has the file rewritten in place, as Windows does. A symbolic link at ini/PTZ.ini is followed
 *   (on Windows too); on POSIX a file that is not a regular file, or one larger than 64 MiB, reads
 *   as no file and is not written. A store that fails is not reported; the new speed is in force
 *   all the same.
 *
 * A transport that hangs
 *   A stop (PTZ_STOP_TOUR, Release) waits about one second for the tour thread. A thread still
 *   inside SendFn then is given up, never killed: when SendFn returns it sends nothing more and
 *   records nothing in the object, and ends. The module's code stays loaded until it has, also
 *   when the host unloads the module meanwhile.
 */
#ifndef PELCOD_BRASTOK_H
#define PELCOD_BRASTOK_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(__i386__)
/* Exports and the transport callback: stdcall. Driver operations: thiscall (`this` in ECX, the
 * callee pops its arguments), the convention of Microsoft's compiler for member functions. */
#define PTZ_CALL __stdcall
#define PTZ_METHOD __thiscall
#elif defined(_MSC_VER) && defined(_M_IX86)
#define PTZ_CALL __stdcall
#define PTZ_METHOD __thiscall
#else
#define PTZ_CALL
#define PTZ_METHOD
#endif

/* The POSIX module is built with hidden visibility; only the three exports are public. Windows
 * exports them from the module's .def file, without decorated duplicates. */
#if !defined(_WIN32) && defined(__GNUC__)
#define PTZ_EXPORT __attribute__((visibility("default")))
#else
#define PTZ_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Serial line settings, filled by GetCommParamEx. 16 bytes, little-endian. */
#pragma pack(push, 1)
typedef struct CommParam {
  uint32_t baudRate;   /* 2400 */
  char parity;         /* 'N': no parity */
  uint8_t dataBits;    /* 8 */
  uint8_t stopBits;    /* 1 */
  uint8_t extraByte;   /* 0; meaning left to the host */
  uint16_t extraWord1; /* 1; meaning left to the host */
  uint16_t extraWord2; /* 0xFFFF; meaning left to the host */
  uint32_t extraDword; /* 0; meaning left to the host */
} CommParam;

/* One stop of a preset tour. */
typedef struct TourEntry {
  uint8_t preset;       /* preset number sent in the go-to-preset frame */
  uint8_t panSpeed;     /* pan speed (host scale 0..255) while at this stop */
  uint8_t tiltSpeed;    /* tilt speed (host scale 0..255) while at this stop */
  uint8_t dwellSeconds; /* time to stay at this stop before moving on, 0..255 s; with 0 the next
                         * go-to follows one frame time (29.17 ms at 2400 bps) after this one */
} TourEntry;

/* Parameter of PTZ_START_TOUR: a count followed by that many entries, 1 + 4 x count bytes.
 * Declared with one entry; build a buffer of the right length for more. */
typedef struct TourRequest {
  uint8_t count;
  TourEntry entries[1];
} TourRequest;
#pragma pack(pop)

#define PTZ_TOUR_REQUEST_SIZE(count) (1u + 4u * (unsigned)(count))

/* The records cross the module boundary byte for byte: any compiler must lay them out so. */
#if defined(__cplusplus)
#define PTZ_STATIC_ASSERT(condition, message) static_assert(condition, message)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define PTZ_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#else
#define PTZ_STATIC_ASSERT(condition, message)
#endif
PTZ_STATIC_ASSERT(sizeof(CommParam) == 16, "CommParam is 16 bytes");
PTZ_STATIC_ASSERT(offsetof(CommParam, baudRate) == 0 && offsetof(CommParam, parity) == 4 &&
                      offsetof(CommParam, dataBits) == 5 && offsetof(CommParam, stopBits) == 6 &&
                      offsetof(CommParam, extraByte) == 7 && offsetof(CommParam, extraWord1) == 8 &&
                      offsetof(CommParam, extraWord2) == 10 &&
                      offsetof(CommParam, extraDword) == 12,
                  "CommParam field offsets");
PTZ_STATIC_ASSERT(sizeof(TourEntry) == 4, "TourEntry is 4 bytes");
PTZ_STATIC_ASSERT(offsetof(TourRequest, entries) == 1, "TourRequest entries follow the count");
#undef PTZ_STATIC_ASSERT

/* Command codes for Control(code, param, extra). */
enum PtzCommand {
  PTZ_UP = 1,
  PTZ_DOWN = 2,
  PTZ_LEFT = 3,
  PTZ_RIGHT = 4,
  PTZ_UP_LEFT = 5,
  PTZ_UP_RIGHT = 6,
  PTZ_DOWN_LEFT = 7,
  PTZ_DOWN_RIGHT = 8,
  PTZ_CAMERA_FUNCTION_9 = 9, /* set preset 5; a following stop sends "set preset 0" */
  PTZ_IRIS_OPEN = 10,
  PTZ_IRIS_CLOSE = 11,
  PTZ_FOCUS_NEAR = 12,
  PTZ_FOCUS_FAR = 13,
  PTZ_ZOOM_WIDE = 14,
  PTZ_ZOOM_TELE = 15,
  PTZ_STOP = 16,
  PTZ_CAMERA_FUNCTION_17 = 17, /* set preset 4 */
  PTZ_CAMERA_FUNCTION_19 = 19, /* set preset 3 */
  PTZ_CAMERA_FUNCTION_20 = 20, /* clear auxiliary 1 */
  PTZ_CAMERA_FUNCTION_23 = 23, /* set preset 1 */
  PTZ_CAMERA_FUNCTION_24 = 24, /* set preset 2 */
  PTZ_GOTO_PRESET = 25,        /* param: one byte, the preset number */
  PTZ_SET_PRESET = 26,         /* param: one byte, the preset number */
  PTZ_SET_SPEED = 160,         /* param: two bytes, pan speed then tilt speed */
  PTZ_START_TOUR = 161,        /* param: a TourRequest */
  PTZ_STOP_TOUR = 162          /* param: unused */
};

/* Results of Control. */
enum PtzResult {
  PTZ_OK = 0,          /* handled: a frame was sent, or the speed/tour command was carried out */
  PTZ_UNSUPPORTED = 1, /* unknown code, a required param was null, or the object has no SendFn;
                          nothing sent or changed */
  PTZ_TOUR_EMPTY = 2,  /* PTZ_START_TOUR with count 0; a running tour goes on unchanged */
  PTZ_TOUR_FAILED = 3  /* PTZ_START_TOUR could not copy its list or start its thread (or the
                          thread's stop event). A new tour does not run; a running tour whose
                          list could not be replaced keeps running with its old list */
};

/* Selectors of GetParamPtr. */
enum PtzParamSelector {
  PTZ_PARAM_SPEED = 1,      /* uint16_t: low byte pan speed, high byte tilt speed (host scale) */
  PTZ_PARAM_TOUR_THREAD = 2 /* pointer-sized handle: non-null from a tour start to its stop; the
                             * module stores it atomically, so read it with an atomic load of a
                             * pointer (C11 atomic_load on an _Atomic(void*) view, GCC
                             * __atomic_load_n, InterlockedCompareExchangePointer(p, 0, 0)) when
                             * another thread may start or stop the tour meanwhile */
};

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
class PtzDrv;
#else
typedef struct PtzDrv PtzDrv;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The host's transport: writes one Pelco-D frame to the line of `port`. [called from a host
 * thread inside Control, and from the object's tour thread, also at the same time]
 *   drv    the object that sends, as returned by FactroyCXDrv
 *   port   the port given to SetLink (low 16 bits)
 *   frame  the 7 frame bytes, valid only during the call
 *   length always 7
 *   extra  always 100
 * The result is ignored. It may be entered from a host thread (inside Control) and from the
 * object's tour thread at the same time. It must stay callable for the whole life of the object. */
typedef int32_t(PTZ_CALL* SendFn)(PtzDrv* drv, uint32_t port, const uint8_t* frame, uint32_t length,
                                  uint32_t extra);

/* [any thread] Writes "TAG,Display name" (at most 127 bytes and a terminator, in the user's
 * language and character set) to `text` (128 bytes) when it is not null, and 0 to *info1 and
 * *info2 when they are not null. Returns 1. */
typedef int32_t(PTZ_CALL* GetDrvInfoFn)(char* text, int32_t* info1, int32_t* info2);

/* [any thread] Fills every byte of *param (2400 bps, 'N', 8, 1, ...) and returns param; null
 * gives null. */
typedef CommParam*(PTZ_CALL* GetCommParamExFn)(CommParam* param);

/* [any thread] Creates a driver object for the camera `deviceId` that sends through `send` (which
 * must stay callable until the object is released); it starts with the speed stored for that
 * camera. The result is stored in *out (when out is not null) and returned; null when the object
 * cannot be allocated. `reserved` is ignored. */
typedef PtzDrv*(PTZ_CALL* FactroyCXDrvFn)(PtzDrv** out, uint64_t deviceId, SendFn send,
                                          uint32_t reserved);

/* The exports themselves, for hosts that link the module directly. */
PTZ_EXPORT int32_t PTZ_CALL GetDrvInfo(char* text, int32_t* info1, int32_t* info2);
PTZ_EXPORT CommParam* PTZ_CALL GetCommParamEx(CommParam* param);
PTZ_EXPORT PtzDrv* PTZ_CALL FactroyCXDrv(PtzDrv** out, uint64_t deviceId, SendFn send,
                                         uint32_t reserved);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* A driver object: eight operations, called through its operation table in this order (C hosts:
 * see PtzSlot and the ptz* functions below). */
class PtzDrv {
 public:
  /* Slot 0 [one thread]. Stops a running tour (waits up to about one second for its thread, see
   * "A transport that hangs"), then destroys the object and frees its memory. Sends nothing. The
   * pointer is invalid afterwards. */
  virtual void PTZ_METHOD Release() = 0;
  /* Slot 1 [any thread]. Does nothing. */
  virtual void PTZ_METHOD Spare1() = 0;
  /* Slot 2 [any thread]. Sets the line: `port` (low 16 bits) is handed back to SendFn; the low
   * 16 bits of `address` are kept, and their low 8 bits are the Pelco-D address byte on the wire.
   * Takes effect with the next frame. Sends nothing. Returns 0. */
  virtual int32_t PTZ_METHOD SetLink(uint32_t port, uint32_t address, uint32_t reserved) = 0;
  /* Slot 3 [any thread]. Does nothing; returns 1. */
  virtual int32_t PTZ_METHOD Spare3(uint32_t a, uint32_t b, uint32_t c) = 0;
  /* Slot 4 [any thread]. Does nothing; returns 0. */
  virtual int32_t PTZ_METHOD Spare4(uint32_t a, uint32_t b) = 0;
  /* Slot 5 [any thread; PTZ_START_TOUR and PTZ_STOP_TOUR: one thread]. Executes one command (see
   * PtzCommand) and returns a PtzResult. Frames go out through SendFn on the calling thread before
   * Control returns: one frame for a frame code; none for PTZ_START_TOUR, PTZ_STOP_TOUR or a
   * refused code; for PTZ_SET_SPEED none, or two (a stop, then the plain move 1..4 last sent,
   * again at the new speed). `param` must point at the bytes the code needs (codes 25, 26, 160,
   * 161; null gives PTZ_UNSUPPORTED) and is read during the call only; `extra` is unused. The
   * stop and the move that PTZ_SET_SPEED sends go through this slot of the object's table, with
   * the same param and extra, so a host that wraps the table sees them as Control calls. An
   * object made without a SendFn refuses every code with PTZ_UNSUPPORTED. PTZ_STOP_TOUR may wait
   * up to about one second for the tour thread. */
  virtual int32_t PTZ_METHOD Control(int32_t code, void* param, int32_t extra) = 0;
  /* Slot 6 [any thread]. Pointers into the object, valid until Release (see PtzParamSelector);
   * null for any other selector. The tour handle is opaque: compare it with null only. A speed
   * written through PTZ_PARAM_SPEED is used by the next move and is not stored; while a tour runs,
   * the tour sets it at every stop and a write races with that. */
  virtual void* PTZ_METHOD GetParamPtr(int32_t which, uint32_t reserved) = 0;

  /* Slot 7 [one thread], the destructor: as Release (bit 0 of flags clear: the memory stays the
   * caller's). Its shape is the one thing that differs by compiler.
   * Microsoft's compiler gives a virtual destructor one slot, a "scalar deleting destructor" that
   * takes a hidden flags argument (bit 0: free the memory too) and returns `this`. GCC gives two
   * slots (complete and deleting destructor), which would shift nothing here but would make a
   * host built by Microsoft's compiler jump into the wrong code. So when GCC builds the module
   * for Windows, the slot is declared as an ordinary virtual function of exactly that shape and
   * the real destructor is protected and non-virtual. Elsewhere it is the ordinary destructor.
   * Hosts end objects with Release. */
#if defined(_WIN32) && !defined(_MSC_VER)
  virtual PtzDrv* PTZ_METHOD ScalarDeletingDestructor(unsigned flags) = 0;

 protected:
  ~PtzDrv() {}
#else
  virtual ~PtzDrv() {}
#endif
};
#endif

/* ---- The operation table from C ----
 * The operations by their place in the table, a typedef for each slot's entry, and small functions
 * that call them. On 32-bit Windows the operations are thiscall (`this` in ECX, the callee removes
 * its arguments), which C cannot name; fastcall puts its first two arguments in ECX and EDX and
 * lets the callee remove the rest, so a fastcall entry with an unused second argument is exactly a
 * thiscall one. Elsewhere `this` is the ordinary first argument. */
enum PtzSlot {
  PTZ_SLOT_RELEASE = 0,
  PTZ_SLOT_SPARE1 = 1,
  PTZ_SLOT_SET_LINK = 2,
  PTZ_SLOT_SPARE3 = 3,
  PTZ_SLOT_SPARE4 = 4,
  PTZ_SLOT_CONTROL = 5,
  PTZ_SLOT_GET_PARAM_PTR = 6,
  /* Windows: the scalar deleting destructor. Elsewhere the C++ ABI puts two destructors here,
   * slot 7 (destroy) and slot 8 (destroy and free); hosts end objects with Release. */
  PTZ_SLOT_DESTRUCTOR = 7
};

#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define PTZ_SLOT_CALL __fastcall
#define PTZ_SLOT_SELF PtzDrv *self, void *unusedEdx
#define PTZ_SLOT_PASS(drv) (drv), (void*)0
#else
#define PTZ_SLOT_CALL
#define PTZ_SLOT_SELF PtzDrv* self
#define PTZ_SLOT_PASS(drv) (drv)
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void(PTZ_SLOT_CALL* PtzReleaseFn)(PTZ_SLOT_SELF);
typedef void(PTZ_SLOT_CALL* PtzSpare1Fn)(PTZ_SLOT_SELF);
typedef int32_t(PTZ_SLOT_CALL* PtzSetLinkFn)(PTZ_SLOT_SELF, uint32_t port, uint32_t address,
                                             uint32_t reserved);
typedef int32_t(PTZ_SLOT_CALL* PtzSpare3Fn)(PTZ_SLOT_SELF, uint32_t a, uint32_t b, uint32_t c);
typedef int32_t(PTZ_SLOT_CALL* PtzSpare4Fn)(PTZ_SLOT_SELF, uint32_t a, uint32_t b);
typedef int32_t(PTZ_SLOT_CALL* PtzControlFn)(PTZ_SLOT_SELF, int32_t code, void* param,
                                             int32_t extra);
typedef void*(PTZ_SLOT_CALL* PtzGetParamPtrFn)(PTZ_SLOT_SELF, int32_t which, uint32_t reserved);
#if defined(_WIN32)
typedef PtzDrv*(PTZ_SLOT_CALL* PtzScalarDeletingDestructorFn)(PTZ_SLOT_SELF, uint32_t flags);
#endif

/* The entry of `slot` in the operation table of `drv`, as `type`. */
#define PTZ_SLOT_ENTRY(drv, slot, type) ((type)((*(void* const* const*)(drv))[slot]))

static inline void ptzRelease(PtzDrv* drv) {
  PTZ_SLOT_ENTRY(drv, PTZ_SLOT_RELEASE, PtzReleaseFn)(PTZ_SLOT_PASS(drv));
}
static inline int32_t ptzSetLink(PtzDrv* drv, uint32_t port, uint32_t address, uint32_t reserved) {
  return PTZ_SLOT_ENTRY(drv, PTZ_SLOT_SET_LINK, PtzSetLinkFn)(PTZ_SLOT_PASS(drv), port, address,
                                                              reserved);
}
static inline int32_t ptzControl(PtzDrv* drv, int32_t code, void* param, int32_t extra) {
  return PTZ_SLOT_ENTRY(drv, PTZ_SLOT_CONTROL, PtzControlFn)(PTZ_SLOT_PASS(drv), code, param,
                                                             extra);
}
static inline void* ptzGetParamPtr(PtzDrv* drv, int32_t which, uint32_t reserved) {
  return PTZ_SLOT_ENTRY(drv, PTZ_SLOT_GET_PARAM_PTR, PtzGetParamPtrFn)(PTZ_SLOT_PASS(drv), which,
                                                                       reserved);
}

#ifdef __cplusplus
}
#endif

#endif /* PELCOD_BRASTOK_H */
