// make_seeds CARRIER OUT: writes seed inputs for the fuzz targets from a
// carrier made by velt (passphrase in VELT_PASSPHRASE), each file named by
// the hash of its content under OUT/<target>/: the stored frames (frame,
// event), their field lists (fields), the grant and revoke payloads (grant),
// the share and unshare payloads (covenant), the bond acceptances (bond),
// the payloads of a receipt's intent and outcome as the receipt module
// writes them (receipt),
// the reference boxes (ref_box), the opened sealed block (sealed_block), and
// the sizes velt prints (size). Every JSON text also seeds canon and strict.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/bytes.h"
#include "base/io.h"
#include "bond/bond.h"
#include "carrier/descriptor.h"
#include "carrier/ref_box.h"
#include "covenant/covenant.h"
#include "crypto/box.h"
#include "crypto/kdf.h"
#include "event/event.h"
#include "frame/frame.h"
#include "ledger/image.h"
#include "load/checkpoint.h"
#include "load/loaded.h"
#include "receipt/receipt.h"
#include "session/session.h"
#include "size/size.h"

namespace velt {
namespace {

std::string out_dir;

void seed(const std::string& target, base::ByteView bytes) {
  std::string dir = out_dir + "/" + target;
  std::filesystem::create_directories(dir);
  std::ofstream f(dir + "/" + frame::Hash(bytes).String().substr(0, 40), std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void seedJSON(const std::string& target, base::ByteView bytes) {
  seed(target, bytes);
  seed("canon", bytes);
  seed("strict", bytes);
}

base::Error frames(carrier::Carrier& car) {
  return car.objects().Each([](const frame::ID&, base::ByteView raw) -> base::Error {
    seed("frame", raw);
    seed("event", raw);
    seed("fields", raw.subspan(frame::kHeadSize, raw.size() - frame::kMinFrameSize));
    base::Result<event::Signed> s = event::Parse(raw);
    if (!s.ok()) {
      return {};
    }
    const std::string& verb = s->event.verb;
    if (verb == event::kVerbGrant || verb == event::kVerbRevoke) {
      seed("grant", s->event.payload);
    } else if (verb == covenant::kVerbShare || verb == covenant::kVerbUnshare) {
      seed("covenant", s->event.payload);
    } else if (verb == bond::kVerbAccept) {
      seedJSON("bond", s->event.payload);
    }
    return {};
  });
}

base::Error refs(carrier::Carrier& car) {
  VELT_ASSIGN_OR_RETURN(auto all, car.refs().All());
  for (const auto& [name, id] : all) {
    seedJSON("ref_box", base::AsBytes(carrier::EncodeRefBox(name, id)));
  }
  return {};
}

base::Error sealedBlock(const std::string& dir, base::ByteView passphrase) {
  VELT_ASSIGN_OR_RETURN(base::Bytes text, base::ReadFileLimited(dir + "/velt.json", 65536));
  VELT_ASSIGN_OR_RETURN(carrier::Descriptor d, carrier::DecodeDescriptor(base::AsText(text)));
  VELT_ASSIGN_OR_RETURN(base::Bytes salt, base::Unbase64(d.salt));
  VELT_ASSIGN_OR_RETURN(base::Bytes box, base::Unbase64(d.sealed));
  VELT_ASSIGN_OR_RETURN(base::Secret key, crypto::Pbkdf2Sha256(passphrase, salt, d.iter));
  VELT_ASSIGN_OR_RETURN(base::Secret plain,
                        crypto::OpenOnce(key.view(), box, base::AsBytes(d.anchor)));
  seedJSON("sealed_block", plain.view());
  return {};
}

base::Error receipts() {
  receipt::Witness witness{"cli", "root", "me", "", "clean", "undo by hand"};
  VELT_ASSIGN_OR_RETURN(event::Event intent,
                        receipt::OpenIntent("work", {std::string(receipt::kIntentType),
                                                     "water the garden", witness}));
  seedJSON("receipt", intent.payload);
  frame::ID opened = frame::Hash(intent.payload);
  witness.receipt = opened.String();
  VELT_ASSIGN_OR_RETURN(event::Event outcome,
                        receipt::CloseWith("work", opened,
                                           {std::string(receipt::kResultType), "done", "watered",
                                            witness, "once-1"}));
  seedJSON("receipt", outcome.payload);
  return {};
}

void sizes() {
  for (int64_t n :
       {int64_t{1}, int64_t{1023}, int64_t{1024}, int64_t{1536}, int64_t{2} << 20,
        (int64_t{2} << 20) - 1023, int64_t{3} << 30, int64_t{1} << 40, int64_t{5000} << 40}) {
    seed("size", base::AsBytes(size::Write(n)));
  }
}

int run(const std::string& dir) {
  const char* pass = std::getenv("VELT_PASSPHRASE");
  if (pass == nullptr) {
    std::fputs("make_seeds: VELT_PASSPHRASE is not set\n", stderr);
    return 2;
  }
  base::ByteView passphrase = base::AsBytes(std::string_view(pass));
  base::Result<carrier::Carrier> car = session::openCarrier(dir, passphrase);
  base::Error err = car.ok() ? frames(*car) : car.error();
  if (err.ok()) {
    err = refs(*car);
  }
  if (err.ok()) {
    // The ledger's image, as the checkpoint holds it.
    base::Result<std::shared_ptr<load::Bodies>> bodies = load::Bodies::New(*car);
    base::Result<load::Loaded> loaded =
        bodies.ok() ? load::LoadStore(*car, *bodies, load::Through::kEveryObject)
                    : base::Result<load::Loaded>(bodies.error());
    err = loaded.ok() ? base::Error() : loaded.error();
    if (loaded.ok()) {
      seed("ledger_image", ledger::Image::Encode(loaded->led));
      seed("checkpoint", load::EncodeBase({}, loaded->stamps, loaded->files, {}, loaded->led));
    }
  }
  if (err.ok()) {
    err = sealedBlock(dir, passphrase);
  }
  if (err.ok()) {
    err = receipts();
  }
  if (err) {
    std::fprintf(stderr, "make_seeds: %s\n", err.Message().c_str());
    return 1;
  }
  sizes();
  return 0;
}

}  // namespace
}  // namespace velt

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: make_seeds CARRIER OUT\n", stderr);
    return 2;
  }
  velt::out_dir = argv[2];
  return velt::run(argv[1]);
}
