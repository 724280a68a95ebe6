// Sizes: Parse gives a positive count, and what Write prints for a count of
// a kilobyte or more parses back to that count cut to the tenth of a unit
// Write keeps (up to the rounding of a decimal read as a binary fraction,
// which is how Parse reads numbers).
#include "promise.h"
#include "size/size.h"

using velt::fuzz::Promise;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velt::base::Result<int64_t> n = velt::size::Parse(velt::fuzz::Text(data, size));
  if (!n.ok()) {
    return 0;
  }
  Promise(*n >= 1, "a size is at least one byte");
  std::string printed = velt::size::Write(*n);
  if (*n < 1024) {
    return 0;
  }
  velt::base::Result<int64_t> back = velt::size::Parse(printed);
  Promise(back.ok(), "a printed size parses");
  int64_t unit = 1024;
  while (unit < (int64_t{1} << 40) && *n >= unit * 1024) {
    unit *= 1024;
  }
  // Write keeps whole tenths of the unit; Parse truncates what it multiplies.
  __int128 tenths = static_cast<__int128>(*n) * 10 / unit;
  __int128 slack = *n / 1000000000000 + 1;
  Promise(*back <= *n + slack && *back >= tenths * unit / 10 - slack,
          "a printed size parses back to the count, cut to a tenth of its unit");
  return 0;
}
