/*
 * Plays the operating system for tests out of one record in memory. platform() and console() hand
 * out callbacks that read and change the FakePlatform they came from, so a test can see each
 * effect in its fields. A save goes from try_lock_file to a FileLock, and from there either to a
 * Replacement, which builds new bytes aside and commits them, or to a RewriteFile, which edits the
 * stored bytes directly. Both write through write_to, which injects the write faults. log() keeps
 * the order of the steps, and hooks such as before_commit let a test change the record between two
 * of them.
 */
#include "fake_platform.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

#include "fake_hmac.h"
#include "targets/ip_text.h"

namespace khprune {

// Only the first four bytes are set; the rest of the address keeps its defaults.
IpAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress address;
  address.bytes[0] = a;
  address.bytes[1] = b;
  address.bytes[2] = c;
  address.bytes[3] = d;
  return address;
}

// Throws on text that does not parse, so a mistyped address stops the test instead of passing on
// as some other value.
IpAddress ipv6(std::string_view text) {
  auto address = parse_ipv6(text);
  if (!address) {
    throw std::invalid_argument("not an IPv6 address");
  }
  return *address;
}

FileLock FakePlatform::one_link() {
  FileLock lock;
  lock.links = 1;
  return lock;
}

// The wait is measured from the first refused try, which `since` remembers, not from when the test
// began. First tried at 200 ms, a lets_go holder is busy up to 1699 ms and gone at 1700. `since`
// is not cleared afterwards, so later tries get `otherwise` at once.
Result<LockState> FakePlatform::another_program(LockHolder holder,
                                                std::optional<std::chrono::milliseconds>& since,
                                                const Result<LockState>& otherwise) {
  if (holder == LockHolder::none) {
    return otherwise;
  }
  if (!since) {
    since = clock;
  }
  // On the first try the difference is zero, so even a holder that lets go answers busy at least
  // once.
  if (holder == LockHolder::lets_go && clock - *since >= std::chrono::milliseconds(1500)) {
    return otherwise;
  }
  return LockState::busy;
}

void FakePlatform::log(std::string event) {
  // The suffix depends on held_ at the moment of logging, so where a caller logs relative to
  // changing held_ matters.
  events.push_back(held_ > 0 ? event + " (held)" : event);
}

// Each call counts, failed or not, and the count runs on across files. With fail_write_call 2 and
// partial_bytes 3, a second write of 8 bytes stores 3, reports 3 written and returns the error; a
// third one succeeds in full unless fail_restore or lying_restore is set.
WriteResult FakePlatform::write_to(std::string& bytes, std::uint64_t offset,
                                   std::string_view written) {
  std::string data(written);
  ++write_calls_;
  WriteResult result;
  const bool failing =
      fail_write && (write_calls_ == fail_write_call ||
                     ((fail_restore || lying_restore) && write_calls_ > fail_write_call));
  // Tested before the plain failure, so lying_restore wins over fail_restore for the later writes.
  // The length stays and the status is left at success: only reading the bytes back shows the
  // damage.
  if (failing && lying_restore && write_calls_ > fail_write_call) {
    std::fill(data.begin(), data.end(), '?');
  } else if (failing) {
    // Only the chosen write takes partial_bytes; those failing after it take nothing. The min
    // keeps a partial_bytes larger than the write from padding it.
    data.resize(std::min(data.size(), write_calls_ == fail_write_call ? partial_bytes : 0));
    result.status = *fail_write;
  }
  // std::string::replace throws when the offset is past the end, so the gap is filled with zero
  // bytes first. Four bytes at offset 6 of a 2-byte file make it 10 bytes long, with zeros at 2 to
  // 5.
  if (bytes.size() < offset + data.size()) {
    bytes.resize(offset + data.size(), '\0');
  }
  bytes.replace(offset, data.size(), data);
  result.written = data.size();
  return result;
}

