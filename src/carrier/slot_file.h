// A slot file: one way into a carrier beside velt.json, in .velt/slots/.
//
// A slot is written once and never changed; its store name is the first 16
// bytes of the SHA-256 of its text, in hex, so two devices never write two
// slots under one name and a sync engine's union of the folder is every
// slot. Its text is one line of compact JSON, members in this order:
//
//   {"slot":1,"kind":"passphrase","anchor":"<64 hex>","made":<unix seconds>,
//    "kdf":{"alg":"pbkdf2-hmac-sha256","salt":"<base64>","iter":N},
//    "sealed":"<base64>","key":"<base64>","check":"<hex>"}
//
// kind "passphrase" or "recovery": `sealed` is the master secret's sealed
// block (no keyring) under the way's key (PBKDF2 of the passphrase or the
// recovery key with the slot's salt and rounds); `check` is empty.
// kind "retired": the way with those key settings no longer opens the
// carrier from `made` on; `sealed` is empty and `check` is the first 16
// bytes of HMAC(way key, "velt/1/retired-check\n" ‖ header), which tells
// the retired passphrase when it is typed again.
// Every kind: `key` is the way's key sealed under objKey, so a writer that
// holds the master can open velt.json and its copies sealed under any way
// and reseal velt.json under the newest. The boxes' associated data is the
// header (SlotHeader) after a tag of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velt::carrier {

inline constexpr std::string_view kSlotsFolder = ".velt/slots/";
// A slot is a few hundred bytes.
inline constexpr size_t kSlotLimit = 4096;

enum class SlotKind { kPassphrase, kRecovery, kRetired };

struct Slot {
  SlotKind kind = SlotKind::kPassphrase;
  std::string anchor;
  int64_t made = 0;
  std::string alg;
  std::string salt;
  int64_t iter = 0;
  std::string sealed;
  std::string key;
  std::string check;
};

std::string_view SlotKindName(SlotKind kind);
// The slot's text, final newline included.
std::string EncodeSlot(const Slot& s);
// Reads a slot's text: exactly what EncodeSlot writes, or an error
// ("slot: ...").
base::Result<Slot> DecodeSlot(std::string_view text);
// What the slot's boxes are bound to: every member but the boxes and check.
std::string SlotHeader(const Slot& s);
// The store name of the slot file of `text`.
std::string SlotFileName(std::string_view text);
// A time a slot was made, as a refusal and a listing say it
// ("2027-01-03 18:40 UTC").
std::string WhenChanged(int64_t made);
// The key settings of a way as one string: salt and rounds.
std::string SlotSettings(std::string_view salt, int64_t iter);

}  // namespace velt::carrier
