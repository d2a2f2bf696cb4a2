// `replay` and `replay --decode` on logs the stand-in recorded of the
// example boards, against the library that made them, against one with a
// deliberate change in a driver, and on bad logs.
#include "host_process.hpp"
#include "trace_support.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

namespace hosttest {
namespace {

using nlohmann::json;

// The log of `run BOARD` through the stand-in, kept in the folder.
std::string RecordLog(const TraceFolder &folder, const std::string &board) {
  HostRun run = RunThrough(folder, board);
  // A helper that returns a value cannot use ASSERT, so a failed recording is noted here and the
  // log is read all the same. The run's exit code is not checked.
  EXPECT_FALSE(run.out.empty()) << run.err;
  return ReadText(folder.log());
}

// Returns only lines that end in a newline: "a\nb\nc" gives "a" and "b", and the tail "c" is
// dropped. Empty text gives no lines.
std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// Ends every line with a newline, so it undoes SplitLines for a text that itself ends in one. A
// case that needs an unfinished last line must append it after this call.
std::string JoinLines(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines)
    text += line + "\n";
  return text;
}

class ReplayedExample : public testing::TestWithParam<std::string> {};

TEST_P(ReplayedExample, MatchesTheLibraryThatRecordedIt) {
  TraceFolder folder;
  // The returned text is not needed here; the call is made for the log file it leaves in the
  // folder, which replay then reads.
  RecordLog(folder, ExampleBoard(GetParam()));
  HostRun replay = RunHost({"replay", folder.log(), "--lib", PYRTESSEL_LIBRARY});
  EXPECT_EQ(replay.exitCode, 0) << replay.out << replay.err;
  EXPECT_CONTAINS(replay.out, "every one as recorded");
}

INSTANTIATE_TEST_SUITE_P(Examples, ReplayedExample, testing::ValuesIn(ExampleBoardNames()),
                         [](const testing::TestParamInfo<std::string> &info) {
                           // GoogleTest takes only letters, digits and underscores in a
                           // parameter's name, so the extension is cut at the first dot,
                           // "linkmux_p.toml" giving "linkmux_p", and other characters become
                           // underscores. Two examples that differ only in such characters would
                           // get the same name, which GoogleTest rejects.
                           std::string name = info.param.substr(0, info.param.find('.'));
                           for (char &c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// The mutant library writes another select bit into a linkmux_p port: the
// first connect's select word is the first call that differs.
TEST(Replay, NamesTheFirstCallThatDiffers) {
  TraceFolder folder;
  RecordLog(folder, ExampleBoard("linkmux_p.toml"));
  HostRun replay =
      RunHost({"replay", folder.log(), "--lib", PYRTESSEL_MUTANT_LIBRARY, "--format", "jsonl"});
  EXPECT_EQ(replay.exitCode, 1) << replay.out << replay.err;
  std::vector<json> lines = ParseJsonl(replay.out);
  // A single line is expected even though later calls may differ too: replay reports the first
  // difference and nothing after it.
  ASSERT_EQ(lines.size(), 1u) << replay.out;
  const json &difference = lines[0];
  EXPECT_EQ(difference.at("type"), "difference");
  EXPECT_EQ(difference.at("call"), "ConnectSubpaths on handle 1");
  EXPECT_EQ(difference.at("expected").at("op"), "ScanOut");
  EXPECT_EQ(difference.at("got").at("op"), "ScanOut");
  // Both sides carry the same request and differ only in the bits shifted out, which pins the
  // difference to the data of the scan rather than to its kind or length.
  EXPECT_EQ(difference.at("expected").at("request"), difference.at("got").at("request"));
  EXPECT_NE(difference.at("expected").at("out"), difference.at("got").at("out"));
  // Decoded as `run` decodes it: the select bit written, and the other bit
  // the mutant writes instead.
  EXPECT_EQ(difference.at("expected_decoded"),
            "r0 router word: W=1 BLOCK=0 PORT=0 DATA=0x0148 port control a0: enable3, enable6, "
            "select");
  EXPECT_EQ(difference.at("got_decoded"),
            "r0 router word: W=1 BLOCK=0 PORT=0 DATA=0x0248 port control a0: enable3, enable6, "
            "bit9");

  // The expected call is the one at that line of the log.
  std::vector<std::string> log = SplitLines(ReadText(folder.log()));
  const std::size_t line = difference.at("line");
  ASSERT_LE(line, log.size());
  EXPECT_EQ(json::parse(log[line - 1]), difference.at("expected"));

  HostRun text = RunHost({"replay", folder.log(), "--lib", PYRTESSEL_MUTANT_LIBRARY});
  EXPECT_EQ(text.exitCode, 1);
  // Step and log line numbers are left open as patterns, so a change in how many calls precede the
  // select does not break the test. The scanned value holds W in bit 23 above the data: 0x800000 +
  // 0x0148 = 0x800148. Only the expected call shows a status.
  EXPECT_MATCHES(text.out, "first difference is in step [0-9]+, ConnectSubpaths on handle 1\n"
                           "  expected \\(log line [0-9]+\\): ScanOut DR 24 bits, mode 1, end "
                           "Pause-DR, out 0x800148 => 0\n"
                           " +r0 router word: W=1 BLOCK=0 PORT=0 DATA=0x0148 port control a0: "
                           "enable3, enable6, select\n"
                           "  got: +ScanOut DR 24 bits, mode 1, end Pause-DR, out 0x800248\n"
                           " +r0 router word: W=1 BLOCK=0 PORT=0 DATA=0x0248 port control a0: "
                           "enable3, enable6, bit9\n");
}

TEST(Replay, DecodesTheLogWithoutALibrary) {
  TraceFolder folder;
  const std::string logText = RecordLog(folder, ExampleBoard("linkmux_r.toml"));
  // The library path does not exist, so success shows that decoding never needs to load one, even
  // when --lib is given.
  HostRun decode = RunHost({"replay", "--decode", folder.log(), "--lib", "/no/such/library.so"});
  EXPECT_EQ(decode.exitCode, 0) << decode.err;
  EXPECT_CONTAINS(decode.out, "[1] RCX_CreateInterface\n    => 0 success\n");
  EXPECT_MATCHES(decode.out, "\n    scan ScanInOut DR 32 bits, mode 2, end [A-Za-z/-]+, out "
                             "0x[0-9A-F]+, capture 0x[0-9A-F]+ => 0");
  EXPECT_CONTAINS(decode.out, "db FindProperty item=1 key=\"ROUTER.IDLE_DELAY\"");

  HostRun jsonl = RunHost({"replay", "--decode", folder.log(), "--format", "jsonl"});
  EXPECT_EQ(jsonl.exitCode, 0) << jsonl.err;
  std::vector<json> decoded = ParseJsonl(jsonl.out);
  // The log's lines less its header must equal the decoded objects, so an event that the decoder
  // skipped or split in two would show up here.
  EXPECT_EQ(decoded.size(), SplitLines(logText).size() - 1) << "every event but the header";
  EXPECT_EQ(decoded.back().at("type"), "return");
}

// Bad logs, each made from a good one: one message naming the line, exit 2.
TEST(Replay, RefusesBadLogsWithTheirLineNumber) {
  TraceFolder folder;
  const std::vector<std::string> good =
      SplitLines(RecordLog(folder, ExampleBoard("linkmux_p.toml")));
  // The cases below index lines up to l[4] directly, so a short recording must stop the test here.
  ASSERT_GT(good.size(), 10u);
  // The first database call of handle 1, somewhere after its creation.
  std::size_t dbLine = 0;
  while (dbLine < good.size() && good[dbLine].find("\"type\":\"db\"") == std::string::npos)
    ++dbLine;
  ASSERT_LT(dbLine, good.size());

  struct Case {
    const char *what;
    // Takes the lines by value, so each case damages its own copy and the good log stays whole for
    // the next one.
    std::function<std::string(std::vector<std::string>)> make;
    std::size_t line; // 1-based
    // May be only the start of what the tool prints after the line number; the comparison at the
    // end accepts any rest.
    const char *message;
  };
  // Changes the first occurrence only. Text that is not found fails the test, since otherwise an
  // undamaged log would be passed off as a bad one.
  auto replaceIn = [](std::string line, const std::string &from, const std::string &to) {
    std::size_t at = line.find(from);
    EXPECT_NE(at, std::string::npos) << from << " in " << line;
    if (at != std::string::npos) line.replace(at, from.size(), to);
    return line;
  };
  const std::vector<Case> cases{
      {"cut short in the middle of a line",
       [&](std::vector<std::string> l) {
         return JoinLines({l.begin(), l.begin() + 4}) + l[4].substr(0, l[4].size() / 2);
       },
       5, "the log ends in the middle of this line"},
      {"a line that is not JSON",
       [&](std::vector<std::string> l) {
         l[2] = "this is not JSON";
         return JoinLines(l);
       },
       3, "the line is not a JSON object"},
      {"an unknown event",
       [&](std::vector<std::string> l) {
         l[dbLine] = replaceIn(l[dbLine], "\"type\":\"db\"", "\"type\":\"teleport\"");
         return JoinLines(l);
       },
       dbLine + 1, "unknown event \"teleport\""},
      {"an unknown operation",
       [&](std::vector<std::string> l) {
         // The new text goes in front of the recorded operation's name, which stays as a suffix,
         // so the expected message stops after Frobnicate and leaves its quote open.
         l[dbLine] = replaceIn(l[dbLine], "\"op\":\"", "\"op\":\"Frobnicate");
         return JoinLines(l);
       },
       dbLine + 1, "unknown event 'db Frobnicate"},
      {"an event of a handle never created",
       [&](std::vector<std::string> l) {
         l[dbLine] = replaceIn(l[dbLine], "\"handle\":1", "\"handle\":7");
         return JoinLines(l);
       },
       dbLine + 1, "an event of handle 7, which was never created"},
      {"a log of another format",
       [&](std::vector<std::string> l) {
         l[0] = replaceIn(l[0], "\"log_format\":1", "\"log_format\":2");
         return JoinLines(l);
       },
       1, "a log of format 2, written by the stand-in 1.0.0.1; this tool reads format 1"},
      {"no header",
       [&](std::vector<std::string> l) {
         return JoinLines({l.begin() + 1, l.end()});
       },
       1, "the log does not begin with the stand-in's header line"},
      {"a field of the wrong kind",
       [&](std::vector<std::string> l) {
         l[dbLine] = replaceIn(l[dbLine], "\"status\":0", "\"status\":\"fine\"");
         return JoinLines(l);
       },
       dbLine + 1, "'status' is not a status"},
      {"a return without its call",
       [&](std::vector<std::string> l) {
         l.erase(l.begin() + 1);
         return JoinLines(l);
       },
       2, "a return from RCX_CreateInterface of handle 0 without its call"},
      {"an empty log", [](std::vector<std::string>) { return std::string(); }, 1,
       "the log is empty"},
      {"a header whose type is given twice, the second an object",
       [&](std::vector<std::string> l) {
         // The result is still valid JSON, but its type is no longer plainly a string. The tool
         // must answer with the ordinary header message instead of failing on the kind of the
         // value.
         l[0] = replaceIn(l[0], "\"real\":", "\"type\":{},\"real\":");
         return JoinLines(l);
       },
       1, "the log does not begin with the stand-in's header line"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder.folder() + "/bad.jsonl";
    WriteText(path, c.make(good));
    // Both modes must refuse each log with the same message, so neither may be more lenient than
    // the other when reading.
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"replay", path, "--lib", PYRTESSEL_LIBRARY},
          std::vector<std::string>{"replay", "--decode", path}}) {
      HostRun run = RunHost(arguments);
      EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
      // Everything up to the end of c.message must match exactly: tool name, path and line number.
      // Whatever follows the message is copied from the output itself, so it always agrees; if the
      // message is absent, a bare newline is used and the comparison fails.
      EXPECT_EQ(run.err,
                "pyrtessel-host: " + path + ":" + std::to_string(c.line) + ": " + c.message +
                    (run.err.find(c.message) != std::string::npos
                         ? run.err.substr(run.err.find(c.message) + std::string(c.message).size())
                         : "\n"));
      // Because the comparison lets any rest through, this count is what holds the tool to one
      // line of error output.
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_TRUE(run.out.empty()) << run.out;
    }
  }
}

} // namespace
} // namespace hosttest
