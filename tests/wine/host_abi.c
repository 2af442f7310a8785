/*
 * Calls the module's exports and the operations of its objects, and on i686 checks the calling
 * convention at each call. abiResolveExports fills gExports and has to succeed before an export is
 * called; the object operations need no such step, because slotOf reads their address from the
 * object's own table. On i686 both kinds of call pack their arguments into 32-bit slots and meet
 * in call32, which runs the assembly thunk and reports what it measured through expect(). On x64
 * the same functions cast the address to its typed pointer and call it directly, so nothing is
 * measured there.
 */
#include "host_abi.h"

#include "host_support.h"

/* The order is fixed: entry i must have ordinal i + 1, and the abi functions pick their export by
   the same index. */
static const char* const kExportNames[3] = {"FactroyCXDrv", "GetCommParamEx", "GetDrvInfo"};
static FARPROC gExports[3];

/* The results are joined with &=, so one bad export does not keep the others from being checked. A
   missing name leaves a null entry in gExports, so no export may be called after a false result. */
int abiResolveExports(HMODULE module) {
  int ok = 1;
  for (int i = 0; i < 3; ++i) {
    FARPROC byName = GetProcAddress(module, kExportNames[i]);
    FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(i + 1));
    ok &= expect(byName != NULL, "export %s is missing", kExportNames[i]);
    ok &= expect(byName == byOrdinal, "export %s and ordinal %d disagree", kExportNames[i], i + 1);
    gExports[i] = byName;
  }
  return ok;
}

/* The object begins with a pointer to its operation table, an array of plain code addresses. Slot
   5, for example, is 20 bytes into the table on i686 and 40 bytes on x64. */
static const void* slotOf(PtzDrv* drv, int index) {
  const void* const* table = *(const void* const* const*)drv;
  return table[index];
}

#if defined(__i386__)

/* uint32_t pelcod_call32(const void* fn, void* ecx, const uint32_t* args, uint32_t count,
 *                        uint32_t* removed)
 * Pushes args[count-1] .. args[0], loads ECX, calls fn, and stores in *removed how many bytes of
 * arguments the callee took off the stack, or 0xFFFFFFFF when it did not keep ESI and EDI (EBX is
 * where the thunk keeps the expected stack pointer, so a lost EBX shows as a wrong count). */
__asm__(
    ".text\n"
    ".globl _pelcod_call32\n"
    "_pelcod_call32:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 20(%ebp), %ecx\n"
    "  movl 16(%ebp), %esi\n"
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  decl %ecx\n"
    "  pushl (%esi,%ecx,4)\n"
    "  jmp 1b\n"
    "2:\n"
    "  movl %esp, %ebx\n"
    "  movl 12(%ebp), %ecx\n"
    "  movl $0x5EED5EED, %esi\n"
    "  movl $0xC0DEC0DE, %edi\n"
    "  call *8(%ebp)\n"
    "  movl %esp, %ecx\n"
    "  subl %ebx, %ecx\n"
    "  cmpl $0x5EED5EED, %esi\n"
    "  jne 3f\n"
    "  cmpl $0xC0DEC0DE, %edi\n"
    "  je 4f\n"
    "3:\n"
    "  movl $0xFFFFFFFF, %ecx\n"
    "4:\n"
    "  movl 24(%ebp), %edx\n"
    "  movl %ecx, (%edx)\n"
    "  leal -12(%ebp), %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");

/* On i686 Windows a C name gets a leading underscore, which is why the label above is
   _pelcod_call32. The thunk itself is cdecl and returns with a plain ret. */
uint32_t pelcod_call32(const void* fn, void* ecx, const uint32_t* args, uint32_t count,
                       uint32_t* removed);

/* A value in ECX that no stdcall function may rely on. */
#define GARBAGE_ECX ((void*)(uintptr_t)0xBADC0DE5u)

/* Three arguments must give 12 removed bytes; a cdecl callee would leave them all and show as 0.
   The thunk resets its stack from EBP, so after a wrong count the host can go on and the result is
   still returned, provided that the callee kept EBP. */
static uint32_t call32(const char* what, const void* fn, void* ecx, const uint32_t* args,
                       uint32_t count) {
  uint32_t removed = 0;
  const uint32_t result = pelcod_call32(fn, ecx, args, count, &removed);
  if (removed == 0xFFFFFFFFu) {
    expect(0, "%s did not keep ESI/EDI", what);
  } else {
    expect(removed == 4 * count, "%s removed %u bytes of arguments, expected %u", what, removed,
           4 * count);
  }
  return result;
}

/* Pointers are 32 bits wide in this branch, so the cast loses nothing. */
#define U32(p) ((uint32_t)(uintptr_t)(p))

int32_t abiGetDrvInfo(char* text, int32_t* info1, int32_t* info2) {
  const uint32_t args[3] = {U32(text), U32(info1), U32(info2)};
  return (int32_t)call32("GetDrvInfo", (const void*)gExports[2], GARBAGE_ECX, args, 3);
}

CommParam* abiGetCommParamEx(CommParam* param) {
  const uint32_t args[1] = {U32(param)};
  return (CommParam*)(uintptr_t)call32("GetCommParamEx", (const void*)gExports[1], GARBAGE_ECX,
                                       args, 1);
}

/* Four parameters make five slots, so the callee has to remove 20 bytes. An identifier of
   0x100000002 is passed as 2, then 1. */
