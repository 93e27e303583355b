// The reference-frame container of the depth engine and the block decoder
// of its payload (the LZ4 block format), carried in the image.
#pragma once

#include "lumo/lumoTypes.h"

// Expands one block of `length` bytes into at most `capacity` bytes.
// Returns the bytes written, or -1 when the block is damaged: it would read
// past its end, write past the capacity, or copy from before the output.
i32 Lz4DecodeBlockSafe(u8 const* source, u32 length, u8* destination, u32 capacity);

// A reference frame from the host: an optional 512-byte "RefFrame" header,
// then an "IrZv" container (64-byte header, one block). Returns the decoded
// size, or -1 (shorter than 64 bytes), -2 ("RefFrame" shorter than 576),
// -3 (its separator not 0), -4 (not a container: use the data as a raw
// frame), -5 (damaged block), -6 (decoded length not the header's), -7
// (decoded size beyond the capacity).
i32 DecodeLZ4(u8 const* source, u32 length, u8* destination, u32 capacity);