namespace {

// The fault as a result: none set is success.
Result<> outcome(const std::optional<IoError>& fault) {
  return fault ? Result<>(*fault) : Result<>();
}

// Returns 0 at or past the end, which a reader takes as end of file, and a short count near it: 4
// bytes asked for at offset 8 of 10 give 2.
std::size_t read_from(const std::string& bytes, std::uint64_t offset, std::span<char> into) {
  if (offset >= bytes.size()) {
    return 0;
  }
  const std::size_t n = std::min<std::size_t>(into.size(), bytes.size() - offset);
  std::copy_n(bytes.data() + offset, n, into.data());
  return n;
}

// Any change of the bytes shows, as the change time does on a real disk
// (unless the stamp is blind: then only a change of size shows).
// Each path is a file of its own, with its own index; its change time
// moves with its bytes and with each new name it is given.
FileStamp stamp_of(const std::string& file, const std::string& bytes, bool blind = false,
                   std::int64_t links_made = 0) {
  const std::uint64_t index = std::hash<std::string>{}(file);
  if (blind) {
    return FileStamp{1, index, bytes.size(), 0, 0};
  }
  // The change time is a hash of the bytes, not a clock, so putting the old bytes back brings the
  // old stamp back too, unless a link was made in between.
  return FileStamp{1, index, bytes.size(), 0,
                   static_cast<std::int64_t>(std::hash<std::string>{}(bytes)) + links_made};
}

}  // namespace

// Looks up one step only: a name that stands for another name is not followed further.
std::string FakePlatform::identity_of(const std::string& path) const {
  const auto it = other_names.find(path);
  return it == other_names.end() ? path : it->second;
}

Console FakePlatform::console() {
  Console c;
  c.read_line = [this]() {
    // Runs before the queue is looked at, so the hook can still supply the answer about to be
    // read, or change files while the prompt is open.
    if (before_answer) {
      before_answer();
    }
    if (answers.empty()) {
      return Result<AnswerLine>(AnswerLine{"", true, false});
    }
    Result<AnswerLine> next = answers.front();
    answers.pop_front();
    return next;
  };
  c.write_out = [this](std::string_view text) {
    out += text;
    transcript += text;
  };
  c.write_err = [this](std::string_view text) {
    err += text;
    transcript += text;
  };
  c.flush_out = [this]() { return outcome(fail_flush); };
  return c;
}

