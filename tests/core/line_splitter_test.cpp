/*
 * Feeds text in arbitrary pieces to a line splitter and checks the lines its sink receives: their
 * numbers, their text and whether they were too long. A helper collects the lines as comparable
 * copies and ends the stream. Further tests drive the splitter directly to watch how much it holds
 * and how a sink ends the flow.
 */
#include "core/line_splitter.h"

#include <gtest/gtest.h>

#include <vector>

namespace ptztools {
namespace {

// An owned copy of what the sink was given, with equality so that whole vectors can be compared.
struct Seen {
  std::size_t number;
  std::string text;
  bool tooLong;
  bool operator==(const Seen& o) const {
    return number == o.number && text == o.text && tooLong == o.tooLong;
  }
};

// Cuts the text to 20 characters so that a failed comparison of a 4 KiB line stays readable.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << s.number << ":" << s.text.substr(0, 20) << (s.tooLong ? " (too long)" : "");
}

// Feeds `pieces` in turn, then ends the stream.
std::vector<Seen> split(const std::vector<std::string>& pieces) {
  std::vector<Seen> seen;
  LineSplitter splitter;
  auto sink = [&](const LineSplitter::Line& line) {
    seen.push_back({line.number, line.text, line.tooLong});
    return true;
  };
  for (const std::string& piece : pieces) splitter.feed(piece.data(), piece.size(), sink);
  // Passes on a last line that has no newline, such as "goto 1" below.
  splitter.finish(sink);
  return seen;
}

TEST(LineSplitter, NumbersLinesWhereverTheReadsCutThem) {
  EXPECT_EQ(split({"up\nle", "ft\n\n# c", "omment\ngoto 1"}),
            (std::vector<Seen>{{1, "up", false},
                               {2, "left", false},
                               {3, "", false},
                               {4, "# comment", false},
                               {5, "goto 1", false}}));
  EXPECT_EQ(split({"up\n"}), (std::vector<Seen>{{1, "up", false}}));  // no empty last line
  EXPECT_EQ(split({}), std::vector<Seen>{});
}

TEST(LineSplitter, ALineAbove4KiBIsPassedOnAsTooLongWithItsFirstBytes) {
  // The limit is inclusive: a line of exactly this length arrives whole, and one byte more turns
  // it into a too-long line.
  const std::string limit(LineSplitter::kLongestLine, 'a');
  EXPECT_EQ(split({limit + "\n"}), (std::vector<Seen>{{1, limit, false}}));
  EXPECT_EQ(split({limit + "b\nup\n"}),
            (std::vector<Seen>{{1, std::string(LineSplitter::kShownBytes, 'a'), true},
                               {2, "up", false}}));
  // Too long even when it ends the stream without a newline.
  EXPECT_EQ(split({"up\n", limit, "bc"}),
            (std::vector<Seen>{{1, "up", false},
                               {2, std::string(LineSplitter::kShownBytes, 'a'), true}}));
}

TEST(LineSplitter, HoldsNoMoreThanALineWhateverComes) {
  // A stream of many megabytes without a newline: what is held stays bounded, so the work per
  // byte stays constant.
  LineSplitter splitter;
  std::size_t lines = 0;
  // The comma expression counts the line and then returns true, which asks for more.
  auto sink = [&](const LineSplitter::Line&) { return ++lines, true; };
  const std::string chunk(1000, 'x');
  std::size_t most = 0;
  for (int i = 0; i < 10000; ++i) {
    splitter.feed(chunk.data(), chunk.size(), sink);
    // Sampled after each feed, so the peak covers the time before the line passes the limit as
    // well as after.
    most = std::max(most, splitter.held());
  }
  EXPECT_LE(most, LineSplitter::kLongestLine);
  // Once the line is known to be too long, only the bytes to be shown are still kept.
  EXPECT_LE(splitter.held(), LineSplitter::kShownBytes);
  EXPECT_EQ(lines, 0u);
  splitter.feed("\n", 1, sink);
  // The whole 10,000,000-byte run counts as one line, passed on when its newline comes.
  EXPECT_EQ(lines, 1u);
  EXPECT_EQ(splitter.held(), 0u);
}

TEST(LineSplitter, StopsPassingLinesOnWhenTheSinkSaysSo) {
  LineSplitter splitter;
  std::vector<std::string> seen;
  auto sink = [&](const LineSplitter::Line& line) {
    seen.push_back(line.text);
    return line.text != "quit";
  };
  const std::string input = "up\nquit\nleft\n";
  // False tells the caller that the sink ended the flow. "left" was in the same piece but is not
  // passed on, while "quit" itself is.
  EXPECT_FALSE(splitter.feed(input.data(), input.size(), sink));
  EXPECT_EQ(seen, (std::vector<std::string>{"up", "quit"}));
}

}  // namespace
}  // namespace ptztools
