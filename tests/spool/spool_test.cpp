#include "spool/spool.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <thread>

#include "base/format.h"
#include "base/mutex.h"
#include "sys/fs.h"
#include "testutil/platform.h"
#include "testutil/temp_dir.h"

namespace vantrel::spool {
namespace {

std::string numbered(int i) { return base::Format("2026-01-01T00:00:00Z\tline %05d\n", i); }

class SpoolTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    dir_ = root_ + "/spool/7";
  }
  void TearDown() override { ASSERT_TRUE(sys::RemoveAll(root_).ok()); }

  std::unique_ptr<LogBuffer> create(Limits l) {
    auto b = LogBuffer::Create(dir_, l);
    EXPECT_TRUE(b) << b.error().Message();
    return b ? std::move(*b) : nullptr;
  }

  // Names and total size of the files in the job's spool directory.
  std::vector<std::string> files(uint64_t* total = nullptr) {
    std::vector<std::string> out;
    if (total) *total = 0;
    DIR* d = ::opendir(dir_.c_str());
    if (d == nullptr) return out;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      out.push_back(name);
      struct stat st {};
      if (total && ::stat((dir_ + "/" + name).c_str(), &st) == 0) *total += static_cast<uint64_t>(st.st_size);
    }
    ::closedir(d);
    return out;
  }

  // The segment files among them.
  std::vector<std::string> segmentFiles() {
    std::vector<std::string> out;
    for (auto& name : files())
      if (name.ends_with(".log")) out.push_back(name);
    return out;
  }

  // Takes and acknowledges chunks until nothing is left; returns them.
  static std::vector<std::string> drainAll(LogBuffer& b) {
    std::vector<std::string> chunks;
    for (int guard = 0; guard < 100000; ++guard) {
      LogChunk c = b.Take();
      if (c.text.empty()) break;
      chunks.push_back(c.text);
      b.Ack(c);
    }
    return chunks;
  }

  testutil::TempDir tmp_{"vantrel-spool-"};
  std::string root_, dir_;
};

// What a meter sees: the bytes written to segment files, and the bytes a
// chunk acknowledged once covers; a chunk taken again or acknowledged twice
// does not count twice, and a reopened spool counts only its acknowledgements.
TEST_F(SpoolTest, MeterCountsSpooledAndAcknowledgedBytesOnce) {
  struct Counting : Meter {
    uint64_t spooled = 0, sent = 0;
    void LogSpooled(uint64_t bytes) override { spooled += bytes; }
    void LogSent(uint64_t bytes) override { sent += bytes; }
  } meter;
  Limits l;
  l.chunk = 2 * numbered(0).size();
  {
    auto b = LogBuffer::Create(dir_, l, &meter);
    ASSERT_TRUE(b) << b.error().Message();
    for (int i = 0; i < 3; ++i) (*b)->Add(numbered(i));
    (*b)->Flush();
    EXPECT_EQ(meter.spooled, 3 * numbered(0).size());
    LogChunk first = (*b)->Take();
    EXPECT_EQ(meter.sent, 0u);
    EXPECT_EQ((*b)->Take().text, first.text);  // not acknowledged: handed out again
    (*b)->Ack(first);
    (*b)->Ack(first);
    EXPECT_EQ(meter.sent, first.text.size());
    EXPECT_EQ(first.text.size(), 2 * numbered(0).size());
  }
  meter.spooled = meter.sent = 0;
  auto again = LogBuffer::Reopen(dir_, l, &meter);
  ASSERT_TRUE(again) << again.error().Message();
  uint64_t drained = 0;
  for (const std::string& chunk : drainAll(**again)) drained += chunk.size();
  EXPECT_GE(drained, numbered(2).size());
  EXPECT_EQ(meter.spooled, 0u);
  EXPECT_EQ(meter.sent, drained);
}

TEST_F(SpoolTest, ChunksHoldWholeLinesInOrderAndSegmentsGoOnceAcknowledged) {
  Limits l;
  l.segment = 200;
  l.chunk = 100;
  auto b = create(l);
  std::string all;
  for (int i = 0; i < 50; ++i) {
    b->Add(numbered(i));
    all += numbered(i);
  }
  b->Flush();
  EXPECT_GT(files().size(), 5u);  // the lines went to several segment files
  EXPECT_EQ(b->Unsent(), all.size());
  std::string got;
  size_t behind = 0;
  for (int guard = 0; guard < 1000; ++guard) {
    LogChunk c = b->Take();
    if (c.text.empty()) break;
    EXPECT_LE(c.text.size(), l.chunk);
    EXPECT_EQ(c.text.back(), '\n');
    behind += c.behind ? 1 : 0;
    got += c.text;
    b->Ack(c);
  }
  EXPECT_EQ(got, all);
  EXPECT_GT(behind, 0u);
  EXPECT_TRUE(b->Drained());
  EXPECT_LE(segmentFiles().size(), 1u);  // only the segment still being written may stay
}