// The switches are mostly read when a callback runs, not here, so a test can set them after taking
// the platform. The record must outlive the callbacks.
Platform FakePlatform::platform() {
  Platform p;
  p.write_stream = [this](Stream stream, std::string_view bytes) -> Result<> {
    // A refused write is not added to stream_writes, and standard error is not affected.
    if (stream == Stream::out && fail_stream_out) {
      return *fail_stream_out;
    }
    stream_writes.emplace_back(stream, std::string(bytes));
    return {};
  };
  p.read_stream = [this](std::size_t max) -> Result<std::string> {
    if (fail_input) {
      return *fail_input;
    }
    // Gives at most one line a call, its newline included. Input "ab\ncd" with max 10 gives
    // "ab\n", then "cd", then an empty string for the end; with max 2 the first line comes as "ab"
    // and "\n".
    const std::size_t feed = input.find('\n');
    const std::size_t n = std::min(max, feed == std::string::npos ? input.size() : feed + 1);
    std::string line = input.substr(0, n);
    input.erase(0, n);
    return line;
  };
  p.home_directory = [this]() { return home; };
  p.open_for_reading = [this](const std::filesystem::path& path) -> Result<ReadableFile> {
    // Checked before existence, so a path listed in unopenable is refused even when it has no
    // entry in files.
    if (unopenable.count(path.string()) != 0) {
      return IoError{13, ErrorKind::permission_denied, "Permission denied"};
    }
    auto it = files.find(path.string());
    if (it == files.end()) {
      return IoError{2, ErrorKind::not_found, "No such file or directory"};
    }
    ReadableFile file;
    const bool regular = kinds.count(path.string()) == 0;
    if (!regular) {
      file.kind = kinds[path.string()];
    }
    // The key is copied because the path is only a reference to the caller's. The file is looked
    // up again at each call, so an edit or removal after opening shows in the next stamp.
    file.stamp = [this, regular, key = path.string()]() -> std::optional<FileStamp> {
      auto found = files.find(key);
      if (!regular || no_stamp || found == files.end()) {
        return std::nullopt;
      }
      return stamp_of(identity_of(key), found->second, blind_stamp, links_made_[identity_of(key)]);
    };
    file.try_shared_lock = [this] {
      return another_program(reading_held_by_another, reading_since_, shared_lock);
    };
    file.read_at = [this, key = path.string()](std::uint64_t offset,
                                               std::span<char> into) -> Result<std::size_t> {
      if (fail_read) {
        return *fail_read;
      }
      auto found = files.find(key);
      if (found == files.end()) {
        return IoError{2, ErrorKind::not_found, "No such file or directory"};
      }
      // read_limit forces short reads: with a limit of 3, a request for 10 bytes gets 3, and the
      // reader has to ask again.
      return read_from(found->second, offset, into.first(std::min(into.size(), read_limit)));
    };
    return file;
  };
  p.exists = [this](const std::filesystem::path& path) {
    return files.count(path.string()) != 0 || directories.count(path.string()) != 0;
  };
  p.copy_file = [this](const std::filesystem::path& from,
                       const std::filesystem::path& to) -> Result<> {
    // Recorded before the checks, so copies and events list attempts, including those that fail.
    copies.emplace_back(from.string(), to.string());
    log("copy");
    if (fail_copy) {
      return *fail_copy;
    }
    auto it = files.find(from.string());
    if (it == files.end()) {
      return IoError{2, ErrorKind::not_found, "No such file or directory"};
    }
    // An existing target is refused and left as it was.
    if (files.count(to.string()) != 0) {
      return IoError{17, ErrorKind::already_exists, "File exists"};
    }
    files[to.string()] = it->second;
    return {};
  };
  p.may_write = [this](const std::filesystem::path& path) {
    return writable && read_only.count(path.string()) == 0;
  };
  p.remove_file = [this](const std::filesystem::path& path) -> Result<> {
    log("remove");
    if (fail_remove) {
      return *fail_remove;
    }
    if (files.erase(path.string()) == 0) {
      return IoError{2, ErrorKind::not_found, "No such file or directory"};
    }
    return {};
  };
  p.try_lock_file = [this](const std::filesystem::path& path) -> Result<std::optional<FileLock>> {
    // Another program's lock is tried again and again: only the try that
    // has the lock counts as the run's.
    Result<LockState> taken =
        another_program(saving_held_by_another, saving_since_, exclusive_lock);
    // Busy is a success with no FileLock in it, which tells the caller to try again; an error
    // would end the attempt.
    if (taken.ok() && taken.value() == LockState::busy) {
      return std::optional<FileLock>();
    }
    // Logged before the failure checks, so a failed lock leaves a "lock" with no "unlock" after
    // it: that one comes only from a FileLock that was made.
    log("lock");
    if (fail_lock) {
      return *fail_lock;
    }
    if (auto failing = fail_lock_of.find(path.string()); failing != fail_lock_of.end()) {
      return failing->second;
    }
    auto it = files.find(path.string());
    if (it == files.end()) {
      return IoError{2, ErrorKind::not_found, "No such file or directory"};
    }
    // A lock that is not had is the call's error, as on both systems; one
    // not offered still gives the FileLock.
    if (!taken.ok()) {
      return std::move(taken).error();
    }
    const std::string key = path.string();
    // A copy, so changing lock_facts later affects only locks taken after that.
    FileLock lock = lock_facts;
    // As on both systems, the lock lasts as long as any of its operations.
    const auto held = std::shared_ptr<void>(nullptr, [this](void*) { log("unlock"); });
    // Each callback that captures `held` keeps the lock alive. The shared_ptr's deleter runs
    // although its pointer is null, so "unlock" is logged when the last of these copies goes.
    lock.stamp = [this, key, held]() -> std::optional<FileStamp> {
      auto found = files.find(key);
      if (stamp_unknown || found == files.end()) {
        return std::nullopt;
      }
      return stamp_of(identity_of(key), found->second, blind_stamp, links_made_[identity_of(key)]);
    };
    lock.path_names = [this, key, held]() -> std::optional<PathNames> {
      if (stamp_unknown) {
        return std::nullopt;
      }
      return files.count(key) == 0 || renamed_over ? PathNames::another_or_none
                                                   : PathNames::locked_file;
    };
    lock.read_at = [this, key, held](std::uint64_t offset,
                                     std::span<char> into) -> Result<std::size_t> {
      // Runs before the bytes are fetched, so this read already sees what the hook changed.
      if (before_copy) {
        before_copy();
      }
      return read_from(files[key], offset, into.first(std::min(into.size(), read_limit)));
    };
    // Otherwise real_path stays as lock_facts had it.
    if (path_resolved) {
      lock.real_path = path;
    }
    // The old file goes on as the link once it is replaced, so the link
    // keeps the bytes it had.
    lock.link_as = [this, key, held](const std::filesystem::path& to) -> Result<> {
      log("link");
      if (fail_link) {
        return *fail_link;
      }
      if (files.count(to.string()) != 0) {
        return IoError{17, ErrorKind::already_exists, "File exists"};
      }
      files[to.string()] = files[key];
      // As on both systems, a new name sets the file's change time.
      ++links_made_[identity_of(key)];
      // By now the link exists and the change time has moved, so the hook acts on the state after
      // the link.
      if (during_link) {
        during_link();
      }
      return {};
    };
    lock.start_replacement = [this, key, held]() -> Result<Replacement> {
      log("new");
      if (fail_new_file) {
        return *fail_new_file;
      }
      // There is one buffer for the whole record, so starting a second replacement empties the
      // first one's content.
      unnamed.clear();
      Replacement next;
      next.write_at = [this](std::uint64_t offset, std::string_view written) {
        log("write new " + std::to_string(offset) + "+" + std::to_string(written.size()));
        return write_to(unnamed, offset, written);
      };
      next.copy_range = [this, key, held](std::uint64_t from, std::uint64_t length,
                                          std::uint64_t to) -> Result<> {
        log("copy " + std::to_string(from) + "+" + std::to_string(length) + " to " +
            std::to_string(to));
        if (before_copy) {
          before_copy();
        }
        // Taken after the hook, so a file it shortened is noticed. If it cuts 8 bytes to 4,
        // copying 0+8 ends early: nothing is written and the write count does not move.
        const std::string& old = files[key];
        if (from + length > old.size()) {
          return copy_ended_early();
        }
        // A write like any other: fail_write counts it.
        return write_to(unnamed, to, old.substr(from, length)).status;
      };
      next.finish = [this]() -> Result<> {
        log("finish");
        if (during_rewrite) {
          during_rewrite();
        }
        return outcome(fail_finish);
      };
      next.commit = [this, key, held]() -> Result<> {
        log("commit");
        // The last moment for another program to act: what it writes to the path here is
        // overwritten below, unless the commit fails.
        if (before_commit) {
          before_commit();
        }
        if (fail_commit) {
          return *fail_commit;
        }
        // The new bytes reach the path in one step; until here readers of it see the old ones. The
        // index comes from the path, so it stays the same after the replacement.
        files[key] = unnamed;
        return {};
      };
      return next;
    };
    lock.open_for_rewrite = [this, key, held]() -> Result<RewriteFile> {
      // Runs before the checks below, so a hook that removes the file makes the open fail as not
      // found.
      if (before_rewrite_open) {
        before_rewrite_open();
      }
      writes.push_back(key);
      log("open");
      if (fail_open) {
        return *fail_open;
      }
      // As both systems refuse to open a read-only file for writing.
      if (!writable) {
        return IoError{13, ErrorKind::permission_denied, "Permission denied"};
      }
      if (files.count(key) == 0) {
        return IoError{2, ErrorKind::not_found, "No such file or directory"};
      }
      // The callbacks below work on the map's own entry. std::map does not move entries when
      // others are added or removed, so the reference stays good, but this entry must not be
      // erased while the RewriteFile is in use.
      std::string& bytes = files[key];
      RewriteFile file;
      file.stamp = [this, key, &bytes]() -> std::optional<FileStamp> {
        return stamp_of(identity_of(key), bytes, blind_stamp, links_made_[identity_of(key)]);
      };
      file.write_at = [this, &bytes](std::uint64_t offset, std::string_view written) {
        log("write " + std::to_string(offset) + "+" + std::to_string(written.size()));
        return write_to(bytes, offset, written);
      };
      file.truncate = [this, &bytes](std::uint64_t length) -> Result<> {
        log("truncate " + std::to_string(length));
        // The count moves only while fail_truncate is set, since && stops before it otherwise. So
        // the first truncate after the switch is set fails, even if others succeeded earlier;
        // write_calls_, by contrast, counts from the start.
        if (fail_truncate && (++truncate_calls_ == 1 || fail_restore)) {
          return *fail_truncate;
        }
        bytes.resize(length, '\0');
        return {};
      };
      file.read_at = [this, &bytes](std::uint64_t offset,
                                    std::span<char> into) -> Result<std::size_t> {
        return read_from(bytes, offset, into.first(std::min(into.size(), read_limit)));
      };
      file.flush = [this]() -> Result<> {
        log("flush");
        // Counted in the same way as the truncates: the first flush with the switch set fails, and
        // the later ones only with fail_restore.
        if (fail_file_flush && (++file_flush_calls_ == 1 || fail_restore)) {
          return *fail_file_flush;
        }
        return {};
      };
      file.try_exclusive_lock = [this] {
        return another_program(rewriting_held_by_another, rewriting_since_, rewrite_lock);
      };
      return file;
    };
    return std::optional<FileLock>(std::move(lock));
  };
  p.open_scratch_file = [this](const std::filesystem::path& folder) -> Result<ScratchFile> {
    log("scratch");
    if (unwritable_folders.count(folder.string()) != 0) {
      return IoError{13, ErrorKind::permission_denied, "Permission denied"};
    }
    scratch_folders.push_back(folder.string());
    // Shared by both callbacks, so the content lasts as long as either does. It never appears in
    // files, and neither read_limit nor fail_write applies to it.
    auto bytes = std::make_shared<std::string>();
    ScratchFile scratch;
    scratch.write_at = [this, bytes](std::uint64_t offset, std::string_view written) {
      log("scratch write " + std::to_string(offset) + "+" + std::to_string(written.size()));
      WriteResult result;
      if (fail_scratch_write) {
        // Returns before the bytes are touched, so a failed scratch write stores nothing.
        result.status = *fail_scratch_write;
        return result;
      }
      if (bytes->size() < offset + written.size()) {
        bytes->resize(offset + written.size(), '\0');
      }
      bytes->replace(offset, written.size(), written);
      result.written = written.size();
      return result;
    };
    scratch.read_at = [bytes](std::uint64_t at, std::span<char> into) -> Result<std::size_t> {
      return read_from(*bytes, at, into);
    };
    return scratch;
  };
  p.hold_signals = [this]() -> Result<std::shared_ptr<void>> {
    log("hold");
    if (fail_hold) {
      return *fail_hold;
    }
    // Raised after "hold" is logged and lowered before "release" is, so with a single hold neither
    // entry carries the " (held)" suffix while those between them do. A count rather than a flag
    // lets holds overlap.
    ++held_;
    return std::shared_ptr<void>(nullptr, [this](void*) {
      --held_;
      log("release");
    });
  };
  p.resolve = [this](const std::string& host) -> std::optional<std::vector<IpAddress>> {
    // Recorded before the lookup, so hosts that fail to resolve are listed too. A host mapped to
    // an empty list gives an empty list, which differs from the nullopt of a failed lookup.
    resolved.push_back(host);
    auto it = forward.find(host);
    if (it == forward.end()) {
      return std::nullopt;
    }
    return it->second;
  };
  p.reverse_name = [this](const IpAddress& address) -> std::optional<std::string> {
    ++reverse_calls;
    // The first entry wins when an address is listed twice.
    for (const auto& [known, name] : reverse) {
      if (known == address) {
        return name;
      }
    }
    return std::nullopt;
  };
  p.new_hmac_sha1 = [this]() -> Result<HmacSha1> {
    HmacSha1 hmac = fake_hmac_sha1().value();
    // The capture copies the original set_key before the assignment replaces it, so the wrapper
    // calls the real keying and not itself. A keying that fails is counted as well.
    hmac.set_key = [this, set_key = hmac.set_key](std::span<const std::uint8_t> key) -> Result<> {
      ++hmac_keyings;
      if (fail_hmac_key) {
        return *fail_hmac_key;
      }
      return set_key(key);
    };
    // Decided when the HMAC is made: setting the switch later does not touch one already handed
    // out. The error itself is read at each digest, so the switch must stay set while such an HMAC
    // is used.
    if (fail_hmac_digest) {
      hmac.digest = [this](std::string_view) -> Result<Sha1Digest> { return *fail_hmac_digest; };
    }
    return hmac;
  };
  p.temporary_folder = [] { return std::filesystem::path("/tmp"); };
  p.steady_now = [this] { return std::chrono::steady_clock::time_point{} + clock; };
  // No real time passes. Fifteen pauses of 100 ms after the first busy answer reach the 1500 ms at
  // which a lets_go holder gives up its lock.
  p.pause = [this](std::chrono::milliseconds pause) { clock += pause; };
  p.display_path = [](const std::filesystem::path& path) { return path.string(); };
  p.path_from_text = [](const std::string& text) { return std::filesystem::path(text); };
  p.find_program = [this](std::string_view name) -> std::optional<std::filesystem::path> {
    const auto it = programs.find(std::string(name));
    if (it == programs.end()) {
      return std::nullopt;
    }
    return it->second;
  };
  p.run_program = [this](const std::filesystem::path&, const std::vector<std::string>& args,
                         const ProgramBounds& bounds) -> Result<ProgramRun> {
    // Arguments and bounds are recorded even when the run then fails to start. The bounds are not
    // applied here: program_run has to return a result that says one was hit.
    program_calls.push_back(args);
    program_bounds.push_back(bounds);
    if (!program_run) {
      return IoError{2, ErrorKind::not_found, "No such file or directory"};
    }
    return program_run(args);
  };
  return p;
}

}  // namespace khprune
