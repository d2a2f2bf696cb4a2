// What the tool writes never lies and never destroys: a failed write to
// stdout is exit 2 with the system's reason, for every command; the SVF and
// VCD are refused when they are the board file or one file, and a failure
// leaves the files that were there as they were; a VCD says before it is
// written when it will be large, stops at its first failed write, and can
// have its idle stretches cut.
#include "host_process.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace hosttest {
namespace {

namespace fs = std::filesystem;

constexpr const char *kNoSpace = "No space left on device";
constexpr const char *kOutputFailed = "pyrtessel-host: writing the output failed: ";

using hosttest::ReadText;
using hosttest::WriteText;

// A fresh folder, removed with the object.
class Folder {
public:
  Folder() {
    char name[] = "/tmp/pyrtessel-outputs-XXXXXX";
    if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
    path_ = name;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Folder(const Folder &) = delete;
  Folder &operator=(const Folder &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

  // Every regular file below the folder with its bytes.
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(path_))
      if (entry.is_regular_file()) files[entry.path().string()] = ReadText(entry.path().string());
    return files;
  }

private:
  std::string path_;
};

// An example board with one setting changed, in the folder as board.toml.
std::string ExampleWith(const Folder &folder, const std::string &example,
                        const std::string &setting, const std::string &value) {
  std::string text = ReadText(ExampleBoard(example));
  const std::regex line("\"" + setting + "\" = [0-9]+");
  text = std::regex_replace(text, line, "\"" + setting + "\" = " + value);
  const std::string path = folder.file("board.toml");
  WriteText(path, text);
  return path;
}

std::vector<std::string> RunArguments(const std::string &board, std::vector<std::string> extra) {
  std::vector<std::string> arguments{"run", board, "--lib", PYRTESSEL_LIBRARY};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return arguments;
}

// Answers one command the way OpenOCD's Tcl server does (a result after
// the mark the tool's wrapper adds), then closes.
class FakeTclServer {
public:
  explicit FakeTclServer(std::string answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
      throw std::runtime_error("cannot listen on a TCP port of 127.0.0.1");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { answerOne(); });
  }
  ~FakeTclServer() {
    ::shutdown(listener_, SHUT_RDWR); // ends an accept still waiting
    thread_.join();
    ::close(listener_);
  }
  FakeTclServer(const FakeTclServer &) = delete;
  FakeTclServer &operator=(const FakeTclServer &) = delete;
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
  static constexpr char kTerminator = '\x1a';

  void answerOne() {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    char byte = 0;
    while (::read(client, &byte, 1) == 1 && byte != kTerminator) {
    }
    const std::string reply = "=" + answer_ + kTerminator;
    [[maybe_unused]] ssize_t written = ::write(client, reply.data(), reply.size());
    ::close(client);
  }

