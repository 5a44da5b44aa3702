// Whole runs against unusual inputs and environments: special files as the
// input, permissions that refuse the input or the output's folder. The rows
// of docs/robustness.md that other suites do not already cover.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "fixtures/harness.h"
#include "run/run.h"

namespace {

const std::string kUsage = sonvix::usage_text;

struct Case {
  const char* name;
  std::function<void(const fx::TempDir&)> setup;
  std::string shell;  // what runs the program: "exec", or a prefix to it
  std::vector<std::string> args;
  bool unprivileged;  // permissions must apply, so not as root
  int status;
  std::string out, err;
  std::string must_not_exist;  // the output's path in the folder
};

std::string quoted(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += " '" + a + "'";
  return s;
}

}  // namespace

TEST(Robustness, SpecialInputsAndRefusedPermissions) {
  // Root passes every permission check; an unprivileged user does not.
  const bool root = geteuid() == 0;
  const std::string as_nobody = "exec setpriv --reuid=65534 --regid=65534 --clear-groups";
  const Case cases[] = {
      {"input is a FIFO without a writer",
       [](const fx::TempDir& d) { ASSERT_EQ(mkfifo(d.file("in.fifo").c_str(), 0600), 0); },
       // The guard turns a hang into a failure (status 124) instead of a stuck suite.
       "exec timeout 60", {"in.fifo", "out.wav"}, false, 2, "", kUsage, "out.wav"},
      {"input is a FIFO with a writer",
       [](const fx::TempDir& d) { ASSERT_EQ(mkfifo(d.file("in.fifo").c_str(), 0600), 0); },
       "exec 3<>in.fifo; exec timeout 60", {"in.fifo", "out.wav"}, false, 2, "", kUsage, "out.wav"},
      {"input is an empty character device", [](const fx::TempDir&) {}, "exec", {"/dev/null", "out.wav"},
       false, 3, "", kUsage, "out.wav"},
      {"input without read permission",
       [](const fx::TempDir& d) {
         d.write("in.raw", fx::noise(200));
         chmod(d.file("in.raw").c_str(), 0);
       },
       as_nobody, {"in.raw", "out.wav"}, true, 1, "Input file not found, aborting...\n", "", "out.wav"},
      {"output in a read-only folder",
       [](const fx::TempDir& d) {
         d.write("in.raw", fx::noise(200));
         ASSERT_EQ(mkdir(d.file("ro").c_str(), 0555), 0);
       },
       as_nobody, {"in.raw", "ro/out.wav"}, true, 255, "", "sonvix: cannot create ro/out.wav: Permission denied\n",
       "ro/out.wav"},
      {"output name is a folder",
       [](const fx::TempDir& d) {
         d.write("in.raw", fx::noise(200));
         ASSERT_EQ(mkdir(d.file("out.wav").c_str(), 0755), 0);
       },
       "exec", {"in.raw", "out.wav"}, false, 5, "", "File out.wav exists, will not overwrite\n", "out.wav/out.wav"},
  };
  for (const auto& c : cases) {
    if (c.unprivileged && root && !fx::have_tool("setpriv")) {
      ADD_FAILURE() << c.name << ": running as root and setpriv is not installed";
      continue;
    }
    fx::TempDir d;
    c.setup(d);
    std::string command = c.shell;
    if (c.unprivileged) {
      // The other user must reach the folder; as that user already, no prefix.
      chmod(d.path().c_str(), 0777);
      if (!root) command = "exec";
    }
    auto r = fx::run_shell(command + " \"$SONVIX\"" + quoted(c.args), d.path());
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_FALSE(fx::file_exists(d.file(c.must_not_exist))) << c.name;
  }
}
