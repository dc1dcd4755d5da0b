#include "text/line_feeds.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace khprune {
namespace {

struct Found {
  std::vector<std::uint16_t> places;
  bool ascii = false;
};

Found find(FindLineFeeds form, const std::string& text) {
  // One place past the room a stretch may need shows a write beyond it.
  std::vector<std::uint16_t> places(text.size() + 1, 0xA5A5);
  const LineFeeds found = form(text, places.data());
  EXPECT_EQ(places.back(), 0xA5A5);
  places.resize(found.count);
  return {places, found.ascii};
}

// Every form finds each line feed, in order, in the 64-byte steps and in
// the bytes past the last whole one, up to a stretch of nothing else; bytes
// next to '\n' in value ('\x0B', '\x8A') are none; and a byte from 0x80 up
// is told wherever it falls.
TEST(LineFeeds, EveryFormFindsEachLineFeedAndTellsAsciiText) {
  const auto forms = find_line_feeds_forms();
  ASSERT_FALSE(forms.empty());
  std::mt19937 random(7);
  for (const std::size_t length : std::initializer_list<std::size_t>{
           0, 1, 15, 16, 63, 64, 65, 127, 128, 129, 1000, 4095, k_line_feed_stretch}) {
    for (int round = 0; round < 12; ++round) {
      std::string text(length, 'a');
      for (char& byte : text) {
        const unsigned pick = round == 10 ? 0 : random() % 8;
        byte = pick == 0   ? '\n'
               : pick == 1 ? '\x0B'
               : pick == 2 ? '\x09'
                           : static_cast<char>('a' + pick);
      }
      const bool ascii = length == 0 || round % 2 == 0;
      if (!ascii) {
        text[random() % length] = round % 4 == 1 ? '\x8A' : '\xFF';
      }
      std::vector<std::uint16_t> want;
      for (std::size_t k = 0; k < length; ++k) {
        if (text[k] == '\n') {
          want.push_back(static_cast<std::uint16_t>(k));
        }
      }
      SCOPED_TRACE("length " + std::to_string(length) + ", round " + std::to_string(round));
      for (std::size_t form = 0; form < forms.size(); ++form) {
        const Found found = find(forms[form], text);
        EXPECT_EQ(found.places, want) << "form " << form;
        EXPECT_EQ(found.ascii, ascii) << "form " << form;
      }
      EXPECT_EQ(find(find_line_feeds, text).places, want);
    }
  }
}

// The last line feed wherever it falls in or past the eight-byte steps, with
// another before it; bytes next to it in value and with the high bit are
// none.
TEST(LastLineFeed, FindsTheLastLineFeedAtEveryPlace) {
  for (const std::size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 40}) {
    for (std::size_t last = 0; last <= length; ++last) {
      std::string text(length, '\x0B');
      for (std::size_t i = 1; i < length; i += 3) {
        text[i] = '\x8A';
      }
      if (last < length) {
        text[last] = '\n';
        text[last / 2] = '\n';
      }
      SCOPED_TRACE("at " + std::to_string(last) + " of " + std::to_string(length));
      EXPECT_EQ(last_line_feed(text), last < length ? last : std::string_view::npos);
    }
  }
}

}  // namespace
}  // namespace khprune
