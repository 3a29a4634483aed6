// What the four programs share through the frame: the argument count, the files they
// open, read, write and refuse, and the exit status, run on every program alike.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "cli.h"
#include "screens.h"
#include "usage_screens.h"

namespace {

using namespace std::string_literals;
using testsupport::read_file;
using testsupport::write_file;
namespace fs = std::filesystem;

struct Program {
  const char* name;
  std::string path;
  std::vector<std::string> params;  // valid arguments after the two file names
  const std::string& (*usage)();
  std::string input;                // a small input, 0x00 in it
  std::string output;               // what the program makes of it
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

// One row for every program of programs.txt, in its order.
const std::vector<Program>& programs() {
  static const std::vector<Program> rows = {
      {"KAZE_CVT", cli::kKazeCvt, {"17"}, screens::kaze_cvt_usage, "1,1,AB\0C\r\nX"s, "1,1,ab\0c\r\nx"s},
      {"PGLN_PUT", cli::kPglnPut, {"1", "1"}, screens::pgln_put_usage, "AB\0C\r\nX"s, "1,1,AB\0C\r\n1,2,X"s},
      {"PGLN_CUT", cli::kPglnCut, {}, screens::pgln_cut_usage, "1,1,AB\0C\r\n1,2,X"s, "AB\0C\r\nX"s},
      {"HEAD_CUT", cli::kHeadCut, {}, screens::head_cut_usage, "title\r\nAB\0C\r\nX"s, "AB\0C\r\nX"s},
  };
  return rows;
}

class Frame : public cli::CliTest, public ::testing::WithParamInterface<Program> {
 protected:
  testsupport::RunResult run_with(const std::string& in, const std::string& out, const std::string& stdin_path = "/dev/null") {
    std::vector<std::string> args = {in, out};
    args.insert(args.end(), GetParam().params.begin(), GetParam().params.end());
    return run(GetParam().path, args, stdin_path);
  }
};

TEST_P(Frame, WrongArgumentCountShowsTheUsageScreenAndTouchesNoFile) {
  const Program& p = GetParam();
  write_file(dir / "in.txt", p.input);
  write_file(dir / "kept.txt", "old");
  std::vector<std::string> one_less = {"in.txt", "new.txt"};
  one_less.insert(one_less.end(), p.params.begin(), p.params.end());
  one_less.pop_back();
  std::vector<std::string> one_more = {"in.txt", "kept.txt"};
  one_more.insert(one_more.end(), p.params.begin(), p.params.end());
  one_more.push_back("1");
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, one_less, one_more}) {
    const auto r = run(p.path, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_BYTES(p.usage(), r.output);
  }
  EXPECT_FALSE(fs::exists(dir / "new.txt"));
  EXPECT_EQ(read_file(dir / "kept.txt"), "old");
}

TEST_P(Frame, WritesTheOutputUnderTheTextModeRules) {
  EXPECT_BYTES(GetParam().output, filter(GetParam().path, GetParam().input, GetParam().params));
  EXPECT_BYTES(""s, filter(GetParam().path, "", GetParam().params));
  EXPECT_BYTES(""s, filter(GetParam().path, "\x1A" + GetParam().input, GetParam().params));
}

// The name is shown as it was typed: only the message's own line end is CR LF, a LF
// inside the name stays a LF.
TEST_P(Frame, MissingInputIsReportedAndNoOutputCreated) {
  for (const std::string name : {"missing.txt", "missing\nname.txt"}) {
    const auto r = run_with(name, "out.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_BYTES(screens::cannot_open(name), r.output);
    EXPECT_FALSE(fs::exists(dir / "out.txt"));
  }
}

TEST_P(Frame, OutputThatCannotBeCreatedIsReported) {
  write_file(dir / "in.txt", GetParam().input);
  fs::create_directory(dir / "adir");
  for (const std::string out : {"adir", "no/such/dir/out.txt"}) {
    const auto r = run_with("in.txt", out);
    EXPECT_EQ(r.status, 1);
    EXPECT_BYTES(screens::cannot_open(out), r.output);
  }
}

TEST_P(Frame, ReadFailureEndsWithStatusOne) {
  fs::create_directory(dir / "adir");
  const auto r = run_with("adir", "out.txt");
  EXPECT_EQ(r.status, 1);
#if FILTERS_TEST_WINDOWS
  // Windows does not open a folder as a file at all.
  EXPECT_BYTES(screens::cannot_open("adir"), r.output);
  EXPECT_FALSE(fs::exists(dir / "out.txt"));
#else
  EXPECT_BYTES(screens::cannot_read("adir"), r.output);
  EXPECT_TRUE(fs::exists(dir / "out.txt"));
#endif
}

TEST_P(Frame, FullDiskEndsWithStatusOne) {
  if (FILTERS_TEST_WINDOWS) GTEST_SKIP() << "Windows has no /dev/full";
  // A short file fails when the output is closed, a long one in the middle of the run.
  for (const std::size_t copies : {std::size_t{1}, std::size_t{20000}}) {
    std::string input;
    for (std::size_t i = 0; i < copies; ++i) input += GetParam().input + "\r\n";
    write_file(dir / "in.txt", input);
    const auto r = run_with("in.txt", "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_BYTES(screens::cannot_write("/dev/full"), r.output);
  }
}

// A name as the program receives it: under Wine, names given in UTF-8 reach a Windows
// program in its ANSI code page, 932.
std::string as_received(const std::string& utf8) {
  return FILTERS_TEST_WINDOWS ? testsupport::to_cp932(utf8) : utf8;
}

// Japanese names whose trail byte is 0x5C, the backslash, in code page 932.
const std::vector<std::string> kBackslashTrailNames = {"表.csv", "予定.csv", "ソース.csv", "能力.csv"};

TEST_P(Frame, RefusesToOverwriteItsInput) {
  struct Spelling {
    std::string file;    // the input, as the test makes it
    std::string input;   // the names given to the program
    std::string output;
    bool windows_only = false;
  };
  fs::create_directory(dir / "データ");
  std::vector<Spelling> spellings = {
      {"in.txt", "in.txt", "in.txt"},
      {"in.txt", "in.txt", "./in.txt"},
      {"in.txt", "in.txt", "hard.txt"},
      {"in.txt", "in.txt", "soft.txt"},
      {"in.txt", "in.txt", dir / "in.txt"},
      {"データ/list.csv", "データ/list.csv", "データ/./list.csv"},
      {"データ/list.csv", "./データ/list.csv", "データ/../データ/list.csv"},
      {"データ/list.csv", "データ\\list.csv", "データ\\.\\list.csv", true},
      {"データ/list.csv", "データ\\list.csv", "データ\\LIST.CSV", true},
      {"in.txt", "in.txt", "IN.TXT", true},
  };
  for (const std::string& name : kBackslashTrailNames) {
    spellings.push_back({name, name, name});
    spellings.push_back({name, name, "./" + name});
    spellings.push_back({name, name, ".\\" + name, true});
  }
  write_file(dir / "in.txt", GetParam().input);
  fs::create_hard_link(dir / "in.txt", dir / "hard.txt");
  fs::create_symlink(dir / "in.txt", dir / "soft.txt");
  for (const Spelling& s : spellings) {
    if (s.windows_only && !FILTERS_TEST_WINDOWS) continue;
    write_file(dir / s.file, GetParam().input);
    const auto r = run_with(s.input, s.output);
    EXPECT_EQ(r.status, 1) << s.input << " -> " << s.output;
    EXPECT_BYTES(screens::same_as_input(as_received(s.output)), r.output);
    EXPECT_BYTES(GetParam().input, read_file(dir / s.file));
  }
  // Two files with the same contents are two files.
  write_file(dir / "copy.txt", GetParam().input);
  const auto r = run_with("in.txt", "copy.txt");
  EXPECT_EQ(r.status, 0);
  EXPECT_BYTES(GetParam().output, read_file(dir / "copy.txt"));
}

// Fault injection preloads a library into the program: not under Wine.
TEST_P(Frame, ReportsEveryFailureInOrder) {
  if (FILTERS_TEST_WINDOWS) GTEST_SKIP() << "no preloading into a Windows program";
#ifndef FAULT_INJECTION_PATH
  GTEST_SKIP() << "the fault injection library is not built";
#else
  write_file(dir / "in.txt", GetParam().input);
  // Runs the program on in.txt and out with the fault named, and params after the
  // two names (by default the program's valid ones).
  auto fault = [&](const std::string& variable, const std::string& out, const std::string& value = "1",
                   const std::vector<std::string>& params = GetParam().params) {
    testsupport::Redirect redirect;
    redirect.environment = {{"LD_PRELOAD", FAULT_INJECTION_PATH}, {variable, value},
                            {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    std::vector<std::string> args = {"in.txt", out};
    args.insert(args.end(), params.begin(), params.end());
    return testsupport::run(GetParam().path, args, dir.path(), redirect);
  };
  // The input does not close: the output is still written out in full.
  auto r = fault("FAULT_CLOSE_INPUT", "out.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_BYTES(screens::cannot_close_input("in.txt"), r.output);
  EXPECT_BYTES(GetParam().output, read_file(dir / "out.txt"));
  // ... and when writing it out fails too, that is reported after it.
  r = fault("FAULT_CLOSE_INPUT", "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_BYTES(screens::cannot_close_input("in.txt") + screens::cannot_write("/dev/full"), r.output);
  r = fault("FAULT_CLOSE_OUTPUT", "out.txt");
  EXPECT_EQ(r.status, 1);
  EXPECT_BYTES(screens::cannot_write("out.txt"), r.output);
  // A failure of the program's own check, then of closing the output on the way out.
  if (std::string(GetParam().name) == "KAZE_CVT") {
    r = fault("FAULT_CLOSE_OUTPUT", "out.txt", "1", {"99"});
    EXPECT_EQ(r.status, 1);
    EXPECT_BYTES(screens::error_block("パラメータ３の変換メニュー番号が不正です") + screens::cannot_write("out.txt"),
                 r.output);
  }
  // A read that fails after the whole input: every whole line before it is written,
  // the unfinished last line is not.
  const std::string every_whole_line = GetParam().output.substr(0, GetParam().output.rfind('\n') + 1);
  const std::string input_size = std::to_string(GetParam().input.size());
  r = fault("FAULT_READ_FAILS_AFTER", "out.txt", input_size);
  EXPECT_EQ(r.status, 1);
  EXPECT_BYTES(screens::cannot_read("in.txt"), r.output);
  EXPECT_BYTES(every_whole_line, read_file(dir / "out.txt"));
  r = fault("FAULT_READ_FAILS_AFTER", "/dev/full", input_size);
  EXPECT_EQ(r.status, 1);
  EXPECT_BYTES(screens::cannot_read("in.txt") + screens::cannot_write("/dev/full"), r.output);
#endif
}

TEST_P(Frame, ReadsAndWritesPipes) {
  if (FILTERS_TEST_WINDOWS) GTEST_SKIP() << "Windows has no /dev/stdin and /dev/stdout";
  write_file(dir / "in.txt", GetParam().input);
  const auto r = run_with("/dev/stdin", "/dev/stdout", dir / "in.txt");
  EXPECT_EQ(r.status, 0);
  EXPECT_BYTES(GetParam().output, r.output);
}

// An input of several blocks (256 KiB each) through a real pipe, read in order as it
// arrives, gives every byte that the same input gives from a file, which is read at
// offsets: on all processors and on one. The input has the program's own lines, long
// lines that are cut into chunks, a lead byte at the chunk limit, lone CRs and LFs
// without a CR, and ends at a 0x1A well after its first blocks.
TEST_P(Frame, AnInputOfManyBlocksThroughAPipeGivesTheBytesOfTheFile) {
  if (FILTERS_TEST_WINDOWS) GTEST_SKIP() << "Windows has no /dev/stdin";
  const Program& p = GetParam();
  std::string input;
  for (std::size_t k = 0; input.size() < 3 * 1024 * 1024; ++k) {
    input += p.input + "\r\n";
    // Each with two fields in front, which PGLN_CUT strips and so keeps the rest.
    if (k % 97 == 0) input += "9,9," + std::string(4090, 'a') + "\x83\x41" + std::string(3000 + k % 5000, 'b') + "\r\n";
    if (k % 61 == 0) input += "cr\ralone\n\x82\xA0" + std::to_string(k) + ",x,\x81\x40\r\n";
    if (k % 389 == 0) input += "9,9," + std::string(9000 + k % 7, 'c') + "\n";
  }
  input += "\x1A" "after the end\r\n";
  write_file(dir / "in.txt", input);
  ASSERT_EQ(run_with("in.txt", "from_file.txt").status, 0);
  const std::string from_file = read_file(dir / "from_file.txt");
  ASSERT_GT(from_file.size(), std::size_t{2} * 256 * 1024);
  for (const unsigned processors : {0u, 1u}) {
    testsupport::Redirect pipe;
    pipe.input = "in.txt";
    pipe.input_through_pipe = true;
    pipe.processors = processors;
    std::vector<std::string> args = {"/dev/stdin", "from_pipe.txt"};
    args.insert(args.end(), p.params.begin(), p.params.end());
    const auto r = testsupport::run(p.path, args, dir.path(), pipe);
    EXPECT_EQ(r.status, 0) << processors << " processors";
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(testsupport::same_bytes(from_file, read_file(dir / "from_pipe.txt"))) << processors << " processors";
  }
}

// What a test runs through the shell: the program behind the launcher, which the
// shell puts in itself (its words have no spaces), with the program's own arguments.
class ShellCall {
 public:
  explicit ShellCall(const Program& p) : p_(p) {
    for (const std::string& word : testsupport::launcher()) launcher_ += word + " ";
    shell_.behind_launcher = false;
  }
  std::string operator()(const std::string& in, const std::string& out) const {
    std::string words = launcher_ + "'" + p_.path + "' " + in + " " + out;
    for (const std::string& param : p_.params) words += " " + param;
    return words;
  }
  testsupport::RunResult run(const std::string& script, const fs::path& cwd, unsigned processors = 0) const {
    testsupport::Redirect shell = shell_;
    shell.processors = processors;
    return testsupport::run("/bin/sh", {"-c", script}, cwd, shell);
  }

 private:
  const Program& p_;
  std::string launcher_;
  testsupport::Redirect shell_;
};

// Links made for the tables below: a linked folder of descriptors, a linked /proc/self,
// `short` through `o` to /dev/stdout, and for each target a chain of 20 links (more than the 16 a hand-made walk might stop
// at), `name`20 down to `name`0, which names the target.
std::string links_to_streams(const std::vector<std::pair<std::string, std::string>>& chains) {
  // A link whose text is one letter, as much a link as any.
  std::string script = "ln -s /dev/fd lfd; ln -s /proc/self lself; ln -s /dev/stdout o; ln -s o short; ";
  for (const auto& [name, target] : chains) {
    script += "ln -s " + target + " " + name + "0; ";
    for (int i = 1; i <= 20; ++i) script += "ln -s " + name + std::to_string(i - 1) + " " + name + std::to_string(i) + "; ";
  }
  return script;
}

// Standard input and output named as themselves are used as the shell gave them, not
// opened anew: appending goes on appending, a group of runs collects every one, a
// regular file is read from where it stands and left at the end of what was read (a
// long one too, which is read at offsets), and a pipe or a socket works as any.
TEST_P(Frame, StandardStreamsNamedAsThemselvesAreUsedAsGiven) {
  if (FILTERS_TEST_WINDOWS) GTEST_SKIP() << "Windows has no names for its standard streams";
  const Program& p = GetParam();
  std::string body;
  for (int i = 0; i < 40000; ++i) body += p.input + "\r\n";
  write_file(dir / "in.txt", p.input);
  write_file(dir / "body.txt", body);
  write_file(dir / "titled.txt", "title line\n" + body);
  ASSERT_EQ(run_with("body.txt", "body_out.txt").status, 0);
  const std::string body_out = read_file(dir / "body_out.txt");
  const ShellCall call(p);
  struct Case {
    std::string script;
    std::string file;      // what it leaves there
    std::string expected;  // with that in it
  };
  const Case cases[] = {
      {"printf 'old\\n' > log; " + call("in.txt", "/dev/stdout") + " >> log", "log", "old\n" + p.output},
      {"{ " + call("in.txt", "/dev/stdout") + "; " + call("in.txt", "/dev/fd/1") + "; " +
           call("in.txt", "/proc/self/fd/1") + "; } > all",
       "all", p.output + p.output + p.output},
      {"{ read -r title; " + call("/dev/stdin", "out.txt") + "; cat > rest.txt; } < titled.txt", "out.txt", body_out},
      {"{ read -r title; " + call("/dev/fd/0", "out.txt") + "; cat > rest.txt; } < titled.txt", "rest.txt", ""},
      {"cat body.txt | " + call("/proc/self/fd/0", "/dev/stdout") + " | cat > piped", "piped", body_out},
      {"{ " + call("/dev/stdin", "out.txt") + "; cat > rest.txt; } < body.txt", "rest.txt", ""},
      // Other spellings of the same names, and links to them, absolute and relative.
      {"printf 'old\\n' > linked; ln -s /dev/stdout link; " + call("in.txt", "link") + " >> linked", "linked",
       "old\n" + p.output},
      {"printf 'old\\n' > chain; mkdir -p a/b; ln -s /dev/stdout a/b/out; ln -s b/out a/rel; " +
           call("in.txt", "a/rel") + " >> chain",
       "chain", "old\n" + p.output},
      {"printf 'old\\n' > spelled; " + call("in.txt", "//dev/./stdout") + " >> spelled; " +
           call("in.txt", "/dev/../dev/fd/1") + " >> spelled",
       "spelled", "old\n" + p.output + p.output},
      {"printf 'old\\n' > relative; " + call("in.txt", "../../../../../../../../../../dev/stdout") +
           " >> relative",
       "relative", "old\n" + p.output},
  };
  for (const Case& c : cases) {
    const auto r = call.run(c.script, dir.path());
    EXPECT_EQ(r.status, 0) << c.script;
    EXPECT_EQ(r.output, "") << c.script;
    EXPECT_TRUE(testsupport::same_bytes(c.expected, read_file(dir / c.file))) << c.script;
  }
  // Appending to the input through standard output is still refusing to overwrite it.
  const auto refused = call.run(call("in.txt", "/dev/stdout") + " >> in.txt", dir.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_BYTES(screens::same_as_input("/dev/stdout"), refused.error);
  EXPECT_BYTES(p.input, read_file(dir / "in.txt"));
  testsupport::Redirect socket;
  socket.input = "in.txt";
  socket.input_through_socket = true;
  std::vector<std::string> args = {"/dev/stdin", "/dev/stdout"};
  args.insert(args.end(), p.params.begin(), p.params.end());
  const auto r = testsupport::run(p.path, args, dir.path(), socket);
  EXPECT_EQ(r.status, 0) << "from a socket";
  EXPECT_BYTES(p.output, r.output);
}

// Every spelling that the system resolves to one of the process's own descriptors is
// that descriptor: as the output, each appends to a log that already holds text; as the
// input, each goes on from where the shell's stream stands, behind a head -c 5.
TEST_P(Frame, EverySpellingOfADescriptorIsThatDescriptor) {
  if (FILTERS_TEST_WINDOWS) GTEST_SKIP() << "Windows has no names for its descriptors";
  const Program& p = GetParam();
  std::string body;
  for (int i = 0; i < 40000; ++i) body += p.input + "\r\n";
  write_file(dir / "in.txt", p.input);
  write_file(dir / "body.txt", body);
  write_file(dir / "tail.txt", body.substr(5));
  ASSERT_EQ(run_with("tail.txt", "tail_out.txt").status, 0);
  const std::string tail_out = read_file(dir / "tail_out.txt");
  const ShellCall call(p);
  ASSERT_EQ(call.run(links_to_streams({{"chain", "/dev/stdout"}, {"inchain", "/dev/stdin"}}), dir.path()).status, 0);
  // Folders whose names are two bytes, one of them a dot, which are no "..".
  fs::create_directory(dir / "a.");
  fs::create_directory(dir / ".a");
  struct Spelling {
    std::string name;
    std::string redirect;  // what the shell opens the log (or the input) on
  };
  // The program is run with exec, as the shell's own process, so that $$ is its number.
  const Spelling outputs[] = {
      {"lfd/1", ">>"},
      {"lself/fd/1", ">>"},
      {"/proc/thread-self/fd/1", ">>"},
      {"/proc/$$/fd/1", ">>"},
      {"/proc/$$/task/$$/fd/1", ">>"},
      {"chain20", ">>"},
      {"short", ">>"},
      {"/dev/fd/3", "3>>"},
      {"lfd/3", "3>>"},
      {"/dev/fd/2", "2>>"},
      {"/dev/stderr", "2>>"},
      {"../" + dir.path().filename().string() + "/lfd/1", ">>"},
      {"/dev/fd/./1", ">>"},
      {"lself/fd/././3", "3>>"},
      {"lfd/../fd/1", ">>"},
      {"a./../lfd/1", ">>"},
      {".a/../lfd/1", ">>"},
  };
  std::vector<Spelling> spellings(std::begin(outputs), std::end(outputs));
  // A link in the root folder whose text is relative, as /bin is where the programs
  // are all under /usr: the walk goes on from the root, up as many folders as it went down.
  std::error_code error;
  const fs::path bin_text = fs::read_symlink("/bin", error);
  if (!error && bin_text.is_relative()) {
    std::string up = "/bin";
    for (const fs::path& part : bin_text) up += part.empty() ? "" : "/..";
    spellings.push_back({up + "/dev/stdout", ">>"});
  }
  for (const Spelling& s : spellings) {
    const std::string script = "printf 'old\\n' > log; { exec " + call("in.txt", s.name) + "; } " + s.redirect + " log";
    const auto r = call.run(script, dir.path());
    EXPECT_EQ(r.status, 0) << script;
    EXPECT_TRUE(testsupport::same_bytes("old\n" + p.output, read_file(dir / "log"))) << script;
  }
  const Spelling inputs[] = {
      {"/dev/stdin", "<"},
      {"lfd/0", "<"},
      {"lself/fd/0", "<"},
      {"/proc/thread-self/fd/0", "<"},
      {"/proc/$$/fd/0", "<"},
      {"/proc/$$/task/$$/fd/0", "<"},
      {"inchain20", "<"},
      {"/dev/fd/3", "3<"},
  };
  for (const Spelling& s : inputs) {
    const std::string from = s.redirect == "3<" ? " <&3" : "";
    const std::string script = "rm -f out.txt; { head -c 5 >/dev/null" + from + "; exec " + call(s.name, "out.txt") +
                               "; } " + s.redirect + " body.txt";
    const auto r = call.run(script, dir.path());
    EXPECT_EQ(r.status, 0) << script;
    EXPECT_TRUE(testsupport::same_bytes(tail_out, read_file(dir / "out.txt"))) << script;
  }
}

// A name of one of the process's own descriptors that is closed, or open the other
// way, ends the run with that file's message, and no file is opened, created or cut:
// not the file the shell opened for reading behind standard output, nor one named
// after it. A standard stream the shell closed is closed too, though the program puts
// the null device behind it: its output is not thrown away, nor an empty input read,
// in a run that ends with status 0.
TEST_P(Frame, ADescriptorThatIsClosedOrOpenTheOtherWayFails) {
  if (FILTERS_TEST_WINDOWS) GTEST_SKIP() << "Windows has no names for its descriptors";
  const Program& p = GetParam();
  write_file(dir / "in.txt", p.input);
  const ShellCall call(p);
  ASSERT_EQ(call.run(links_to_streams({{"chain", "/dev/stdout"}}), dir.path()).status, 0);
  struct Case {
    std::string in, out;
    std::string redirect;
    std::string message;  // on standard output, or on standard error when standard output is the file
    bool on_error;
  };
  const Case cases[] = {
      {"in.txt", "/dev/stdout", "1<precious", screens::cannot_write("/dev/stdout"), true},
      {"in.txt", "lfd/1", "1<precious", screens::cannot_write("lfd/1"), true},
      {"in.txt", "chain20", "1<precious", screens::cannot_write("chain20"), true},
      {"in.txt", "/dev/stderr", "2<precious", screens::cannot_write("/dev/stderr"), false},
      {"in.txt", "/dev/fd/3", "3<precious", screens::cannot_write("/dev/fd/3"), false},
      {"in.txt", "/dev/fd/7", "7<&-", screens::cannot_write("/dev/fd/7"), false},
      {"in.txt", "/dev/fd/123456789", "", screens::cannot_write("/dev/fd/123456789"), false},
      {"/dev/stdin", "out.txt", "0>>precious", screens::cannot_open("/dev/stdin"), false},
      {"/dev/fd/3", "out.txt", "3<&-", screens::cannot_open("/dev/fd/3"), false},
      {"lself/fd/3", "out.txt", "3>>precious", screens::cannot_open("lself/fd/3"), false},
      {"in.txt", "/dev/stdout", ">&-", screens::cannot_write("/dev/stdout"), true},
      {"in.txt", "lself/fd/1", ">&-", screens::cannot_write("lself/fd/1"), true},
      {"in.txt", "/dev/stderr", "2>&-", screens::cannot_write("/dev/stderr"), false},
      {"/dev/stdin", "out.txt", "<&-", screens::cannot_open("/dev/stdin"), false},
      {"lfd/0", "out.txt", "<&-", screens::cannot_open("lfd/0"), false},
  };
  for (const Case& c : cases) {
    write_file(dir / "precious", "PRECIOUS\n");
    std::remove((dir / "out.txt").c_str());
    const std::string script = call(c.in, c.out) + " " + c.redirect;
    const auto r = call.run(script, dir.path());
    EXPECT_EQ(r.status, 1) << script;
    EXPECT_BYTES(c.message, c.on_error ? r.error : r.output) << script;
    EXPECT_EQ(read_file(dir / "precious"), "PRECIOUS\n") << script;
    EXPECT_FALSE(fs::exists(dir / "out.txt")) << script;
  }
}

// A name the system does not resolve to a descriptor, though it looks like one, is no
// descriptor: a slash after the number, or the number spelled with a leading zero,
// which the descriptor folder does not list. The name is opened as the system opens
// it, and fails as it fails there, with nothing read, written or created.
TEST_P(Frame, ANameThatOnlyLooksLikeADescriptorIsOpenedAsTheSystemOpensIt) {
  if (FILTERS_TEST_WINDOWS) GTEST_SKIP() << "Windows has no names for its descriptors";
  const Program& p = GetParam();
  write_file(dir / "in.txt", p.input);
  const ShellCall call(p);
  ASSERT_EQ(call.run(links_to_streams({}), dir.path()).status, 0);
  struct Case {
    std::string in, out;
    std::string redirect;
  };
  const Case cases[] = {
      {"/dev/stdin/", "out.txt", "< in.txt"},  {"/dev/fd/00", "out.txt", "< in.txt"},
      {"lself/fd/0/", "out.txt", "< in.txt"},  {"in.txt", "/dev/fd/3/", "3>>log"},
      {"in.txt", "lfd/03", "3>>log"},
  };
  for (const Case& c : cases) {
    write_file(dir / "log", "old\n");
    std::remove((dir / "out.txt").c_str());
    const std::string script = call(c.in, c.out) + " " + c.redirect;
    const auto r = call.run(script, dir.path());
    EXPECT_EQ(r.status, 1) << script;
    EXPECT_BYTES(screens::cannot_open(c.in == "in.txt" ? c.out : c.in), r.output) << script;
    EXPECT_EQ(read_file(dir / "log"), "old\n") << script;
    EXPECT_FALSE(fs::exists(dir / "out.txt")) << script;
  }
}

// A pipe or a FIFO named as both the input and the output is refused at once: the run
// would write into its own input and never see its end.
TEST_P(Frame, APipeNamedAsItsOwnOutputIsRefused) {
  if (FILTERS_TEST_WINDOWS) GTEST_SKIP() << "Windows has no names for its pipes here";
  const ShellCall call(GetParam());
  struct Case {
    std::string script;
    std::string output_name;
  };
  // timeout turns a run that hangs into status 124.
  const Case cases[] = {
      {"printf 'abc\\n' | timeout 60 " + call("/dev/stdin", "/dev/stdin"), "/dev/stdin"},
      {"printf 'abc\\n' | timeout 60 " + call("/dev/stdin", "/proc/self/fd/0"), "/proc/self/fd/0"},
      {"printf 'abc\\n' | timeout 60 " + call("/proc/self/fd/0", "/dev/fd/0"), "/dev/fd/0"},
      {"rm -f ff; mkfifo ff; printf 'abc\\n' > ff & timeout 60 " + call("ff", "ff") + "; status=$?; wait; exit $status",
       "ff"},
      // Standard output opened both ways on the FIFO is a writer already, so the input
      // opens at once; a writer of its own could be left waiting for a reader that has
      // gone.
      {"rm -f ff; mkfifo ff; timeout 60 " + call("ff", "/dev/stdout") + " 1<>ff", "/dev/stdout"},
  };
  for (const Case& c : cases) {
    const auto r = call.run(c.script, dir.path());
    EXPECT_EQ(r.status, 1) << c.script;
    EXPECT_BYTES(screens::same_as_input(c.output_name), r.output + r.error) << c.script;
  }
  // The null device gives back nothing of what is written to it: it may be both.
  const auto r = call.run(call("/dev/null", "/dev/null"), dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output + r.error, "");
}

// A socket given as standard input and named as the output too is refused, as a pipe
// is: the run would write what it makes back into its own input.
TEST_P(Frame, ASocketNamedAsItsOwnOutputIsRefused) {
  if (FILTERS_TEST_WINDOWS) GTEST_SKIP() << "Windows has no names for its descriptors";
  const Program& p = GetParam();
  write_file(dir / "in.txt", p.input);
  testsupport::Redirect socket;
  socket.input = "in.txt";
  socket.input_through_socket = true;
  for (const std::string output : {"/dev/stdin", "/proc/self/fd/0"}) {
    std::vector<std::string> args = {"/dev/stdin", output};
    args.insert(args.end(), p.params.begin(), p.params.end());
    const auto r = testsupport::run(p.path, args, dir.path(), socket);
    EXPECT_EQ(r.status, 1) << output;
    EXPECT_BYTES(screens::same_as_input(output), r.output + r.error) << output;
  }
}

// Standard input, a regular file, is left right after the last byte the run used: the
// 0x1A that ended its input, or its end. The next command of a group goes on from
// there, on one processor as on many, however far the run read ahead.
TEST_P(Frame, StandardInputIsLeftRightAfterTheEndOfFileMark) {
  if (FILTERS_TEST_WINDOWS) GTEST_SKIP() << "Windows has no /dev/stdin";
  const Program& p = GetParam();
  std::string body;
  while (body.size() < 3000000) body += p.input + "\r\n";
  body[300000] = '\x1A';
  write_file(dir / "big", body);
  write_file(dir / "before.txt", body.substr(0, 300000));
  write_file(dir / "after.txt", body.substr(300001));
  ASSERT_EQ(run_with("before.txt", "expected1").status, 0);
  ASSERT_EQ(run_with("after.txt", "expected2").status, 0);
  const ShellCall call(p);
  for (const unsigned processors : {1u, 2u, 0u}) {
    SCOPED_TRACE(processors == 0 ? "all processors" : std::to_string(processors) + " processors");
    for (int round = 0; round < 3; ++round) {
      const auto r = call.run("{ " + call("/dev/stdin", "o1") + "; cat > rest; } < big; { " +
                                  call("/dev/stdin", "o1") + "; " + call("/dev/stdin", "o2") + "; } < big",
                              dir.path(), processors);
      ASSERT_EQ(r.status, 0);
      EXPECT_TRUE(testsupport::same_bytes(body.substr(300001), read_file(dir / "rest")));
      EXPECT_TRUE(testsupport::same_bytes(read_file(dir / "expected1"), read_file(dir / "o1")));
      EXPECT_TRUE(testsupport::same_bytes(read_file(dir / "expected2"), read_file(dir / "o2")));
    }
  }
}

// Names reach the programs as they were typed: with spaces, in Shift-JIS, or with a
// leading dash, which is a name like any other and no option.
TEST_P(Frame, TakesAnyFileName) {
  const std::string sjis = "\x8f\x5a\x8f\x8a";  // 住所
  std::vector<std::pair<std::string, std::string>> names = {{"my list.csv", "my output.txt"}, {"-in.csv", "-out.txt"}};
  // Given as Shift-JIS bytes, a name is just bytes to a Linux program.
  if (!FILTERS_TEST_WINDOWS) names.emplace_back(sjis + ".csv", sjis + "\x81\x40out.txt");
  fs::create_directory(dir / "データ");
  for (const std::string& name : kBackslashTrailNames) names.emplace_back(name, "データ/" + name);
  for (const auto& [in, out] : names) {
    write_file(dir / in, GetParam().input);
    auto r = run_with(in, out);
    EXPECT_EQ(r.status, 0) << in;
    EXPECT_EQ(r.output, "");
    EXPECT_BYTES(GetParam().output, read_file(dir / out));
    r = run_with("missing " + in, out);
    EXPECT_EQ(r.status, 1);
    EXPECT_BYTES(screens::cannot_open(as_received("missing " + in)), r.output);
  }
}

// A reader that goes away ends the program by SIGPIPE, as it ends any Unix filter.
TEST_P(Frame, BrokenPipeEndsTheProgramBySignal) {
  if (FILTERS_TEST_WINDOWS) GTEST_SKIP() << "Windows has no SIGPIPE";
  std::string input;
  for (int i = 0; i < 100000; ++i) input += GetParam().input + "\r\n";
  write_file(dir / "in.txt", input);
  testsupport::Redirect redirect;
  redirect.close_output_pipe = true;
  std::vector<std::string> args = {"in.txt", "/dev/stdout"};
  args.insert(args.end(), GetParam().params.begin(), GetParam().params.end());
  const auto r = testsupport::run(GetParam().path, args, dir.path(), redirect);
  EXPECT_EQ(r.signal, SIGPIPE);
}

TEST(FrameTable, HasARowForEveryProgram) {
  std::vector<std::string> names;
  for (const Program& p : programs()) names.emplace_back(p.name);
  EXPECT_TRUE(cli::names_every_program(names));
}

INSTANTIATE_TEST_SUITE_P(AllPrograms, Frame, ::testing::ValuesIn(programs()),
                         [](const ::testing::TestParamInfo<Program>& param) { return std::string(param.param.name); });

}  // namespace
