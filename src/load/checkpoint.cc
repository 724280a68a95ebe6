/*
 * Turns checkpoint bases and log records into bytes and reads them back. Each decoder takes the
 * fields in the order its encoder appended them, so the two must change together, and input that
 * does not fit comes back as kBadCheckpoint. The ledger image and a stored event's frame come last
 * with no length of their own and are returned as views, so the input bytes must outlive the
 * decoded value. One layout for a filed object serves bases, stored records and folder digests
 * alike.
 */
#include "load/checkpoint.h"

#include <algorithm>
#include <cstring>

#include "frame/big_endian.h"
#include "ledger/image.h"

namespace velt::load {

namespace {

constexpr std::string_view kMagic = "velt-checkpoint";
constexpr uint32_t kVersion = 5;
constexpr uint32_t kOneLog = 4;  // the version whose bases share one log
constexpr size_t kFiledSize = 16 + 8;

// DecodeBase reads this layout at fixed offsets, and DigestOf hashes it, so a change here also
// changes the digest of an unchanged folder.
void appendFiled(base::Bytes& out, const Filed& f) {
  out.insert(out.end(), f.key.begin(), f.key.end());
  frame::AppendU64(out, f.ino);
}

std::optional<Filed> takeFiled(frame::Cursor& in) {
  std::optional<base::ByteView> key = in.Take(16);
  std::optional<uint64_t> ino = in.U64();
  if (!key.has_value() || !ino.has_value()) {
    return std::nullopt;
  }
  Filed f;
  std::copy(key->begin(), key->end(), f.key.begin());
  f.ino = *ino;
  return f;
}

}  // namespace

std::vector<Filed> FiledOf(const std::vector<store::Listed>& listed) {
  std::vector<Filed> out;
  out.reserve(listed.size());
  for (const store::Listed& l : listed) {
    if (std::optional<carrier::Objects::Key> key = carrier::Objects::KeyOf(l.name)) {
      out.push_back(Filed{*key, l.ino});
    }
  }
  // DecodeBase refuses files that are not ascending by key, and EncodeBase writes them as given,
  // so the order has to be made before encoding.
  std::sort(out.begin(), out.end());
  return out;
}

// The caller must pass `files` and `missing` strictly ascending; nothing is sorted or checked
// here, but DecodeBase refuses anything else.
base::Bytes EncodeBase(const BaseId& id, const Stamps& stamps, std::span<const Filed> files,
                       std::span<const frame::ID> missing, const ledger::Ledger& led) {
  base::Bytes out(kMagic.begin(), kMagic.end());
  frame::AppendU32(out, kVersion);
  out.insert(out.end(), id.begin(), id.end());
  for (const std::optional<store::Stamp>& s : stamps) {
    frame::AppendU64(out, s.has_value() ? s->ino : 0);
    // The signed time goes through uint64_t unchanged in its bits: -1 is written as 2^64-1 and
    // cast back to -1 when decoded.
    frame::AppendU64(out, s.has_value() ? static_cast<uint64_t>(s->ctime_ns) : 0);
  }
  frame::AppendU32(out, static_cast<uint32_t>(files.size()));
  out.reserve(out.size() + files.size() * kFiledSize);
  for (const Filed& f : files) {
    appendFiled(out, f);
  }
  frame::AppendU32(out, static_cast<uint32_t>(missing.size()));
  for (const frame::ID& m : missing) {
    out.insert(out.end(), m.view().begin(), m.view().end());
  }
  base::Bytes image = ledger::Image::Encode(led);
  out.insert(out.end(), image.begin(), image.end());
  return out;
}

base::Result<Base> DecodeBase(base::ByteView bytes) {
  frame::Cursor in(bytes);
  std::optional<base::ByteView> magic = in.Take(kMagic.size());
  if (!magic.has_value() || !std::equal(magic->begin(), magic->end(), kMagic.begin())) {
    return base::Wrapf(kBadCheckpoint, "{}: not one");
  }
  std::optional<uint32_t> version = in.U32();
  // A version that could not be read is an empty optional, which differs from both numbers and so
  // is refused here as well.
  if (version != kVersion && version != kOneLog) {
    return base::Wrapf(kBadCheckpoint, "{}: another version");
  }
  Base out;
  out.log_named = version == kVersion;
  std::optional<base::ByteView> id = in.Take(out.id.size());
  if (!id.has_value()) {
    return base::Wrapf(kBadCheckpoint, "{}: cut short");
  }
  std::copy(id->begin(), id->end(), out.id.begin());
  for (std::optional<store::Stamp>& s : out.stamps) {
    std::optional<uint64_t> ino = in.U64();
    std::optional<uint64_t> ctime = in.U64();
    if (!ino.has_value() || !ctime.has_value()) {
      return base::Wrapf(kBadCheckpoint, "{}: cut short");
    }
    // An inode of 0 leaves the stamp empty unless the time is the absent folder's mark, so "no
    // stamp known" and "folder not there" stay apart.
    if (*ino != 0 || static_cast<int64_t>(*ctime) == carrier::Objects::kAbsent.ctime_ns) {
      s = store::Stamp{*ino, static_cast<int64_t>(*ctime)};
    }
  }
  std::optional<uint32_t> count = in.U32();
  // Dividing what remains keeps a corrupt count from overflowing a product or asking for a huge
  // allocation. With 47 bytes left, a count of 1 passes and 2 is refused. It also means the Take
  // of the whole block below cannot fail.
  if (!count.has_value() || *count > in.remaining() / kFiledSize) {
    return base::Wrapf(kBadCheckpoint, "{}: cut short");
  }
  // Room for what a log and a listing add before the next base.
  out.files.reserve(*count + *count / 64 + 1024);
  out.files.resize(*count);
  base::ByteView block = *in.Take(size_t{*count} * kFiledSize);
  for (uint32_t i = 0; i < *count; ++i) {
    const uint8_t* at = block.data() + size_t{i} * kFiledSize;
    Filed& f = out.files[i];
    std::memcpy(f.key.data(), at, f.key.size());
    f.ino = frame::LoadU64(at + f.key.size());
    // The comparison is strict, so a repeated key is refused along with a misplaced one.
    if (i > 0 && !(out.files[i - 1].key < f.key)) {
      return base::Wrapf(kBadCheckpoint, "{}: files out of order");
    }
  }
  std::optional<uint32_t> missing = in.U32();
  // As with the files, this bound is what lets the loop below use each Take without checking it.
  if (!missing.has_value() || *missing > in.remaining() / frame::ID::kSize) {
    return base::Wrapf(kBadCheckpoint, "{}: cut short");
  }
  out.missing.reserve(*missing);
  for (uint32_t i = 0; i < *missing; ++i) {
    std::optional<base::ByteView> raw = in.Take(frame::ID::kSize);
    out.missing.push_back(*frame::ID::FromBytes(*raw));
    if (i > 0 && !(out.missing[i - 1] < out.missing[i])) {
      return base::Wrapf(kBadCheckpoint, "{}: missing events out of order");
    }
  }
  // The image is not examined here; a successful result says nothing about whether the ledger in
  // it can be decoded.
  out.image = in.Rest();
  return out;
}

std::string LogOf(const BaseId& id) { return base::Hex(id); }

// The frame has no length field and runs to the end of the record, so whatever stores records must
// keep their boundaries. An empty frame would be refused by DecodeRecord.
base::Bytes EncodeRecord(const Filed& file, base::ByteView frame) {
  base::Bytes out;
  out.reserve(1 + kFiledSize + frame.size());
  out.push_back(static_cast<uint8_t>(Record::Kind::kStored));
  appendFiled(out, file);
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

base::Bytes EncodeSettled(const BaseId& base, uint8_t folder, const store::Stamp& stamp) {
  base::Bytes out;
  out.reserve(1 + base.size() + 1 + 2 * sizeof(uint64_t));
  out.push_back(static_cast<uint8_t>(Record::Kind::kSettled));
  out.insert(out.end(), base.begin(), base.end());
  out.push_back(folder);
  frame::AppendU64(out, stamp.ino);
  frame::AppendU64(out, static_cast<uint64_t>(stamp.ctime_ns));
  return out;
}

// Keys and inodes both count, so a file replaced under the same name by one with another inode
// changes the digest. So does the order, which is why `files` must be ascending.
FolderDigest DigestOf(std::span<const Filed> files) {
  base::Bytes all;
  all.reserve(files.size() * kFiledSize);
  for (const Filed& f : files) {
    appendFiled(all, f);
  }
  return crypto::Sha256(all);
}

base::Bytes EncodeHeld(uint8_t folder, const store::Stamp& stamp, const FolderDigest& digest) {
  base::Bytes out;
  out.reserve(1 + 1 + 2 * sizeof(uint64_t) + digest.size());
  out.push_back(static_cast<uint8_t>(Record::Kind::kHeld));
  out.push_back(folder);
  frame::AppendU64(out, stamp.ino);
  frame::AppendU64(out, static_cast<uint64_t>(stamp.ctime_ns));
  out.insert(out.end(), digest.begin(), digest.end());
  return out;
}

base::Result<Record> DecodeRecord(base::ByteView bytes) {
  frame::Cursor in(bytes);
  std::optional<uint8_t> kind = in.U8();
  Record out;
  if (kind == static_cast<uint8_t>(Record::Kind::kStored)) {
    std::optional<Filed> file = takeFiled(in);
    // Nothing left after the key and inode means there is no frame, which is refused too.
    if (!file.has_value() || in.empty()) {
      return base::Wrapf(kBadCheckpoint, "{}: a record cut short");
    }
    out.file = *file;
    out.frame = in.Rest();
    return out;
  }
  if (kind == static_cast<uint8_t>(Record::Kind::kSettled)) {
    out.kind = Record::Kind::kSettled;
    std::optional<base::ByteView> base = in.Take(out.base.size());
    std::optional<uint8_t> folder = in.U8();
    std::optional<uint64_t> ino = in.U64();
    std::optional<uint64_t> ctime = in.U64();
    // Checking the last field covers the earlier ones: if the 16-byte base could not be taken, at
    // most 15 bytes remain, too few for the 17 that folder, inode and time need. With nothing
    // allowed after it, the record is exactly 34 bytes. Inode 0 is refused because it names no
    // real folder listing.
    if (!ctime.has_value() || !in.empty() || *ino == 0) {
      return base::Wrapf(kBadCheckpoint, "{}: a record cut short");
    }
    std::copy(base->begin(), base->end(), out.base.begin());
    out.folder = *folder;
    out.stamp = store::Stamp{*ino, static_cast<int64_t>(*ctime)};
    return out;
  }
  if (kind == static_cast<uint8_t>(Record::Kind::kHeld)) {
    out.kind = Record::Kind::kHeld;
    std::optional<uint8_t> folder = in.U8();
    std::optional<uint64_t> ino = in.U64();
    std::optional<uint64_t> ctime = in.U64();
    std::optional<base::ByteView> digest = in.Take(out.digest.size());
    // The digest is read last, so its presence implies the fields before it. Only a record of
    // exactly 50 bytes passes: 1 for the kind, 1 for the folder, 16 for the stamp and 32 for the
    // digest.
    if (!digest.has_value() || !in.empty() || *ino == 0) {
      return base::Wrapf(kBadCheckpoint, "{}: a record cut short");
    }
    out.folder = *folder;
    out.stamp = store::Stamp{*ino, static_cast<int64_t>(*ctime)};
    std::copy(digest->begin(), digest->end(), out.digest.begin());
    return out;
  }
  // Empty input ends up here as well, since a missing kind equals none of the three.
  return base::Wrapf(kBadCheckpoint, "{}: a record of no known kind");
}

}  // namespace velt::load
