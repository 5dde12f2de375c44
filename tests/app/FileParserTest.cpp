/*
 * Tests CFileParser through real temporary files, checking its public fields after each call:
 * buffer and fileSize after LoadFile, lineBuffer and tokenBuffer after reads, and cursor, the byte
 * offset that reads and searches move and that tests also set directly.
 */
#include "FileParser.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/UnreadableFile.h"

using Qel_Sorvanta::CFileParser;

namespace {

// Loads the text into a parser through a real file.
void LoadText(CFileParser& parser, const std::string& text) {
  // ASSERT_TRUE here ends only this helper; callers then read parser.buffer after dir is gone,
  // relying on LoadFile keeping the bytes.
  TempDir dir;
  ASSERT_TRUE(parser.LoadFile(dir.Write("text.txt", text).c_str()));
}

std::vector<std::string> AllLines(CFileParser& parser) {
  std::vector<std::string> lines;
  // Loops on cursor, not on ReadLine's result, so an empty file yields no lines.
  while (parser.cursor < parser.fileSize) {
    parser.ReadLine();
    lines.push_back(parser.lineBuffer);
  }
  return lines;
}

}  // namespace

TEST(FileParser, LoadsTheFileByteForByte) {
  CFileParser parser;
  // The length argument keeps the embedded NUL; the load must neither stop there nor change the CR
  // LF.
  const std::string text("a\0b\r\nc", 6);
  LoadText(parser, text);
  EXPECT_EQ(parser.fileSize, 6);
  EXPECT_EQ(std::string(parser.buffer.get(), 6), text);
  EXPECT_EQ(parser.cursor, 0);
}

