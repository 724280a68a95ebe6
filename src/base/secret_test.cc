// Where secrets live: pages left out of core dumps and locked in RAM (where
// the lock limit allows), wiped when given back, many small keys sharing
// pages.
#include "base/secret.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "base/locked.h"

namespace velt::base {
namespace {

// The flags the kernel reports for the mapping that holds `p`
// (/proc/self/smaps, "VmFlags:"): "dd" left out of dumps, "lo" locked.
std::vector<std::string> FlagsOf(const void* p) {
  const auto at = reinterpret_cast<uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> start >> dash >> end && dash == '-' &&
        line.find(':') > line.find(' ')) {
      inside = start <= at && at < end;
      continue;
    }
    if (inside && line.starts_with("VmFlags:")) {
      std::istringstream words(line.substr(8));
      std::vector<std::string> flags;
      for (std::string w; words >> w;) {
        flags.push_back(w);
      }
      return flags;
    }
  }
  return {};
}

std::vector<uint8_t> Bytes(const Secret& s) { return {s.view().begin(), s.view().end()}; }

bool Has(const std::vector<std::string>& flags, const std::string& flag) {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

bool MayLock(size_t bytes) {
  struct rlimit r {};
  return getrlimit(RLIMIT_MEMLOCK, &r) == 0 && (r.rlim_cur == RLIM_INFINITY || r.rlim_cur > bytes);
}

TEST(Secret, LivesInPagesLeftOutOfDumpsAndLockedInMemory) {
  for (size_t size :
       {size_t{1}, size_t{32}, size_t{64}, size_t{2048}, size_t{2049}, size_t{65537}}) {
    SCOPED_TRACE(size);
    Secret s(size);
    ASSERT_EQ(s.size(), size);
    EXPECT_EQ(Bytes(s), std::vector<uint8_t>(size, 0)) << "a new secret is zeros";
    std::vector<std::string> flags = FlagsOf(s.data());
    ASSERT_FALSE(flags.empty()) << "no mapping holds the secret";
    EXPECT_TRUE(Has(flags, "dd")) << "the secret would be written into a core dump";
    if (MayLock(1 << 20)) {
      EXPECT_TRUE(Has(flags, "lo")) << "the secret could be swapped out";
    }
  }
}

TEST(Secret, ManySmallKeysShareTheirPagesWithoutOverlapping) {
  std::vector<Secret> keys;
  for (int i = 0; i < 1000; ++i) {
    std::vector<uint8_t> bytes(64, static_cast<uint8_t>(i));
    keys.emplace_back(bytes);
  }
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(Bytes(keys[i]), std::vector<uint8_t>(64, static_cast<uint8_t>(i)));
  }
  // A thousand keys of 64 bytes take four slabs, not a thousand.
  std::vector<const void*> pages;
  for (const Secret& k : keys) {
    pages.push_back(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(k.data()) & ~4095ul));
  }
  std::sort(pages.begin(), pages.end());
  EXPECT_LE(std::unique(pages.begin(), pages.end()) - pages.begin(), 20);
}

TEST(Secret, WhatIsGivenBackIsWipedOnEveryWayOut) {
  const std::string text = "key material, forty bytes of it, secret!";
  const std::vector<uint8_t> pattern(text.begin(), text.end());
  // A block given back may hold the arena's own pointer in its first bytes:
  // looked for is the rest.
  const std::vector<uint8_t> rest(pattern.begin() + 8, pattern.end());
  auto heldAnywhere = [&] {
    bool held = false;
    locked::EachFreeBlock([&](std::span<const unsigned char> block) {
      held =
          held || std::search(block.begin(), block.end(), rest.begin(), rest.end()) != block.end();
    });
    return held;
  };
  { Secret gone(pattern); }
  Secret wiped(pattern);
  wiped.Wipe();
  EXPECT_TRUE(wiped.empty());
  Secret moved_from(pattern);
  Secret moved_to(std::move(moved_from));
  EXPECT_TRUE(moved_from.empty());  // NOLINT: a moved-from secret is empty
  Secret replaced(pattern);
  replaced = Secret(4);
  Secret copy = moved_to.Copy();
  EXPECT_EQ(Bytes(copy), Bytes(moved_to));
  EXPECT_NE(copy.data(), moved_to.data());
  moved_to = std::move(copy);
  EXPECT_FALSE(heldAnywhere());
  moved_to.Wipe();
  EXPECT_FALSE(heldAnywhere());
}

}  // namespace
}  // namespace velt::base
