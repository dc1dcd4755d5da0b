// Listing, choosing and saving when the matches lie in more than the home
// folder's known_hosts: each file under a heading of its own, in the order
// searched, numbered 1, 2, ... among the files with matches.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "known_hosts/searched_file.h"
#include "platform/platform.h"
#include "result/result.h"

namespace khprune {

// True when every match lies in the home folder's .ssh/known_hosts: the
// run then reads and writes as it does with that file alone.
bool home_file_alone(std::span<const SearchedFile> files);

// The files that have matches, in order: file number k is element k-1.
std::vector<const SearchedFile*> files_with_matches(std::span<const SearchedFile> files);

// How a line is named in a listing and in a choice by number: "14" in the
// first file, "2:14" in the second.
std::string pick_label(std::size_t file_number, std::uint64_t line_number);

// `heading`, then each file's heading and its lines, labelled as picks; a
// file left alone gets a remark on standard error that says so. Where every
// match lies in the home folder's file, the listing is that file's alone.
void list_by_file(const Platform& platform, const Console& console, std::string_view heading,
                  std::span<const SearchedFile> files);

// Saves each file with lines to remove (removed[k] for file number k+1),
// one after the other, and reports each. A save that fails ends it: the
// files before stay saved, no later one is touched, and the error names
// its file. Where every match lies in the home folder's file, that file is
// saved and reported as when it is the only one.
Result<> save_by_file(const Platform& platform, const Console& console,
                      const std::vector<const SearchedFile*>& files,
                      std::span<const std::span<const HostMatch>> removed, bool no_backup);

}  // namespace khprune