TEST(FileParser, FailedOpenReportsAndKeepsThePreviousBuffer) {
  CFileParser parser;
  LoadText(parser, "kept");
  testing::internal::CaptureStderr();
  // A failed open still stores the new filePath but keeps the earlier buffer and fileSize.
  EXPECT_FALSE(parser.LoadFile("/nonexistent/file.txt"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "unable to open this file!\n");
  EXPECT_EQ(parser.filePath, "/nonexistent/file.txt");
  ASSERT_EQ(parser.fileSize, 4);
  EXPECT_EQ(std::string(parser.buffer.get(), 4), "kept");
}

TEST(FileParser, FailedReadLeavesTheSystemsReasonForTheCaller) {
  TempDir dir;
  const std::vector<UnreadableFile> files = MakeUnreadableFiles(dir.Path(), "project.vrn");
  ASSERT_FALSE(files.empty());
  for (const UnreadableFile& file : files) {
    SCOPED_TRACE(file.kind);
    CFileParser parser;
    testing::internal::CaptureStderr();
    const bool loaded = parser.LoadFile(file.path.c_str());
    // Copied before GetCapturedStderr runs, since that call could change errno.
    const int error = errno;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error during reading!\n");
    EXPECT_FALSE(loaded);
    EXPECT_EQ(std::strerror(error), file.reason);
  }
}

TEST(FileParser, CarriageReturnLineFeedGivesTheSameLinesAndPositions) {
  CFileParser unixText, dosText;
  LoadText(unixText, "first\nsecond line\n\nlast");
  LoadText(dosText, "first\r\nsecond line\r\n\r\nlast\r");
  const std::vector<std::string> expected = {"first", "second line", "", "last"};
  EXPECT_EQ(AllLines(unixText), expected);
  EXPECT_EQ(AllLines(dosText), expected);
  unixText.cursor = dosText.cursor = 0;
  ASSERT_TRUE(unixText.FindText("line"));
  ASSERT_TRUE(dosText.FindText("line"));
  // The l of "line" is at 6 + 7 = 13; FindText leaves cursor on a match's first character.
  EXPECT_EQ(unixText.cursor, 13);
  EXPECT_EQ(dosText.cursor, 14);  // one carriage return earlier in the file
  EXPECT_EQ(dosText.buffer[dosText.cursor], 'l');
}

TEST(FileParser, EmptyFile) {
  CFileParser parser;
  LoadText(parser, "");
  EXPECT_EQ(parser.fileSize, 0);
  EXPECT_TRUE(parser.ReadLine());
  EXPECT_STREQ(parser.lineBuffer, "");
  EXPECT_FALSE(parser.ReadToken());
  EXPECT_FALSE(parser.ReadNextLine());
  EXPECT_EQ(parser.cursor, 0);  // never below zero
  EXPECT_FALSE(parser.FindText("x"));
}

TEST(FileParser, LongLinesAreCutAtTheLineBuffer) {
  CFileParser parser;
  // 9999 characters and a line feed: one whole line.
  LoadText(parser, std::string(9999, 'a') + "\nnext");
  parser.ReadLine();
  EXPECT_EQ(std::string(parser.lineBuffer), std::string(9999, 'a'));
  parser.ReadLine();
  EXPECT_STREQ(parser.lineBuffer, "next");

  // 10000 characters without a line feed: 9999 stored, the 10000th dropped.
  CFileParser longLine;
  LoadText(longLine, std::string(9999, 'b') + "c" + "de\n");
  longLine.ReadLine();
  EXPECT_EQ(std::string(longLine.lineBuffer), std::string(9999, 'b'));
  // 9999 b's are kept, the c is consumed and lost, and cursor 10000 points at d.
  EXPECT_EQ(longLine.cursor, 10000);
  longLine.ReadLine();
  EXPECT_STREQ(longLine.lineBuffer, "de");
}

TEST(FileParser, ReadNextLineLooksWithoutConsuming) {
  CFileParser parser;
  LoadText(parser, "one\ntwo\nthree");
  // It skips the rest of "one" and reads "two", leaving cursor at that line's start, 4.
  EXPECT_TRUE(parser.ReadNextLine());
  EXPECT_STREQ(parser.lineBuffer, "two");
  EXPECT_EQ(parser.cursor, 4);
  EXPECT_TRUE(parser.ReadNextLine());
  EXPECT_STREQ(parser.lineBuffer, "three");
  EXPECT_EQ(parser.cursor, 8);
  // With no line after "three", cursor ends at 12, which is fileSize - 1.
  EXPECT_FALSE(parser.ReadNextLine());
  EXPECT_EQ(parser.cursor, parser.fileSize - 1);
}

TEST(FileParser, TokensSplitAtWhiteSpaceAndAt999Characters) {
  CFileParser parser;
  LoadText(parser, "  alpha\tbeta\r\n\n" + std::string(1200, 't') + " end ");
  std::vector<std::string> tokens;
  while (parser.ReadToken()) tokens.push_back(parser.tokenBuffer);
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_EQ(tokens[0], "alpha");
  EXPECT_EQ(tokens[1], "beta");
  // Tabs, spaces, CR and LF all separate tokens; 1200 t's split into 999 and 201.
  EXPECT_EQ(tokens[2], std::string(999, 't'));
  EXPECT_EQ(tokens[3], std::string(201, 't'));
  EXPECT_EQ(tokens[4], "end");
  EXPECT_STREQ(parser.tokenBuffer, "");
}

TEST(FileParser, FindTextStaysOnTheFirstOccurrenceOfALine) {
  CFileParser parser;
  LoadText(parser, "xx\nab key cd key\nkey\n");
  ASSERT_TRUE(parser.FindText("key"));
  EXPECT_EQ(parser.cursor, 6);
  ASSERT_TRUE(parser.FindText("key"));
  // A search from a match finds that same match, so callers must step past it.
  EXPECT_EQ(parser.cursor, 6);
  EXPECT_FALSE(parser.FindText("absent"));
  EXPECT_EQ(parser.cursor, parser.fileSize);
}

TEST(FileParser, FindTextInRange) {
  CFileParser parser;
  LoadText(parser, "aaa\nbbb target\nccc\ntarget\n");  // lines at 0, 4, 15, 19
  parser.cursor = 7;
  // Refused: an empty range, a begin at fileSize or below zero, an end at fileSize.
  EXPECT_FALSE(parser.FindTextInRange("target", 0, 0));
  EXPECT_FALSE(parser.FindTextInRange("target", parser.fileSize, 20));
  EXPECT_FALSE(parser.FindTextInRange("target", -1, 20));
  EXPECT_FALSE(parser.FindTextInRange("target", 0, parser.fileSize));
  EXPECT_EQ(parser.cursor, 7);  // refused ranges leave the cursor alone

  // End 4 takes in the whole line starting there, reaching target at 8.
  ASSERT_TRUE(parser.FindTextInRange("target", 0, 4));  // the line at 4 is searched whole
  EXPECT_EQ(parser.cursor, 8);
  // Beginning at 9, inside the target at 8, skips it and finds 19.
  ASSERT_TRUE(parser.FindTextInRange("target", 9, 19));
  EXPECT_EQ(parser.cursor, 19);
  // End 18, the line feed after ccc, stops short of 19.
  EXPECT_FALSE(parser.FindTextInRange("target", 9, 18));
  EXPECT_FALSE(parser.FindTextInRange("ccc", 16, 17));
}
