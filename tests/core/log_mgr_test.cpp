/*
 * Tests the process-wide log manager and its file sinks. ConfigureLogging's level decides which of
 * two named log files are created, and each Log call passes the manager's level test before each
 * sink's own threshold. Each sink writes lines of timestamp, level, thread id, a tag right-aligned
 * in 20 columns and the message, ended by "\r\n". The fixture resets the singleton around every
 * test and gives each test its own temp folder. Its helpers split a file into lines and pull out
 * the message field, so most tests compare messages only.
 */
#include "core/log_mgr.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/file_logger.h"
#include "core/log_config.h"

namespace zeph {
namespace {

namespace fs = std::filesystem;

// A fresh temp folder per test and a reset process log manager before and after.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes first, so no sink or level left by an earlier test affects this one; the pid
    // and a random number keep folders from different runs apart.
    LogMgr::Instance().ResetForTesting();
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("zeph_log_test_" + std::to_string(::getpid()) + "_" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The manager is reset again before the folder is removed, and the error_code overload keeps a
    // failed removal from throwing inside TearDown.
    LogMgr::Instance().ResetForTesting();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static std::string Read(const fs::path& p) {
    // Binary mode returns the bytes unchanged, including each '\r' that Lines checks for.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // The lines of a log file, each checked to end with "\r\n", without that ending.
  static std::vector<std::string> Lines(const fs::path& p) {
    std::string text = Read(p);
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
      // For "a\r\nb\r\n" this yields {"a", "b"}; a trailing piece with no "\r\n" fails the
      // expectation and is dropped.
      std::size_t end = text.find("\r\n", pos);
      EXPECT_NE(end, std::string::npos) << "unterminated line in " << p;
      // Without this break, end + 2 would wrap npos around to 1, and the loop would restart near
      // the start of the text.
      if (end == std::string::npos) break;
      lines.push_back(text.substr(pos, end - pos));
      pos = end + 2;
    }
    return lines;
  }

  // The message part of a line: everything after the fifth '-' separator field.
  static std::string MessageOf(const std::string& line) {
    // The tag field is lazy and at least 20 characters, so the message starts after the first '-'
    // that follows a full tag width, and dashes inside the message stay in it; a line that does
    // not match comes back as a marker holding the line, so the comparison fails visibly.
    static const std::regex re(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}-[A-Z ]{5}-\d{4,}-.{20,}?-(.*)$)");
    std::smatch m;
    return std::regex_match(line, m, re) ? m[1].str() : "<malformed: " + line + ">";
  }

  static std::vector<std::string> Messages(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& l : Lines(p)) out.push_back(MessageOf(l));
    return out;
  }

  fs::path dir_;
};

// This is the kernel thread id, the number the format tests expect in each line's thread field.
int Tid() { return static_cast<int>(::syscall(SYS_gettid)); }

