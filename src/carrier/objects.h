// A carrier's objects (carrier.h): the exact bytes of event frames, sealed
// under objKey and stored under names hidden with nameKey, addressed by
// their ID (objects.cc).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "crypto/box.h"
#include "crypto/hmac.h"
#include "frame/id.h"
#include "store/store.h"

namespace velt::carrier {

class Core;

class Objects {
 public:
  explicit Objects(Core& core) : c_(core) {}
  Objects(const Objects&) = delete;
  Objects& operator=(const Objects&) = delete;

  struct Stored {
    frame::ID id;
    base::Error err;
  };
  // Stores a frame's bytes under their ID; storing the same bytes again
  // writes nothing. The ID comes back in every case, also with an error.
  Stored Put(base::ByteView raw);
  // The bytes stored under `id`: kNotFound (from the store) when there are
  // none, kCorrupt when the file does not open or its bytes do not hash to
  // `id`.
  base::Result<base::Bytes> Get(const frame::ID& id);
  // Visits every stored object once, in the order of the hidden names; the
  // visitor's error ends the walk and is returned unchanged. A file that
  // does not open or sits under another object's name fails with kCorrupt.
  base::Error Each(const std::function<base::Error(const frame::ID&, base::ByteView)>& visit);

  // The object files as they are on disk: store names and identities,
  // sorted by name. Nothing is read, unless another carrier's history is
  // here: then each file not yet known is read once, and those of the other
  // carrier are left out.
  base::Result<std::vector<store::Listed>> List();
  // The object files sit in 256 folders, one for each first byte of their
  // keys. Each folder's stamp, taken before the folder is listed, tells
  // later whether its entries changed since (store/store.h).
  // A folder is made with its first object; one that is not there is empty,
  // and its stamp is kAbsent.
  using FolderStamps = std::array<std::optional<store::Stamp>, 256>;
  base::Result<FolderStamps> Stamps();
  static constexpr store::Stamp kAbsent{0, -1};
  // Whether a folder's listing may stand under the stamp it was listed
  // under: one whose stamp was taken while it was not there only when it
  // held nothing, as it may have come and gone since.
  bool Settles(uint8_t folder, const std::optional<store::Stamp>& stamp, bool listed_empty);
  // The object files of one folder, as List lists them.
  base::Result<std::vector<store::Listed>> ListIn(uint8_t folder);
  // Whether the last listing of the folder found no leftovers of a killed
  // writer; NoteClean says so of a folder whose stamp shows it unchanged
  // since such a listing.
  bool ListedClean(uint8_t folder);
  void NoteClean(uint8_t folder);
  // The object stored under the store name `name`, as Get reads it, with
  // the identifier its bytes hash to: kCorrupt when the file does not open
  // or the object is not in its own place.
  struct Named {
    frame::ID id;
    base::Bytes raw;
  };
  base::Result<Named> GetNamed(const std::string& name);
  // The object `box` holds as it would be stored under the store name
  // `name` (bytes found elsewhere: a backup, a sync engine's versions), as
  // GetNamed reads it.
  base::Result<Named> OpenNamed(const std::string& name, base::Bytes box);

  // Reads objects on another task than the carrier's: its own contexts,
  // keyed as the carrier's, over the same store. One task at a time uses a
  // Reader; it may outlive neither the carrier's keys nor its store.
  class Reader {
   public:
    Reader(Reader&&) noexcept = default;
    base::Result<base::Bytes> Get(const frame::ID& id);
    base::Result<Named> GetNamed(const std::string& name);

   private:
    friend class Objects;
    Reader(std::shared_ptr<store::Store> store, crypto::Box box, crypto::Mac mac)
        : store_(std::move(store)), box_(std::move(box)), mac_(std::move(mac)) {}
    base::Result<std::string> objName(const frame::ID& id);
    std::shared_ptr<store::Store> store_;
    crypto::Box box_;
    crypto::Mac mac_;
  };
  base::Result<Reader> NewReader() const;

  // Whether `name` is the store name of an object (by its shape alone).
  static bool IsName(std::string_view name);
  // An object's store name as the bytes it is made of, and back.
  using Key = std::array<uint8_t, 16>;
  static std::optional<Key> KeyOf(std::string_view name);
  static std::string NameOf(const Key& key);
  // The store name the object `id` is kept under, stored or not.
  base::Result<std::string> File(const frame::ID& id);
  // The store name of the object `id` and its file's identity on disk (0
  // when there is none).
  base::Result<store::Listed> Listed(const frame::ID& id);

 private:
  Core& c_;
};

}  // namespace velt::carrier
