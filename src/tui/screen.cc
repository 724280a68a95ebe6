/*
 * Joins a session to the key loop: runScreen hands Run one callback that says a sentence and three
 * that ask the snapshots. Meanwhile the session's notes collect in a local buffer, and each
 * sentence's remarks are added on a new line below its reply text.
 */
#include "tui/screen.h"

#include <unistd.h>

#include "base/utf8.h"
#include "shell/say.h"
#include "shell/snapshot.h"
#include "tui/loop.h"

namespace velt::tui {

namespace {

// Points the session's notes at a buffer while it stands, and back after.
class NotesTo {
 public:
  NotesTo(vault::Session& s, std::string& buffer) : s_(s), before_(std::move(s.notes)) {
    s_.notes = [&buffer](const std::string& note) { buffer += note; };
  }
  ~NotesTo() { s_.notes = std::move(before_); }
  NotesTo(const NotesTo&) = delete;
  NotesTo& operator=(const NotesTo&) = delete;

 private:
  vault::Session& s_;
  vault::Session::Notes before_;
};

}  // namespace

base::Error runScreen(vault::Session& s) {
  std::string notes;
  // Declared after the buffer, so it goes first: the session has its old notes back before the
  // string they were written to is destroyed.
  NotesTo to(s, notes);
  Say say = [&](const std::string& line) {
    // Drops what was noted between sentences, so a reply carries its own sentence's remarks alone.
    notes.clear();
    base::Result<shell::Reply> r = shell::say(s, line);
    Said said;
    if (r.ok()) {
      said.reply = r->text;
      said.quit = r->quit;
    } else {
      said.err = r.error();
    }
    std::string_view remark = base::TrimSpace(notes);
    if (!remark.empty()) {
      if (!said.reply.empty()) {
        said.reply += '\n';
      }
      said.reply += remark;
    }
    return said;
  };
  shell::Snapshots snapshots(s);
  return Run(
      STDIN_FILENO, STDOUT_FILENO, say, [&] { return snapshots.take(); },
      [&](size_t from) { return snapshots.window(from); }, [&] { return snapshots.moved(); });
}

}  // namespace velt::tui
