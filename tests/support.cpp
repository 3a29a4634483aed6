/*
 * Compares and prints byte strings, makes CP932 text and test files, and runs programs as child
 * processes whose output and end it collects. The two ways to run a program, on pipes or on a
 * terminal, share one path: fork, arrange the child's descriptors and environment, exec it behind
 * the launcher's words, then in the parent close the child's ends, read to the end and reap. That
 * order matters, since a write end left open hides the end of the output, and a wait before the
 * reading could block for good. Trouble in the parent's setup is thrown as a runtime_error, while
 * the child can only report its own as an exit status from 124 to 127.
 */
#include "support.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // A byte from 0x80 up may be a negative char, and the shift would then index before kDigits;
    // as unsigned, 0x82 gives digits 8 and 2.
    const auto b = static_cast<unsigned char>(c);
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

::testing::AssertionResult equal_in_hex(const char* expected_expression, const char* actual_expression,
                                        std::string_view expected, std::string_view actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  // The last argument says that the comparison did not ignore case.
  return ::testing::internal::EqFailure(expected_expression, actual_expression, hex(expected), hex(actual), false);
}

::testing::AssertionResult same_bytes(const std::string& expected, const std::string& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  // Only the common length is compared, so when one string begins the other, the difference is
  // reported at the shorter one's end and that side's dump is empty; substr allows a start equal
  // to the size.
  const std::size_t shorter = std::min(expected.size(), actual.size());
  const auto at = static_cast<std::size_t>(
      std::mismatch(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(shorter), actual.begin()).first -
      expected.begin());
  return ::testing::AssertionFailure() << expected.size() << " bytes expected, " << actual.size()
                                       << " got, first difference at " << at << ": " << hex(expected.substr(at, 16))
                                       << " against " << hex(actual.substr(at, 16));
}