  std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// scan_chain's table with one TAP.
constexpr const char *kOneTap =
    "   TapName             Enabled  IdCode     Expected   IrLen IrCap IrMask\n"
    "-- ------------------- -------- ---------- ---------- ----- ----- ------\n"
    " 0 auto0.tap              Y     0x4ba00477 0x00000000     4 0x01  0x03\n";

// --- stdout -------------------------------------------------------------------

struct Where {
  const Folder &folder;
  std::string tclAddress; // a fake OpenOCD, for discover
};

struct CommandCase {
  const char *label;
  std::function<std::vector<std::string>(const Where &)> argv;
};

const std::string kBoard = ExampleBoard("linkmux_r.toml");

const CommandCase kCommands[] = {
    {"RunText", [](const Where &) { return RunArguments(kBoard, {}); }},
    {"RunJsonl",
     [](const Where &) {
       return RunArguments(kBoard, {"--format", "jsonl"});
     }},
    {"Check",
     [](const Where &) {
       return std::vector<std::string>{"check", kBoard, "--lib", PYRTESSEL_LIBRARY};
     }},
    {"Info",
     [](const Where &) {
       return std::vector<std::string>{"info", "--lib", PYRTESSEL_LIBRARY};
     }},
    {"Explain",
     [](const Where &) {
       return std::vector<std::string>{"explain", "-275"};
     }},
    {"OpenocdCfg",
     [](const Where &) {
       return std::vector<std::string>{"openocd-cfg", kBoard, "--port", "4444"};
     }},
    {"ServeOpenocdCfg",
     [](const Where &) {
       return std::vector<std::string>{"serve", kBoard, "--port", "4444", "--openocd-cfg"};
     }},
    // The server would serve with nobody told where: it stops at once.
    {"ServeServing",
     [](const Where &where) {
       return std::vector<std::string>{"serve", kBoard, "--unix", where.folder.file("s.sock")};
     }},
    {"DiscoverToStdout",
     [](const Where &where) {
       return std::vector<std::string>{"discover", "--openocd", where.tclAddress};
     }},
    {"Version", [](const Where &) { return std::vector<std::string>{"--version"}; }},
    {"Help", [](const Where &) { return std::vector<std::string>{"--help"}; }},
};

void PrintTo(const CommandCase &command, std::ostream *out) { *out << command.label; }

class ToolStdoutFull : public testing::TestWithParam<CommandCase> {};

TEST_P(ToolStdoutFull, IsExit2WithTheSystemsReason) {
  Folder folder;
  FakeTclServer openocd(kOneTap);
  const std::vector<std::string> arguments = GetParam().argv({folder, openocd.address()});
  // A server that kept serving is ended by the guard, and fails the test.
  std::vector<std::string> argv{"timeout", "-k", "5", "60", PYRTESSEL_HOST};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const HostRun run = RunProgram(argv, {StdoutTo::Kind::File, "/dev/full"});
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_CONTAINS(run.err, std::string(kOutputFailed) + kNoSpace);
}

INSTANTIATE_TEST_SUITE_P(Commands, ToolStdoutFull, testing::ValuesIn(kCommands),
                         [](const testing::TestParamInfo<CommandCase> &info) {
                           return std::string(info.param.label);
                         });

// A closed stdout is a failed write too, and no file the run opens takes
// its place: the trace does not end up in the SVF.
TEST(ToolStdoutClosed, IsExit2AndTheTraceGoesNowhereElse) {
  Folder folder;
  const std::string svf = folder.file("out.svf");
  const HostRun run = RunHost(RunArguments(kBoard, {"--format", "jsonl", "--svf", svf}),
                              {StdoutTo::Kind::Closed, ""});
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_CONTAINS(run.err, std::string(kOutputFailed) + "Bad file descriptor");
  const std::string written = ReadText(svf);
  EXPECT_EQ(written.rfind("! SVF written by pyrtessel-host", 0), 0u) << written.substr(0, 200);
  EXPECT_EQ(written.find("\"type\""), std::string::npos);
}

TEST(ToolVersion, IsTheProjectsVersion) {
  const HostRun run = RunHost({"--version"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, std::string("pyrtessel-host ") + PYRTESSEL_PROJECT_VERSION + "\n");
}

// --- the SVF and VCD files --------------------------------------------------------

// A folder with the board and two older exports; `prepare` adds to it.
struct ExportCase {
  const char *label;
  std::function<void(const Folder &)> prepare;
  std::vector<std::string> options;                     // "{}" stands for the folder
  std::string message;                                  // a part of what stderr says, "{}" as above
  std::optional<std::string> stdoutFile = std::nullopt; // in the folder; else a pipe
  std::uint64_t fileSizeLimitBlocks = 0; // 512-byte blocks a file may grow to; 0: none
};

std::string InFolder(std::string text, const Folder &folder) {
  for (std::size_t at = text.find("{}"); at != std::string::npos; at = text.find("{}", at))
    text.replace(at, 2, folder.path());
  return text;
}

void Nothing(const Folder &) {}

const ExportCase kExportCases[] = {
    // Refused before anything is written.
    {"OneFileForBoth",
     Nothing,
     {"--svf", "{}/out", "--vcd", "{}/out"},
     "cannot write {}/out: it is the same file as --vcd"},
    {"OneFileSpelledTwoWays",
     [](const Folder &folder) { fs::create_directory(folder.file("sub")); },
     {"--svf", "{}/sub/../out", "--vcd", "{}/out"},
     "cannot write {}/sub/../out: it is the same file as --vcd"},
    {"HardLinkedExports",
     [](const Folder &folder) {
       fs::create_hard_link(folder.file("old.svf"), folder.file("link"));
     },
     {"--svf", "{}/old.svf", "--vcd", "{}/link"},
     "cannot write {}/old.svf: it is the same file as --vcd"},
    {"SvfIsTheBoard",
     Nothing,
     {"--svf", "{}/board.toml"},
     "cannot write {}/board.toml: it is the board file"},
    {"VcdIsAHardLinkOfTheBoard",
     [](const Folder &folder) {
       fs::create_hard_link(folder.file("board.toml"), folder.file("other.toml"));
     },
     {"--vcd", "{}/other.toml"},
     "cannot write {}/other.toml: it is the board file"},
    {"SvfIsASymbolicLinkToTheBoard",
     [](const Folder &folder) {
       fs::create_symlink(folder.file("board.toml"), folder.file("link.svf"));
     },
     {"--svf", "{}/link.svf"},
     "cannot write {}/link.svf: it is the board file"},
    {"SvfIsTheTracesFile",
     Nothing,
     {"--svf", "{}/old.svf"},
     "cannot write {}/old.svf: it is the same file as the standard output",
     "old.svf"},
    // An output that cannot be opened or written leaves the others too.
    {"VcdInAFolderThatIsNot",
     Nothing,
     {"--svf", "{}/old.svf", "--vcd", "{}/none/x.vcd"},
     "cannot write {}/none/x.vcd: No such file or directory"},
    {"VcdIsAFolder",
     [](const Folder &folder) { fs::create_directory(folder.file("sub")); },
     {"--svf", "{}/old.svf", "--vcd", "{}/sub"},
     "cannot write {}/sub: Is a directory"},
    {"VcdOnAFullDevice",
     Nothing,
     {"--svf", "{}/old.svf", "--vcd", "/dev/full"},
     std::string("writing /dev/full failed: ") + kNoSpace},
    {"DiskFullMidway",
     Nothing,
     {"--svf", "{}/old.svf", "--vcd", "{}/old.vcd"},
     "writing {}/old.vcd failed: File too large",
     std::nullopt,
     16},
};

void PrintTo(const ExportCase &exportCase, std::ostream *out) { *out << exportCase.label; }

class ExportFilesRefused : public testing::TestWithParam<ExportCase> {};

TEST_P(ExportFilesRefused, IsExit2WithTheReasonAndEveryFileAsItWas) {
  const ExportCase &exportCase = GetParam();
  Folder folder;
  WriteText(folder.file("board.toml"), ReadText(kBoard));
  WriteText(folder.file("old.svf"), "an older SVF\n");
  WriteText(folder.file("old.vcd"), "an older VCD\n");
  exportCase.prepare(folder);
  const std::map<std::string, std::string> before = folder.contents();

  std::vector<std::string> options;
  for (const std::string &option : exportCase.options)
    options.push_back(InFolder(option, folder));
  std::vector<std::string> argv{PYRTESSEL_HOST};
  if (exportCase.fileSizeLimitBlocks > 0) {
    // Writes beyond the limit fail with EFBIG, as on a full disk.
    argv = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f \"$0\" && exec \"$@\"",
            std::to_string(exportCase.fileSizeLimitBlocks), PYRTESSEL_HOST};
  }
  for (const std::string &argument : RunArguments(folder.file("board.toml"), options))
    argv.push_back(argument);
  StdoutTo stdoutTo;
  if (exportCase.stdoutFile) stdoutTo = {StdoutTo::Kind::File, folder.file(*exportCase.stdoutFile)};
  const HostRun run = RunProgram(argv, stdoutTo);

  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_CONTAINS(run.err, InFolder(exportCase.message, folder));
  EXPECT_EQ(folder.contents(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExportFilesRefused, testing::ValuesIn(kExportCases),
                         [](const testing::TestParamInfo<ExportCase> &info) {
                           return std::string(info.param.label);
                         });

// --- the VCD's size ---------------------------------------------------------------

// The longest idle delay a board can ask for: some 90 GB of VCD per delay.
// The run says so first; the file on a full device ends at its first failed
// write instead of formatting every clock of every delay.
TEST(ExportVcdSize, ALargeVcdIsAnnouncedAndEndsAtTheFirstFailedWrite) {
  Folder folder;
  const std::string board =
      ExampleWith(folder, "linkmux_r.toml", "ROUTER.IDLE_DELAY", "4294967295");
  const HostRun run = RunHost(RunArguments(board, {"--format", "jsonl", "--vcd", "/dev/full"}));
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_MATCHES(run.err, R"(pyrtessel-host: the VCD /dev/full will be about \d{5,} MB \(\d+ TCK )"
                          R"(cycles\); --vcd-idle-max N cuts every idle stretch to N clocks\n)"
                          R"(pyrtessel-host: writing /dev/full failed: No space left on device)");
}

TEST(ExportVcdSize, IdleMaxCutsEveryIdleStretchAndSaysByHowMuch) {
  Folder folder;
  const std::string board = ExampleWith(folder, "linkmux_r.toml", "ROUTER.IDLE_DELAY", "100000");
  const std::string vcdPath = folder.file("cut.vcd");
  const HostRun run = RunJsonl(board, {"--vcd", vcdPath, "--vcd-idle-max", "10"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::uint64_t longDelays = 0;
  for (const nlohmann::json &delay : OfType(ParseJsonl(run.out), "idle_delay"))
    longDelays += delay.at("delay").get<std::uint64_t>() > 10 ? 1 : 0;
  ASSERT_GT(longDelays, 0u);

  const std::string vcd = ReadText(vcdPath);
  EXPECT_CONTAINS(vcd, "$comment idle stretches longer than 10 clocks are cut to 10");
  // Each delay's stretch is marked in the state signal with what was cut.
  static const std::regex kMark(R"(\ns[^ \n]+_\((\d+)_idle_clocks_cut\) %\n)");
  std::uint64_t marked = 0, stretches = 0;
  for (std::sregex_iterator it(vcd.begin(), vcd.end(), kMark), end; it != end; ++it) {
    marked += std::stoull((*it)[1]);
    ++stretches;
  }
  EXPECT_EQ(stretches, longDelays);
  EXPECT_GE(marked, longDelays * (100000 - 10 - 1));
  EXPECT_CONTAINS(vcd, "$comment " + std::to_string(marked) + " idle clocks cut in all, from " +
                           std::to_string(stretches) + " idle stretches $end\n");
  // Without the cut each delay alone would take over 2 MB.
  EXPECT_LT(vcd.size(), 1'000'000u);
}

} // namespace
} // namespace hosttest
