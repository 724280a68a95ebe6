// HMAC-SHA-256 under one key, its context kept and re-initialised for every
// digest. Move-only; one task at a time.
#pragma once

#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/bytes.h"
#include "base/result.h"

namespace velt::crypto {

inline constexpr size_t kMacSize = 32;

class Mac {
 public:
  using Digest = std::array<uint8_t, kMacSize>;

  static base::Result<Mac> New(base::ByteView key);

  // The MAC of prefix ‖ message.
  base::Result<Digest> Sum(base::ByteView prefix, base::ByteView message);

 private:
  struct CtxFree {
    void operator()(EVP_MAC_CTX* ctx) const;
  };
  using Ctx = std::unique_ptr<EVP_MAC_CTX, CtxFree>;

  explicit Mac(Ctx ctx) : ctx_(std::move(ctx)) {}

  Ctx ctx_;
};

}  // namespace velt::crypto