TEST_F(LogTest, LevelSixCreatesNoFileAtAll) {
  // At the off level no file at all is created, even for errors, a null tag or shutdown.
  ASSERT_EQ(ConfigureLogging(kLogNone, dir_.string()), kOk);
  LogError("Tag", "error %d", 1);
  LogWarn(nullptr, "warning");
  LogInfo("Tag", "info");
  ShutdownLogging();
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(LogTest, LevelOneWritesWarningsToBothFilesAndDebugOnlyToVerbose) {
  fs::path folder = dir_ / "sub" / "VelmorDataSMB";  // created when missing
  // Two folder levels are missing here; at debug level the verbose file gets the start and stop
  // markers and everything from debug up, while the main file gets only warnings and errors,
  // without markers.
  ASSERT_EQ(ConfigureLogging(kLogDebug, folder.string()), kOk);
  LogTrace("T", "trace message");
  LogDebug("T", "debug message");
  LogWarn("T", "warning %s", "message");
  LogError("T", "error message");
  ShutdownLogging();

  EXPECT_EQ(Messages(folder / kVerboseLogFileName),
            (std::vector<std::string>{"Logger Started", "debug message", "warning message", "error message",
                                      "Logger Stopped"}));
  EXPECT_EQ(Messages(folder / kLogFileName), (std::vector<std::string>{"warning message", "error message"}));
}

TEST_F(LogTest, HigherLevelUsesOneSinkAndAppendsAcrossRuns) {
  // At info level only the main file exists; the second configure appends, so both runs' markers
  // remain in order.
  ASSERT_EQ(ConfigureLogging(kLogInfo, dir_.string()), kOk);
  LogDebug("T", "dropped");
  LogInfo("T", "first run");
  ShutdownLogging();
  ASSERT_EQ(ConfigureLogging(kLogInfo, dir_.string()), kOk);
  LogInfo("T", "second run");
  ShutdownLogging();

  EXPECT_FALSE(fs::exists(dir_ / kVerboseLogFileName));
  EXPECT_EQ(Messages(dir_ / kLogFileName),
            (std::vector<std::string>{"Logger Started", "first run", "Logger Stopped", "Logger Started",
                                      "second run", "Logger Stopped"}));
}

TEST_F(LogTest, FolderThatCannotBeMadeTurnsLoggingOff) {
  // A regular file used as a path component makes the log folder impossible to create.
  std::ofstream(dir_ / "file") << "x";
  EXPECT_NE(ConfigureLogging(kLogTrace, (dir_ / "file" / "logs").string()), kOk);
  // After the failure the level is off, so later calls write nothing and nothing is created.
  EXPECT_EQ(LogMgr::Instance().Level(), kLogNone);
  LogError("T", "nowhere");  // must not crash or throw
  ShutdownLogging();
  EXPECT_FALSE(fs::exists(dir_ / "file" / "logs"));
}

TEST_F(LogTest, LineFormatIsExact) {
  // This sink is added directly, so no "Logger Started" line is written; the last argument is the
  // line limit that the restart test exercises.
  LogMgr::Instance().AddSink(new FileLogger((dir_ / "f.log").string(), kLogTrace, true, 100));
  LogWarn("HttpRequestor", "request %d failed", 7);
  LogInfo(nullptr, "no tag");
  LogError("", "%s", "");
  LogTrace("ATagLongerThanTwentyChars", "kept whole");
  // The file is read without a shutdown, so each line is expected on disk once its call returns.
  std::vector<std::string> lines = Lines(dir_ / "f.log");
  ASSERT_EQ(lines.size(), 4u);

  char tid[16];
  // %04i pads the id to at least four digits (123 gives "0123") and keeps longer ids whole,
  // matching \d{4,} in MessageOf.
  std::snprintf(tid, sizeof tid, "%04i", Tid());
  const std::string stamp = R"(^\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01]) ([01]\d|2[0-3]):[0-5]\d:[0-5]\d\.\d{3}-)";
  // The level is padded to five characters and the tag is right-aligned in 20 columns:
  // "HttpRequestor" has 13 characters and so gets 7 spaces. Null and empty tags both become 20
  // spaces, and a longer tag is written whole.
  const std::string expected[] = {
      stamp + "WARN -" + tid + "-       HttpRequestor-request 7 failed$",
      stamp + "INFO -" + tid + "-                    -no tag$",
      stamp + "ERROR-" + tid + "-                    -$",
      stamp + "TRACE-" + tid + "-ATagLongerThanTwentyChars-kept whole$",
  };
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i];
}

TEST_F(LogTest, LevelTestComesFirstAndSinkThresholdFilters) {
  LogMgr& mgr = LogMgr::Instance();
  mgr.AddSink(new FileLogger((dir_ / "warn.log").string(), kLogWarn, true, 100));
  mgr.AddSink(new FileLogger((dir_ / "all.log").string(), kLogTrace, true, 100));
  // The manager level is tested before the sinks, so the debug line is dropped even though all.log
  // accepts trace; warn.log's own threshold then drops the info line.
  mgr.SetLevel(kLogInfo);
  LogDebug("T", "below manager level");
  LogInfo("T", "info");
  LogError("T", "error");
  mgr.Dispatch(kLogError, "T", nullptr);  // absent message: ignored
  EXPECT_EQ(Messages(dir_ / "all.log"), (std::vector<std::string>{"info", "error"}));
  EXPECT_EQ(Messages(dir_ / "warn.log"), (std::vector<std::string>{"error"}));
}

TEST_F(LogTest, LongMessagesAreCutTo16384CharactersAndDots) {
  LogMgr::Instance().AddSink(new FileLogger((dir_ / "f.log").string(), kLogTrace, true, 100));
  const std::string big(20000, 'x');
  LogInfo("T", "%s", big.c_str());
  // The limit is 16384 characters: 20000 x's become 16384 plus "...", and 16384 y's stay
  // unchanged. 16383 z's followed by a 3-byte character would reach byte 16386, so the character
  // is cut whole and the dots follow.
  LogInfo("T", "%s", std::string(16384, 'y').c_str());  // exactly fits: no dots
  // A cut through a multi-byte character keeps whole characters only.
  std::string cjk = std::string(16383, 'z') + "\xE4\xB8\xAD" + "tail";
  LogInfo("T", "%s", cjk.c_str());

  std::vector<std::string> m = Messages(dir_ / "f.log");
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0], std::string(16384, 'x') + "...");
  EXPECT_EQ(m[1], std::string(16384, 'y'));
  EXPECT_EQ(m[2], std::string(16383, 'z') + "...");
}

