// The names sync engines give the copies they make when a file changed on
// two devices, and the files they leave beside the ones they keep in step.
//
// A conflict copy's name is its original's with a marker in it, before the
// extension when there is one (an extension is the text from the last dot of
// the name on):
//
//   marker  = syncthing / cloud
//   syncthing = ".sync-conflict-" 8DIGIT "-" 6DIGIT "-" 1*(ALPHA / DIGIT)
//               ; date, time, the device's short identity
//   cloud   = " (" [who ("'s " / "’s ")] "conflicted copy" [" " text] ")"
//               ; who: one or more characters other than parentheses;
//               ; text: anything with its parentheses balanced
//
// "velt.sync-conflict-20261215-120000-ABCDEFG.json",
// "velt (conflicted copy 2026-12-15 120000).json" and
// "velt (Ann's conflicted copy 2026-12-15).json" are all copies of
// "velt.json"; a copy of a copy (markers one after the other) is a copy of
// the first original.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velt::carrier {

// The file name (a last path element, without '/') a conflict copy named
// `name` is a copy of; nullopt when `name` is no conflict copy's name. The
// result is never empty and is itself no conflict copy's name.
std::optional<std::string> CopyOf(std::string_view name);

// Whether the last path element `name` is a file that sync engines and
// desktops leave in the folders they keep in step (a sync engine's
// temporary and marker files, a desktop's thumbnails and folder settings),
// which belong to no program that reads the folder.
bool IsEngineFile(std::string_view name);

// Whether the last path element `name` is a file a sync engine is receiving
// (".syncthing.NAME.tmp", "~syncthing~NAME.tmp"): its own, for a moment, as
// velt's ".velt-tmp-" files are velt's; one of the files IsEngineFile names.
bool IsEngineTemp(std::string_view name);

}  // namespace velt::carrier