PtzDrv* abiFactroyCXDrv(PtzDrv** out, uint64_t deviceId, SendFn send, uint32_t reserved) {
  /* The 64-bit identifier takes two slots, low half first. */
  const uint32_t args[5] = {U32(out), (uint32_t)deviceId, (uint32_t)(deviceId >> 32), U32(send),
                            reserved};
  return (PtzDrv*)(uintptr_t)call32("FactroyCXDrv", (const void*)gExports[0], GARBAGE_ECX, args, 5);
}

/* The object travels in ECX and is not counted as an argument, so the expected count is 0 and the
   thunk never reads the null args. */
void drvRelease(PtzDrv* drv) {
  call32("Release (slot 0)", slotOf(drv, PTZ_SLOT_RELEASE), drv, NULL, 0);
}

void drvSpare1(PtzDrv* drv) {
  call32("Spare1 (slot 1)", slotOf(drv, PTZ_SLOT_SPARE1), drv, NULL, 0);
}

int32_t drvSetLink(PtzDrv* drv, uint32_t port, uint32_t address, uint32_t reserved) {
  const uint32_t args[3] = {port, address, reserved};
  return (int32_t)call32("SetLink (slot 2)", slotOf(drv, PTZ_SLOT_SET_LINK), drv, args, 3);
}

int32_t drvSpare3(PtzDrv* drv, uint32_t a, uint32_t b, uint32_t c) {
  const uint32_t args[3] = {a, b, c};
  return (int32_t)call32("Spare3 (slot 3)", slotOf(drv, PTZ_SLOT_SPARE3), drv, args, 3);
}

int32_t drvSpare4(PtzDrv* drv, uint32_t a, uint32_t b) {
  const uint32_t args[2] = {a, b};
  return (int32_t)call32("Spare4 (slot 4)", slotOf(drv, PTZ_SLOT_SPARE4), drv, args, 2);
}

/* The casts keep the bit pattern, so code -1 arrives as 0xFFFFFFFF and is negative again for a
   callee that takes a signed value. */
int32_t drvControl(PtzDrv* drv, int32_t code, void* param, int32_t extra) {
  const uint32_t args[3] = {(uint32_t)code, U32(param), (uint32_t)extra};
  return (int32_t)call32("Control (slot 5)", slotOf(drv, PTZ_SLOT_CONTROL), drv, args, 3);
}

void* drvGetParamPtr(PtzDrv* drv, int32_t which, uint32_t reserved) {
  const uint32_t args[2] = {(uint32_t)which, reserved};
  return (void*)(uintptr_t)call32("GetParamPtr (slot 6)", slotOf(drv, PTZ_SLOT_GET_PARAM_PTR), drv,
                                  args, 2);
}

/* By Microsoft's convention, bit 0 of flags asks the destructor to free the object's memory too. */
PtzDrv* drvScalarDeletingDestructor(PtzDrv* drv, uint32_t flags) {
  const uint32_t args[1] = {flags};
  return (PtzDrv*)(uintptr_t)call32("destructor (slot 7)", slotOf(drv, PTZ_SLOT_DESTRUCTOR), drv,
                                    args, 1);
}

#else /* x64: one calling convention; `this` is the first argument (RCX). */

/* The step through void* drops the FARPROC type before the real signature is put on. */
int32_t abiGetDrvInfo(char* text, int32_t* info1, int32_t* info2) {
  return ((GetDrvInfoFn)(void*)gExports[2])(text, info1, info2);
}

CommParam* abiGetCommParamEx(CommParam* param) {
  return ((GetCommParamExFn)(void*)gExports[1])(param);
}

PtzDrv* abiFactroyCXDrv(PtzDrv** out, uint64_t deviceId, SendFn send, uint32_t reserved) {
  return ((FactroyCXDrvFn)(void*)gExports[0])(out, deviceId, send, reserved);
}

/* The slot is read from the object at each call, so drv must still be alive when any of these
   functions is entered. */
void drvRelease(PtzDrv* drv) { ((PtzReleaseFn)slotOf(drv, PTZ_SLOT_RELEASE))(drv); }
void drvSpare1(PtzDrv* drv) { ((PtzSpare1Fn)slotOf(drv, PTZ_SLOT_SPARE1))(drv); }
int32_t drvSetLink(PtzDrv* drv, uint32_t port, uint32_t address, uint32_t reserved) {
  return ((PtzSetLinkFn)slotOf(drv, PTZ_SLOT_SET_LINK))(drv, port, address, reserved);
}
int32_t drvSpare3(PtzDrv* drv, uint32_t a, uint32_t b, uint32_t c) {
  return ((PtzSpare3Fn)slotOf(drv, PTZ_SLOT_SPARE3))(drv, a, b, c);
}
int32_t drvSpare4(PtzDrv* drv, uint32_t a, uint32_t b) {
  return ((PtzSpare4Fn)slotOf(drv, PTZ_SLOT_SPARE4))(drv, a, b);
}
int32_t drvControl(PtzDrv* drv, int32_t code, void* param, int32_t extra) {
  return ((PtzControlFn)slotOf(drv, PTZ_SLOT_CONTROL))(drv, code, param, extra);
}
void* drvGetParamPtr(PtzDrv* drv, int32_t which, uint32_t reserved) {
  return ((PtzGetParamPtrFn)slotOf(drv, PTZ_SLOT_GET_PARAM_PTR))(drv, which, reserved);
}
PtzDrv* drvScalarDeletingDestructor(PtzDrv* drv, uint32_t flags) {
  return ((PtzScalarDeletingDestructorFn)slotOf(drv, PTZ_SLOT_DESTRUCTOR))(drv, flags);
}

#endif
