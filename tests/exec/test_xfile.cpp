// Execution files: the lines of a job as written by hand, the forms a
// hostile caller may send, and the text a writer produces.
#include <gtest/gtest.h>

#include <string>

#include "exec/xfile.h"

namespace {

const char EXAMPLE[] =
    "U uucp gw\n"
    "F D.gwC001a\n"
    "I D.gwC001a\n"
    "R alice@example.org\n"
    "Z\n"
    "C rmail bob\n";

TEST(XFile, ReadsTheLinesOfAJob) {
  ExecJob job;
  std::string why;
  ASSERT_TRUE(parsexfile(EXAMPLE, &job, &why)) << why;
  EXPECT_EQ(job.command, (std::vector<std::string>{"rmail", "bob"}));
  EXPECT_EQ(job.user, "uucp");
  EXPECT_EQ(job.system, "gw");
  ASSERT_EQ(job.files.size(), 1u);
  EXPECT_EQ(job.files[0].spool, "D.gwC001a");
  EXPECT_EQ(job.files[0].name, "");
  EXPECT_EQ(job.input, "D.gwC001a");
  EXPECT_EQ(job.requester, "alice@example.org");
  EXPECT_EQ(job.notify, Notify::failure);
  EXPECT_FALSE(job.shell);
}

// The unknown type Q and "Cx" are skipped. n gives Notify::always, B sets returninput, and the U
// system keeps its capitals.
TEST(XFile, ReaderToleratesLayoutAndOtherWriters) {
  // Runs of blanks and tabs, CR before LF, comments, blank lines, unknown
  // line types, any order, no final line end.
  const char text[] =
      "# made by hand\r\n"
      "C\trnews   -v \t x\r\n"
      "\n"
      "Q some future line\n"
      "Cx is no C line\n"
      "F D.a1 named\n"
      "F D.b-2.x_y\n"
      "O out.txt peer\n"
      "n\n"
      "B\n"
      "M status.txt\n"
      "U  news   Gw.Example";
  ExecJob job;
  std::string why;
  ASSERT_TRUE(parsexfile(text, &job, &why)) << why;
  EXPECT_EQ(job.command, (std::vector<std::string>{"rnews", "-v", "x"}));
  EXPECT_EQ(job.user, "news");
  EXPECT_EQ(job.system, "Gw.Example");
  ASSERT_EQ(job.files.size(), 2u);
  EXPECT_EQ(job.files[0].name, "named");
  EXPECT_EQ(job.files[1].spool, "D.b-2.x_y");
  EXPECT_EQ(job.output, "out.txt");
  EXPECT_EQ(job.outputsystem, "peer");
  EXPECT_EQ(job.notify, Notify::always);
  EXPECT_TRUE(job.returninput);
  EXPECT_EQ(job.statusfile, "status.txt");
  EXPECT_TRUE(job.input.empty());
}

// Every row must fail and give a reason. F names are limited to plain data-file names, so slashes,
// absolute paths, "..", X. and C. names are refused. At most one each of U, C, I, R and Z/N/n is
// allowed.
TEST(XFile, HostileAndBrokenFormsAreRefused) {
  std::string many;
  for (int i = 0; i < 101; i++) many += "F D.f" + std::to_string(i) + "\n";
  const struct {
    const char *what;
    std::string text;
  } cases[] = {
      {"no C line", "U uucp gw\n"},
      {"no U line", "C rmail bob\n"},
      {"C without program", "U a b\nC\n"},
      {"two C lines", "U a b\nC rmail x\nC rnews\n"},
      {"two U lines", "U a b\nU c d\nC rmail x\n"},
      {"U with one word", "U a\nC rmail x\n"},
      {"F with a slash", "U a b\nF D.x/../../etc/passwd\nC rmail x\n"},
      {"F absolute", "U a b\nF /etc/passwd\nC rmail x\n"},
      {"F with ..", "U a b\nF D..\nC rmail x\n"},
      {"F naming an execution file", "U a b\nF X.gwC001b\nC rmail x\n"},
      {"F naming a work file", "U a b\nF C.gwC001b\nC rmail x\n"},
      {"F name with a slash", "U a b\nF D.x sub/name\nC rmail x\n"},
      {"F name ..", "U a b\nF D.x ..\nC rmail x\n"},
      {"F with three words", "U a b\nF D.x y z\nC rmail x\n"},
      {"I outside the spool", "U a b\nI /etc/shadow\nC rmail x\n"},
      {"two I lines", "U a b\nI D.x\nI D.y\nC rmail x\n"},
      {"two of Z N n", "U a b\nN\nZ\nC rmail x\n"},
      {"two R lines", "U a b\nR x\nR y\nC rmail x\n"},
      {"control character", "U a b\nC rmail b\x01ob\n"},
      {"NUL byte", std::string("U a b\nC rmail b\0ob\n", 19)},
      {"101 F lines", "U a b\nC rmail x\n" + many},
      {"over 64 KB", "U a b\nC rmail x\n#" + std::string(70000, 'x') + "\n"},
      {"overlong word", "U a b\nC rmail " + std::string(300, 'x') + "\n"},
  };
  for (const auto &c : cases) {
    ExecJob job;
    std::string why;
    EXPECT_FALSE(parsexfile(c.text, &job, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
  // 100 F lines are still a job.
  std::string hundred;
  for (int i = 0; i < 100; i++) hundred += "F D.f" + std::to_string(i) + "\n";
  ExecJob job;
  std::string why;
  EXPECT_TRUE(parsexfile("U a b\nC rmail x\n" + hundred, &job, &why)) << why;
}

// The writer orders U, F, I, O, R, the notify letter, B, and C last. The default notify is written
// as Z and Notify::never as N.
TEST(XFile, WriterPutsUFirstAndCLast) {
  ExecJob job;
  job.command = {"rmail", "bob"};
  job.user = "uucp";
  job.system = "gw";
  job.files = {{"D.gwC001a", ""}};
  job.input = "D.gwC001a";
  job.requester = "alice@example.org";
  std::string why;
  EXPECT_EQ(writexfile(job, &why), EXAMPLE);
  job.notify = Notify::never;
  job.returninput = true;
  job.files.push_back({"D.gwC001c", "data"});
  job.output = "/tmp/out";
  job.outputsystem = "gw";
  EXPECT_EQ(writexfile(job, &why),
            "U uucp gw\nF D.gwC001a\nF D.gwC001c data\nI D.gwC001a\nO /tmp/out gw\nR alice@example.org\nN\nB\n"
            "C rmail bob\n");
  ExecJob back;
  // The written text must parse back to the same command, files and notify.
  ASSERT_TRUE(parsexfile(writexfile(job, &why), &back, &why));
  EXPECT_EQ(back.command, job.command);
  EXPECT_EQ(back.files.size(), 2u);
  EXPECT_EQ(back.notify, Notify::never);
}

// Each bad argument is one a reader would split, end or refuse: blanks, a line end, an empty word,
// DEL or a control character. The writer then returns an empty string and a reason.
TEST(XFile, WriterRefusesWhatAReaderWouldSplitOtherwise) {
  const std::vector<std::string> bad = {"two words", "tab\there", "line\nend", "", "del\x7f", "c\x01"};
  for (const std::string &arg : bad) {
    ExecJob job;
    job.command = {"rmail", arg};
    job.user = "uucp";
    job.system = "gw";
    std::string why;
    EXPECT_EQ(writexfile(job, &why), "") << arg;
    EXPECT_FALSE(why.empty());
  }
  ExecJob job;
  job.command = {"rmail"};
  // The same rule holds for the U line's user.
  job.user = "a user";
  job.system = "gw";
  std::string why;
  EXPECT_EQ(writexfile(job, &why), "");
}

}  // namespace
