/*
 * Orders, checks, encodes and decodes an event's attestations, and reads a time out of the one
 * named "clock". When signing, normAttest must run before EncodeAttest, which neither sorts nor
 * checks. DecodeAttest accepts more than normAttest does, such as unsorted entries or claims over
 * 256 bytes, so decoded lists need their own check. No state is kept between calls.
 */
#include "event/attest.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "event/errors.h"
#include "event/names.h"
#include "frame/big_endian.h"

namespace velt::event {

namespace {

int compareBytes(base::ByteView a, base::ByteView b) {
  size_t n = std::min(a.size(), b.size());
  // An empty view may hold a null pointer, which memcmp must not get even for zero bytes.
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c == 0) {
    return (a.size() > b.size()) - (a.size() < b.size());
  }
  return (c > 0) - (c < 0);
}

}  // namespace

int CompareAttest(const Attestation& a, const Attestation& b) {
  int c = compareBytes(base::AsBytes(a.oracle), base::AsBytes(b.oracle));
  return c != 0 ? c : compareBytes(a.claim, b.claim);
}

base::Error normAttest(std::vector<Attestation>& attest) {
  if (attest.empty()) {
    return {};
  }
  if (attest.size() > kMaxAttest) {
    return base::Wrapf(kBadShape, "{}: too many attestations ({})", attest.size());
  }
  for (const Attestation& a : attest) {
    if (a.oracle.empty() || a.oracle.size() > kMaxOracleName) {
      return base::Wrapf(kBadShape, "{}: oracle name length ({})", a.oracle.size());
    }
    VELT_TRY(validText(a.oracle));
    if (a.claim.empty() || a.claim.size() > kMaxClaim) {
      return base::Wrapf(kBadShape, "{}: claim size ({})", a.claim.size());
    }
  }
  // Sorting puts equal attestations side by side, so comparing neighbours finds each repeat. Two
  // claims of one oracle may stand together if their bytes differ.
  std::sort(attest.begin(), attest.end(),
            [](const Attestation& a, const Attestation& b) { return CompareAttest(a, b) < 0; });
  for (size_t i = 1; i < attest.size(); ++i) {
    if (attest[i - 1] == attest[i]) {
      return base::Wrapf(kBadShape, "{}: duplicate attestation");
    }
  }
  return {};
}

base::Bytes EncodeAttest(const std::vector<Attestation>& attest) {
  size_t total = 0;
  for (const Attestation& a : attest) {
    total += 1 + a.oracle.size() + 4 + a.claim.size();
  }
  base::Bytes out;
  out.reserve(total);
  for (const Attestation& a : attest) {
    // One byte holds the length only because normAttest caps names at 32. A "clock" entry with a
    // 20-byte claim takes 1 + 5 + 4 + 20 = 30 bytes.
    out.push_back(static_cast<uint8_t>(a.oracle.size()));
    base::ByteView name = base::AsBytes(a.oracle);
    out.insert(out.end(), name.begin(), name.end());
    frame::AppendU32(out, static_cast<uint32_t>(a.claim.size()));
    out.insert(out.end(), a.claim.begin(), a.claim.end());
  }
  return out;
}

base::Result<std::vector<Attestation>> DecodeAttest(base::ByteView bytes) {
  std::vector<Attestation> out;
  frame::Cursor in(bytes);
  while (!in.empty()) {
    // The loop condition guarantees this byte; every later read can run out and is tested.
    uint8_t name_size = *in.U8();
    std::optional<base::ByteView> name = in.Take(name_size);
    if (name_size == 0 || !name) {
      return base::Wrapf(kBadShape, "{}: truncated oracle name");
    }
    std::optional<uint32_t> claim_size = in.U32();
    if (!claim_size) {
      return base::Wrapf(kBadShape, "{}: truncated attestation");
    }
    std::optional<base::ByteView> claim = in.Take(*claim_size);
    if (*claim_size == 0 || !claim) {
      return base::Wrapf(kBadShape, "{}: truncated claim");
    }
    if (out.size() == kMaxAttest) {
      return base::Wrapf(kBadShape, "{}: too many attestations");
    }
    out.push_back({std::string(base::AsText(*name)), base::Bytes(claim->begin(), claim->end())});
  }
  return out;
}

std::optional<int64_t> ClockTime(const std::vector<Attestation>& attest) {
  // The first "clock" entry decides: if its claim does not read as a time, later ones are not
  // tried.
  for (const Attestation& a : attest) {
    if (a.oracle != "clock") {
      continue;
    }
    std::string_view t(reinterpret_cast<const char*>(a.claim.data()), a.claim.size());
    // 2026-12-15T19:43:22Z
    if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' ||
        t[16] != ':' || t[19] != 'Z') {
      return std::nullopt;
    }
    auto number = [&](size_t at, size_t n, int& out) {
      out = 0;
      for (size_t i = at; i < at + n; ++i) {
        if (t[i] < '0' || t[i] > '9') {
          return false;
        }
        out = out * 10 + (t[i] - '0');
      }
      return true;
    };
    int y, mo, d, h, mi, s;
    // The digits are read first, since the range tests use what number stored. Second 60 admits a
    // leap second, which counts as the next minute's first.
    if (!number(0, 4, y) || !number(5, 2, mo) || !number(8, 2, d) || !number(11, 2, h) ||
        !number(14, 2, mi) || !number(17, 2, s) || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 ||
        mi > 59 || s > 60) {
      return std::nullopt;
    }
    // Days from the civil date (proleptic Gregorian), without the C library's
    // time zone.
    int yy = y - (mo <= 2 ? 1 : 0);
    // Years start in March, so a leap day comes last. For 2026-12-15, era is 5, yoe 26, doy 275 +
    // 14 = 289 and doe 9785, giving 20802 days. January of year 0 makes yy -1, hence the rounding
    // down.
    int era = (yy >= 0 ? yy : yy - 399) / 400;
    int yoe = yy - era * 400;
    int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
    return days * 86400 + h * 3600 + mi * 60 + s;
  }
  return std::nullopt;
}

}  // namespace velt::event
