/*
 * Writes an Ed25519 private key as a small JSON text and reads it back. writeKeyFile encodes the
 * key and creates a new file; readKeyFile loads a file of limited size and passes its text to
 * parseKeyFile. The parser collects version, type and key digits in whatever order the members
 * come, and judges them only once the whole text has been read. The key and its digits stay in
 * Secret and SecretText buffers throughout.
 */
#include "keys/key_file.h"

#include <charconv>

#include "base/bytes.h"
#include "base/io.h"
#include "base/json.h"
#include "canon/read.h"
#include "crypto/ed25519.h"

namespace velt::keys {

namespace {

constexpr int kKeyFileVersion = 1;
constexpr char kKeyFileType[] = "ed25519-private";

// Names a JSON value's type from its first character. Callers ask only after ReadValue has
// accepted the value, so what is left for the default is a number.
const char* kindName(int next) {
  switch (next) {
    case '"':
      return "string";
    case '{':
      return "object";
    case '[':
      return "array";
    case 't':
    case 'f':
      return "bool";
    case 'n':
      return "null";
    default:
      return "number";
  }
}

}  // namespace

base::Result<base::Secret> encodeKeyFile(std::span<const uint8_t> key) {
  if (key.size() != crypto::kPrivateKeySize) {
    return base::Errorf("key file: a private key has {} bytes, not {}", crypto::kPrivateKeySize,
                        key.size());
  }
  base::SecretText text(512);
  text.text() += "{\n \"velt_key\": 1,\n \"type\": \"ed25519-private\",\n \"key\": \"";
  // The digits go straight into the secret buffer, with no temporary string holding the key. The
  // high half comes first, as parseKeyFile expects: 0xaf gives "a", then "f".
  for (uint8_t b : key) {
    static constexpr char kDigits[] = "0123456789abcdef";
    text.text() += kDigits[b >> 4];
    text.text() += kDigits[b & 15];
  }
  text.text() += "\",\n \"public\": \"";
  text.text() += base::Hex(crypto::PublicHalf(key));
  text.text() += "\"\n}\n";
  return base::Secret(base::AsBytes(text.text()));
}

base::Error writeKeyFile(const std::string& path, std::span<const uint8_t> key) {
  VELT_ASSIGN_OR_RETURN(base::Secret text, encodeKeyFile(key));
  if (base::Exists(path)) {
    return base::Errorf("{} already exists; refusing to overwrite a key file", path);
  }
  // The key has no name before it is whole: a process killed on the way
  // leaves no part of it behind.
  base::Error err = base::WriteNewFile(path, text.view());
  // Catches a file that appeared after the Exists check and gives it the same message.
  if (base::Is(err, base::kExists)) {
    return base::Errorf("{} already exists; refusing to overwrite a key file", path);
  }
  return err;
}

base::Result<base::Secret> readKeyFile(const std::string& path) {
  VELT_ASSIGN_OR_RETURN(base::Secret raw, base::ReadSecretFile(path, kKeyFileLimit));
  return parseKeyFile(base::AsText(raw.view()), path);
}

base::Result<base::Secret> parseKeyFile(std::string_view text, std::string_view path) {
  // Decoded strings never take more than three bytes for each byte read.
  base::SecretText key_hex(3 * text.size() + 1);
  // A missing or null member leaves its zero or empty start value, which the checks at the end
  // refuse.
  int64_t version = 0;
  std::string type;
  // Members are matched as a standard reader matches them: without regard to
  // letter case, the last of a repeated member counting, null leaving a
  // field as it is, a member of the wrong type a decoding error.
  canon::Reader in(text);
  // The error's message is argument 0 and the path argument 1, so the path comes first, as in the
  // other messages.
  auto check = [&](base::Error err) { return err ? base::Wrapf(err, "{1}: {0}", path) : err; };
  in.SkipSpace();
  if (in.Next() != '{') {
    int next = in.Next();
    // The value is read in full first, so malformed JSON is reported as such and not as a wrong
    // type. A bare null sets nothing and ends as an unknown key file.
    VELT_TRY(check(in.ReadValue(nullptr)));
    if (next != 'n') {
      return base::Errorf("{}: json: cannot read {} into a key file", path, kindName(next));
    }
  } else {
    in.Consume('{');
    // An empty object ends before a name is read. Later members need a comma, and after a comma a
    // name must follow: in {"a":1,} the closing brace reaches ReadString.
    for (bool first = true; !in.Consume('}'); first = false) {
      if (!first && !in.Consume(',')) {
        return base::Errorf("{}: json: expected , or }} after a member at offset {}", path,
                            in.offset());
      }
      std::string name;
      VELT_TRY(check(in.ReadString(&name)));
      if (!in.Consume(':')) {
        return base::Errorf("{}: json: expected : after a member name at offset {}", path,
                            in.offset());
      }
      in.SkipSpace();
      int next = in.Next();
      bool is_key = base::MemberNameMatches(name, "key");
      bool is_type = base::MemberNameMatches(name, "type");
      bool is_version = base::MemberNameMatches(name, "velt_key");
      // Null is tested before the names are acted on, so "velt_key": 1 followed by "velt_key":
      // null leaves 1. The skipped value is still read, to move past it.
      if (next == 'n' || !(is_key || is_type || is_version)) {
        VELT_TRY(check(in.ReadValue(nullptr)));
        continue;
      }
      if (is_version) {
        canon::Value v;
        VELT_TRY(check(in.ReadValue(&v)));
        const canon::Number* n = v.number_if();
        int64_t parsed = 0;
        // The number's text must be used up: "1" passes, while "1.0" stops at the point and is
        // refused. One too large for int64_t leaves `parsed` at 0, which fails the version check
        // below.
        if (n == nullptr ||
            std::from_chars(n->text.data(), n->text.data() + n->text.size(), parsed).ptr !=
                n->text.data() + n->text.size()) {
          return base::Errorf("{}: json: cannot read {} into the key file's velt_key", path,
                              n == nullptr ? std::string(kindName(next)) : "number " + n->text);
        }
        version = parsed;
        continue;
      }
      if (next != '"') {
        VELT_TRY(check(in.ReadValue(nullptr)));
        return base::Errorf("{}: json: cannot read {} into the key file's {}", path, kindName(next),
                            is_key ? "key" : "type");
      }
      // Only "type" and "key" get this far. Clearing first lets a repeated member replace the
      // earlier one.
      std::string& into = is_type ? type : key_hex.text();
      into.clear();
      VELT_TRY(check(in.ReadString(&into)));
    }
  }
  // The newline that encodeKeyFile puts after the object must be passed before the end is tested.
  in.SkipSpace();
  if (!in.AtEnd()) {
    return base::Errorf("{}: json: invalid character after the key file's object at offset {}",
                        path, in.offset());
  }
  if (version != kKeyFileVersion || type != kKeyFileType) {
    return base::Errorf("{}: unknown key file", path);
  }
  const std::string& hex = key_hex.text();
  // This length keeps both indices in the loop below within the string. The messages name only the
  // path, never the digits.
  if (hex.size() != 2 * crypto::kPrivateKeySize) {
    return base::Errorf("{}: bad key material", path);
  }
  base::Secret out(crypto::kPrivateKeySize);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = base::HexDigit(hex[2 * i]);
    int lo = base::HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      return base::Errorf("{}: bad key material", path);
    }
    out.data()[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace velt::keys
