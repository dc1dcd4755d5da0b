// A fake home with a known_hosts file, for dialogue and run tests.
#pragma once

#include <string>
#include <vector>

#include "fake_platform.h"
#include "known_hosts/known_hosts_path.h"
#include "known_hosts/read/scan.h"
#include "main/run.h"

namespace khprune {

// Runs the whole program against one in-memory fake: the constructor places the known_hosts text,
// answers are queued before the run that reads them, and the file and its backup are read from the
// same fake afterwards. Members are initialised in the order declared, so `fake` must stay first
// and `platform` before `path`.
struct DialogueFixture {
  FakePlatform fake;
  Platform platform = fake.platform();
  Console console = fake.console();
  std::filesystem::path path = known_hosts_path(platform);

  explicit DialogueFixture(std::string known_hosts) {
    fake.files[path.string()] = std::move(known_hosts);
  }

  void answer(std::string line) { fake.answers.push_back(AnswerLine{std::move(line)}); }

  int run(std::vector<std::string> args) {
    // Stands where argv[0] would, so tests pass only the arguments proper.
    args.insert(args.begin(), "khprune");
    return run_program(platform, console, args);
  }

  // Indexing adds an empty entry when the path is absent, so a missing file reads as "" here.
  std::string file() { return fake.files[path.string()]; }

  std::string backup() {
    std::filesystem::path old = path;
    // A name without an extension gains one: "known_hosts" becomes "known_hosts.old".
    old.replace_extension("old");
    auto it = fake.files.find(old.string());
    return it == fake.files.end() ? "<none>" : it->second;
  }
};

}  // namespace khprune
