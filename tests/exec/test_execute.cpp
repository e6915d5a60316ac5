// Executing received jobs against hand-written execution files: whose
// permissions apply, what runs, with what, and who hears about it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "connect/currentcall.h"
#include "exec/execute.h"
#include "fixtures/temptree.h"
#include "security/security.h"
#include "support/hostable.h"
#include "support/logging.h"
#include "support/settings.h"
#include "support/usertabl.h"
#include "support/workqueue.h"

namespace {

// A node "here" with neighbours alpha and beta.  alpha logs in as Ualpha,
// whose entry allows rmail only; when we call alpha its MACHINE entry
// allows rmail, rnews and lp.  beta has the default list.  The programs
// are scripts in bin/ that record their words, environment, directory and
// input in rec/; bin/sendmail records the notifications.
class Execute : public ::testing::Test {
 protected:
  void SetUp() override {
    resetall();
    std::string conf = tree.mkdir("conf");
    tree.mkdir("rec");
    tree.mkdir("spool/.xqt");
    tree.mkdir("pub");
    settings.confdir = conf;
    settings.nodename = "here";
    settings.domain = "here.uucp";
    settings.mailbox = "postmaster";
    settings.pubdir = tree.path("pub");
    settings.path = tree.path("bin") + ":/usr/bin:/bin";
    settings.sendmail = tree.path("bin/sendmail") + " -X fixed";
    tree.write("conf/systems", "alpha Any ACU 2400 5551234\nbeta Any ACU 2400 5551235\n");
    tree.write("conf/passwd", "Ualpha:pw:1::Alpha:" + tree.path("pub") + ":uucp\n");
    tree.write("conf/permissn",
               "LOGNAME=Ualpha COMMANDS=rmail WRITE=" + tree.path("pub") + "\n"
               "MACHINE=alpha COMMANDS=rmail:rnews:lp\n"
               "MACHINE=beta\n");
    const char *record =
        "n=$(basename $0); for a in \"$@\"; do printf '<%s>' \"$a\"; done > " "REC/$n.args\n"
        "env | grep -v '^PWD=' | sort > REC/$n.env\npwd > REC/$n.pwd\ncat > REC/$n.in\n";
    std::string body = record;
    for (size_t p; (p = body.find("REC")) != std::string::npos;) body.replace(p, 3, tree.path("rec"));
    program("rmail", body);
    program("rnews", body + "exit ${RNEWS_STATUS:-0}\n");
    program("lp", body + "cat named > " + tree.path("rec/lp.named") + "\necho 'no printer here' >&2\nexit 3\n");
    program("sendmail", body);
    program("tempfail", "exit 75\n");
    logfile = tmpfile();
    logstate.stream = logfile;
    logstate.debuglevel = 2;
    tree.enter("spool");
    ASSERT_EQ(LoadSecurity(), 1);
  }
  void TearDown() override {
    resetall();
    fclose(logfile);
  }
  static void resetall() {
    resetlogging();
    resetcurrentcall();
    resetsecurity();
    resetusertable();
    resethosttable();
    resetsettings();
  }
  void program(const std::string &name, const std::string &body) {
    chmod(tree.write("bin/" + name, "#!/bin/sh\n" + body).c_str(), 0755);
  }
  // A data file of system as the receiving side stores it.
  void data(const std::string &name, const std::string &system, const std::string &text) {
    std::string p = spoolpath(name, system);
    ASSERT_FALSE(p.empty());
    ASSERT_TRUE(makeprivatedirs(p.substr(0, p.rfind('/'))));
    tree.write("spool/" + p, text);
  }
  JobReport run(const std::string &xtext, const Caller &caller, bool lastchance = false) {
    ExecJob job;
    std::string why;
    EXPECT_TRUE(parsexfile(xtext, &job, &why)) << why;
    JobContext ctx;
    ctx.jobid = "X.alphaC0001";
    ctx.caller = caller;
    ctx.execdir = tree.mkdir("spool/.xqt/run");
    ctx.lastchance = lastchance;
    return executejob(job, ctx);
  }
  std::string rec(const std::string &name) { return tree.exists("rec/" + name) ? tree.read("rec/" + name) : "(none)"; }
  std::string logtext() {
    fflush(logfile);
    rewind(logfile);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, logfile)) > 0) s.append(buf, n);
    return s;
  }
  TempTree tree;
  FILE *logfile = nullptr;
  const Caller alphalogin{"alpha", "Ualpha"};
  const Caller alphacalled{"alpha", ""};
};