TEST_F(SpoolTest, ChunkThatIsNotAcknowledgedIsTakenAgainWithNewerLines) {
  auto b = create({});
  b->Add(numbered(1));
  LogChunk first = b->Take();
  EXPECT_EQ(first.text, numbered(1));
  EXPECT_FALSE(first.behind);
  b->Add(numbered(2));
  LogChunk again = b->Take();
  EXPECT_EQ(again.text, numbered(1) + numbered(2));
  b->Ack(first);  // a stale chunk acknowledges only what it held
  EXPECT_EQ(b->Take().text, numbered(2));
  EXPECT_FALSE(b->Drained());
  b->Ack(again);  // no longer at the front: nothing changes
  EXPECT_EQ(b->Take().text, numbered(2));
}

TEST_F(SpoolTest, LineLongerThanTheChunkBoundGoesWhole) {
  Limits l;
  l.chunk = 16;
  auto b = create(l);
  std::string long_line = "2026-01-01T00:00:00Z\t" + std::string(300000, 'x') + "\n";
  b->Add(numbered(1));
  b->Add(long_line);
  b->Add(numbered(2));
  EXPECT_EQ(drainAll(*b), (std::vector<std::string>{numbered(1), long_line, numbered(2)}));
}

TEST_F(SpoolTest, PastTheLimitOldestUnsentLinesGoWithATruthfulNotice) {
  Limits l;
  l.limit = 2 << 20;
  l.segment = 64 << 10;
  l.chunk = 32 << 10;
  auto b = create(l);
  // One chunk is on its way when the outage begins.
  b->Add(numbered(0));
  LogChunk in_flight = b->Take();
  const int n = 200000;  // about 6 MiB: three times the bound
  uint64_t peak = 0;
  for (int i = 1; i < n; ++i) {
    b->Add(numbered(i));
    if (i % 5000 == 0) {
      uint64_t total = 0;
      files(&total);
      peak = std::max(peak, total);
    }
  }
  b->Flush();
  EXPECT_LE(peak, l.limit + 2 * l.segment);  // the spool stays within its bound on disk
  EXPECT_LE(b->Unsent(), l.limit);
  b->Ack(in_flight);

  std::string text;
  for (const auto& c : drainAll(*b)) text += c;
  // Read back: the lines kept, in order, with one notice at the gap.
  std::regex notice(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\t\[runner: (\d+) lines \((\d+) bytes\) of this log were dropped here: )"
      R"(the server could not be reached and the unsent log reached the runner's spool limit of 2 MiB\]$)");
  std::vector<int> kept;
  uint64_t dropped_lines = 0, dropped_bytes = 0;
  int notices = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    std::smatch m;
    if (std::regex_match(line, m, notice)) {
      ++notices;
      dropped_lines += std::stoull(m[1]);
      dropped_bytes += std::stoull(m[2]);
      continue;
    }
    ASSERT_EQ(line.substr(0, 26), "2026-01-01T00:00:00Z\tline ") << line;
    kept.push_back(std::stoi(line.substr(26)));
  }
  EXPECT_GE(notices, 1);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.front(), 1);     // the segment on its way is not dropped
  EXPECT_EQ(kept.back(), n - 1);  // the newest lines are kept
  EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
  EXPECT_EQ(std::adjacent_find(kept.begin(), kept.end()), kept.end());  // no line twice
  // The notices count exactly the lines and bytes that are missing.
  EXPECT_EQ(dropped_lines + kept.size(), static_cast<uint64_t>(n - 1));
  uint64_t missing_bytes = 0;
  for (int i = 1, k = 0; i < n; ++i) {
    if (k < static_cast<int>(kept.size()) && kept[k] == i) {
      ++k;
    } else {
      missing_bytes += numbered(i).size();
    }
  }
  EXPECT_EQ(dropped_bytes, missing_bytes);
}