TEST_F(LogTest, FileRestartsEmptyAfterMaxLinesAndCountingStartsAgain) {
  fs::path p = dir_ / "f.log";
  LogMgr::Instance().AddSink(new FileLogger(p.string(), kLogTrace, true, 3));
  for (int i = 1; i <= 3; ++i) LogInfo("T", "line %d", i);
  EXPECT_EQ(Messages(p), (std::vector<std::string>{"line 1", "line 2", "line 3"}));
  LogInfo("T", "line 4");
  EXPECT_EQ(Messages(p), (std::vector<std::string>{"line 4"}));
  for (int i = 5; i <= 7; ++i) LogInfo("T", "line %d", i);
  EXPECT_EQ(Messages(p), (std::vector<std::string>{"line 4", "line 5", "line 6", "line 7"}));
  LogInfo("T", "line 8");
  EXPECT_EQ(Messages(p), (std::vector<std::string>{"line 8"}));
}

TEST_F(LogTest, LineCounterIsSharedByAllFileSinks) {
  fs::path a = dir_ / "a.log", b = dir_ / "b.log";
  LogMgr::Instance().AddSink(new FileLogger(a.string(), kLogTrace, true, 3));
  LogMgr::Instance().AddSink(new FileLogger(b.string(), kLogTrace, true, 3));  // written first
  // Because the counter is shared, a's file restarts after receiving only two lines itself.
  LogInfo("T", "m1");  // b:1 a:2
  LogInfo("T", "m2");  // b:3 a:4 -> a restarts
  EXPECT_EQ(Messages(b), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(Messages(a), (std::vector<std::string>{"m2"}));
}

TEST_F(LogTest, UnopenableFileIsDroppedSilentlyAndNeverRetried) {
  fs::path missing = dir_ / "not-yet";
  auto* sink = new FileLogger((missing / "f.log").string(), kLogTrace, true, 100);
  sink->AddRef();  // keep it observable after the manager lets go
  LogMgr::Instance().AddSink(sink);
  LogError("T", "lost");
  // The failed open is sticky: even once the folder exists, the sink stays failed and never
  // creates the file.
  EXPECT_EQ(sink->OpenState(), FileLogger::kOpenFailed);
  fs::create_directories(missing);  // the file could be opened now
  LogError("T", "also lost");
  EXPECT_EQ(sink->OpenState(), FileLogger::kOpenFailed);
  EXPECT_FALSE(fs::exists(missing / "f.log"));
  LogMgr::Instance().ReleaseSinks();
  // ReleaseSinks drops the manager's reference, so Release returning 0 shows that the test's own
  // reference was the last.
  EXPECT_EQ(sink->Release(), 0);
}

TEST_F(LogTest, ConcurrentLoggingGivesWholeLines) {
  fs::path p = dir_ / "f.log";
  // A limit of 1 << 20 = 1048576 lines is far above the 8000 lines written, so no restart happens
  // during the test.
  LogMgr::Instance().AddSink(new FileLogger(p.string(), kLogTrace, true, 1 << 20));
  constexpr int kThreads = 8, kLines = 1000;
  const std::string pad(1000, '#');
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  std::vector<int> tids(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      tids[t] = Tid();
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();  // start together
      for (int i = 0; i < kLines; ++i) LogDebug("Worker", "t%d n%d %s", t, i, pad.c_str());
    });
  }
  for (auto& th : threads) th.join();

  std::vector<std::string> lines = Lines(p);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  // "Worker" has 6 characters, so 14 spaces precede it; each line must match whole, which rules
  // out interleaved output from other threads.
  static const std::regex re(R"(^[-0-9: .]{23}-DEBUG-(\d{4,})-              Worker-t(\d+) n(\d+) #{1000}$)");
  std::map<int, int> next;  // per thread, the next expected line number
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, re)) << line.substr(0, 120);
    int t = std::stoi(m[2].str());
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(std::stoi(m[1].str()), tids[t]);
    // next[t] starts at 0 from the map, so each thread's numbers must appear as 0, 1, 2 and so on
    // in file order.
    EXPECT_EQ(std::stoi(m[3].str()), next[t]++) << "lines of one thread keep their order";
  }
}

}  // namespace
}  // namespace zeph