TEST_F(Execute, MailJobRunsWithItsInputWordsAndMinimalEnvironment) {
  data("D.alphaC0001", "alpha", "From alice Wed Jan  8 12:43:35 2025\nSubject: hi\n\nbody\n");
  JobReport r = run("U uucp alpha\nF D.alphaC0001\nI D.alphaC0001\nR alice@example.org\nZ\nC rmail bob carol@x.org\n",
                    alphalogin);
  EXPECT_EQ(r.outcome, Outcome::done) << r.reason;
  EXPECT_EQ(rec("rmail.args"), "<bob><carol@x.org>");
  EXPECT_EQ(rec("rmail.in"), "From alice Wed Jan  8 12:43:35 2025\nSubject: hi\n\nbody\n");
  EXPECT_EQ(rec("rmail.env"), "PATH=" + tree.path("bin") + ":/usr/bin:/bin\nUU_MACHINE=alpha\nUU_USER=uucp\n");
  EXPECT_EQ(rec("rmail.pwd"), tree.path("spool/.xqt/run") + "\n");
  EXPECT_EQ(rec("sendmail.args"), "(none)");  // Z: no mail on success
}

TEST_F(Execute, PermissionsFollowTheAuthenticatedCallerNotTheULine) {
  // The U line names beta, whose default list has rnews; alpha's login
  // entry has rmail only.
  JobReport r = run("U news beta\nR alice@example.org\nC rnews\n", alphalogin);
  EXPECT_EQ(r.outcome, Outcome::refused);
  EXPECT_EQ(rec("rnews.args"), "(none)");
  EXPECT_NE(logtext().find("uuxqt: X.alphaC0001: rnews refused for alpha (login Ualpha): command rnews not permitted"),
            std::string::npos)
      << logtext();
  // The requester hears of it, from the null sender, through the fixed words.
  EXPECT_EQ(rec("sendmail.args"), "<-X><fixed><-oi><-f><<>><--><alice@example.org>");
  std::string mail = rec("sendmail.in");
  EXPECT_NE(mail.find("To: alice@example.org\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Command:   rnews\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Result:    command rnews not permitted"), std::string::npos) << mail;
  // The same job when we called alpha: its MACHINE entry allows rnews.
  r = run("U news beta\nR alice@example.org\nC rnews\n", alphacalled);
  EXPECT_EQ(r.outcome, Outcome::done) << r.reason;
  EXPECT_EQ(rec("rnews.args"), "");
  EXPECT_EQ(rec("rnews.env"), "PATH=" + tree.path("bin") + ":/usr/bin:/bin\nUU_MACHINE=alpha\nUU_USER=news\n");
}

