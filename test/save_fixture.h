// The save's fixture: a fake home whose known_hosts holds "a k\nb k\n", the
// scan of it for "a", and the save of that match; the save's units share it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fake_platform.h"
#include "known_hosts/save/save.h"
#include "known_hosts/known_hosts_path.h"
#include "known_hosts/read/scan.h"

namespace khprune {

inline std::string native(const std::filesystem::path& p) { return p.string(); }

// The home, the platform's separator, then the rest.
inline std::string under_home(const std::string& rest) {
  return "/home/u" + std::string(1, static_cast<char>(std::filesystem::path::preferred_separator)) +
         rest;
}

struct SaveFixture : testing::Test {
  FakePlatform fake;
  Platform p = fake.platform();
  std::filesystem::path path = known_hosts_path(p);
  std::string old_text = "a k\nb k\n";
  ScannedFile scanned;  // line 1, "a", is the match removed

  void load(std::string text) {
    old_text = std::move(text);
    fake.files[native(path)] = old_text;
    scanned = scan_known_hosts(p, fake.console(), path, {"a"}).value();
  }
  Result<> save(bool no_backup) {
    return save_known_hosts(p, fake.console(), path, scanned, scanned.matches, no_backup);
  }
  std::uint64_t links = 1;  // more than one: rewritten in place
  void SetUp() override {
    fake.lock_facts.links = links;
    load(old_text);
  }
  void reset() {
    fake = FakePlatform();
    fake.lock_facts.links = links;
    p = fake.platform();
  }
  std::string file() { return fake.files[native(path)]; }
  std::string backup_path() { return under_home(".ssh/known_hosts.old"); }
};

// A file with a second hard link is rewritten in place.
struct InPlaceFixture : SaveFixture {
  InPlaceFixture() { links = 2; }
};

using ReplaceFixture = SaveFixture;

}  // namespace khprune
