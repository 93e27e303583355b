// Module memory images from a readable description: the block-format layout
// (header revisions 1 to 4 with their directories and blocks) and the I65
// fixed layout, with their check values, and damaged variants of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nvmgen {

using Image = std::vector<uint8_t>;
using Json = nlohmann::json;

// Builds the image a description gives. On a description error returns an
// empty image and sets *error.
Image Build(Json const& description, std::string* error);

// The damaged variants: "short" (cut inside the last block, or inside the
// fixed layout), "blank" (every byte 0xFF), "badcheck" (a check value that
// does not match), "pastend" (a directory offset whose block runs past the
// end), "version" (a header revision, or module variant, the parsers do not
// know), "blockversion" (every block revision unknown).
std::vector<std::string> DamageVariants();
Image Damage(Json const& description, std::string const& variant, std::string* error);

// Encoders, shared with the tests' independent checks.
uint16_t EncodeFloat16(float value);
uint32_t EncodeFloat24(float value);
uint8_t Crc8(uint8_t const* data, size_t length);  // polynomial 0xD5, MSB first, initial 0
// Offset sign-magnitude fixed point of the I65 layout: n bytes big-endian,
// sign bit (set: +), k integer bits, the rest fraction; value = s*I +
// (F-1)*2^-f + c. False when the value does not fit.
bool EncodeI65Fixed(double value, int bytes, int integerBits, double constant, uint8_t* out);

// Directory field (image offset) of a block kind under a header revision,
// -1 when that revision has none. Header revision 1 puts the dual-camera
// kinds into the dual directory (see DualField).
int DirectoryField(std::string const& kind, int headerRevision);
int DualField(std::string const& kind);
size_t HeaderSize(int headerRevision);

// Bytes of a block kind at a revision as the generator writes it; 0 when the
// generator does not know the kind.
size_t BlockLength(std::string const& kind, int revision, int generation);

}  // namespace nvmgen
