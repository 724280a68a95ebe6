// Harness declarations: the input split at NUL bytes gives a namespace, a
// version, an unknown-verb answer, the four effects and the verbs. A covenant
// that binds keeps its verbs sorted and reads each as allowed under its root;
// what binds once never binds again in the same register.
#include <algorithm>
#include <vector>

#include "harness/harness.h"
#include "promise.h"

using velt::fuzz::Promise;
namespace harness = velt::harness;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      parts.emplace_back();
    } else {
      parts.back().push_back(static_cast<char>(data[i]));
    }
  }
  parts.resize(std::max<size_t>(parts.size(), 8));
  harness::Covenant c{parts[0], parts[1], {parts.begin() + 7, parts.end()}, parts[2]};
  harness::Effects e{parts[3], parts[4], parts[5], parts[6]};
  velt::base::Result<harness::Covenant> bound = c.Bind();
  if (bound.ok()) {
    Promise(std::is_sorted(bound->can.begin(), bound->can.end()), "verbs come back sorted");
    for (const std::string& verb : bound->can) {
      Promise(bound->Read(c.name_space + "/x", verb) == harness::Verdict::kAllowed,
              "a declared verb is allowed under the root");
      Promise(bound->Read(c.name_space, verb) == harness::Verdict::kRefused,
              "at the root only the ritual's verbs are taken");
    }
    Promise(bound->Read(c.name_space, "intent") == harness::Verdict::kForRitual,
            "intent at the root is the ritual's");
  }
  harness::Register r;
  velt::base::Error first = r.Bind(c, e);
  Promise(first.ok() == (bound.ok() && e.Declare().ok()),
          "a register binds exactly what both checks accept");
  if (first.ok()) {
    Promise(velt::base::Is(r.Bind(c, e), harness::kSharedSpace), "a space binds once");
  }
  return 0;
}
