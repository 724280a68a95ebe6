/*
 * Lists a ledger's events, one line each as columns or JSON, then notes on standard error what the
 * listing lacks. The flags become a query::Filter, which picks the events, and a Style, which
 * shapes their lines. query::Select yields the matches and printEvents reads and writes their
 * bodies in that order. When a body cannot be read, the session may be mended once and the
 * selection repeated without the events already written; the count in printed ties the two passes
 * together.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unordered_set>

#include "base/io.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/passphrase.h"
#include "cli/preview.h"
#include "cli/sync_lines.h"
#include "load/read_ahead.h"
#include "query/listing.h"
#include "session/live.h"
#include "shell/count.h"
#include "term/escape.h"

namespace velt::cli {

namespace {

// The most events --limit asks for that means anything.
constexpr uint64_t kMostLimit = 1'000'000'000;

// How each line is written.
struct Style {
  // runLog fills these three by position, so a change of their order has to be made there too; the
  // compiler would not notice swapped switches.
  bool json = false;
  bool long_ids = false;
  bool dates = false;
};

// Members without a value are left out: no payload when it is empty, no time unless dates were
// asked for and the event has one. The payload is Base64 because it may hold arbitrary bytes.
std::string jsonLine(const event::Signed& s, const query::Listed& at, const Style& style) {
  const event::Event& e = s.event;
  base::Json line = base::Json::object();
  line["address"] = e.address;
  line["author"] = base::Hex(e.author);
  line["id"] = s.id.String();
  if (!e.payload.empty()) {
    line["payload"] = base::Base64(e.payload);
  }
  if (style.dates && at.time) {
    line["time"] = when::Utc(*at.time);
  }
  line["verb"] = e.verb;
  return base::WriteJSON(line) + "\n";
}

std::string plainLine(const event::Signed& s, const query::Listed& at, const Style& style) {
  const event::Event& e = s.event;
  std::string date;
  if (style.dates) {
    // An event without a time shows "-" padded to the full date width, which keeps the later
    // columns aligned.
    date = base::PadRight(at.time ? when::Shown(*at.time) : "-", when::kShownWidth) + "  ";
  }
  return (style.long_ids ? s.id.String() : s.id.Short()) + "  " + date +
         base::PadRight(e.address, 24) + " " + base::PadRight(e.verb, 12) + " " +
         preview(e.payload) + "\n";
}

// --since and --until: from the start of what WHEN names, up to its end.
base::Error readSpan(const FlagSet& fs, query::Filter& filter) {
  // Read once, so that relative times in both flags are measured from the same moment.
  const when::Seconds now = static_cast<when::Seconds>(std::time(nullptr));
  if (fs.Given("since")) {
    base::Result<when::Span> since = when::Parse(fs.Str("since"), now);
    if (!since.ok()) {
      return base::Wrapf(since.error(), "--since: {}");
    }
    filter.since = since->from;
  }
  if (fs.Given("until")) {
    base::Result<when::Span> until = when::Parse(fs.Str("until"), now);
    if (!until.ok()) {
      return base::Wrapf(until.error(), "--until: {}");
    }
    filter.until = until->to;
  }
  return {};
}

// Returns 0 only when the flag was not given; a typed 0 is an error.
base::Result<size_t> readLimit(const FlagSet& fs) {
  if (!fs.Given("limit")) {
    return size_t{0};
  }
  const std::string& text = fs.Str("limit");
  uint64_t n = 0;
  for (char c : text) {
    // n is tested before it grows, so the step below starts from at most 1,000,000,000 and gives
    // at most 10,000,000,009, far from overflowing.
    if (c < '0' || c > '9' || n > kMostLimit) {
      n = 0;
      break;
    }
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  // Zero gathers the refusals: an empty text, a plain 0, and a text such as 12x, where the x
  // resets n before leaving the loop.
  if (n == 0) {
    return base::Errorf("--limit must be a whole number above 0, not {}", base::Quote(text));
  }
  return static_cast<size_t>(std::min(n, kMostLimit));
}

// Prints the events `listed`, counting in `printed` those written. An error
// reading a body ends it.
base::Error printEvents(session::Live& session, const std::vector<query::Listed>& listed,
                        const Style& style, size_t& printed) {
  // The ids keep the order of listed because each Next() below is paired with its event by
  // position alone.
  std::vector<frame::ID> ids;
  ids.reserve(listed.size());
  for (const query::Listed& at : listed) {
    ids.push_back(at.id);
  }
  load::ReadAhead ahead(session.car(), std::move(ids));
  for (const query::Listed& at : listed) {
    std::optional<event::Signed> read = ahead.Next();
    if (!read.has_value()) {
      // With nothing read ahead, the ledger is asked for the body directly; if that fails too, its
      // error is the one runLog tries to mend.
      VELT_ASSIGN_OR_RETURN(read, session.led().Body(at.id));
    }
    const event::Signed& s = *read;
    std::string line = style.json ? jsonLine(s, at, style) : plainLine(s, at, style);
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) {
      // No point writing the rest of a long listing where nothing arrives.
      return base::FlushStdout();
    }
    ++printed;
  }
  return {};
}

}  // namespace

base::Error runLog(const Args& args) {
  CommandFlags cf = newFlags("log", args);
  FlagSet& fs = cf.flags;
  fs.Bool("long", false, "full ids");
  fs.Bool("json", false, "one JSON object per line");
  fs.Bool("dates", false, "each event's time, as its clock attestation gives it");
  fs.String(
      "since", "",
      "only events from WHEN on: 2024-05-01, \"2024-05-01 14:30\", yesterday, \"3 days ago\"");
  fs.String("until", "", "only events up to the end of WHEN");
  fs.String("address", "", "only events at that address and beneath it");
  fs.String("grep", "", "only events whose readable payload holds TEXT, letters in any case");
  fs.String("limit", "", "only the newest N events");
  VELT_TRY(cf.parseAfterDir());
  VELT_ASSIGN_OR_RETURN(base::Secret pass, passphrase(fs));
  query::Filter filter;
  // Times and limit are read before the session is opened, so a mistyped flag fails without
  // loading the ledger.
  VELT_TRY(readSpan(fs, filter));
  filter.address = fs.Str("address");
  filter.text = fs.Str("grep");
  VELT_ASSIGN_OR_RETURN(filter.limit, readLimit(fs));
  VELT_ASSIGN_OR_RETURN(session::Live session, session::Live::Open(cf.dir, pass.view()));
  pass.Wipe();
  const Style style{fs.On("json"), fs.On("long"), fs.On("dates")};
  VELT_ASSIGN_OR_RETURN(std::vector<query::Listed> listed, query::Select(session.led(), filter));
  size_t printed = 0;
  base::Error met = printEvents(session, listed, style, printed);
  // An event whose file no longer reads back as the ledger holds it loads
  // the ledger whole, once, and the listing goes on with what that load
  // holds, leaving out what was printed.
  if (met && session.Mend(met)) {
    // printEvents works in order and stops at the first failure, so the first printed entries are
    // exactly those written. If the third of five fails, printed is 2 and entries 0 and 1 are left
    // out of the second pass.
    std::unordered_set<frame::ID> shown;
    for (size_t i = 0; i < printed; ++i) {
      shown.insert(listed[i].id);
    }
    VELT_ASSIGN_OR_RETURN(listed, query::Select(session.led(), filter));
    std::erase_if(listed, [&](const query::Listed& at) { return shown.contains(at.id); });
    printed = 0;
    met = printEvents(session, listed, style, printed);
  }
  // Ends the command on an error Mend did not take up, or on one from the second pass, which is
  // not mended again.
  VELT_TRY(met);
  // What the listing cannot show: events named here that are not here.
  session::Absence absent = session.Absent();
  // The notes go to standard error, so with --json standard output still holds one object per
  // line.
  if (!absent.missing.empty()) {
    std::fputs(fmt::format("note: {} missing: held here once and gone since; what stands on "
                           "them is not listed (velt recover)\n",
                           shell::countOf(absent.missing.size(), "event"))
                   .c_str(),
               stderr);
  }
  if (!absent.waiting.empty()) {
    std::fputs(fmt::format("note: waiting for {} from another device; what stands on them is "
                           "not listed yet\n",
                           shell::countOf(absent.waiting.size(), "event"))
                   .c_str(),
               stderr);
  }
  if (!session.disagreed().empty()) {
    std::fputs(fmt::format("note: the checkpoint disagreed with the carrier ({}); it was set "
                           "aside\n",
                           term::Escape(session.disagreed()))
                   .c_str(),
               stderr);
  }
  // Further heads that sync engines' copies of references hold.
  VELT_ASSIGN_OR_RETURN(std::string copies, syncLines(session.car(), SyncLines::kHeads));
  std::fputs(copies.c_str(), stderr);
  session.CloseForExit();
  return {};
}

}  // namespace velt::cli
