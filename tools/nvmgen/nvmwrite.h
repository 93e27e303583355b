// What every layout of the generator writes with: description errors, field
// readers, little- and big-endian puts, the float encodings, typed values,
// and the calibration blocks the block-format and whole-image layouts both
// hold; and the entry points of the four layouts (one file each).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nvmimage.h"

namespace nvmgen {

// A description error: Build and Damage return it as their error text.
struct Failure {
  std::string text;
};
[[noreturn]] void Fail(std::string const& text);

// A field of a description: an integer of 32 bits, a number, a list of at
// most n numbers (padded with zeros).
uint32_t U(Json const& fields, char const* key, uint32_t fallback = 0);
double D(Json const& fields, char const* key, double fallback = 0.0);
std::vector<double> Vec(Json const& f, char const* key, size_t n);

void Put16(Image& image, size_t at, uint16_t v);
void PutBE16(Image& image, size_t at, uint16_t v);
void PutBE24(Image& image, size_t at, uint32_t v);
void PutBE32(Image& image, size_t at, uint32_t v);
void PutF32(Image& image, size_t at, float f);
void PutF24(Image& im, size_t at, double v);
void PutF16(Image& im, size_t at, double v);
void PutF64(Image& im, size_t at, double v);
// Singles, then doubles.
void PutCoefficients(Image& im, size_t at, std::vector<double> const& v, size_t singles);
// Values at offsets with a type: "u8", "u16", "u16be", "s16", "u32",
// "f32", "F16", "F24", "f64". Used for any block and for the image itself.
void WriteTyped(Image& im, size_t base, Json const& list);
// The end of a block with typed values `list`: `end`, or past it where a
// value reaches further.
size_t TypedEnd(Json const& list, size_t end);

// The damaged variants of one shape in every layout: "blank" (every byte
// 0xFF) and "version" (byte `at` set to `unknown`); false for the others.
bool DamageCommon(Image* im, std::string const& variant, size_t at, uint8_t unknown);

// The block of `placed` (not empty) that lies last in the image.
template <class Placed>
Placed const& LastPlaced(std::vector<Placed> const& placed) {
  return *std::max_element(placed.begin(), placed.end(),
                           [](Placed const& a, Placed const& b) { return a.offset < b.offset; });
}

// The variants that move the block at `offset` of `length` bytes: "short"
// cuts the image inside it; "pastend" gives the image's last byte the
// block's revision byte and points the 16-bit offset at `fieldOf(image)`
// there, so that the block starts inside the image and runs past its end.
// False for the others.
template <class FieldOf>
bool DamageLast(Image* im, std::string const& variant, size_t offset, size_t length, FieldOf fieldOf) {
  if (variant == "short") {
    im->resize(offset + length / 2);
    return true;
  }
  if (variant == "pastend") {
    size_t at = im->size() - 1;
    (*im)[at] = (*im)[offset];
    Put16(*im, fieldOf(*im), (uint16_t)at);
    return true;
  }
  return false;
}

// Blocks both the block-format and the whole-image layouts hold, at `o`,
// under generation 1 (header revision 1, whole images) or 2.
void WriteBuildInfo(Image& im, size_t o, Json const& f, int generation);
void WriteExtCal(Image& im, size_t o, Json const& f, int revision, int generation);
void WriteDistCalV5(Image& im, size_t o, Json const& f);

// What the distortion blocks share: the optics from `at` (EFL as f32, then
// the radius and the distortion and optical centres as F24), four
// coefficient sets of n values `stride` bytes apart, and the head of the
// approximation layouts (the two reprojection errors, the optics at 6, the
// four approximation sets at 25).
void PutDistOptics(Image& im, size_t at, Json const& f);
void PutCoefficientSets(Image& im, size_t at, size_t stride, Json const& f, char const* const names[4], size_t n,
                        size_t singles);
void PutApproxDistHead(Image& im, size_t o, Json const& f, size_t stride, size_t singles);

// The layouts: the block format (header revisions 1 to 4), the I65 fixed
// layout, the whole image (layout versions 1 to 7), the module EEPROM.
// Each throws Failure on a description error.
Image BuildBlockImage(Json const& d);
Image DamageBlockImage(Json const& d, std::string const& variant);
Image BuildI65(Json const& d);
Image DamageI65(Json const& d, std::string const& variant);
Image BuildWholeImage(Json const& d);
Image DamageWholeImage(Json const& d, std::string const& variant);
Image BuildEeprom(Json const& d);
Image DamageEeprom(Json const& d, std::string const& variant);
Image BuildImx405(Json const& d);
Image DamageImx405(Json const& d, std::string const& variant);
Image BuildImx414(Json const& d);
Image DamageImx414(Json const& d, std::string const& variant);
Image BuildImx514(Json const& d);
Image DamageImx514(Json const& d, std::string const& variant);
Image BuildImx505(Json const& d);
Image DamageImx505(Json const& d, std::string const& variant);

}  // namespace nvmgen