TEST_F(SpoolTest, ReopenedSpoolSendsEveryUnacknowledgedLineAndDropsAPartLine) {
  Limits l;
  l.segment = 300;
  l.chunk = 120;
  std::vector<std::string> sent;
  {
    auto b = create(l);
    for (int i = 0; i < 40; ++i) b->Add(numbered(i));
    for (int k = 0; k < 5; ++k) {
      LogChunk c = b->Take();
      sent.push_back(c.text);
      b->Ack(c);
    }
  }  // the runner is gone; its files stay
  // A line the killed runner was writing when it died.
  auto names = files();
  std::sort(names.begin(), names.end());
  {
    std::ofstream f(dir_ + "/" + names.back(), std::ios::app);
    f << "2026-01-01T00:00:00Z\tcut sh";
  }
  auto b = LogBuffer::Reopen(dir_, l);
  ASSERT_TRUE(b) << b.error().Message();
  std::string rest;
  for (const auto& c : drainAll(**b)) rest += c;
  std::string sent_text;
  for (const auto& c : sent) sent_text += c;
  std::string all;
  for (int i = 0; i < 40; ++i) all += numbered(i);
  // What follows the acknowledged part arrives whole; a partly
  // acknowledged segment may be sent again, never a line skipped.
  ASSERT_TRUE(all.starts_with(sent_text));
  std::string unacked = all.substr(sent_text.size());
  ASSERT_TRUE(rest.ends_with(unacked)) << rest;
  EXPECT_TRUE(sent_text.ends_with(rest.substr(0, rest.size() - unacked.size())));
  EXPECT_EQ(rest.find("cut sh"), std::string::npos);
}

TEST_F(SpoolTest, ReopenedSpoolStartsRightAfterTheLastAcknowledgedLine) {
  Limits l;
  l.segment = 300;
  l.chunk = 120;
  std::string all, sent;
  {
    auto b = create(l);
    for (int i = 0; i < 40; ++i) {
      b->Add(numbered(i));
      all += numbered(i);
    }
    // Seven chunks end inside a segment, not at its end.
    for (int k = 0; k < 7; ++k) {
      LogChunk c = b->Take();
      ASSERT_FALSE(c.text.empty());
      sent += c.text;
      b->Ack(c);
    }
    LogChunk in_flight = b->Take();  // posted, never answered
    ASSERT_FALSE(in_flight.text.empty());
  }  // the runner is killed
  ASSERT_LT(sent.size(), all.size());
  auto b = LogBuffer::Reopen(dir_, l);
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_EQ((*b)->Unsent(), all.size() - sent.size());
  std::string rest;
  for (const auto& c : drainAll(**b)) rest += c;
  EXPECT_EQ(sent + rest, all);  // nothing acknowledged goes again, nothing is skipped
}

TEST_F(SpoolTest, ReopenRemovesSegmentsAcknowledgedWholeBeforeTheKill) {
  Limits l;
  l.segment = 100;  // about three lines per segment
  std::string all;
  {
    auto b = create(l);
    for (int i = 0; i < 30; ++i) {
      b->Add(numbered(i));
      all += numbered(i);
    }
  }
  auto names = segmentFiles();
  std::sort(names.begin(), names.end());
  ASSERT_GE(names.size(), 5u);
  // The record says the third segment's first line was accepted; the
  // runner died before it removed the two segments before it.
  uint64_t seq = std::stoull(names[2].substr(0, names[2].size() - 4));
  std::string before;
  for (size_t i = 0; i < 2; ++i) before += *sys::ReadFile(dir_ + "/" + names[i]);
  std::string third = *sys::ReadFile(dir_ + "/" + names[2]);
  uint64_t first_line = third.find('\n') + 1;
  ASSERT_TRUE(sys::WriteFile(dir_ + "/acked", EncodePosition({seq, first_line}), 0600).ok());
  auto b = LogBuffer::Reopen(dir_, l);
  ASSERT_TRUE(b) << b.error().Message();
  std::string rest;
  for (const auto& c : drainAll(**b)) rest += c;
  EXPECT_EQ(before + third.substr(0, first_line) + rest, all);
  auto left = segmentFiles();
  EXPECT_EQ(std::count(left.begin(), left.end(), names[0]), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), names[1]), 0);
}

TEST_F(SpoolTest, AGarbledAcknowledgementSendsEverySegmentAgainFromItsStart) {
  Limits l;
  l.segment = 300;
  l.chunk = 120;
  std::string all;
  {
    auto b = create(l);
    for (int i = 0; i < 20; ++i) {
      b->Add(numbered(i));
      all += numbered(i);
    }
    LogChunk c = b->Take();
    b->Ack(c);
  }
  std::string record = *sys::ReadFile(dir_ + "/acked");
  ASSERT_EQ(DecodePosition(record).has_value(), true);
  record[7] = record[7] == '9' ? '8' : '9';  // a torn or garbled write
  ASSERT_TRUE(sys::WriteFile(dir_ + "/acked", record, 0600).ok());
  auto b = LogBuffer::Reopen(dir_, l);
  ASSERT_TRUE(b) << b.error().Message();
  std::string rest;
  for (const auto& c : drainAll(**b)) rest += c;
  EXPECT_EQ(rest, all);
}

