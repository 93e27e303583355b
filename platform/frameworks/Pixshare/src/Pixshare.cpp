#include "Pixshare/Pixshare.h"

const char* const PixsharePropertyKeyWidth = "Width";
const char* const PixsharePropertyKeyHeight = "Height";
const char* const PixsharePropertyKeyBytesPerElement = "BytesPerElement";
const char* const PixsharePropertyKeyBytesPerRow = "BytesPerRow";
const char* const PixsharePropertyKeyPixelFormat = "PixelFormat";
const char* const PixsharePropertyKeyAllocSize = "AllocSize";

std::shared_ptr<Pixshare> Pixshare::initWithProperties(const std::map<std::string, uint64_t>& props) {
  auto get = [&](const char* k) -> uint64_t {
    auto it = props.find(k);
    return it == props.end() ? 0 : it->second;
  };
  uint64_t w = get(PixsharePropertyKeyWidth), h = get(PixsharePropertyKeyHeight);
  uint64_t bpe = get(PixsharePropertyKeyBytesPerElement), stride = get(PixsharePropertyKeyBytesPerRow);
  uint64_t alloc = get(PixsharePropertyKeyAllocSize);
  if (w == 0 || h == 0 || bpe != 4 || w > 16384 || h > 16384) return nullptr;
  if (stride < w * bpe || alloc < stride * h || alloc > (256u << 20)) return nullptr;
  auto s = std::shared_ptr<Pixshare>(new Pixshare);
  s->width_ = static_cast<uint32_t>(w);
  s->height_ = static_cast<uint32_t>(h);
  s->stride_ = static_cast<uint32_t>(stride);
  s->format_ = static_cast<uint32_t>(get(PixsharePropertyKeyPixelFormat));
  s->bytes_.assign(alloc, 0);
  return s;
}