TEST_F(Execute, OutcomesAndWhoIsNotified) {
  data("D.alphaC0002", "alpha", "article\n");
  const struct {
    const char *what;
    std::string xfile;
    bool lastchance;
    Outcome outcome;
    const char *mailto;  // recipient words of the notification, or "(none)"
  } cases[] = {
      {"failure, default Z, to the U user at the U system",
       "U news alpha\nF D.alphaC0002 named\nC lp x\n", false, Outcome::failed, "<alpha!news>"},
      {"failure with N", "U news alpha\nF D.alphaC0002 named\nN\nC lp x\n", false, Outcome::failed, "(none)"},
      {"success with n", "U news alpha\nn\nC rnews\n", false, Outcome::done, "<alpha!news>"},
      {"U user of this system", "U news here\nF D.alphaC0002 named\nC lp x\n", false, Outcome::failed, "<news>"},
      {"never to MAILER-DAEMON", "U uucp alpha\nR MAILER-DAEMON@gw\nF D.alphaC0002 named\nC lp x\n", false,
       Outcome::failed, "(none)"},
      {"never to the null sender", "U uucp alpha\nR <>\nF D.alphaC0002 named\nC lp x\n", false, Outcome::failed,
       "(none)"},
      {"75 kept for later, no mail", "U news alpha\nC tempfail\n", false, Outcome::retry, "(none)"},
      {"75 when the retry time is over", "U news alpha\nC tempfail\n", true, Outcome::failed, "<alpha!news>"},
  };
  SecurityEntry *e = callerentry(alphacalled);
  ASSERT_NE(e, nullptr);
  e->commands.push_back("tempfail");
  for (const auto &c : cases) {
    unlink(tree.path("rec/sendmail.args").c_str());
    unlink(tree.path("spool/.xqt/run/named").c_str());
    JobReport r = run(c.xfile, alphacalled, c.lastchance);
    EXPECT_EQ(r.outcome, c.outcome) << c.what << ": " << r.reason;
    std::string args = rec("sendmail.args");
    if (std::string(c.mailto) == "(none)") EXPECT_EQ(args, "(none)") << c.what;
    else EXPECT_EQ(args.substr(args.find("<-->") + 4), c.mailto) << c.what;
  }
  // The failure mail carries the status and the program's standard error;
  // the named data file was there under its name.
  unlink(tree.path("spool/.xqt/run/named").c_str());
  run("U news alpha\nF D.alphaC0002 named\nC lp x\n", alphacalled);
  std::string mail = rec("sendmail.in");
  EXPECT_NE(mail.find("Result:    exit status 3\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("no printer here\n"), std::string::npos) << mail;
  EXPECT_EQ(rec("lp.named"), "article\n");
}

TEST_F(Execute, FailureMailReturnsTheInputWithB) {
  data("D.alphaC0003", "alpha", "the message\n");
  SecurityEntry *e = callerentry(alphacalled);
  e->commands.push_back("tempfail");
  run("U news alpha\nI D.alphaC0003\nB\nC tempfail\n", alphacalled, true);
  std::string mail = rec("sendmail.in");
  EXPECT_NE(mail.find("Standard input of the command:\nthe message\n"), std::string::npos) << mail;
}

TEST_F(Execute, HostileWordsAndOutputsNeverRun) {
  const struct {
    const char *what;
    std::string xfile;
    const char *reason;
  } cases[] = {
      {"option for the MTA", "U a alpha\nN\nC rmail -oQ/tmp/x bob\n", "an argument of rmail begins with \"-\""},
      {"shell metacharacter", "U a alpha\nN\nC rmail bob;id\n", "an argument holds a shell metacharacter"},
      {"shell not allowed", "U a alpha\nN\ne\nC rmail bob\n", "running through the shell is not allowed"},
      {"a path as program", "U a alpha\nN\nC /bin/sh -c id\n", "command /bin/sh not permitted"},
      {"output outside the grants", "U a alpha\nN\nO /etc/passwd\nC rmail bob\n", "standard output to /etc/passwd"},
      {"output to a stranger", "U a alpha\nN\nO out gw\nC rmail bob\n", "standard output to gw, which is not a neighbour"},
  };
  for (const auto &c : cases) {
    JobReport r = run(c.xfile, alphalogin);
    EXPECT_NE(r.outcome, Outcome::done) << c.what;
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << c.what << ": " << r.reason;
    EXPECT_EQ(rec("rmail.args"), "(none)") << c.what;
  }
  // Output into the login's write grant works.
  std::string out = tree.path("pub/out.txt");
  JobReport r = run("U a alpha\nO " + out + "\nC rmail bob\n", alphalogin);
  EXPECT_EQ(r.outcome, Outcome::done) << r.reason;
  EXPECT_TRUE(tree.exists("pub/out.txt"));
}

// The spool's files below dir, as "C: text" and "D: text" (work or data
// file; the stored names are mapped), sorted.
std::string spoolfiles(const std::string &dir) {
  std::string all;
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  for (const std::string &n : names) {
    std::ifstream in(n);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    all += n.substr(dir.size() + 1, 1) + ": " + text + "|";
  }
  return all;
}

TEST_F(Execute, OutputAndStatusAreQueuedForTheirSystems) {
  program("rnews", "echo \"out $1\"\n");
  // Output for beta (another neighbour, spelled in capitals), the status
  // for alpha, the U system: two jobs for the queue, each with one line.
  JobReport r = run("U bob alpha\nM /pub/status\nO /pub/out BETA\nC rnews x\n", alphacalled);
  EXPECT_EQ(r.outcome, Outcome::done) << r.reason;
  EXPECT_EQ(rec("sendmail.args"), "(none)");  // the status file replaces mail
  std::string beta = spoolfiles(tree.path("spool/beta"));
  EXPECT_EQ(beta, "C: S D.hereA0001 /pub/out bob - D.hereA0001 0644\n|D: out x\n|") << beta;
  std::string alpha = spoolfiles(tree.path("spool/alpha"));
  EXPECT_EQ(alpha.find("C: S D.hereA0002 /pub/status bob - D.hereA0002 0644\n|"), 0u) << alpha;
  EXPECT_NE(alpha.find("Execution of \"rnews\" on here succeeded"), std::string::npos) << alpha;
  // A status file for this system itself goes by mail.
  r = run("U bob here\nM /pub/status\nC rnews y\n", alphacalled);
  EXPECT_EQ(r.outcome, Outcome::done) << r.reason;
  EXPECT_EQ(rec("sendmail.args"), "<-X><fixed><-oi><-f><<>><--><bob>");
  // A program that asks for a later try sends nothing yet.
  program("rnews", "echo early; exit 75\n");
  r = run("U bob alpha\nM /pub/status2\nO /pub/out2 beta\nC rnews z\n", alphacalled);
  EXPECT_EQ(r.outcome, Outcome::retry);
  EXPECT_EQ(spoolfiles(tree.path("spool/beta")), beta);
}

TEST_F(Execute, OutputForAnotherSystemIsBoundedByMaxoutput) {
  // rnews writes its first word's count of bytes (exactly, no newline),
  // then answers with its second word as status.
  program("rnews", "head -c \"$1\" /dev/zero | tr '\\0' o\nexit \"${2:-0}\"\n");
  settings.maxoutput = "1K";
  const struct {
    const char *what, *words;
    Outcome outcome;
    const char *reason;  // start of the report's reason
  } cases[] = {
      {"at the bound", "1024", Outcome::done, "exit status 0"},
      {"one byte over", "1025", Outcome::failed, "output larger than 1024 bytes"},
      {"over, though asking for a later try", "5000 75", Outcome::failed, "output larger than 1024 bytes"},
      {"far over: stopped, not waited for", "100000000", Outcome::failed, "output larger than 1024 bytes"},
  };
  for (const auto &c : cases) {
    unlink(tree.path("rec/sendmail.in").c_str());
    std::filesystem::remove_all(tree.path("spool/beta"));
    JobReport r = run(std::string("U bob alpha\nO /pub/out beta\nC rnews ") + c.words + "\n", alphacalled);
    EXPECT_EQ(r.outcome, c.outcome) << c.what << ": " << r.reason;
    EXPECT_EQ(r.reason.compare(0, std::string(c.reason).size(), c.reason), 0) << c.what << ": " << r.reason;
    bool queued = tree.exists("spool/beta");
    if (c.outcome == Outcome::done) {
      std::string beta = queued ? spoolfiles(tree.path("spool/beta")) : "";
      EXPECT_EQ(beta, "C: S D.hereA0001 /pub/out bob - D.hereA0001 0644\n|D: " + std::string(1024, 'o') + "|")
          << c.what;
    } else {
      EXPECT_FALSE(queued) << c.what << ": " << spoolfiles(tree.path("spool/beta"));
      EXPECT_NE(rec("sendmail.in").find("Result:    output larger than 1024 bytes\n"), std::string::npos)
          << c.what << ": " << rec("sendmail.in");
    }
  }
  // A value that is no size leaves the default (64 MB), which 5000 bytes
  // are far below; "0" is no bound.
  for (const char *value : {"lots", "0"}) {
    std::filesystem::remove_all(tree.path("spool/beta"));
    settings.maxoutput = value;
    JobReport r = run("U bob alpha\nO /pub/out beta\nC rnews 5000\n", alphacalled);
    EXPECT_EQ(r.outcome, Outcome::done) << value << ": " << r.reason;
    EXPECT_TRUE(tree.exists("spool/beta")) << value;
  }
  EXPECT_NE(logtext().find("maxoutput=lots is not a size, using 67108864"), std::string::npos) << logtext();
}

TEST_F(Execute, CallerRecordAndMissingFiles) {
  data("D.alphaC0004", "alpha", "x");
  ExecJob job;
  std::string why;
  ASSERT_TRUE(parsexfile("U a alpha\nF D.alphaC0004\nF D.alphaC0005\nI D.alphaC0006\nC rmail b\n", &job, &why));
  EXPECT_EQ(missingfiles(job, alphalogin), (std::vector<std::string>{"D.alphaC0005", "D.alphaC0006"}));
  // A file of another caller's spool is not this job's.
  data("D.alphaC0005", "beta", "x");
  EXPECT_EQ(missingfiles(job, alphalogin).size(), 2u);
  tree.write("spool/x1", "");
  ASSERT_TRUE(writecaller("x1", alphalogin));
  EXPECT_EQ(tree.read("spool/x1.who"), "alpha Ualpha\n");
  ASSERT_TRUE(writecaller("x1", alphacalled));
  EXPECT_EQ(tree.read("spool/x1.who"), "alpha -\n");
  Caller c;
  ASSERT_TRUE(readcaller("x1", &c));
  EXPECT_EQ(c.system, "alpha");
  EXPECT_EQ(c.login, "");
  EXPECT_FALSE(readcaller("x2", &c));
}

}  // namespace
