// The output's life: written without its name, and given the name only when
// complete, on every route a system may take.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "fixtures/child_run.h"
#include "fixtures/harness.h"
#include "run/io.h"
#include "sonvix/sonvix.h"

using fx::Bytes;
using sonvix::OutputRoute;

namespace {

struct Route {
  const char* name;
  OutputRoute route;
} const kRoutes[] = {
    {"nameless file", OutputRoute::usual},
    {"hidden name", OutputRoute::hidden},
    {"nameless file copied to a hidden name", OutputRoute::copied},
};

sonvix::TextSink into(std::string& s) {
  return {[](void* to, const char* text, std::size_t size) {
            static_cast<std::string*>(to)->append(text, size);
          },
          &s};
}

bool all_hidden(const std::vector<std::string>& names) {
  for (const auto& n : names) {
    if (n.rfind(".sonvix-", 0) != 0) return false;
  }
  return true;
}

}  // namespace

TEST(OutputFile, NamedOnlyWhenPublished) {
  const Bytes data = fx::noise(100000, 3);
  const mode_t old_mask = umask(027);
  for (const Route& r : kRoutes) {
    fx::TempDir d;
    const std::string name = d.file("out.wav");
    std::string err;
    {
      sonvix::OutputFile f(r.route);
      ASSERT_EQ(f.create(name.c_str(), into(err)), 0) << r.name << ": " << err;
      // Through the stream and straight to the descriptor, as runs write.
      ASSERT_EQ(std::fwrite(data.data(), 1, 1000, f.stream()), 1000u);
      ASSERT_EQ(std::fflush(f.stream()), 0);
      ASSERT_EQ(write(fileno(f.stream()), data.data() + 1000, data.size() - 1000),
                static_cast<ssize_t>(data.size() - 1000));
      EXPECT_FALSE(fx::file_exists(name)) << r.name;
      const auto before = fx::folder_entries(d.path());
      EXPECT_EQ(before.size(), r.route == OutputRoute::hidden ? 1u : 0u) << r.name;
      EXPECT_TRUE(all_hidden(before)) << r.name;
      ASSERT_EQ(f.publish(into(err)), 0) << r.name << ": " << err;
      EXPECT_TRUE(f.published()) << r.name;
    }
    EXPECT_EQ(fx::read_file(name), data) << r.name;
    EXPECT_EQ(fx::folder_entries(d.path()), std::vector<std::string>{"out.wav"}) << r.name;
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << r.name << ": mode 0666 less the umask";
    EXPECT_EQ(err, "") << r.name;
  }
  umask(old_mask);
}

TEST(OutputFile, DroppedUnlessPublished) {
  for (const Route& r : kRoutes) {
    fx::TempDir d;
    const std::string name = d.file("out.wav");
    std::string err;
    {
      sonvix::OutputFile f(r.route);
      ASSERT_EQ(f.create(name.c_str(), into(err)), 0) << r.name;
      std::fputs("ours", f.stream());
    }
    EXPECT_EQ(fx::folder_entries(d.path()), std::vector<std::string>{}) << r.name;

    // A file that appears at the name before the link stays as it is.
    sonvix::OutputFile f(r.route);
    ASSERT_EQ(f.create(name.c_str(), into(err)), 0) << r.name;
    std::fputs("ours", f.stream());
    d.write("out.wav", {'t', 'h', 'e', 'i', 'r', 's'});
    EXPECT_EQ(f.publish(into(err)), sonvix::STATUS_EXISTS) << r.name;
    EXPECT_FALSE(f.published()) << r.name;
    EXPECT_EQ(err, "File " + name + " exists, will not overwrite\n") << r.name;
    EXPECT_EQ(fx::read_file(name), (Bytes{'t', 'h', 'e', 'i', 'r', 's'})) << r.name;
    EXPECT_EQ(fx::folder_entries(d.path()), std::vector<std::string>{"out.wav"}) << r.name;
    err.clear();
  }
}

TEST(OutputFile, FailedWriteLeavesNothing) {
  // A file size limit with SIGXFSZ ignored, as `trap '' XFSZ; ulimit -f 20`
  // sets it; with -a the blocks wait in the stream's buffer and fail at its
  // flush, which must still read as a failed write.
  for (const Route& r : kRoutes) {
    for (bool adpcm : {false, true}) {
      fx::TempDir d;
      d.write("in.raw", fx::noise(100000, 4));
      ASSERT_EQ(mkdir(d.file("out").c_str(), 0755), 0);
      const auto run = fx::run_conversion_in_child({r.route, "in.raw", "out/o.wav", adpcm, 20 * 1024},
                                                   d.path());
      EXPECT_EQ(run.status, 255) << r.name << (adpcm ? " -a" : "");
      EXPECT_EQ(run.err, "sonvix: error writing out/o.wav: File too large\n") << r.name << (adpcm ? " -a" : "");
      EXPECT_EQ(fx::folder_entries(d.file("out")), std::vector<std::string>{}) << r.name << (adpcm ? " -a" : "");
    }
  }
}

TEST(OutputFile, NameTakenWhileTheRunGoesOnIsLeftAlone) {
  // The run is stopped once its file is open in the folder, another file
  // takes the name, and the run goes on to its end.
  fx::TempDir d;
  d.write("in.raw", fx::noise(16'000'000, 5));
  ASSERT_EQ(mkdir(d.file("out").c_str(), 0755), 0);
  const Bytes theirs{'t', 'h', 'e', 'i', 'r', 's'};
  for (const Route& r : kRoutes) {
    fx::Child child = fx::start_conversion({r.route, "in.raw", "out/o.wav", true}, d.path());
    const bool open = fx::wait_for_file_in(child.pid, d.file("out"), 30);
    kill(child.pid, SIGSTOP);
    const int fd = open ? ::open(d.file("out/o.wav").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644) : -1;
    if (fd >= 0) {
      EXPECT_EQ(write(fd, theirs.data(), theirs.size()), 6);
      close(fd);
    }
    kill(child.pid, SIGCONT);
    const auto run = fx::finish(child);
    ASSERT_TRUE(open) << r.name << ": the run never opened its file";
    ASSERT_GE(fd, 0) << r.name << ": the run was done before the name could be taken";
    EXPECT_EQ(run.status, 5) << r.name;
    EXPECT_EQ(run.err, "File out/o.wav exists, will not overwrite\n") << r.name;
    EXPECT_EQ(fx::read_file(d.file("out/o.wav")), theirs) << r.name;
    EXPECT_EQ(fx::folder_entries(d.file("out")), std::vector<std::string>{"o.wav"}) << r.name;
    unlink(d.file("out/o.wav").c_str());
  }
}

TEST(OutputFile, FailedWriteIsNotReportedAsCreated) {
  fx::TempDir d;
  const std::string in = d.write("in.raw", fx::noise(100000, 6));
  const std::string out = d.file("out.wav");
  // A limit for this call only: the soft limit, which can be raised again.
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit lim = old;
  lim.rlim_cur = 20 * 1024;
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &lim);
  sonvix_result result{};
  const int status = sonvix_convert(in.c_str(), out.c_str(), nullptr, {}, {}, &result);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(status, SONVIX_STATUS_OUTPUT);
  EXPECT_FALSE(result.output_created);
  EXPECT_EQ(fx::folder_entries(d.path()), std::vector<std::string>{"in.raw"});
}
