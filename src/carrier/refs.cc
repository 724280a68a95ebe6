// References: sealed under objKey, each with its own store name as
// associated data, and stored under names hidden with nameKey.
//
//   reference n → .velt/refs/<h>, h = hex of the first 16 bytes of
//                HMAC(nameKey, "ref:" ‖ n); content: {"name":n,"id":"<hex>"}
#include "carrier/refs.h"

#include "carrier/core.h"
#include "carrier/hidden.h"
#include "carrier/ref_box.h"

namespace velt::carrier {

namespace {

constexpr std::string_view kRefsDir = ".velt/refs";

}  // namespace

base::Error Refs::Set(const BranchName& name, const frame::ID& id) {
  VELT_ASSIGN_OR_RETURN(std::string store_name, c_.refName(name.String()));
  std::string text = EncodeRefBox(name.String(), id);
  VELT_ASSIGN_OR_RETURN(base::Bytes box,
                        c_.box_->Seal(base::AsBytes(text), base::AsBytes(store_name)));
  return c_.store_->Write(store_name, box);
}

base::Error Refs::Drop(const std::string& name) {
  VELT_ASSIGN_OR_RETURN(std::string store_name, c_.refName(name));
  return c_.store_->Remove(store_name);
}

base::Result<std::optional<frame::ID>> Refs::Get(const std::string& name) {
  VELT_ASSIGN_OR_RETURN(std::string store_name, c_.refName(name));
  base::Result<base::Bytes> bytes = c_.store_->Read(store_name, kObjectLimit);
  if (!bytes.ok()) {
    if (base::Is(bytes.error(), kNotFound)) {
      return std::optional<frame::ID>();
    }
    return bytes.error();
  }
  if (c_.box_->OpenInPlace(*bytes, base::AsBytes(store_name))) {
    return kCorrupt;
  }
  std::optional<RefBox> box = DecodeRefBox(*bytes);
  if (!box.has_value()) {
    return kCorrupt;
  }
  base::Result<frame::ID> id = frame::ParseID(box->id);
  if (!id.ok()) {
    return kCorrupt;
  }
  return std::optional<frame::ID>(*id);
}

base::Result<Refs::RefRead> Refs::readRef(const std::string& file) {
  RefRead out;
  base::Result<base::Bytes> bytes = c_.store_->Read(file, kObjectLimit);
  if (!bytes.ok()) {
    if (base::Is(bytes.error(), kNotFound)) {
      out.gone = true;  // moved or removed by another writer meanwhile
      return out;
    }
    if (base::Is(bytes.error(), kOverLimit)) {
      out.why = "is larger than a reference";
      return out;
    }
    // Anything but a regular file (a FIFO, a link) under a reference's name
    // is no damage a sync engine leaves: it fails the walk, as before.
    return bytes.error();
  }
  switch (c_.openHere(*bytes, file)) {
    case Core::Sealed::kOpened:
      break;
    case Core::Sealed::kForeign:
      out.foreign = true;
      return out;
    case Core::Sealed::kNone:
      out.why = "does not open with this carrier's keys";
      return out;
  }
  std::optional<RefBox> box = DecodeRefBox(*bytes);
  base::Result<frame::ID> id =
      box.has_value() ? frame::ParseID(box->id) : base::Result<frame::ID>(kCorrupt);
  if (!id.ok()) {
    out.why = "is not a reference";
    return out;
  }
  VELT_ASSIGN_OR_RETURN(std::string own, c_.refName(box->name));
  if (own != file) {
    out.why = "is not in its own place";
    return out;
  }
  out.ref = std::pair{box->name, *id};
  return out;
}

base::Result<std::map<std::string, frame::ID>> Refs::All() {
  VELT_TRY(c_.closed());
  VELT_ASSIGN_OR_RETURN(std::vector<std::string> names, c_.store_->List(kRefsDir));
  std::map<std::string, frame::ID> refs;
  std::vector<carrier::Unread> unread;
  for (const std::string& name : names) {
    // Something where the folder should be: no reference can be read.
    if (name == kRefsDir) {
      VELT_TRY(readRef(name).error());
      return base::Wrapf(kCorrupt, "{}: ref {}", name);
    }
    // Conflict copies (Copies) and files not velt's (Carrier::Strays) are left
    // out.
    if (!IsRefFile(name)) {
      continue;
    }
    VELT_ASSIGN_OR_RETURN(RefRead read, readRef(name));
    if (read.ref.has_value()) {
      refs[read.ref->first] = read.ref->second;
    } else if (!read.why.empty()) {
      unread.push_back({name, read.why});
    }
  }
  unread_ = std::move(unread);
  return refs;
}

base::Result<std::optional<Refs::Damage>> Refs::Damaged() {
  VELT_TRY(c_.closed());
  VELT_ASSIGN_OR_RETURN(std::vector<std::string> names, c_.store_->List(kRefsDir));
  for (const std::string& name : names) {
    if (name == kRefsDir) {
      base::Error err = readRef(name).error();
      return std::optional<Damage>(
          Damage{name, err ? err : base::Wrapf(kCorrupt, "{}: ref {}", name)});
    }
    if (!IsRefFile(name)) {
      continue;
    }
    base::Result<RefRead> read = readRef(name);
    if (!read.ok()) {
      return std::optional<Damage>(Damage{name, read.error()});
    }
    if (!read->why.empty()) {
      return std::optional<Damage>(
          Damage{name, base::Wrapf(kCorrupt, "{}: ref {} {}", name, read->why)});
    }
  }
  return std::optional<Damage>();
}

base::Result<std::string> Refs::File(std::string_view name) { return c_.refName(name); }

}  // namespace velt::carrier