// A writer far ahead of the disk waits at the memory bound; a reader
// taking and acknowledging meanwhile gets every line once, in order.
TEST_F(SpoolTest, AWriterAheadOfTheDiskWaitsAtTheBoundAndLosesNothing) {
  Limits l;
  l.segment = 64 << 10;
  l.chunk = 16 << 10;
  l.batch = 1 << 10;
  l.memory = 4 << 10;  // a few dozen lines
  auto b = create(l);
  const int n = 100000;
  std::thread writer([&] {
    for (int i = 0; i < n; ++i) b->Add(numbered(i));
  });
  std::string got;
  const size_t want = static_cast<size_t>(n) * numbered(0).size();
  for (int guard = 0; guard < 10000000 && got.size() < want; ++guard) {
    LogChunk c = b->Take();
    got += c.text;
    b->Ack(c);
  }
  writer.join();
  for (const auto& c : drainAll(*b)) got += c;
  std::string all;
  for (int i = 0; i < n; ++i) all += numbered(i);
  EXPECT_EQ(got == all, true) << "got " << got.size() << " bytes of " << all.size();
  EXPECT_TRUE(b->Drained());
}

// Take() reads a segment file without the spool's lock: while one Take()
// is inside its read of a large front segment, the job's lines go on
// into memory and to the files, past the memory bound (so the writer must
// have run), into that same segment and into new ones; afterwards every
// line arrives once, in order.
TEST_F(SpoolTest, LinesGoOnToTheFilesWhileATakeReads) {
  Limits l;
  l.segment = 1 << 20;
  l.chunk = 64 << 10;
  l.batch = 4 << 10;
  l.memory = 16 << 10;
  auto b = create(l);
  std::string all;
  int i = 0;
  for (; all.size() < (512 << 10); ++i) {
    b->Add(numbered(i));
    all += numbered(i);
  }
  b->Flush();

  base::Mutex mu;
  base::CondVar changed;
  bool reading = false, go_on = false, gave_up = false;
  b->SetReadHook([&] {
    base::MutexLock lock(mu);
    if (reading) return;  // the first read only
    reading = true;
    changed.notify_all();
    // A guard against a hung test: a Take() that holds the spool's lock
    // here keeps the lines below from going in, and gives up at last.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!go_on) {
      if (changed.wait_until(lock, until) == std::cv_status::timeout) {
        gave_up = true;
        return;
      }
    }
  });
  LogChunk first;
  std::thread taker([&] { first = b->Take(); });
  {
    base::MutexLock lock(mu);
    while (!reading) changed.wait(lock);
  }
  // 2 MiB: the rest of the front segment, then new ones.
  for (const size_t end = all.size() + (2 << 20); all.size() < end; ++i) {
    b->Add(numbered(i));
    all += numbered(i);
  }
  b->Flush();
  EXPECT_EQ(b->Unsent(), all.size());  // all of it in the files, nothing sent yet
  {
    base::MutexLock lock(mu);
    go_on = true;
    changed.notify_all();
  }
  taker.join();
  {
    base::MutexLock lock(mu);
    EXPECT_FALSE(gave_up) << "the lines waited for the read";
  }
  EXPECT_EQ(first.text, all.substr(0, first.text.size()));
  EXPECT_EQ(first.text.size(), l.chunk - l.chunk % numbered(0).size());
  EXPECT_TRUE(first.behind);
  b->Ack(first);
  std::string got = first.text;
  for (const auto& c : drainAll(*b)) got += c;
  EXPECT_EQ(got == all, true) << "got " << got.size() << " bytes of " << all.size();
  EXPECT_TRUE(b->Drained());
  EXPECT_LE(segmentFiles().size(), 1u);  // the segments read went once acknowledged
}

