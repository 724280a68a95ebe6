#include "covenant/covenant.h"

#include <vector>

#include "event/names.h"
#include "frame/fields.h"

namespace velt::covenant {

namespace {

constexpr frame::Tag kTagSubject = 1;
constexpr frame::Tag kTagScope = 2;
constexpr frame::Tag kTagSealTo = 3;
constexpr frame::Tag kTagRoom = 4;
// Tags are numbered per payload: this 1 belongs to the unshare payload and does not clash with
// kTagSubject.
constexpr frame::Tag kTagTarget = 1;
constexpr size_t kKeySize = 32;

base::Error unknownField(frame::Tag tag) {
  return base::Wrapf(kBadPayload, "{}: unknown field (tag={})", tag);
}

}  // namespace

base::Result<base::Bytes> Share::Encode() const {
  if (subject.size() != kKeySize) {
    return base::Wrapf(kBadPayload, "{}: subject key size");
  }
  // The extra parentheses keep the comma inside the braces from splitting the macro's argument.
  VELT_TRY((Reach{scope, room}.Check()));
  if (!seal_to.empty() && seal_to.size() != kKeySize) {
    return base::Wrapf(kBadPayload, "{}: seal key size");
  }
  // Fields are added in ascending tag order, as the field-list format requires.
  std::vector<frame::Field> fields;
  fields.push_back({kTagSubject, subject});
  if (!scope.empty()) {
    fields.push_back({kTagScope, base::ToBytes(scope)});
  }
  if (!seal_to.empty()) {
    fields.push_back({kTagSealTo, seal_to});
  }
  if (!room.IsZero()) {
    fields.push_back({kTagRoom, base::Bytes(room.bytes().begin(), room.bytes().end())});
  }
  return frame::EncodeFields(fields);
}

base::Result<Share> DecodeShare(base::ByteView payload) {
  VELT_ASSIGN_OR_RETURN(frame::Fields fields, frame::DecodeFields(payload));
  Share s;
  bool has_subject = false;
  for (const frame::Field& f : fields) {
    switch (f.tag) {
      case kTagSubject:
        if (f.value.size() != kKeySize) {
          return base::Wrapf(kBadPayload, "{}: subject key size");
        }
        s.subject = f.value;
        has_subject = true;
        break;
      case kTagScope: {
        std::string_view scope = base::AsText(f.value);
        VELT_TRY(event::ValidAddress(scope));
        // `scope` is a view into the field's bytes; the assignment copies them, so the Share
        // outlives `fields`.
        s.scope = scope;
        break;
      }
      case kTagSealTo:
        // An empty seal-to field fails here as well: having no seal key is expressed only by
        // leaving the field out.
        if (f.value.size() != kKeySize) {
          return base::Wrapf(kBadPayload, "{}: seal key size");
        }
        s.seal_to = f.value;
        break;
      case kTagRoom: {
        std::optional<frame::ID> room = frame::ID::FromBytes(f.value);
        if (!room) {
          return base::Wrapf(kBadPayload, "{}: room size");
        }
        // In a Share a zero room means none, so accepting it here would turn a room that was given
        // into no room at all.
        if (room->IsZero()) {
          return kEmptyRoom;
        }
        s.room = *room;
        break;
      }
      default:
        return unknownField(f.tag);
    }
  }
  if (!has_subject) {
    return base::Wrapf(kBadPayload, "{}: share without a subject");
  }
  // Has to wait until the loop is done, because the check needs scope and room together.
  VELT_TRY((Reach{s.scope, s.room}.Check()));
  return s;
}

base::Result<base::Bytes> Unshare::Encode() const {
  if (target.IsZero()) {
    return base::Wrapf(kBadPayload, "{}: unshare without a target");
  }
  std::vector<frame::Field> fields{
      {kTagTarget, base::Bytes(target.bytes().begin(), target.bytes().end())}};
  return frame::EncodeFields(fields);
}

base::Result<Unshare> DecodeUnshare(base::ByteView payload) {
  VELT_ASSIGN_OR_RETURN(frame::Fields fields, frame::DecodeFields(payload));
  Unshare u;
  for (const frame::Field& f : fields) {
    if (f.tag != kTagTarget) {
      return unknownField(f.tag);
    }
    std::optional<frame::ID> target = frame::ID::FromBytes(f.value);
    if (!target) {
      return base::Wrapf(kBadPayload, "{}: target size");
    }
    u.target = *target;
  }
  // Catches both a payload without a target field and a target of 32 zero bytes.
  if (u.target.IsZero()) {
    return base::Wrapf(kBadPayload, "{}: unshare without a target");
  }
  return u;
}

}  // namespace velt::covenant
