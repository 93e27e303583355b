// Command tables: arrays of rows with a u16 `id`, in rising id order with
// each id once, so that the one row of an id is found by halving. Each table
// checks its order where it is defined:
//   static_assert(CmdTableInOrder(rows), "...");
#pragma once

template <class Row, unsigned long N>
constexpr bool CmdTableInOrder(Row const (&rows)[N]) {
  for (unsigned long i = 1; i < N; ++i)
    if (rows[i - 1].id >= rows[i].id) return false;
  return true;
}

// The row of `id`, or null when the table holds none.
template <class Row, unsigned long N>
Row const* CmdTableFind(Row const (&rows)[N], unsigned long id) {
  unsigned long lo = 0, hi = N;
  while (lo < hi) {
    unsigned long const mid = lo + (hi - lo) / 2;
    if (rows[mid].id < id)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < N && rows[lo].id == id ? &rows[lo] : nullptr;
}

// Range tables: rows with u16 `id` and `last` (id <= last) that own the ids
// id..last, in rising order with no id in two rows:
//   static_assert(CmdRangesInOrder(rows), "...");
template <class Row, unsigned long N>
constexpr bool CmdRangesInOrder(Row const (&rows)[N]) {
  for (unsigned long i = 0; i < N; ++i)
    if (rows[i].last < rows[i].id || (i != 0 && rows[i - 1].last >= rows[i].id)) return false;
  return true;
}

// The row whose range holds `id`, or null when none does.
template <class Row, unsigned long N>
Row const* CmdRangeFind(Row const (&rows)[N], unsigned long id) {
  unsigned long lo = 0, hi = N;  // the first row ending at or after id
  while (lo < hi) {
    unsigned long const mid = lo + (hi - lo) / 2;
    if (rows[mid].last < id)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < N && rows[lo].id <= id ? &rows[lo] : nullptr;
}