std::string text_mode(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Each LF gains a CR whatever precedes it: "a\n" becomes "a\r\n", and a text that already has
    // "\r\n" comes out with "\r\r\n".
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

namespace {
// The same conversion by the iconv program: for a test program whose C library has no
// converter modules of its own, as a cross-built one run under qemu-user, where the
// host's iconv (the host's C library and its tables) does it instead.
std::string to_cp932_by_program(std::string_view utf8) {
  // The input goes through a file and not a second pipe, so that the parent has only the output to
  // attend to and neither side can wait for the other.
  char input_path[] = "/tmp/filters-cp932-XXXXXX";
  const int input = mkstemp(input_path);
  if (input < 0) throw std::runtime_error("mkstemp failed");
  // The name goes at once, but the file lives until its last descriptor is closed, so no path out
  // of here leaves it behind.
  unlink(input_path);
  for (std::size_t at = 0; at < utf8.size();) {
    const ssize_t put = write(input, utf8.data() + at, utf8.size() - at);
    if (put <= 0) throw std::runtime_error("cannot write the text for iconv");
    at += static_cast<std::size_t>(put);
  }
  // The child's stdin shares this file offset, which the writes left at the end; without the seek
  // iconv would read an empty input.
  lseek(input, 0, SEEK_SET);
  int out_pipe[2];
  if (pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(input, STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    close(input);
    close(out_pipe[0]);
    close(out_pipe[1]);
    execlp("iconv", "iconv", "-f", "UTF-8", "-t", "CP932", static_cast<char*>(nullptr));
    // _exit skips the exit handlers and the stdio buffers that fork copied from the test; 127
    // tells a failed exec from a failed conversion.
    _exit(127);
  }
  close(input);
  // While the parent holds a write end, the read below would never return 0.
  close(out_pipe[1]);
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t got = read(out_pipe[0], buf, sizeof buf);
    if (got > 0) {
      out.append(buf, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(out_pipe[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) == 127) throw std::runtime_error("no iconv program to run");
  if (WEXITSTATUS(wstatus) != 0) throw std::runtime_error("iconv could not convert the text to CP932");
  return out;
}
}  // namespace

std::string to_cp932(std::string_view utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  // A failed open means that this C library has no such converter, not that the text is bad; text
  // that cannot be converted throws further down.
  if (cd == reinterpret_cast<iconv_t>(-1)) return to_cp932_by_program(utf8);
  std::string in(utf8);
  // CP932 takes no more bytes for a character than UTF-8 does, so the input's size is room enough.
  // The kana "あ" is 3 bytes in and 2 out: 19 bytes of room, 17 left, resized to 2.
  std::string out(in.size() + 16, '\0');
  char* src = in.data();
  std::size_t src_left = in.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  const std::size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) throw std::runtime_error("text not encodable in CP932");
  out.resize(out.size() - dst_left);
  return out;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "filters-test-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so pattern holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code reports a failed removal there instead of throwing out of a
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

long write_at(int fd, const void* data, std::size_t n, std::uint64_t offset) {
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  // A write past the file size limit raises SIGXFSZ, which by default ends the process; ignored,
  // it makes pwrite fail with EFBIG. The disposition belongs to the whole process, so the earlier
  // one is put back.
  sigaction(SIGXFSZ, &ignore, &before);
  const ssize_t put = pwrite(fd, data, n, static_cast<off_t>(offset));
  // Kept for the caller, since the second sigaction may change errno.
  const int error = errno;
  sigaction(SIGXFSZ, &before, nullptr);
  errno = error;
  return static_cast<long>(put);
}

std::uint64_t file_size_limit() {
  rlimit limit{};
  // No limit, or one that cannot be read, becomes the largest value, so callers can compare sizes
  // without a special case.
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::string lines_of(char letter, std::size_t step, std::size_t size) {
  std::string text;
  // Lines of 1 to 150 letters are added while more than 200 bytes are missing, and the last line
  // fills up to exactly size, which must be at least 2. With step 7 and size 300 the lines take 3,
  // 10, 17, 24, 31 and 38 bytes, 123 in all, and the last has 175 letters and its CR LF.
  for (std::size_t k = 0; text.size() + 200 < size; ++k) text += std::string(1 + k * step % 150, letter) + "\r\n";
  return text + std::string(size - text.size() - 2, letter) + "\r\n";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int rounds(int n) {
  const char* value = std::getenv("FILTERS_TEST_ROUND_SHARE");
  const int share = value == nullptr ? 1 : std::atoi(value);
  // A share of 4 turns 10 rounds into 2, and a share above n still leaves one. Unset, not a
  // number, or below 2, it leaves n as it is.
  return share > 1 ? std::max(1, n / share) : n;
}

std::vector<std::string> launcher() {
  std::vector<std::string> words;
  const char* value = std::getenv("FILTERS_TEST_LAUNCHER");
  if (value == nullptr) return words;
  std::string word;
  for (const char* c = value;; ++c) {
    // The terminating NUL counts as a separator, so the last word is stored too; repeated spaces
    // add no empty words, and quotes have no meaning.
    if (*c == ' ' || *c == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*c == '\0') break;
    } else {
      word += *c;
    }
  }
  return words;
}

namespace {
// In the child: runs program with args behind the launcher; never returns.
[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& args,
                               bool behind_launcher = true) {
  std::vector<std::string> words;
  if (behind_launcher) words = launcher();
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of words, which must be complete by now: a later push_back
  // could move them.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}
}  // namespace

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::filesystem::path& cwd, const std::string& stdin_path) {
  Redirect redirect;
  redirect.input = stdin_path;
  return run(program, args, cwd, redirect);
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::filesystem::path& cwd, const Redirect& redirect) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  int socket_ends[2] = {-1, -1};
  if (redirect.input_through_socket && socketpair(AF_UNIX, SOCK_STREAM, 0, socket_ends) != 0) {
    throw std::runtime_error("socketpair failed");
  }
  // Close-on-exec, so that no program but this one holds the pipe's write end open.
  int input_pipe[2] = {-1, -1};
  if (redirect.input_through_pipe && pipe2(input_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Done before any file is opened, so relative input and output paths are taken from cwd; the
    // parent, which stays where it is, writes cwd / redirect.input for the same file.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    dup2(err_pipe[1], STDERR_FILENO);
    switch (redirect.output) {
      case Redirect::Output::pipe:
        dup2(out_pipe[1], STDOUT_FILENO);
        break;
      case Redirect::Output::file:
      case Redirect::Output::append:
      case Redirect::Output::read_write: {
        // Only the plain file mode empties an existing file; append writes at its end, and
        // read_write starts at its beginning with the old bytes still there.
        const int flags = redirect.output == Redirect::Output::file     ? O_WRONLY | O_CREAT | O_TRUNC
                          : redirect.output == Redirect::Output::append ? O_WRONLY | O_CREAT | O_APPEND
                                                                        : O_RDWR | O_CREAT;
        const int fd = open(redirect.output_file.c_str(), flags, 0644);
        if (fd < 0) _exit(125);
        dup2(fd, STDOUT_FILENO);
        close(fd);
        break;
      }
      case Redirect::Output::closed:
        close(STDOUT_FILENO);
        break;
    }
    // After the switch, so that stderr follows stdout to wherever it was just sent.
    if (redirect.error_to_output) dup2(STDOUT_FILENO, STDERR_FILENO);
    // A read end left open in the child would keep its writes from failing once the parent has
    // closed its own.
    for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    if (redirect.input_through_pipe) {
      dup2(input_pipe[0], STDIN_FILENO);
    } else if (redirect.input_through_socket) {
      dup2(socket_ends[1], STDIN_FILENO);
      close(socket_ends[0]);
      close(socket_ends[1]);
    } else if (redirect.input.empty()) {
      close(STDIN_FILENO);
    } else {
      const int in = open(redirect.input.c_str(), O_RDONLY);
      if (in >= 0 && redirect.input_offset != 0) lseek(in, static_cast<off_t>(redirect.input_offset), SEEK_SET);
      // If descriptor 0 was free, open may have returned it; closing it would then take the input
      // away.
      if (in >= 0 && in != STDIN_FILENO) {
        dup2(in, STDIN_FILENO);
        close(in);
      }
    }
    for (const auto& [name, value] : redirect.environment) setenv(name.c_str(), value.c_str(), 1);
    if (redirect.processors != 0) {
      cpu_set_t allowed;
      cpu_set_t chosen;
      CPU_ZERO(&chosen);
      if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) _exit(124);
      unsigned taken = 0;
      // Takes the first processors of those this process may use: from 2, 3, 6 and 7, a request
      // for two gives 2 and 3. When fewer are allowed than asked for, all of them are taken.
      for (int cpu = 0; cpu < CPU_SETSIZE && taken < redirect.processors; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
          CPU_SET(cpu, &chosen);
          ++taken;
        }
      }
      if (sched_setaffinity(0, sizeof chosen, &chosen) != 0) _exit(124);
    }
    if (redirect.address_space_kib != 0) {
      const rlim_t bytes = static_cast<rlim_t>(redirect.address_space_kib) * 1024;
      const rlimit limit{bytes, bytes};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(124);
    }
    if (redirect.stack_kib != 0) {
      const rlim_t bytes = static_cast<rlim_t>(redirect.stack_kib) * 1024;
      const rlimit limit{bytes, bytes};
      if (setrlimit(RLIMIT_STACK, &limit) != 0) _exit(124);
      // The system starts the stack up to 8 KiB below its top, at random, which a
      // small limit feels: without that the room a limit leaves is the same every run.
      const int persona = personality(0xffffffff);
      if (persona == -1 || personality(static_cast<unsigned long>(persona) | ADDR_NO_RANDOMIZE) == -1) _exit(124);
    }
    // As from a shell: a write to a pipe whose reader has gone ends the program,
    // unless the test asks for the signal to be ignored, as some parents do.
    signal(SIGPIPE, redirect.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    exec_program(program, args, redirect.behind_launcher);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (redirect.input_through_socket) {
    // Small inputs only: the socket's buffer takes them before the program reads.
    // A program that ends at once, refusing its arguments, may have closed its end: the
    // send then fails, without the SIGPIPE that would end the test.
    close(socket_ends[1]);
    const std::string bytes = read_file((cwd / redirect.input).string());
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t put = send(socket_ends[0], bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (put <= 0) break;
      at += static_cast<std::size_t>(put);
    }
    // Gives the program its end of input while the socket itself stays open until the output is
    // read.
    shutdown(socket_ends[0], SHUT_WR);
  }
  // A pipe takes 64 KiB before the program reads: a thread feeds it the whole input
  // meanwhile, and stops when the program no longer reads (SIGPIPE is ignored here,
  // so that the write fails instead).
  std::thread feeder;
  if (redirect.input_through_pipe) {
    // With a read end still open here, the feeder's write would block on a full pipe after the
    // program has gone, and the join would never return.
    close(input_pipe[0]);
    signal(SIGPIPE, SIG_IGN);
    feeder = std::thread([fd = input_pipe[1], bytes = read_file((cwd / redirect.input).string())] {
      for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t put = write(fd, bytes.data() + at, bytes.size() - at);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        at += static_cast<std::size_t>(put);
      }
      close(fd);
    });
  }
  if (redirect.close_output_pipe) {
    close(out_pipe[0]);
    // poll passes over a negative descriptor, and the loop counts it as finished.
    out_pipe[0] = -1;
  }
  RunResult result;
  // Both pipes are read together, so that a program that fills one is never stuck.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* const into[2] = {&result.output, &result.error};
  char buf[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      // A hangup sets revents as well, so the read then returns 0 and the pipe is closed below.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        into[i]->append(buf, static_cast<std::size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  if (socket_ends[0] >= 0) close(socket_ends[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // Joined after the wait: once the program has gone, a pending write fails and the thread ends.
  if (feeder.joinable()) feeder.join();
  // Exactly one of the two tells the end: a program that SIGPIPE stopped has status -1 and that
  // signal, one that exited has its status and signal 0.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  return result;
}

RunResult run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd, const std::string& lc_all,
                          const std::vector<std::pair<std::string, std::string>>& environment) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
  termios raw{};
  tcgetattr(slave, &raw);
  // Raw mode keeps the terminal from turning LF into CR LF or echoing; it is set before the fork,
  // so the program's first byte already passes unchanged.
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(master);
    // Only the leader of a session without a terminal can take one as its controlling terminal, so
    // this comes before TIOCSCTTY.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    // Errors go to the terminal too, so they arrive mixed into result.output.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(slave, fd);
    if (slave > STDERR_FILENO) close(slave);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    setenv("LC_ALL", lc_all.c_str(), 1);
    // Comes after LC_ALL, so an entry of that name here replaces lc_all.
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    exec_program(program, args);
  }
  // The read below fails with EIO only when no slave end is open, the parent's included.
  close(slave);
  RunResult result;
  char buf[65536];
  for (;;) {
    const ssize_t got = read(master, buf, sizeof buf);
    if (got > 0) {
      result.output.append(buf, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program has closed the terminal
    }
  }
  close(master);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
}

}  // namespace testsupport
