// sonvix-batch on a cluster made of this machine: a Slurm array of four
// tasks of --shard slurm, with one task cancelled midway and requeued, and
// GNU parallel over a real sshd with two "hosts". Each does what one run
// does. The daemons listen on loopback ports, keep their keys, state and
// logs in a temporary folder, and are stopped by their PIDs at the end.
#include <gtest/gtest.h>

#ifdef SONVIX_BATCH_BIN

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "batch_support.h"

namespace {

using namespace batch_support;

// The tool's full name, from PATH or the system's sbin, or "".
std::string tool(const std::string& name) {
  const auto r = fx::run_shell("command -v '" + name + "' || ls /usr/sbin/" + name + " /sbin/" + name + " 2>/dev/null",
                               "/");
  const std::string path = r.out.substr(0, r.out.find('\n'));
  return r.status == 0 && !path.empty() && path[0] == '/' ? path : "";
}

std::string last_lines(const std::string& file, int n = 15) {
  return fx::run_shell("tail -n " + std::to_string(n) + " " + quote(file) + " 2>&1", "/").out;
}

// Asks again until `ready` says yes, for at most `seconds`: daemons and
// jobs take their time, and a limit keeps a broken set-up from hanging.
bool wait_for(const std::function<bool()>& ready, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// A loopback port that was free a moment ago.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

// A daemon run in the foreground, its output in `log`, stopped by its PID.
class Daemon {
 public:
  Daemon(const std::vector<std::string>& argv, const std::string& log) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);  // the test's own signals stay the test's
      if (!std::freopen(log.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0) _exit(126);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~Daemon() { stop(); }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  bool running() {
    if (pid_ <= 0) return false;
    int ws = 0;
    if (waitpid(pid_, &ws, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }
  void stop() {
    if (!running()) return;
    kill(pid_, SIGTERM);
    if (!wait_for([&] { return !running(); }, 20)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

std::string host_name() {
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  std::string h = host;
  return h.substr(0, h.find('.'));
}

std::string user_name() {
  const std::string out = fx::run_shell("id -un", "/").out;
  return out.substr(0, out.find('\n'));
}

std::size_t lines_in(const std::string& file) {
  if (!fx::file_exists(file)) return 0;
  const Bytes b = fx::read_file(file);
  return static_cast<std::size_t>(std::count(b.begin(), b.end(), '\n'));
}

// The summary at the end of what a run printed, its time taken left out.
std::string summary_part(const std::string& err) {
  const std::size_t at = err.rfind("sonvix-batch: ");
  std::string s = at == std::string::npos ? err : err.substr(at);
  return std::regex_replace(s, std::regex("^(sonvix-batch: [0-9]+ files?) in [0-9.:]+( s)?"), "$1 in T");
}

Json without_elapsed(Json j) {
  j.erase("elapsed");
  return j;
}

// The shards' reports against one run's: every input in exactly one of
// them, with one run's outcome (never "exists", unless `resumed` allows it
// for those inputs), and the shards' outputs byte for byte one run's.
void expect_one_run(const std::vector<std::string>& reports, const ReportLines& single, const std::string& outputs,
                    const std::string& single_outputs, const std::set<std::string>& resumed = {}) {
  std::map<std::string, Json> merged;
  for (const std::string& file : reports) {
    for (const auto& [input, j] : read_report(file)) {
      EXPECT_EQ(merged.count(input), 0u) << input << " in two shards";
      merged[input] = j;
    }
  }
  ASSERT_EQ(merged.size(), single.files.size());
  for (const auto& [input, j] : single.files) {
    ASSERT_EQ(merged.count(input), 1u) << input;
    EXPECT_EQ(merged[input]["outcome"], resumed.count(input) ? Json("exists") : j["outcome"]) << input;
  }
  const auto made = files_below(outputs);
  EXPECT_EQ(made, files_below(single_outputs));
  for (const std::string& rel : made) {
    EXPECT_TRUE(fx::read_file(outputs + "/" + rel) == fx::read_file(single_outputs + "/" + rel)) << rel;
  }
}

// A single-node Slurm cluster: munged, slurmctld and slurmd of this machine,
// their configuration, keys, state and logs in `dir`.
class Cluster {
 public:
  explicit Cluster(const fx::TempDir& dir) : dir_(dir) {}
  ~Cluster() {
    // Jobs left by a failed check first, then the daemons.
    for (const std::string& job : jobs_) fx::run_shell("scancel " + job + " 2>/dev/null", dir_.path());
    if (slurmd_ && slurmd_->running()) wait_for([&] { return idle(); }, 20);
    slurmd_.reset();
    slurmctld_.reset();
    munged_.reset();
  }

  // "" once the cluster takes jobs; else why it could not be started.
  std::string start() {
    const std::string& d = dir_.path();
    // munged wants the folder of its socket open to everyone.
    chmod(d.c_str(), 0755);
    const auto key = fx::run_shell("head -c 1024 /dev/urandom > munge.key && chmod 600 munge.key", d);
    if (key.status != 0) return "cannot make a munge key: " + key.err;
    munged_ = std::make_unique<Daemon>(
        std::vector<std::string>{tool("munged"), "-F", "--socket=" + d + "/munge.sock", "--key-file=" + d + "/munge.key",
                                 "--pid-file=" + d + "/munged.pid", "--seed-file=" + d + "/munged.seed",
                                 "--log-file=" + d + "/munged.log"},
        d + "/munged.out");
    if (!wait_for([&] { return fx::file_exists(d + "/munge.sock") || !munged_->running(); }, 30) ||
        !munged_->running()) {
      return "munged did not start:\n" + last_lines(d + "/munged.out");
    }

    const auto node = fx::run_shell(quote(tool("slurmd")) + " -C", d);
    const std::string node_line = node.out.substr(0, node.out.find('\n'));
    if (node.status != 0 || node_line.rfind("NodeName=", 0) != 0) return "slurmd -C says nothing of this machine: " + node.err;
    const std::string host = host_name();
    const std::string resources = node_line.substr(node_line.find(' '));
    std::ofstream conf(d + "/slurm.conf");
    conf << "ClusterName=sonvixtest\n"
         << "SlurmctldHost=" << host << "(127.0.0.1)\n"
         << "SlurmctldPort=" << free_port() << "\n"
         << "SlurmdPort=" << free_port() << "\n"
         << "SlurmUser=" << user_name() << "\n"
         << "AuthType=auth/munge\nCredType=cred/munge\n"
         << "AuthInfo=socket=" << d << "/munge.sock\n"
         << "StateSaveLocation=" << d << "/state\nSlurmdSpoolDir=" << d << "/spool\n"
         << "SlurmctldPidFile=" << d << "/slurmctld.pid\nSlurmdPidFile=" << d << "/slurmd.pid\n"
         << "SlurmctldLogFile=" << d << "/slurmctld.log\nSlurmdLogFile=" << d << "/slurmd.log\n"
         << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
         << "SelectType=select/cons_tres\nSelectTypeParameters=CR_Core\n"
         << "AccountingStorageType=accounting_storage/none\nJobAcctGatherType=jobacct_gather/none\n"
         << "JobCompType=jobcomp/none\nMpiDefault=none\nSwitchType=switch/none\n"
         << "ReturnToService=2\nKillWait=2\nMinJobAge=600\n"
         << "NodeName=" << host << resources << " NodeAddr=127.0.0.1 State=UNKNOWN\n"
         << "PartitionName=test Nodes=" << host << " Default=YES MaxTime=INFINITE State=UP\n";
    conf.close();
    std::filesystem::create_directories(d + "/state");
    std::filesystem::create_directories(d + "/spool");
    // The daemons and the commands find the configuration by SLURM_CONF.
    setenv("SLURM_CONF", (d + "/slurm.conf").c_str(), 1);
    slurmctld_ = std::make_unique<Daemon>(std::vector<std::string>{tool("slurmctld"), "-D", "-i"}, d + "/slurmctld.out");
    slurmd_ = std::make_unique<Daemon>(std::vector<std::string>{tool("slurmd"), "-D", "-N", host}, d + "/slurmd.out");
    if (!wait_for([&] { return idle() || !slurmctld_->running() || !slurmd_->running(); }, 60) || !idle()) {
      return "the Slurm daemons did not come up:\nslurmctld: " + last_lines(d + "/slurmctld.out", 8) +
             "slurmd: " + last_lines(d + "/slurmd.out", 8);
    }
    return "";
  }

  bool idle() {
    const auto r = fx::run_shell("sinfo -h -o %t 2>/dev/null", dir_.path());
    return r.status == 0 && r.out == "idle\n";
  }

  // Submits `script` as an array of tasks 0 to 3; returns the job's ID.
  std::string submit(const std::string& script, const std::string& work) {
    const auto r = fx::run_shell("sbatch --parsable --array=0-3 -D " + quote(work) + " -o " + quote(work + "/task-%a.out") +
                                     " " + quote(script),
                                 work);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string job = r.out.substr(0, r.out.find_first_of(";\n"));
    jobs_.push_back(job);
    return job;
  }

  // Waits until no task of `job` is pending or running.
  bool wait_job(const std::string& job) {
    return wait_for(
        [&] {
          const auto r = fx::run_shell("squeue -h -j " + job + " -o %i", dir_.path());
          return r.status == 0 && r.out.empty();
        },
        300);
  }

  std::string slurm(const std::string& command) {
    const auto r = fx::run_shell(command, dir_.path());
    EXPECT_EQ(r.status, 0) << command << ": " << r.err;
    return r.out;
  }

 private:
  const fx::TempDir& dir_;
  std::unique_ptr<Daemon> munged_, slurmctld_, slurmd_;
  std::vector<std::string> jobs_;
};

std::string job_script(const std::string& body) { return "#!/bin/sh\n" + body; }

}  // namespace

// Four tasks of --shard slurm over the batch tree: together one run, no file
// converted twice, and --summarize over their reports one run's summary.
// Then over a larger tree, task 2 is cancelled once it is under way (its
// report goes into a pipe that is read no further than its first record,
// so that it cannot finish), and requeued: it converts only what it had not,
// and the tree ends as one run's.
TEST(Cluster, SlurmArrayEqualsOneRun) {
  for (const char* t : {"munged", "slurmctld", "slurmd", "sbatch", "squeue", "scancel", "scontrol", "sinfo"}) {
    if (tool(t).empty()) GTEST_SKIP() << "Slurm is not installed (slurm-wlm, munge): no " << t;
  }
  // slurmd starts each task as its user, which only root may do.
  if (geteuid() != 0) GTEST_SKIP() << "slurmd runs jobs only as root, and this test runs as a user";
  Tree t;
  fx::TempDir dir;
  Cluster cluster(dir);
  const std::string why = cluster.start();
  if (!why.empty()) GTEST_SKIP() << "no Slurm cluster on this machine: " << why;
  const std::string bin = quote(SONVIX_BATCH_BIN);

  const std::string& top = t.dir.path();
  // One run first, at the shards' output name, so that its records name the
  // same outputs; then its outputs move aside.
  const auto one = batch({t.root, "-o", "shards", "--report", "single.jsonl", "-j", "2"}, top);
  ASSERT_EQ(one.status, 1) << one.err;
  std::filesystem::rename(t.dir.file("shards"), t.dir.file("single"));
  const ReportLines single = read_report_lines(t.dir.file("single.jsonl"));

  fx::write_file(t.dir.file("job.sh"), text(job_script("exec " + bin + " --shard slurm -j 2 -q " + quote(t.root) +
                                                       " -o shards --report rep-$SLURM_ARRAY_TASK_ID.jsonl\n")));
  const std::string job = cluster.submit(t.dir.file("job.sh"), top);
  ASSERT_TRUE(cluster.wait_job(job)) << "the array did not end";
  std::vector<std::string> reports;
  for (int k = 0; k < 4; ++k) {
    reports.push_back(t.dir.file("rep-" + std::to_string(k) + ".jsonl"));
    ASSERT_TRUE(fx::file_exists(reports.back())) << last_lines(t.dir.file("task-" + std::to_string(k) + ".out"));
    const ReportLines rep = read_report_lines(reports.back());
    EXPECT_EQ(rep.run["shard"], (Json{{"index", k}, {"count", 4}, {"by", "count"}}));
  }
  expect_one_run(reports, single, t.dir.file("shards"), t.dir.file("single"));
  const auto s = batch({"--summarize", reports[0], reports[1], reports[2], reports[3], "--report", "joined.jsonl"}, top);
  EXPECT_EQ(s.status, one.status) << s.err;
  EXPECT_EQ(summary_part(s.err), summary_part(one.err));
  EXPECT_EQ(without_elapsed(read_report_lines(t.dir.file("joined.jsonl")).summary), without_elapsed(single.summary));

  // The larger tree, and one run over it.
  fx::TempDir big;
  for (int i = 0; i < 12; ++i) std::filesystem::create_directories(big.file("archive/" + std::to_string(i)));
  for (int i = 0; i < 2400; ++i) {
    big.write("archive/" + std::to_string(i % 12) + "/" + std::to_string(i) + ".au",
              au_noise(400, static_cast<std::uint32_t>(i)));
  }
  const std::string archive = quote(big.file("archive"));
  const auto big_one = batch({big.file("archive"), "-o", "shards", "--report", "single.jsonl", "-j", "2", "-q"}, big.path());
  ASSERT_EQ(big_one.status, 0) << big_one.err;
  std::filesystem::rename(big.file("shards"), big.file("single"));
  const ReportLines big_single = read_report_lines(big.file("single.jsonl"));
  big.write("stall", {});
  fx::write_file(big.file("job.sh"),
                 text(job_script("if [ \"$SLURM_ARRAY_TASK_ID\" = 2 ] && [ -e stall ]; then\n  " + bin +
                                 " --shard slurm -j 2 -q " + archive +
                                 " -o shards --report - | { head -n 2 > first-records; sleep 600; }\nelse\n  exec " +
                                 bin + " --shard slurm -j 2 -q " + archive +
                                 " -o shards --report rep-$SLURM_ARRAY_TASK_ID.jsonl\nfi\n")));
  const std::string stalled = cluster.submit(big.file("job.sh"), big.path());
  // The run record and the first file's: the task is under way.
  ASSERT_TRUE(wait_for([&] { return lines_in(big.file("first-records")) == 2; }, 120))
      << "task 2 never began: " << last_lines(big.file("task-2.out"));
  cluster.slurm("scancel " + stalled + "_2");
  ASSERT_TRUE(cluster.wait_job(stalled)) << "the array did not end";
  EXPECT_FALSE(fx::file_exists(big.file("rep-2.jsonl")));

  // What task 2 had finished: the outputs that no other task reports.
  std::set<std::string> others;
  for (const int k : {0, 1, 3}) {
    for (const auto& [input, j] : read_report(big.file("rep-" + std::to_string(k) + ".jsonl"))) {
      others.insert(name_field(j, "output").substr(std::string("shards/").size()));
    }
  }
  std::map<std::string, long long> done;  // output and its mtime
  for (const std::string& rel : files_below(big.file("shards"))) {
    if (others.count(rel)) continue;
    struct stat st;
    stat(big.file("shards/" + rel).c_str(), &st);
    done[rel] = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  }
  EXPECT_GT(done.size(), 0u);

  unlink(big.file("stall").c_str());
  cluster.slurm("scontrol requeue " + stalled + "_2");
  // A requeued job waits a while before it may start again; now, here.
  cluster.slurm("scontrol update jobid=" + stalled + "_2 StartTime=now");
  ASSERT_TRUE(cluster.wait_job(stalled)) << "the requeued task did not end";
  ASSERT_TRUE(fx::file_exists(big.file("rep-2.jsonl"))) << last_lines(big.file("task-2.out"));
  const ReportLines again = read_report_lines(big.file("rep-2.jsonl"));
  EXPECT_EQ(again.run["shard"], (Json{{"index", 2}, {"count", 4}, {"by", "count"}}));
  EXPECT_LT(done.size(), again.files.size()) << "task 2 was not cancelled midway";
  std::printf("task 2 had converted %zu of its %zu files when it was cancelled\n", done.size(), again.files.size());
  std::set<std::string> resumed;
  for (const auto& [input, j] : again.files) {
    const std::string rel = name_field(j, "output").substr(std::string("shards/").size());
    if (done.count(rel)) resumed.insert(input);
  }
  EXPECT_EQ(resumed.size(), done.size());
  std::vector<std::string> big_reports;
  for (int k = 0; k < 4; ++k) big_reports.push_back(big.file("rep-" + std::to_string(k) + ".jsonl"));
  expect_one_run(big_reports, big_single, big.file("shards"), big.file("single"), resumed);
  for (const auto& [rel, mtime] : done) {
    struct stat st;
    stat(big.file("shards/" + rel).c_str(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, mtime) << rel << " was written again";
  }
  const auto joined = batch({"--summarize", big_reports[0], big_reports[1], big_reports[2], big_reports[3]}, big.path());
  EXPECT_EQ(joined.status, 0) << joined.err;
  EXPECT_NE(joined.err.find("converted " + std::to_string(big_single.files.size() - done.size()) + ", exists " +
                            std::to_string(done.size())),
            std::string::npos)
      << joined.err;
}

// GNU parallel over sshd: two "hosts", each a key that sshd takes to a
// folder of its own on this machine, run eight shards between them; the
// outputs are one run's, no file is converted twice, and the eight reports
// summarize to one run's summary.
TEST(Cluster, ParallelOverSshEqualsOneRun) {
  for (const char* t : {"sshd", "ssh", "ssh-keygen", "parallel"}) {
    if (tool(t).empty()) GTEST_SKIP() << "no " << t << " (openssh-server, parallel)";
  }
  Tree t;
  fx::TempDir dir;
  const std::string& d = dir.path();
  const auto keys = fx::run_shell("ssh-keygen -q -t ed25519 -N '' -f host_key && ssh-keygen -q -t ed25519 -N '' -f key1 && "
                                  "ssh-keygen -q -t ed25519 -N '' -f key2",
                                  d);
  ASSERT_EQ(keys.status, 0) << keys.err;
  const int port = free_port();
  std::string authorized;
  for (const std::string host : {"host1", "host2"}) {
    std::filesystem::create_directories(d + "/hosts/" + host);
    const Bytes pub = fx::read_file(d + "/" + (host == "host1" ? "key1" : "key2") + ".pub");
    // The command runs in the host's folder, under the user's shell, as
    // sshd would run it there.
    authorized += "command=\"cd " + d + "/hosts/" + host + " && exec \\\"$SHELL\\\" -c \\\"$SSH_ORIGINAL_COMMAND\\\"\" " +
                  std::string(pub.begin(), pub.end());
  }
  fx::write_file(d + "/authorized_keys", text(authorized));
  const std::string user = user_name();
  fx::write_file(d + "/sshd_config",
                 text("ListenAddress 127.0.0.1\nPidFile " + d + "/sshd.pid\nAuthorizedKeysFile " + d +
                      "/authorized_keys\nStrictModes no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                      "UsePAM no\nPermitRootLogin prohibit-password\nAllowUsers " +
                      user + "\nLogLevel ERROR\n"));
  const Bytes host_pub = fx::read_file(d + "/host_key.pub");
  fx::write_file(d + "/known_hosts", text("[127.0.0.1]:" + std::to_string(port) + " " +
                                          std::string(host_pub.begin(), host_pub.end())));
  fx::write_file(d + "/ssh_config",
                 text("Host host1 host2\n  HostName 127.0.0.1\n  Port " + std::to_string(port) + "\n  User " + user +
                      "\n  UserKnownHostsFile " + d + "/known_hosts\n  GlobalKnownHostsFile /dev/null\n"
                      "  StrictHostKeyChecking yes\n  IdentitiesOnly yes\n  BatchMode yes\n  LogLevel ERROR\n"
                      "Host host1\n  IdentityFile " + d + "/key1\nHost host2\n  IdentityFile " + d + "/key2\n"));
  std::vector<std::string> sshd = {tool("sshd"), "-D", "-e", "-f", d + "/sshd_config", "-h", d + "/host_key",
                                   "-p", std::to_string(port)};
  // As root, sshd wants its privilege separation folder, /run/sshd, which
  // only a system's sshd service makes. A private mount namespace gives it
  // one of its own, and the system's /run is left as it is.
  if (geteuid() == 0 && !fx::file_exists("/run/sshd")) {
    std::string command = "mount -t tmpfs tmpfs /run && mkdir -m 755 /run/sshd && exec";
    for (const std::string& a : sshd) command += " " + quote(a);
    sshd = {tool("unshare"), "--mount", "--propagation", "private", "/bin/sh", "-c", command};
  }
  Daemon server(sshd, d + "/sshd.log");
  const std::string ssh = "ssh -F " + quote(d + "/ssh_config");
  if (!wait_for([&] { return fx::run_shell(ssh + " host1 true", d).status == 0 || !server.running(); }, 30) ||
      !server.running()) {
    GTEST_SKIP() << "sshd did not come up on this machine:\n" << last_lines(d + "/sshd.log");
  }

  const std::string& top = t.dir.path();
  const std::string shards = t.dir.file("shards");
  // One run first, at the shards' output name, so that its records name the
  // same outputs; then its outputs move aside.
  const auto one = batch({t.root, "-o", shards, "--report", "single.jsonl", "-j", "2"}, top);
  ASSERT_EQ(one.status, 1) << one.err;
  std::filesystem::rename(shards, t.dir.file("single"));
  const ReportLines single = read_report_lines(t.dir.file("single.jsonl"));
  const auto r = fx::run_shell("seq 0 7 | parallel --will-cite --ssh " + quote(ssh) + " -S 2/host1,2/host2 " +
                                   quote(SONVIX_BATCH_BIN) + " --shard {}/8 -j 2 -o " + quote(shards) + " " +
                                   quote(t.root) + " --report shard-{}.jsonl -q",
                               top);
  // Shards with a refused file or the clash end with 1; parallel counts them.
  EXPECT_NE(r.status, 0) << r.out << r.err;
  EXPECT_LE(r.status, 8) << r.out << r.err;

  std::vector<std::string> reports;
  std::set<std::string> hosts_used;
  for (int k = 0; k < 8; ++k) {
    for (const std::string host : {"host1", "host2"}) {
      const std::string file = d + "/hosts/" + host + "/shard-" + std::to_string(k) + ".jsonl";
      if (!fx::file_exists(file)) continue;
      hosts_used.insert(host);
      reports.push_back(file);
    }
  }
  EXPECT_EQ(hosts_used.size(), 2u);
  ASSERT_EQ(reports.size(), 8u) << r.err;
  expect_one_run(reports, single, shards, t.dir.file("single"));
  std::vector<std::string> args = {"--summarize"};
  args.insert(args.end(), reports.begin(), reports.end());
  const auto s = batch(args, top);
  EXPECT_EQ(s.status, one.status) << s.err;
  EXPECT_EQ(summary_part(s.err), summary_part(one.err));
}

#endif
