// Copies of a packed record's members. A member of a packed record may lie at
// any address; a reference bound to it (as a copy constructor's argument is)
// would assume its type's alignment, so such members are copied bytewise.
#pragma once

#include <string.h>

template <class T>
inline T UnalignedLoad(void const* from) {
  T v;
  memcpy(&v, from, sizeof v);
  return v;
}

// A value at a byte offset of an argument block.
template <class T>
inline T UnalignedLoadAt(void const* base, unsigned off) {
  return UnalignedLoad<T>(static_cast<unsigned char const*>(base) + off);
}

template <class T>
inline void UnalignedStore(void* to, T const& v) {
  memcpy(to, &v, sizeof v);
}

// A value stored at a byte offset of a record.
template <class T>
inline void UnalignedStoreAt(void* base, unsigned off, T const& v) {
  UnalignedStore<T>(static_cast<unsigned char*>(base) + off, v);
}
