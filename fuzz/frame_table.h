// What the driver must send for a command, as the shared case table of frames
// (tests/data/frames.txt, read by the test support library) states it, generalised from its rows:
//   - a code sends a frame of its own exactly when the table has a row for it;
//   - bytes 2 to 5 come from the code's rows: speed bytes where the code's rows show the data
//     following the speed word, the preset byte where its rows give one, fixed bytes otherwise;
//   - a command that follows another is looked up by that one ("before" in the table); a code the
//     table does not list before it sends what it sends on a fresh object.
// Every row is checked against these rules when the table is read, so a table the rules cannot
// reproduce stops the harness before the first input instead of reporting false faults.
#ifndef FUZZ_FRAME_TABLE_H
#define FUZZ_FRAME_TABLE_H

#include <stdint.h>

namespace fuzz {

constexpr int kFrameLength = 7;

// The speed byte of a move on the wire for a host speed byte: 0..100 onto 1..63, larger values
// unclamped, the fraction dropped (the table's rows are checked against it).
uint8_t wireSpeed(uint8_t hostSpeed);

// Bytes 1 to 5 added modulo 256.
uint8_t frameSum(const uint8_t* frame);

// Reads the table once; aborts the harness on a row it cannot read or reproduce.
void loadFrameTable(const char* harness);

bool sendsFrame(int32_t code);

// Whether `code`'s frame carries the speeds.
bool isMove(int32_t code);

// The frame `code` must send (sendsFrame(code) must hold).
//   address      the low 8 bits of the link
//   speed        the speed word in force (low byte pan, high byte tilt)
//   preset       the preset byte given by the host
//   lastCommand  the code of the last frame sent
void expectedFrame(int32_t code, uint8_t address, uint16_t speed, uint8_t preset,
                   int32_t lastCommand, uint8_t out[kFrameLength]);

}  // namespace fuzz

#endif
