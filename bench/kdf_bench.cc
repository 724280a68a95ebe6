// The passphrase key of a carrier (PBKDF2-HMAC-SHA-256, 600000 rounds): the
// derivation velt uses, against OpenSSL's own PBKDF2 and against the floor,
// the 1.2 million SHA-256 compressions that 600000 rounds cannot do without.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <string_view>

#include "base/bytes.h"
#include "bench_util.h"
#include "carrier/errors.h"
#include "crypto/kdf.h"

namespace velt::bench {
namespace {

// Times the same key derivation through OpenSSL and through velt, and beside them the bare SHA-256
// compressions it is made of. The three share one round count, taken from the carrier's default,
// so main can divide their times directly. velt's time is the numerator of both ratios.
constexpr std::string_view kPassphrase = "correct horse battery staple";
constexpr int kRounds = carrier::kDefaultIter;

base::Bytes Salt() { return base::Bytes(32, 9); }

void OpenSSLPbkdf2(benchmark::State& state) {
  base::Bytes salt = Salt();
  uint8_t key[32];
  for (auto _ : state) {
    // Asks for 32 bytes, exactly one SHA-256 output, so PBKDF2 computes a single block and runs
    // its rounds once.
    PKCS5_PBKDF2_HMAC(kPassphrase.data(), static_cast<int>(kPassphrase.size()), salt.data(),
                      static_cast<int>(salt.size()), kRounds, EVP_sha256(), sizeof key, key);
    benchmark::DoNotOptimize(key);
  }
}

void VeltPbkdf2(benchmark::State& state) {
  base::Bytes salt = Salt();
  for (auto _ : state) {
    base::Result<base::Secret> key =
        crypto::Pbkdf2Sha256(base::AsBytes(kPassphrase), salt, kRounds);
    benchmark::DoNotOptimize(key.ok());
  }
}

// Two compressions a round, on one 64-byte block, nothing else.
void CompressionsAlone(benchmark::State& state) {
  uint8_t block[64] = {1, 2, 3};
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  for (auto _ : state) {
    // 2 * 600,000 = 1,200,000 calls.
    for (int i = 0; i < 2 * kRounds; ++i) {
      // Each call starts from the state the last one left in ctx, so the calls form a chain and
      // have to run one after the other, as PBKDF2's rounds do.
      SHA256_Transform(&ctx, block);
    }
    benchmark::DoNotOptimize(ctx.h[0]);
  }
}

void Whole(benchmark::internal::Benchmark* b) {
  // One derivation is long enough to time by itself, so each of the seven repetitions runs just
  // one.
  b->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond);
}

BENCHMARK(OpenSSLPbkdf2)->Apply(Whole);
BENCHMARK(VeltPbkdf2)->Apply(Whole);
BENCHMARK(CompressionsAlone)->Apply(Whole);

}  // namespace
}  // namespace velt::bench

int main(int argc, char** argv) {
  velt::bench::Initialize(&argc, argv);
  velt::bench::Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::printf("\nPBKDF2-HMAC-SHA-256, 600000 rounds\n");
  collector.Ratio("velt's derivation / OpenSSL's PBKDF2:", "VeltPbkdf2", "OpenSSLPbkdf2",
                  "target <= 0.5");
  collector.Ratio("velt's derivation / 1.2 million compressions alone:", "VeltPbkdf2",
                  "CompressionsAlone", "target <= 1.5");
  benchmark::Shutdown();
  return 0;
}