// Lines reach the segment files on their own, without a Take() or a
// Flush(), so that a runner killed a moment later still has them.
TEST_F(SpoolTest, LinesReachTheFilesWithoutBeingAskedFor) {
  auto b = create({});
  b->Add(numbered(1));
  uint64_t total = 0;
  for (int i = 0; i < 1000 && total == 0; ++i) {  // gives up after ten seconds
    files(&total);
    if (total == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(total, numbered(1).size());
}

// Destroying the spool writes what was still in memory.
TEST_F(SpoolTest, ClosingWritesWhatWasStillInMemory) {
  std::string all;
  {
    auto b = create({});
    for (int i = 0; i < 1000; ++i) {
      b->Add(numbered(i));
      all += numbered(i);
    }
  }
  auto b = LogBuffer::Reopen(dir_, {});
  ASSERT_TRUE(b) << b.error().Message();
  std::string got;
  for (const auto& c : drainAll(**b)) got += c;
  EXPECT_EQ(got, all);
}

TEST(PositionTest, RecordsRoundTripAndDamagedOnesDoNotDecode) {
  for (Position p : {Position{1, 0}, Position{12345678, 8 << 20}, Position{~uint64_t{0} >> 1, 77}}) {
    std::string r = EncodePosition(p);
    EXPECT_EQ(r.size(), kPositionSize);
    EXPECT_EQ(DecodePosition(r), p) << r;
  }
  const std::string good = EncodePosition({42, 1000});
  std::string flipped = good;
  flipped[good.find("1000")] = '2';
  std::string longer = good.substr(0, kPositionSize - 1) + " \n";
  const std::vector<std::string> bad = {
      "",
      good.substr(0, kPositionSize - 1),  // cut short
      longer,
      flipped,  // the check value no longer matches
      std::string(kPositionSize, '\0'),
      std::string(kPositionSize - 1, ' ') + "\n",
  };
  for (const auto& r : bad) EXPECT_FALSE(DecodePosition(r).has_value()) << r;
}

TEST_F(SpoolTest, FilesArePrivateAndDiscardRemovesThem) {
  auto b = create({});
  b->Add(numbered(1));
  b->Flush();
  auto names = files();
  ASSERT_EQ(names.size(), 1u);
#if !defined(_WIN32)  // Windows keeps access rights in an ACL, not in the mode bits
  struct stat st {};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((root_ + "/spool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir_ + "/" + names[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  b->Discard();
  EXPECT_TRUE(files().empty());
  b->Add(numbered(2));
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(b->Drained());
  EXPECT_EQ(b->Take().text, "");
}

TEST_F(SpoolTest, CreateEmptiesWhatWasLeftInTheDirectory) {
  ASSERT_TRUE(sys::MkdirAll(dir_, 0700).ok());
  ASSERT_TRUE(sys::WriteFile(dir_ + "/00000001.log", numbered(99), 0600).ok());
  auto b = create({});
  EXPECT_TRUE(b->Drained());
  b->Add(numbered(1));
  EXPECT_EQ(drainAll(*b), std::vector<std::string>{numbered(1)});
}

TEST_F(SpoolTest, LinesThatCannotBeWrittenAreReportedWhereTheyWentMissing) {
  VANTREL_SKIP_ON_WINDOWS(
      "the spool directory is removed under the open segment file, which Windows refuses");
  Limits l;
  l.segment = 10;  // every line starts a new segment file
  auto b = create(l);
  b->Add(numbered(1));
  LogChunk c = b->Take();
  b->Ack(c);
  ASSERT_TRUE(sys::RemoveAll(dir_).ok());  // the next segment cannot be created
  b->Add(numbered(2));
  b->Add(numbered(3) + numbered(4));
  b->Flush();
  ASSERT_TRUE(sys::MkdirAll(dir_, 0700).ok());
  b->Add(numbered(5));
  auto chunks = drainAll(*b);
  ASSERT_EQ(chunks.size(), 1u);
  std::regex want(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\t\[runner: 3 lines \(96 bytes\) of this log were lost here: writing them )"
      R"(to the runner's log spool failed: create \S+/0000000\d\.log: no such file or directory\]\n)"
      "2026-01-01T00:00:00Z\tline 00005\n$");
  EXPECT_TRUE(std::regex_match(chunks[0], want)) << chunks[0];
  EXPECT_TRUE(b->Drained());
}

TEST(SpoolLimitsTest, DefaultsAndBounds) {
  struct Case {
    int64_t mb;
    uint64_t limit, segment;
  } cases[] = {
      {0, 1024ull << 20, 8 << 20},
      {-5, 1024ull << 20, 8 << 20},
      {1, 1 << 20, 128 << 10},
      {64, 64ull << 20, 8 << 20},
      {INT64_MAX, (1ull << 30) << 20, 8 << 20},
  };
  for (const auto& tc : cases) {
    Limits l = SpoolLimits(tc.mb);
    EXPECT_EQ(l.limit, tc.limit) << tc.mb;
    EXPECT_EQ(l.segment, tc.segment) << tc.mb;
    EXPECT_EQ(l.chunk, size_t{1} << 20);
  }
}

}  // namespace
}  // namespace vantrel::spool
