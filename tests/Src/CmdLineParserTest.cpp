/*
 * Tests parseOptions against the reconstructor's option table. Tokens are copied into a writable
 * argv, stderr is captured while parsing, and each option's present flag and value are inspected
 * afterwards. The cases cover defaults, missing, malformed and repeated values, exact name
 * matching, and the report printed for unknown tokens. They also cover the three-token point
 * option and the file-extension and case-insensitive comparison helpers.
 */
#include "CmdLineParser.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Reconstructor.h"

namespace {

// The reconstructor's own option table, under short names.
struct DriverOptions {
  // Owns the option objects; the references below are short names for its members, so checks
  // through them read what parsing wrote into the table.
  ReconstructorOptions table;
  cmdLineString &in = table.In, &out = table.Out;
  cmdLineInt &depth = table.Depth, &solverDivide = table.SolverDivide;
  cmdLineFloat& scale = table.Scale;
  cmdLineReadable &binary = table.Binary, &verbose = table.Verbose;
  // Reference to the table's name array, passed to parseOptions and also used to build the
  // expected report text.
  const char* (&names)[ReconstructorOptions::paramNum] = table.paramNames;

  // Each token gets a writable buffer because parseOptions takes char*, and the vector of strings
  // outlives the call. Returns whatever parsing wrote to stderr; with report 0 the tests expect
  // nothing.
  std::string Parse(std::vector<std::string> tokens, int report = 0) {
    std::vector<char*> pointers;
    for (std::string& token : tokens) pointers.push_back(token.data());
    testing::internal::CaptureStderr();
    parseOptions(static_cast<int>(pointers.size()), pointers.data(), names, ReconstructorOptions::paramNum,
                 table.params, report);
    return testing::internal::GetCapturedStderr();
  }
};

}  // namespace

TEST(CmdLineParser, ThePipelinesArguments) {
  DriverOptions o;
  // --minDepth is not in the table and is skipped silently with report 0. solverDivide keeps its
  // default of 8 and is not marked present.
  EXPECT_EQ(o.Parse({"--in", "Rec/PSR.npts", "--out", "Rec/Model.ply", "--depth", "12", "--minDepth", "7"}), "");
  ASSERT_TRUE(o.in.present && o.out.present);
  EXPECT_STREQ(o.in.value, "Rec/PSR.npts");
  EXPECT_STREQ(o.out.value, "Rec/Model.ply");
  EXPECT_EQ(o.depth.value, 12);
  EXPECT_EQ(o.solverDivide.value, 8);
  EXPECT_FALSE(o.solverDivide.present);
}

TEST(CmdLineParser, TokensAreTakenAsTheyStand) {
  struct Case {
    std::vector<std::string> tokens;
    std::function<void(const DriverOptions&)> check;
  };
  // The cases are: a trailing option with no value stays unset; an option takes the next token
  // even if it looks like an option; a non-numeric integer reads as 0 but counts as present; later
  // repeats override earlier ones; names match exactly with two dashes; flags take no value, so 3
  // is skipped; exponents are parsed; an overlarge integer is expected to come out as INT_MAX;
  // empty and dash-only tokens match nothing.
  const Case cases[] = {
      {{"--depth"}, [](const DriverOptions& o) { EXPECT_FALSE(o.depth.present); EXPECT_EQ(o.depth.value, 8); }},
      {{"--in", "--out", "x.ply"},
       [](const DriverOptions& o) { EXPECT_STREQ(o.in.value, "--out"); EXPECT_FALSE(o.out.present); }},
      {{"--depth", "deep"}, [](const DriverOptions& o) { EXPECT_TRUE(o.depth.present); EXPECT_EQ(o.depth.value, 0); }},
      {{"--depth", "12", "--out", "a", "--depth", "9", "--out", "b"},
       [](const DriverOptions& o) { EXPECT_EQ(o.depth.value, 9); EXPECT_STREQ(o.out.value, "b"); }},
      {{"--Depth", "5", "-depth", "6"}, [](const DriverOptions& o) { EXPECT_FALSE(o.depth.present); }},
      {{"--verbose", "3", "--binary"},
       [](const DriverOptions& o) { EXPECT_TRUE(o.verbose.present && o.binary.present); EXPECT_FALSE(o.depth.present); }},
      {{"--scale", "1e-1"}, [](const DriverOptions& o) { EXPECT_EQ(o.scale.value, 0.1f); }},
      {{"--depth", "99999999999"}, [](const DriverOptions& o) { EXPECT_EQ(o.depth.value, 2147483647); }},
      {{"", "-", "--"}, [](const DriverOptions& o) { EXPECT_FALSE(o.in.present); }},
  };
  for (const Case& c : cases) {
    DriverOptions o;
    EXPECT_EQ(o.Parse(c.tokens), "");
    c.check(o);
  }
}

TEST(CmdLineParser, ReportsWhenAsked) {
  DriverOptions o;
  // With report on, an unknown name prints every option name. The following token, left
  // unconsumed, is then reported for not starting with '--'.
  std::string expected = "invalid option: --minDepth\npossible options are:\n";
  for (const char* name : o.names) expected += std::string("  ") + name + "\n";
  expected += "invalid option: 7\n  options must start with a '--'\n";
  EXPECT_EQ(o.Parse({"--minDepth", "7"}, 1), expected);
}

TEST(CmdLineParser, PointOptionsNeedThreeTokens) {
  // A point option consumes three tokens or none: with only two available it returns 0 and leaves
  // both value and present flag as they were.
  cmdLinePoint3D point(Point3D<float>{{1, 2, 3}});
  std::string a = "4", b = "5", c = "6";
  char* three[3] = {a.data(), b.data(), c.data()};
  EXPECT_EQ(point.consume(three, 2), 0);
  EXPECT_FALSE(point.present);
  EXPECT_EQ(point.value[0], 1);
  EXPECT_EQ(point.consume(three, 3), 3);
  EXPECT_EQ(point.value[2], 6);
  cmdLinePoint3D fromFloats(7, 8, 9);
  EXPECT_EQ(fromFloats.value[1], 8);
}

TEST(CmdLineParser, StringHelpers) {
  struct Case {
    const char* name;
    const char* extension;  // null: none
  };
  // fileExtension returns the text after the last dot, the whole name when there is no dot, and
  // the name without a trailing dot. It returns null for an empty name or one of dots only. The
  // result is freed here with delete[] through unique_ptr<char[]>.
  for (const Case& c : {Case{"Model.ply", "ply"}, Case{"a.b.c", "c"}, Case{"README", "README"},
                        Case{"trailing.", "trailing"}, Case{"", nullptr}, Case{"...", nullptr},
                        Case{"..hidden..obj", "obj"}}) {
    std::unique_ptr<char[]> extension(fileExtension(c.name));
    if (c.extension) {
      EXPECT_STREQ(extension.get(), c.extension) << c.name;
    } else {
      EXPECT_EQ(extension, nullptr) << c.name;
    }
  }
  // compareNoCase orders like strcmp with case ignored: "abc" before "ABD", "b" after "A".
  EXPECT_EQ(compareNoCase("ply", "PLY"), 0);
  EXPECT_LT(compareNoCase("abc", "ABD"), 0);
  EXPECT_GT(compareNoCase("b", "A"), 0);
}
